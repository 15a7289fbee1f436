/*
 * Checks the adjustments the engine applies to the GTE's perspective commands: aspect squash, far
 * threshold, field of view, dome scaling, camera override, projection hook and dome probe. Most
 * tests set one or more of these process-wide settings, build a simple projection with projected()
 * and read the screen X or depth that results. The fixture holds only registers, so replacing it
 * in mid-test keeps the settings in force. The probe is not covered by defaults(), and its test
 * has to disarm it itself.
 */
#include <gtest/gtest.h>

#include "gte_test_util.h"

namespace {

// Transform state is process-wide: every test starts and ends at the defaults.
class GtePerspective : public ::testing::Test {
 protected:
  void SetUp() override { defaults(); }
  void TearDown() override { defaults(); }
  static void defaults() {
    gte_set_squash_ratio(4, 3);
    gte_set_fov_ratio(1, 1);
    gte_set_dome(false, 0, 0);
    gte_set_dome_call_sites(nullptr, 0);
    gte_set_camera_override(nullptr);
    gte_set_far_threshold(900);
    gte_set_far_threshold_mode(false);
    gte_projection_hook = nullptr;
    // Reading the statistics also resets them, so this call with null outputs keeps the counts of
    // one test out of the next.
    gte_far_threshold_stats(nullptr, nullptr, nullptr, nullptr);
  }
  // V0 = (ir1, 0, z) through an identity rotation with H = z: q = 0x10000.
  GteFixture projected(int16_t x, int16_t z) {
    // With q = 0x10000 the plain result is SX = 160 + x, so x = 100 lands on 260 and any other
    // value shows an adjustment at work.
    GteFixture g;
    g.identity_rt();
    g.set_c(24, 160u << 16);
    g.set_c(25, 120u << 16);
    g.set_c(26, static_cast<uint32_t>(z));
    // The cast to 16 bits stops a negative x from sign-extending into the Y half of the word: -100
    // is stored as 0x0000FF9C.
    g.set_d(0, static_cast<uint16_t>(x));
    g.set_d(1, static_cast<uint32_t>(z));
    return g;
  }
  static int32_t sx2(GteFixture& g) { return static_cast<int16_t>(g.d(14) & 0xFFFF); }
};

TEST_F(GtePerspective, SquashThreeToFour) {
  gte_set_squash_ratio(16, 9);
  GteFixture g = projected(100, 1000);
  g.run(kRTPS);
  // Going from 4:3 to 16:9 scales X by (4/3) / (16/9) = 3/4, so 100 becomes 75. The screen offset
  // of 160 and the Y coordinate are not scaled.
  EXPECT_EQ(sx2(g), 160 + 75);
  EXPECT_EQ(g.d(14) >> 16, 120u);
  gte_set_squash_ratio(4, 3);
  g = projected(100, 1000);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 260);
  gte_set_squash_ratio(0, 9);  // unusable: 1:1
  g = projected(-100, 1000);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 60);
}

TEST_F(GtePerspective, FarThresholdKeepsDistantGeometryWide) {
  gte_set_squash_ratio(16, 9);
  gte_set_far_threshold_mode(true);
  gte_set_far_threshold(900);
  GteFixture g = projected(100, 1000);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 260);  // at or beyond the threshold: not squashed
  g = projected(100, 800);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 235);
  uint32_t mn, mx, n, far;
  gte_far_threshold_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 800u);
  EXPECT_EQ(mx, 1000u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(far, 1u);
  // The first read reset the counters, so a second one reports zero for both the minimum and the
  // count.
  gte_far_threshold_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(mn, 0u);
  EXPECT_EQ(n, 0u);
}

TEST_F(GtePerspective, DefaultsLeaveStatisticsUntouched) {
  GteFixture g = projected(100, 1000);
  g.run(kRTPT);
  uint32_t mn, mx, n, far;
  gte_far_threshold_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(far, 0u);
}

TEST_F(GtePerspective, FieldOfViewScalesH) {
  gte_set_fov_ratio(1000, 1500);
  // The distance is multiplied by the first number over the second: 300 * 1000 / 1500 = 200. A
  // distance of 1 stays 1 instead of dropping to 0, and results above 16 bits stop at 0xFFFF.
  EXPECT_EQ(gte_effective_h(300), 200u);
  EXPECT_EQ(gte_effective_h(1), 1u);
  EXPECT_EQ(gte_effective_h(0), 0u);
  gte_set_fov_ratio(2000, 1000);
  EXPECT_EQ(gte_effective_h(0xF000), 0xFFFFu);
  gte_set_fov_ratio(0, 5);
  EXPECT_EQ(gte_effective_h(300), 300u);
  // The projection uses the scaled distance: H = 1500 at SZ3 = 1000 becomes h = 1000, q = 0x10000.
  gte_set_fov_ratio(1000, 1500);
  GteFixture g = projected(100, 1000);
  // Replaces the H that projected() had set equal to z.
  g.set_c(26, 1500);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 260);
}

TEST_F(GtePerspective, DomeEverywhereScalesFarVertices) {
  const uint32_t sites[] = {0x3FFFFFF8};
  gte_set_dome_call_sites(sites, 1);
  gte_set_dome(true, 16, 9);  // Kd:Jd = 48:36
  gte_set_squash_ratio(16, 9);
  GteFixture g = projected(100, 1000);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 160 + 133);  // 100 * 48 / 36, beyond the far threshold
  g = projected(100, 800);
  g.run(kRTPS);
  EXPECT_EQ(sx2(g), 260);  // near: the squash is skipped too
}

