// The vertical blank: interrupt before the host frame, per-frame statistics, the split-screen ages and the
// deferred host frame.
#include "gpu/gpu_diag.h"
#include "gpu/widescreen.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

// Drives gpu_vblank and the deferred host frame directly and checks the state they leave behind.
// The host frame callbacks are lambdas without captures, so they report through the two globals
// here, which SetUp zeroes before each test. TearDown removes the callback first and then resets
// the host frame state, so that no test's callback is still installed when the next one starts.
uint32_t g_stat_seen = 0;
int g_frames = 0;

class Vblank : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    g_stat_seen = 0;
    g_frames = 0;
    gpu_host_frame_reset();
  }
  void TearDown() override {
    gpu_set_host_frame_callback(nullptr);
    gpu_host_frame_reset();
    Gpu::TearDown();
  }
};

TEST_F(Vblank, InterruptIsRaisedBeforeTheHostFrame) {
  gpu_set_host_frame_callback([] {
    // i_stat is sampled inside the callback, because a read after gpu_vblank returns could not
    // tell which of the two came first.
    g_stat_seen = irq_ctl.i_stat;
    ++g_frames;
  });
  gpu_vblank();
  EXPECT_EQ(g_frames, 1);
  EXPECT_EQ(g_stat_seen & 1u, 1u);
}

TEST_F(Vblank, WithoutACallbackTheInterruptStillRises) {
  gpu_set_host_frame_callback(nullptr);
  gpu_vblank();
  EXPECT_EQ(irq_ctl.i_stat & 1u, 1u);
  EXPECT_EQ(gpu_state.lcf, 1u);
}

TEST_F(Vblank, DrawOffsetStatisticsPublishTheLastFrameThatHadAny) {
  // The offset under test is an 11-bit two's complement field at bit 11: -4 goes in as 0x7FC and
  // has to come back sign-extended as the minimum.
  gp0({0xE5000000u | (10u << 11), 0xE5000000u | ((0x7FFu & static_cast<uint32_t>(-4)) << 11)});
  gpu_vblank();
  int32_t mn = 0, mx = 0;
  uint32_t n = 0;
  gpu_draw_offset_stats(&mn, &mx, &n);
  EXPECT_EQ(mn, -4);
  EXPECT_EQ(mx, 10);
  EXPECT_EQ(n, 2u);
  gpu_vblank();
  gpu_draw_offset_stats(&mn, &mx, &n);
  EXPECT_EQ(n, 2u) << "a frame without 0xE5 keeps the last published values";
}

TEST_F(Vblank, SplitAgesAndTheViewportGate) {
  gpu_split.left_half_seen = 1;
  gpu_split.right_half_seen = 1;
  gpu_split.split_display_width = 320;
  gpu_split.split_display_height = 240;
  gpu_vblank();
  EXPECT_EQ(gpu_split.left_age, 0);
  EXPECT_EQ(gpu_split.right_age, 0) << "a new size resets both before the seen flags apply";
  EXPECT_TRUE(ws_viewport_state_open());
  // Only the left half is marked as seen before each blank, so its age stays at 0 while the right
  // one climbs from 0 to 9.
  for (int f = 0; f < 9; ++f) {
    gpu_split.left_half_seen = 1;
    gpu_vblank();
  }
  EXPECT_EQ(gpu_split.left_age, 0);
  EXPECT_EQ(gpu_split.right_age, 9);
  EXPECT_FALSE(ws_viewport_state_open());
}

TEST_F(Vblank, DeferredFrameRunsAgainWhenTheCallbackAsksForOne) {
  gpu_set_host_frame_callback([] {
    // Only the first run asks for another frame, so the single call below runs the callback twice
    // and then stops.
    if (++g_frames == 1) gpu_request_host_frame();
  });
  gpu_request_host_frame();
  gpu_run_deferred_host_frame();
  EXPECT_EQ(g_frames, 2);
  EXPECT_EQ(gpu_host_frame_requested(), 0);
  gpu_run_deferred_host_frame();
  EXPECT_EQ(g_frames, 2) << "nothing pending";
}

TEST_F(Vblank, RunningFlagBlocksReentry) {
  gpu_set_host_frame_callback([] { ++g_frames; });
  // Set by hand to imitate a frame in progress; the request made meanwhile stays pending until the
  // flag is cleared.
  gpu_host_frame.running = 1;
  gpu_request_host_frame();
  gpu_run_deferred_host_frame();
  EXPECT_EQ(g_frames, 0);
  gpu_host_frame_clear_running();
  gpu_run_deferred_host_frame();
  EXPECT_EQ(g_frames, 1);
}

}  // namespace
}  // namespace gpu_test
