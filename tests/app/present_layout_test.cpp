// Where a presented frame lands in the window (letterboxing, pillarboxing, short frames, fill and the output
// aspect), slow presents turning vsync off, the present buffer and texture, and the present-cadence line.
#include <SDL.h>
#include <gtest/gtest.h>

#include "param_case_name.h"

#include <cctype>
#include <string>

#include "app/frame/frame_state.h"
#include "app/frame/present_buffers.h"
#include "app/frame/present_frame.h"

namespace {

// Checks where a presented frame lands and how presenting is paced, against values worked out by
// hand. A table of window sizes and picture formats runs through present_output_rect, and
// present_logical_rect gets the same treatment through direct calls. The stall counter lives in a
// local struct, but the buffer, texture and cadence tests work on the globals g_frontend and
// g_pacing, so they start from a fresh value and put one back at the end. The texture test also
// depends on the renderer its fixture creates first.
struct FitCase {
  const char* what;
  int out_w, out_h;
  bool content_43;
  // An override of 0/0 leaves aspect_num:aspect_den in force; a set one such as 16/9 replaces it,
  // even for 4:3 content. lines is measured against a full height of 240.
  int lines, aspect_num, aspect_den, override_num, override_den;
  bool fill;
  PresentRect expect;
};

class PresentOutputRect : public testing::TestWithParam<FitCase> {};

TEST_P(PresentOutputRect, Table) {
  const FitCase& c = GetParam();
  const PresentRect r = present_output_rect(c.out_w, c.out_h, c.content_43, c.lines, c.aspect_num, c.aspect_den,
                                            c.override_num, c.override_den, c.fill);
  EXPECT_EQ(r.x, c.expect.x) << c.what;
  EXPECT_EQ(r.y, c.expect.y) << c.what;
  EXPECT_EQ(r.w, c.expect.w) << c.what;
  EXPECT_EQ(r.h, c.expect.h) << c.what;
}



// A 4:3 frame under 192 lines is shortened by lines/240 and centred: 160 lines give 480 * 160 /
// 240 = 320 rows with (480 - 320) / 2 = 80 above. Sizes round down, so 21:9 across 1920 gives 822
// rows. A height of 0 is raised to 1, which puts y at 479 / 2 = 239. With fill, both the aspect
// and the line count are ignored.
INSTANTIATE_TEST_SUITE_P(
    Letterbox, PresentOutputRect,
    testing::Values(
        FitCase{"2D 160 lines in 640x480", 640, 480, true, 160, 4, 3, 0, 0, false, {0, 80, 640, 320}},
        FitCase{"2D 224 lines fills 640x480", 640, 480, true, 224, 4, 3, 0, 0, false, {0, 0, 640, 480}},
        FitCase{"4:3 pillarboxed in 854x480", 854, 480, true, 240, 4, 3, 0, 0, false, {107, 0, 640, 480}},
        FitCase{"4:3 letterboxed in 640x600", 640, 600, true, 240, 4, 3, 0, 0, false, {0, 60, 640, 480}},
        FitCase{"3D frame follows the 16:9 display aspect", 1280, 960, false, 240, 16, 9, 0, 0, false,
                {0, 120, 1280, 720}},
        FitCase{"3D 191 lines is not shortened", 640, 480, false, 191, 4, 3, 0, 0, false, {0, 0, 640, 480}},
        FitCase{"2D 191 lines is shortened", 640, 480, true, 191, 4, 3, 0, 0, false, {0, 49, 640, 382}},
        FitCase{"2D 192 lines is not", 640, 480, true, 192, 4, 3, 0, 0, false, {0, 0, 640, 480}},
        FitCase{"fill stretches", 854, 480, true, 160, 4, 3, 0, 0, true, {0, 0, 854, 480}},
        FitCase{"output aspect 16:9 replaces 4:3", 1280, 960, true, 240, 4, 3, 16, 9, false, {0, 120, 1280, 720}},
        FitCase{"output aspect 21:9", 1920, 1080, false, 240, 4, 3, 21, 9, false, {0, 129, 1920, 822}},
        FitCase{"aspect of zero stretches", 800, 500, false, 240, 0, 3, 0, 0, false, {0, 0, 800, 500}},
        FitCase{"one line keeps a pixel", 640, 480, true, 0, 4, 3, 0, 0, false, {0, 239, 640, 1}}),
    case_name<FitCase>);

TEST(PresentLogicalRect, FourThreeContentAndShortFrames) {
  // The second argument scales a canvas 480 rows high. At scale 1 the 4:3 picture is 640 wide, and
  // the odd remainder rounds down: (853 - 640) / 2 = 106.
  PresentRect r = present_logical_rect(853, 1, true, 240);
  EXPECT_EQ(r.x, 106);
  EXPECT_EQ(r.w, 640);
  EXPECT_EQ(r.h, 480);
  r = present_logical_rect(853, 1, false, 240);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.w, 853);
  // Scale 2 makes the canvas 1280x960; 120 of 240 lines take half of it, 480 rows, starting at
  // (960 - 480) / 2 = 240.
  r = present_logical_rect(640, 2, true, 120);
  EXPECT_EQ(r.h, 480);
  EXPECT_EQ(r.y, 240);
  EXPECT_EQ(r.w, 1280);
  r = present_logical_rect(640, 1, false, 120);  // only 4:3 content is shortened
  EXPECT_EQ(r.h, 480);
}

