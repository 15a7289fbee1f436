// Perspective texturing takes each vertex's depth from the precision shadow of the word it was read from.
#include "gpu/commands/triangle_precision.h"
#include "gpu_recording_backend.h"
#include "gte/pgxp.h"

namespace gpu_test {
namespace {

// Builds three vertex words with matching precision shadows, calls gpu_set_texture_depths and
// looks at what reaches the renderer. A copy of the recording backend stores the validity flag in
// g_depths[0] and the three weights after it, while the armed counter tells whether the triangle
// got depths at all. Tracking has to be on before any shadow is looked up.
float g_depths[4];

struct DepthRow {
  const char* what;
  uint16_t z[3];
  bool armed;
  // In the first row each weight is 100 / z, so 200 gives 0.5. Not read when armed is false.
  float q[3];
};

TEST_F(Gpu, TextureDepthsComeFromTheShadows) {
  RendererBackend t = kRecorder;
  t.set_vertex_depths = [](int valid, float q0, float q1, float q2) {
    g_depths[0] = static_cast<float>(valid), g_depths[1] = q0, g_depths[2] = q1, g_depths[3] = q2;
    return 1;
  };
  renderer_install(&t, RendererKind::software);
  gpu_set_perspective_texturing(1);
  ASSERT_TRUE(pgxp_tracking_active());
  const DepthRow rows[] = {{"100, 200, 400", {100, 200, 400}, true, {1.0f, 0.5f, 0.25f}},
                           {"one vertex without depth", {100, 0, 400}, false, {}}};
  for (const DepthRow& r : rows) {
    g_depths[0] = -1.0f;
    uint64_t armed_before = 0, armed_after = 0;
    // The counter is cumulative, so each row is judged by the difference across its own call.
    gpu_texture_correction_stats(nullptr, &armed_before, nullptr, nullptr, nullptr);
    gpu_state.gp0_cmd_source_addr = 0x80004000;
    for (int i = 0; i < 3; ++i) {
      const uint32_t word = static_cast<uint32_t>(10 + i) | 20u << 16;
      gpu_state.gp0_cmd_buf[1 + i] = word;
      // Command word 1 + i was read from 4 * (1 + i) bytes past the packet's first word, and its
      // shadow is found by that address.
      PgxpShadow* m = pgxp_shadow_for_address(0x80004000 + 4u * (1 + i));
      ASSERT_NE(m, nullptr);
      pgxp_reset(*m, word);
      // Positions are 16.16 fixed point and agree with the integers packed in the word, x in the
      // low half and y in the high half.
      m->x16 = (10 + i) << 16;
      m->y16 = 20 << 16;
      m->z = static_cast<int16_t>(r.z[i]);
      // A vertex without depth differs by bit 2 being clear as well as by z being 0.
      m->flags = r.z[i] ? 0x07 : 0x03;
    }
    gpu_set_texture_depths(1, 2, 3);
    gpu_texture_correction_stats(nullptr, &armed_after, nullptr, nullptr, nullptr);
    EXPECT_EQ(armed_after - armed_before, r.armed ? 1u : 0u) << r.what;
    if (!r.armed) continue;
    EXPECT_EQ(g_depths[0], 1.0f) << r.what;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g_depths[1 + i], r.q[i]) << r.what;
  }
  gpu_set_perspective_texturing(0);
  EXPECT_FALSE(pgxp_tracking_active());
}

}  // namespace
}  // namespace gpu_test
