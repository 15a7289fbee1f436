// GTE capture through the GTE's own command path: RTPS and RTPT recorded per frame, matched with the previous
// frame's, and replayed inside a render pass with the transform interpolated for that one command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/cpu_context.h"
#include "core/render_pass_guard.h"
#include "enhance/gte_capture.h"
#include "gte/gte.h"

namespace {

// Runs RTPS and RTPT commands and watches the global gte_projection_hook, which capture installs
// while it records or replays. frame() records one frame between begin and end, and end matches it
// with the frame before, so two calls are needed before a replay has anything to interpolate. A
// replay needs an active render pass, and direct() supplies the expected screen position with the
// hook taken out. The hook and the pass flag outlive a test, so the fixture clears both before and
// after its tests.
constexpr uint32_t kRtps = 0x4A180001u;
constexpr uint32_t kRtpt = 0x4A280030u;
constexpr double kPi = 3.14159265358979323846;

GuestMatrix turn_z(double angle, int32_t tx, int32_t ty, int32_t tz) {
  GuestMatrix g{};
  const double c = std::cos(angle), s = std::sin(angle);
  const double r[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  for (int i = 0; i < 9; ++i) g.m[i / 3][i % 3] = static_cast<int16_t>(std::lround(r[i / 3][i % 3] * 4096));
  g.t[0] = tx;
  g.t[1] = ty;
  g.t[2] = tz;
  return g;
}

class GteCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    gte_capture_reset_all();
    render_pass_set_active(false);
    std::memset(&ctx_, 0, sizeof ctx_);
    gte_write_ctrl(&ctx_, 26, 300);  // H
    // Control registers 24 and 25 hold the screen centre in 16.16 fixed point, here (160, 120).
    gte_write_ctrl(&ctx_, 24, 160u << 16);
    gte_write_ctrl(&ctx_, 25, 120u << 16);
    list_ = gte_capture_create(64);
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    render_pass_set_active(false);
    gte_capture_destroy(list_);
    gte_capture_reset_all();
  }
  static void set_transform(CpuContext& c, const GuestMatrix& m) {
    // The step through uint16_t drops the sign extension: -814 must become 0x0000FCD2, or its
    // upper ones would overwrite the element packed into the high half.
    const auto r = [&](int i) { return static_cast<uint32_t>(static_cast<uint16_t>(m.m[i / 3][i % 3])); };
    for (uint32_t i = 0; i < 4; ++i) gte_write_ctrl(&c, i, r(2 * i) | r(2 * i + 1) << 16);
    gte_write_ctrl(&c, 4, r(8));
    for (uint32_t i = 0; i < 3; ++i) gte_write_ctrl(&c, 5 + i, static_cast<uint32_t>(m.t[i]));
  }
  // One RTPS of the vertex (x, y, z) called from `ra`; the screen position it gives.
  static uint32_t rtps(CpuContext& c, uint32_t ra, int16_t x, int16_t y, int16_t z) {
    // The return address register tells the capture which caller issued the command, and the
    // record key depends on it.
    c.gpr[31] = ra;
    gte_write_data(&c, 0, static_cast<uint16_t>(x) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
    gte_write_data(&c, 1, static_cast<uint16_t>(z));
    gte_command_untimed(&c, kRtps);
    return gte_read_data(&c, 14);
  }
  static void rtpt(CpuContext& c, uint32_t ra) {
    c.gpr[31] = ra;
    for (uint32_t i = 0; i < 3; ++i) {
      gte_write_data(&c, 2 * i, (10 + i) | (20 + i) << 16);
      gte_write_data(&c, 2 * i + 1, 500 + i);
    }
    gte_command_untimed(&c, kRtpt);
  }
  // The frame's commands: two RTPS from different callers and one RTPT.
  void frame(const GuestMatrix& m, uint32_t frames = 1, double max_motion = 1000) {
    gte_capture_record_begin(list_);
    set_transform(ctx_, m);
    rtps(ctx_, 0x80012340u, 100, 10, 50);
    rtps(ctx_, 0x80012380u, -40, 30, 70);
    rtpt(ctx_, 0x800123C0u);
    // Matching happens here, with `frames` as the distance from the previous recording and
    // `max_motion` as the translation allowed per frame.
    gte_capture_record_end(list_, frames, max_motion);
  }
  // What the GTE gives for the vertex with transform `m` in force and no hook.
  uint32_t direct(const GuestMatrix& m, int16_t x, int16_t y, int16_t z) {
    CpuContext c = ctx_;
    // The hook is global and would act on the copied context too, using up a record and changing
    // the replay counts, so it is taken out for this one command.
    const GteProjectionHook hook = gte_projection_hook;
    gte_projection_hook = nullptr;
    set_transform(c, m);
    const uint32_t out = rtps(c, 0x80012340u, x, y, z);
    gte_projection_hook = hook;
    return out;
  }
  GteCaptureStats stats() const {
    GteCaptureStats s{};
    gte_capture_stats(list_, &s);
    return s;
  }
  CpuContext ctx_;
  GteCaptureList* list_ = nullptr;
};

TEST_F(GteCapture, RecordedFramesMatchAndAPassGetsTheTransformBetween) {
  const GuestMatrix before = turn_z(0.2, 0, 0, 1000), after = turn_z(0.4, 100, 0, 1000);
  frame(before);
  EXPECT_EQ(stats().records, 3u);
  EXPECT_EQ(stats().unmatched, 3u) << "the first frame has nothing to match";
  EXPECT_EQ(gte_projection_hook, nullptr) << "recording ended";
  frame(after);
  GteCaptureStats s = stats();
  EXPECT_EQ(s.records, 3u);
  EXPECT_EQ(s.interpolable, 3u);
  EXPECT_EQ(s.moving, 3u);
  EXPECT_EQ(s.unmatched + s.rejected + s.overflow, 0u);

  render_pass_set_active(true);
  // The position is a 16.16 fraction: 32768 of 65536 is the 0.5 used for the expected matrix.
  gte_capture_replay_begin(list_, 32768);
  EXPECT_EQ(gte_projection_hook, &gte_capture_hook);
  set_transform(ctx_, after);
  GuestMatrix half{};
  ASSERT_TRUE(matrix_interpolate(before, after, 0.5, 1.2, &half));
  const uint32_t seen = rtps(ctx_, 0x80012340u, 100, 10, 50);
  EXPECT_EQ(seen, direct(half, 100, 10, 50));
  EXPECT_NE(seen, direct(after, 100, 10, 50));
  // The interpolated transform must last for one command only; otherwise the guest's later
  // commands would use it.
  for (uint32_t i = 0; i < 8; ++i) {
    CpuContext c{};
    set_transform(c, after);
    EXPECT_EQ(gte_read_ctrl(&ctx_, i), gte_read_ctrl(&c, i)) << "control register " << i << " restored";
  }
  EXPECT_EQ(stats().replaced, 1u);
  // The record is used: the same command again in this pass draws the current frame.
  EXPECT_EQ(rtps(ctx_, 0x80012340u, 100, 10, 50), direct(after, 100, 10, 50));
  // Another caller, or a vertex never recorded, is left alone.
  EXPECT_EQ(rtps(ctx_, 0x80019990u, 100, 10, 50), direct(after, 100, 10, 50));
  // The two calls above replaced nothing, so the RTPT's own unused record brings the count from 1
  // to 2.
  rtpt(ctx_, 0x800123C0u);
  EXPECT_EQ(stats().replaced, 2u);
  gte_capture_replay_end(list_);
  EXPECT_EQ(gte_projection_hook, nullptr);
}

TEST_F(GteCapture, ANinetyDegreeTurnIsRejectedAndSoIsATooLongMove) {
  frame(turn_z(0, 0, 0, 1000));
  frame(turn_z(kPi / 2, 0, 0, 1000));
  EXPECT_EQ(stats().rejected, 3u);
  EXPECT_EQ(stats().interpolable, 0u);
  // The rejected frame still becomes the one to match against: this turn is only 0.1 from it.
  frame(turn_z(kPi / 2 + 0.1, 0, 0, 1000));
  EXPECT_EQ(stats().interpolable, 3u);
  frame(turn_z(kPi / 2 + 0.1, 0, 0, 1000), 2, 100);
  EXPECT_EQ(stats().interpolable, 3u) << "unmoved records are interpolable";
  EXPECT_EQ(stats().moving, 0u);
  frame(turn_z(kPi / 2 + 0.1, 250, 0, 1000), 2, 100);
  EXPECT_EQ(stats().rejected, 3u) << "250 in two frames, at most 100 a frame";
  // Nothing moved here, so it is the gap of 9 frames alone that prevents a match.
  frame(turn_z(kPi / 2 + 0.1, 250, 0, 1000), 9, 100);
  EXPECT_EQ(stats().unmatched, 3u) << "frames 9 apart";
}

TEST_F(GteCapture, AFullListMatchesNothingNowOrNext) {
  gte_capture_destroy(list_);
  list_ = gte_capture_create(2);
  EXPECT_EQ(gte_capture_create(0), nullptr);
  EXPECT_EQ(gte_capture_create(0x40001), nullptr);
  frame(turn_z(0, 0, 0, 1000));
  EXPECT_EQ(stats().records, 2u);
  EXPECT_EQ(stats().overflow, 1u) << "the RTPT found no room";
  // The same two callers are recorded again, but a frame that overflowed is not used for matching.
  frame(turn_z(0.1, 0, 0, 1000));
  EXPECT_EQ(stats().unmatched, 2u) << "the previous frame kept no data";
  EXPECT_EQ(stats().overflow, 1u);
}

TEST_F(GteCapture, TheHookKeepsToPasses) {
  frame(turn_z(0.2, 0, 0, 1000));
  frame(turn_z(0.3, 0, 0, 1000));
  gte_capture_replay_begin(list_, 65536);
  EXPECT_EQ(gte_projection_hook, nullptr) << "no pass runs";
  render_pass_set_active(true);
  gte_capture_record_begin(list_);
  EXPECT_EQ(gte_projection_hook, nullptr) << "recording is refused inside a pass";
  gte_capture_replay_begin(list_, 40000);
  // The pass ends without a replay_end, so the hook is still installed when the next command runs
  // and has to notice the missing pass itself.
  render_pass_set_active(false);
  set_transform(ctx_, turn_z(0.3, 0, 0, 1000));
  EXPECT_EQ(rtps(ctx_, 0x80012340u, 100, 10, 50), direct(turn_z(0.3, 0, 0, 1000), 100, 10, 50));
  EXPECT_EQ(gte_projection_hook, nullptr) << "a replay that outlived its pass removes itself";
  EXPECT_EQ(list_->replaying, 0);
}

TEST_F(GteCapture, ResettingAllEmptiesTheHookWithOrWithoutLists) {
  gte_capture_record_begin(list_);
  EXPECT_EQ(gte_projection_hook, &gte_capture_hook);
  GteCaptureList* other = gte_capture_create(4);
  gte_capture_reset_all();
  EXPECT_EQ(gte_projection_hook, nullptr);
  EXPECT_EQ(list_->recording, 0);
  gte_capture_destroy(other);
  gte_capture_destroy(list_);
  list_ = nullptr;
  // With both lists destroyed, the reset has no list to lead it to the hook and must clear it all
  // the same.
  gte_projection_hook = [](CpuContext*, uint32_t) { return 0; };
  gte_capture_reset_all();
  EXPECT_EQ(gte_projection_hook, nullptr);
  GteCaptureStats s{};
  // A value left from before, so that the zero below proves the stats were cleared for a null
  // list.
  s.records = 9;
  gte_capture_stats(nullptr, &s);
  EXPECT_EQ(s.records, 0u);
}

TEST(GteCaptureKey, FoldsTheWordsFromTheProjectBasis) {
  const uint32_t inputs[6] = {1, 2, 3, 4, 5, 6};
  uint64_t h = 0x14650fb0739d0383ull;
  // Each word is XORed in whole and then multiplied, in the order caller, command, vertex words.
  // RTPS uses one vertex, so inputs 3 to 6 must not change its key.
  for (uint64_t unit : {0x12340ull, 0x4A180001ull, 1ull, 2ull}) h = (h ^ unit) * 0x100000001b3ull;
  EXPECT_EQ(gte_capture_key(0x12340u, 0x4A180001u, inputs), h);
  uint64_t t = 0x14650fb0739d0383ull;
  for (uint64_t unit : {0x12340ull, 0x4A280030ull, 1ull, 2ull, 3ull, 4ull, 5ull, 6ull}) t = (t ^ unit) * 0x100000001b3ull;
  EXPECT_EQ(gte_capture_key(0x12340u, 0x4A280030u, inputs), t) << "RTPT folds all three vertices";
}

}  // namespace