TEST(VsyncStall, ThirdSlowPresentTurnsVsyncOffOnce) {
  VsyncStall s{};
  EXPECT_FALSE(vsync_stall_note(&s, 300.0, false));
  EXPECT_FALSE(vsync_stall_note(&s, 250.9, false));  // not slow
  // 250.9 did not count and 251.0 does, so the limit lies between them. The quick present in
  // between does not reset the count: slow presents need not be consecutive.
  EXPECT_FALSE(vsync_stall_note(&s, 251.0, false));
  EXPECT_EQ(s.slow_presents, 2u);  // two slow presents do not
  EXPECT_TRUE(vsync_stall_note(&s, 400.0, false));
  // Once the caller reports the fallback as set, the count stays at 3 as well, so the switch is
  // signalled a single time.
  EXPECT_FALSE(vsync_stall_note(&s, 400.0, true));  // the fallback is set: nothing more
  EXPECT_EQ(s.slow_presents, 3u);
}

// Gives each test a hidden window with a software renderer, so no GPU is needed. A failed ASSERT
// in SetUp skips the test body, but TearDown still runs.
class SdlPresenter : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    g_frontend = FrontendState{};
    g_frontend.window = SDL_CreateWindow("t", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(g_frontend.window, nullptr) << SDL_GetError();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    g_frontend.renderer = SDL_CreateRenderer(g_frontend.window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(g_frontend.renderer, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    // Must come before g_frontend is cleared, since the pointers to what was reserved are kept
    // there, and before the window and SDL itself go away.
    present_buffers_release();
    SDL_DestroyWindow(g_frontend.window);
    g_frontend = FrontendState{};
    SDL_Quit();
  }
};

// Width and height grow independently: 1000x500 followed by 800x700 needs 1000x700, a size neither
// call asked for.
TEST_F(SdlPresenter, TextureGrowsToTheLargestSizeAsked) {
  ASSERT_EQ(present_texture_reserve(1000, 500), 0);
  ASSERT_EQ(present_texture_reserve(800, 700), 0);
  EXPECT_EQ(g_frontend.present_texture_w, 1000);
  EXPECT_EQ(g_frontend.present_texture_h, 700);
  // Asks SDL for the real size, so the recorded width and height cannot drift from the texture
  // they describe.
  int w = 0, h = 0;
  SDL_QueryTexture(g_frontend.present_texture, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 700);
  SDL_Texture* same = g_frontend.present_texture;
  ASSERT_EQ(present_texture_reserve(10, 10), 0);
  EXPECT_EQ(g_frontend.present_texture, same);
}

TEST_F(SdlPresenter, BufferGrowsKeepingItsPixels) {
  ASSERT_TRUE(present_buffer_reserve(16));
  // Each pixel gets its own value, so a lost or shifted copy shows up after the buffer grows.
  for (int i = 0; i < 16; ++i) g_frontend.present_pixels[i] = 0xFF000000u + i;
  uint32_t* before = g_frontend.present_pixels;
  ASSERT_TRUE(present_buffer_reserve(8));
  EXPECT_EQ(g_frontend.present_pixels, before);
  EXPECT_EQ(g_frontend.present_capacity, 16u);
  ASSERT_TRUE(present_buffer_reserve(1 << 20));
  EXPECT_EQ(g_frontend.present_capacity, 1u << 20);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g_frontend.present_pixels[i], 0xFF000000u + i);
  testing::internal::CaptureStderr();
  // About 2^63 pixels of four bytes each is more than 64 bits can count, so this request has to be
  // refused, and the old capacity must survive it.
  EXPECT_FALSE(present_buffer_reserve(~uint64_t{0} / 2));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("corvaline: failed to allocate"), std::string::npos);
  EXPECT_EQ(g_frontend.present_capacity, 1u << 20);
}

// Returns what present_cadence_report printed for the current g_pacing; set the fields before
// calling.
std::string cadence() {
  testing::internal::CaptureStdout();
  present_cadence_report();
  return testing::internal::GetCapturedStdout();
}

TEST(PresentCadence, FiveLines) {
  g_pacing = PacingValues{};
  g_pacing.host_refresh_hz = 60.0;
  g_pacing.pacer_interval_ms = 1000.0 / 60.0;
  EXPECT_EQ(cadence(), "corvaline: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");
  // An interval of 0 means no pacer, and the line says uncapped even though the refresh rate is
  // still 60.
  g_pacing.pacer_interval_ms = 0.0;
  EXPECT_EQ(cadence(), "corvaline: present cadence: uncapped (no pacer, no vsync)\n");
  g_pacing.pacer_interval_ms = 16.683350016683352;
  g_pacing.vsync_mode = 0;
  EXPECT_EQ(cadence(), "corvaline: present cadence: wall-clock pacer (16.6834 ms/frame)\n");
  // Unlike mode 0, mode 2 makes the line say that driver vsync is off and name the panel rate, or
  // call it unknown when the rate is 0.
  g_pacing.vsync_mode = 2;
  g_pacing.host_refresh_hz = 144.0;
  EXPECT_EQ(cadence(),
            "corvaline: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel\n");
  g_pacing.host_refresh_hz = 0.0;
  EXPECT_EQ(cadence(),
            "corvaline: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh "
            "unknown)\n");
  g_pacing = PacingValues{};
}

}  // namespace
