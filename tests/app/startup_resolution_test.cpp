// The supersampling factor, the internal scale and the guest video standard's pacing.
#include <gtest/gtest.h>

#include <string>

#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "app/startup/supersample_factor.h"
#include "app/startup/video_standard.h"
#include "core/vblank.h"

namespace {

// The factor comes back in thousandths, and 0 means the text was rejected. Digits past the third
// decimal are dropped before the range check, so "4.0001" becomes 4000 and passes while "4.001"
// becomes 4001 and fails. Values below 1 fail too, and a single x is accepted only directly after
// the number.
TEST(StartupResolutionTest, SupersampleTexts) {
  struct Row {
    const char* text;
    int32_t want;
  };
  const Row rows[] = {{"1.5", 1500}, {"2x", 2000},  {"2X", 2000},   {"1.2345", 1234}, {"0.5", 0},   {"4", 4000},
                      {"4.0001", 4000}, {"4.001", 0}, {"1", 1000},   {"1.", 1000},     {".5", 0},    {"2xx", 0},
                      {"2 x", 0},    {"101", 0},    {"9999999999", 0}, {"", 0},        {"x", 0}};
  for (const Row& r : rows) EXPECT_EQ(parse_supersample(r.text), r.want) << r.text;
  EXPECT_EQ(parse_supersample(nullptr), 0);
}

TEST(StartupResolutionTest, ScaleTable) {
  struct Row {
    const char* what;
    int32_t target, display, supersample, ref, renderer, want;
  };
  // The scale is target height times supersampling divided by the reference height: 1080 / 240 =
  // 4.5 gives 5, which software then caps at 4. A target of -1 takes the display's height, and a
  // target of 1 stays at scale 1 whatever the supersampling. In the last row 9000 is clamped to
  // 4000, so 1000 * 4 / 250 = 16; unclamped it would give 36 and hit the cap of 32.
  const Row rows[] = {
      {"1080 at 240, opengl", 1080, 0, 1000, 240, 1, 5},
      {"1080 at 240, software caps at 4", 1080, 0, 1000, 240, 0, 4},
      {"720 with 1.5x supersampling", 720, 0, 1500, 240, 1, 5},
      {"native with supersampling", 1, 0, 2000, 240, 1, 1},
      {"display of height 0", -1, 0, 1000, 240, 1, 1},
      {"display of 2160", -1, 2160, 1000, 240, 1, 9},
      {"display of 1080 with 2x", -1, 1080, 2000, 240, 1, 9},
      {"reference 0 means 240", 480, 0, 1000, 0, 1, 2},
      {"target at the reference", 240, 0, 1000, 240, 1, 1},
      {"opengl cap 32", 8640, 0, 4000, 240, 1, 32},
      {"supersample clamped to 4", 1000, 0, 9000, 250, 1, 16},
  };
  for (const Row& r : rows) {
    const RendererKind renderer = static_cast<RendererKind>(r.renderer);
    EXPECT_EQ(internal_scale_compute(r.target, r.display, r.supersample, r.ref, renderer), r.want) << r.what;
  }
}

TEST(StartupResolutionTest, ScaleUpdateLayers) {
  frontend_config_reset();
  // Neither target used below produces 3, so an unwanted recalculation would show.
  internal_scale_set(3);
  internal_resolution_env_target() = 0;
  internal_scale_update(0);  // no target anywhere: unchanged
  EXPECT_EQ(internal_scale(), 3);
  frontend_config().internal_resolution = 1080;
  internal_scale_update(0);
  EXPECT_EQ(internal_scale(), 5);
  internal_resolution_env_target() = 480;  // the environment wins over the settings
  internal_scale_update(0);
  EXPECT_EQ(internal_scale(), 2);
  // The target, the settings and the scale are process-wide, so they are put back for later tests.
  internal_resolution_env_target() = 0;
  frontend_config_reset();
  internal_scale_set(1);
}

TEST(StartupResolutionTest, VideoStandardPacing) {
  timing_set_pal(false);
  video_standard_pacing_reset();
  ::testing::internal::CaptureStdout();
  // Pacing starts out as NTSC, so this update prints nothing. The three PAL updates print one line
  // between them, because a message appears only when the standard changes.
  video_standard_pacing_update();
  timing_set_pal(true);
  video_standard_pacing_update();
  video_standard_pacing_update();
  video_standard_pacing_update();
  EXPECT_EQ(guest_frame_interval_ms(), GUEST_INTERVAL_PAL_MS);
  timing_set_pal(false);
  video_standard_pacing_update();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "corvaline: guest video standard PAL: pacing 50.00 Hz\n"
            "corvaline: guest video standard NTSC: pacing 59.94 Hz\n");
  EXPECT_EQ(guest_frame_interval_ms(), GUEST_INTERVAL_NTSC_MS);
}

}  // namespace