TEST_F(GtePerspective, OverrideWithIdentityRotationOnlyTranslates) {
  GteCameraOverride ov{};
  ov.size = 76;
  // Elements 0, 4 and 8 are the diagonal, and 4096 stands for 1.0.
  ov.rotation[0] = ov.rotation[4] = ov.rotation[8] = 4096;
  ov.translation_z = 100;
  gte_set_camera_override(&ov);
  GteFixture g = projected(0, 1000);
  g.set_c(7, 50);
  g.run(kRTPS);
  // The game's own translation still counts: 1000 + 50 + 100 = 1150.
  EXPECT_EQ(g.d(19), 1150u);
  int32_t t[3];
  gte_get_camera_translation(t);
  EXPECT_EQ(t[2], 100);
}

TEST_F(GtePerspective, OverrideRotationTurnsTheView) {
  GteCameraOverride ov{};
  ov.size = 76;
  // Swap X and Z: a quarter turn about Y.
  ov.rotation[2] = 4096;
  ov.rotation[4] = 4096;
  ov.rotation[6] = 4096;
  ov.translation_z = 10;
  gte_set_camera_override(&ov);
  GteFixture g = projected(700, 300);
  g.run(kRTPS);
  // After the swap the depth is the old X, and the override's translation is added to the rotated
  // result: 700 + 10 = 710. MAC1 receives the old Z, 300.
  EXPECT_EQ(g.d(19), 710u);
  EXPECT_EQ(g.d(25), 300u);
}

TEST_F(GtePerspective, OverrideProjectionNeedsDepth) {
  GteCameraOverride ov{};
  ov.size = 76;
  ov.rotation[0] = ov.rotation[4] = ov.rotation[8] = 4096;
  ov.projection_mode = 1;
  ov.scale_x = ov.scale_y = 1000 << 16;
  ov.centre_x = 5 << 16;
  gte_set_camera_override(&ov);
  GteFixture g = projected(100, 1000);
  g.run(kRTPS);
  // The override's centre adds to the game's offset, and its scale takes the place of H: 160 + 5 +
  // 100 * 1000 / 1000 = 265.
  EXPECT_EQ(sx2(g), 160 + 5 + 100);
  g = projected(100, 0);  // SZ3 = 0: the console projection, q saturated to 0x1FFFF
  g.run(kRTPS);
  // On the console path the override's centre of 5 is left out: 100 * 0x1FFFF >> 16 = 199, so X is
  // 359.
  EXPECT_EQ(sx2(g), 160 + (100 * 0x1FFFF >> 16));
}

int g_hook_calls = 0;
int hook_moving_tr(CpuContext* ctx, uint32_t) {
  ++g_hook_calls;
  ctx->gte_ctrl[7] = 1000;  // push everything back
  return 1;
}

TEST_F(GtePerspective, ProjectionHookRunsAndRestores) {
  gte_projection_hook = hook_moving_tr;
  g_hook_calls = 0;
  GteFixture g = projected(100, 1000);
  g.run(kRTPS);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g.d(19), 2000u);
  // The hook's write to TRZ moved the depth to 2000 but lasted only for that command; the game's
  // value of 0 is back afterwards.
  EXPECT_EQ(g.c(7), 0u);
  g.run(kNCLIP);
  // NCLIP projects nothing, so the hook is not called again.
  EXPECT_EQ(g_hook_calls, 1);
}

TEST_F(GtePerspective, DomeProbeCountsDeepProjectionsInOneEntry) {
  gte_dome_probe_arm(true, 900);
  GteFixture g = projected(10, 1000);
  g.run(kRTPS);
  g = projected(10, 500);
  g.run(kRTPS);
  g = projected(10, 3000);
  g.run(kRTPS);
  uint32_t sites[4], counts[4], max_sz[4];
  ASSERT_EQ(gte_dome_probe_results(sites, counts, max_sz, 4), 1u);
  EXPECT_EQ(sites[0], 0u);
  // Depths 1000 and 3000 pass the threshold of 900 and share one entry; 500 is not counted.
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(max_sz[0], 3000u);
  EXPECT_EQ(gte_dome_probe_results(sites, counts, max_sz, 0), 0u);
  gte_dome_probe_arm(false, 0);
  g.run(kRTPS);
  // Disarming stops the counting but keeps the results readable.
  EXPECT_EQ(gte_dome_probe_results(sites, counts, max_sz, 4), 1u);
  EXPECT_EQ(counts[0], 2u);
  gte_dome_probe_arm(true, 0);  // arming clears; the threshold stays
  EXPECT_EQ(gte_dome_probe_results(sites, counts, max_sz, 4), 0u);
  gte_dome_probe_arm(false, 4000);
}

TEST_F(GtePerspective, OverrideBlockRoundTrips) {
  GteCameraOverride ov{};
  ov.size = 76;
  ov.rotation[0] = 4096;
  ov.translation_x = 7;
  gte_set_camera_override(&ov);
  gte_set_camera_translation(1, 2, 3);
  GteCameraOverride back{};
  gte_get_camera_override(&back);
  EXPECT_EQ(back.size, 76);
  // The translation setter changes the installed override in place, so the 7 given earlier is
  // replaced by 1.
  EXPECT_EQ(back.translation_x, 1);
  EXPECT_EQ(back.translation_z, 3);
}

}  // namespace
