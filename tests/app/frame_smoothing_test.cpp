// 60 FPS smoothing of 30 FPS content: which presents blend, the sampling stride, scene cuts, the history reset
// when smoothing is not allowed, the per-channel mix and the one notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/frame_smoothing.h"
#include "app/frame/host_control.h"

namespace {

std::vector<uint32_t> solid(uint32_t pixel, size_t n = 64 * 64) { return std::vector<uint32_t>(n, pixel); }

// Presents a frame and returns what was shown.
uint32_t present(std::vector<uint32_t> frame, bool allowed = true) {
  smooth_60fps_apply(frame.data(), 64, static_cast<uint32_t>(frame.size() / 64), allowed);
  return frame[0];
}

TEST(FrameSmoothing, ThirtyFpsContentBlendsOnlyTheFirstNewPresent) {
  host_control_reset();
  host_set_smooth_60fps(true);
  smooth_60fps_reset();
  const uint32_t a = 0xFF102030, b = 0xFF304050, c = 0xFF203040;
  testing::internal::CaptureStdout();
  const uint32_t shown[6] = {present(solid(a)), present(solid(a)), present(solid(b)),
                             present(solid(b)), present(solid(c)), present(solid(c))};
  const std::string out = testing::internal::GetCapturedStdout();
  const uint32_t want[6] = {a, a, smooth_60fps_mix(a, b), b, smooth_60fps_mix(b, c), c};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shown[i], want[i]) << i;
  EXPECT_EQ(out, "corvaline: 60 FPS smoothing active (guest timing preserved)\n");  // once
}

TEST(FrameSmoothing, SixtyFpsNeverBlendsAndDisallowedFramesEmptyTheHistory) {
  host_set_smooth_60fps(true);
  smooth_60fps_reset();
  const uint32_t frames[4] = {0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040};
  for (uint32_t f : frames) EXPECT_EQ(present(solid(f)), f);
  present(solid(0xFF000050));
  present(solid(0xFF000050));
  EXPECT_EQ(present(solid(0xFF000060), false), 0xFF000060u);
  EXPECT_FALSE(smooth_60fps_has_history());
  EXPECT_EQ(present(solid(0xFF000070)), 0xFF000070u);  // first after the gap: never blended
  host_set_smooth_60fps(false);
  EXPECT_EQ(present(solid(0xFF000070)), 0xFF000070u);
  EXPECT_FALSE(smooth_60fps_has_history());
}

TEST(FrameSmoothing, SceneCutIsShownUnblended) {
  host_set_smooth_60fps(true);
  smooth_60fps_reset();
  present(solid(0xFF000000));
  present(solid(0xFF000000));
  EXPECT_EQ(present(solid(0xFFFFFFFF)), 0xFFFFFFFFu);  // every sample changes by 765
  present(solid(0xFFFFFFFF));
  EXPECT_EQ(present(solid(0xFFF0F0F0)), smooth_60fps_mix(0xFFF0F0F0, 0xFFFFFFFF));  // the cut is the new history
}

TEST(FrameSmoothing, StrideAndMix) {
  EXPECT_EQ(smooth_60fps_stride(320 * 240), 18u);
  EXPECT_EQ(smooth_60fps_stride(64 * 64), 1u);
  EXPECT_EQ(smooth_60fps_stride(0), 1u);
  EXPECT_EQ(smooth_60fps_mix(0x00030303, 0x00010101), 0xFF010101u);
  EXPECT_EQ(smooth_60fps_mix(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFEFEFEu);
}

TEST(FrameSmoothing, SizeChangeOrEmptyFrameRestarts) {
  host_set_smooth_60fps(true);
  smooth_60fps_reset();
  present(solid(0xFF111111));
  present(solid(0xFF111111));
  EXPECT_EQ(present(solid(0xFF222222, 64 * 32)), 0xFF222222u);  // another size: stored, not blended
  std::vector<uint32_t> none;
  smooth_60fps_apply(none.data(), 0, 0, true);
  EXPECT_FALSE(smooth_60fps_has_history());
  smooth_60fps_apply(nullptr, 64, 64, true);
  EXPECT_FALSE(smooth_60fps_has_history());
}

}  // namespace
