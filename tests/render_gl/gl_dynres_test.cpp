// Dynamic-resolution switching on llvmpipe: a 4x to 2x switch leaves the surface numpy predicts (the display area
// resampled, the rest through the native copy), steps clamp to 1..ceiling, switching off returns to the ceiling
// at the next present, allocation failures refuse or keep the larger surface, and the rectangles a switch keeps.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole VRAM surface back as tightly packed RGBA bytes, bottom row of the framebuffer
// first. `level` has to be the scale the surface has at that moment, since pixels read beyond a
// framebuffer's edge are undefined. At level 4 this is 4096 x 2048 pixels, 33,554,432 bytes.
std::vector<uint8_t> read_surface(int32_t level) {
  std::vector<uint8_t> rgba(static_cast<size_t>(1024 * level) * 512 * level * 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(0, 0, 1024 * level, 512 * level, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  // Back to GL's default pack alignment, so later read-backs don't inherit the setting.
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return rgba;
}

class Dynres : public GlPipeline {
 protected:
  // Here the switch is turned on after the renderer runs; the first test below covers the opposite
  // order.
  void start_dynres(int32_t scale) {
    start(scale);
    set_dynamic_resolution(1);
  }
  // Shaded triangles whose edges and colours vary inside every native pixel at the internal scale.
  void draw_detail() {
    // The first triangle stays within 320 x 240, the second lies wholly to the right of it, so
    // without a draw area there is detail both inside and outside the display.
    table->draw_shaded_triangle(3, 5, 0x000000FF, 317, 11, 0x0000FF00, 160, 233, 0x00FF0000);
    table->draw_shaded_triangle(400, 30, 0x00FFFFFF, 1000, 90, 0x00808000, 700, 480, 0x00004080);
    // Triangles wait in a batch; without the flush a read-back or a switch straight after could
    // miss them.
    flush_cpu_uploads();
  }
};

// Asked for before the renderer starts, dynamic resolution is set up with the pipeline.
TEST_F(Dynres, SetUpAtTheStartWhenAskedBefore) {
  start(1);
  gl_renderer_shutdown();
  gl_renderer_reset();
  gl_renderer.requested_scale = 4;
  // Asked before init, the call answers 1 rather than a level; the ceiling of 4 is checked only
  // once the window is set up.
  EXPECT_EQ(set_dynamic_resolution(1), 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_init_window(egl_window()), 1);
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_NE(lines.find("corvaline: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, "
                       "ceiling 4x)\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(dynres_ceiling(), 4);
}

TEST_F(Dynres, FourToTwoResamplesTheDisplayAreaAsNumpyPredicts) {
  start_dynres(4);
  ASSERT_EQ(dynres_ceiling(), 4);
  table->set_draw_area(0, 0, 319, 239);  // inside the display area: one rectangle
  draw_detail();
  // Has to be read before the step, which replaces the 4x surface the judge compares against.
  const std::vector<uint8_t> before = read_surface(4);
  ASSERT_EQ(dynres_step_to(2), 1);
  EXPECT_EQ(gl_renderer.internal_scale, 2);
  const std::vector<uint8_t> after = read_surface(2);
  DynresSnapshot s{};
  dynres_snapshot(&s);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(s.ceiling, 4);
  EXPECT_EQ(s.steps, 1u);
  EXPECT_EQ(s.rects, 1);
  EXPECT_EQ(s.last_from, 4);
  EXPECT_EQ(s.last_to, 2);
  EXPECT_EQ(s.hr_reallocs, 1u);
  // A writable array, because mkdtemp replaces the six X's in place.
  char dir[] = "/tmp/cv_dynres_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path a = fs::path(dir) / "old.rgba", b = fs::path(dir) / "new.rgba";
  // The stream is a temporary, closed at the end of its statement, so both files are complete
  // before the judge opens them.
  std::ofstream(a, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), std::streamsize(before.size()));
  std::ofstream(b, std::ios::binary).write(reinterpret_cast<const char*>(after.data()), std::streamsize(after.size()));
  std::string verdict;
  // The judge gets each file followed by its scale, then the display rectangle as x, y, width and
  // height.
  ASSERT_TRUE(run_command(std::string("/usr/bin/python3 ") + CV_DYNRES_JUDGE + " " + a.string() + " 4 " + b.string() +
                      " 2 0 0 320 240",
                  &verdict))
      << verdict;
  // The verdict's first line must be exactly "0"; the whole text is shown if it isn't.
  EXPECT_EQ(verdict.substr(0, verdict.find('\n')), "0") << verdict;
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Drawing goes on at the new level, and back up again.
  draw_detail();
  ASSERT_EQ(dynres_step_to(4), 1);
  EXPECT_EQ(gl_renderer.allocated_scale, 4);
}

TEST_F(Dynres, StepsClampToTheLevels) {
  start_dynres(4);
  struct Row {
    int32_t ask, level;
  };
  // From 4x the levels go 1, 1, 4, 3, 1. Asking for the current level still returns 1 but isn't
  // counted, which leaves four steps.
  for (const Row& r : {Row{0, 1}, Row{1, 1}, Row{9, 4}, Row{3, 3}, Row{-5, 1}}) {
    EXPECT_EQ(dynres_step_to(r.ask), 1) << r.ask;
    EXPECT_EQ(gl_renderer.internal_scale, r.level) << r.ask;
  }
  DynresSnapshot s{};
  dynres_snapshot(&s);
  EXPECT_EQ(s.steps, 4u) << "the same level twice switches once";
}

TEST_F(Dynres, NeedsTwoTimesOrMore) {
  start_dynres(1);
  // A ceiling of 0 means dynamic resolution is off; at 1x both turning it on and stepping return
  // 0.
  EXPECT_EQ(dynres_ceiling(), 0);
  EXPECT_EQ(set_dynamic_resolution(1), 0);
  EXPECT_EQ(dynres_step_to(1), 0);
}

TEST_F(Dynres, OffReturnsToTheCeilingAtTheNextPresent) {
  start_dynres(4);
  ASSERT_EQ(dynres_step_to(2), 1);
  // Turning it off returns the level to go back to. The ceiling drops to 0 at once, but the scale
  // changes only in the present below.
  EXPECT_EQ(set_dynamic_resolution(0), 4);
  EXPECT_EQ(gl_renderer.dynres_pending, 4);
  EXPECT_EQ(dynres_ceiling(), 0);
  present_display(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer.internal_scale, 4);
  EXPECT_EQ(set_dynamic_resolution(1), 4) << "on again without preparing";
}

TEST_F(Dynres, AllocationFailuresRefuseOrKeepTheLargerSurface) {
  start_dynres(4);
  ASSERT_EQ(dynres_step_to(2), 1);
  // One bit per scale: bit 4 makes allocating the 4x surface fail.
  gl_renderer.test_fail_alloc_scales = 1ull << 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(dynres_step_to(4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "corvaline: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n");
  EXPECT_EQ(gl_renderer.internal_scale, 2);
  DynresSnapshot s{};
  dynres_snapshot(&s);
  EXPECT_EQ(s.refused, 1u);
  gl_renderer_shutdown();
  start_dynres(4);
  // Now the smaller surface fails. A step down still succeeds, because the 4x allocation has room
  // for the 2x picture: allocated_scale stays 4 while surface_scale becomes 2.
  gl_renderer.test_fail_alloc_scales = 1ull << 2;
  draw_detail();
  EXPECT_EQ(dynres_step_to(2), 1);
  EXPECT_EQ(gl_renderer.allocated_scale, 4) << "the 4x surface stays";
  EXPECT_EQ(gl_renderer.surface_scale, 2);
  present_display(0, 0, 320, 240, 0, 1);
}

// A native-wide picture (a 320-column display with 64 columns each side) at the native samples of its blocks:
// the same through 4x, 2x and 4x again.
TEST_F(Dynres, WideSurfacesKeepTheirPicturesThroughFourTwoFour) {
  // 64 + 320 + 64 = 448 columns.
  constexpr int32_t kW = 448, kM = 64;
  start_dynres(4);
  table->set_wide_size(kW, kM);
  ASSERT_NE(table->select_wide_buffer(0), nullptr);
  table->set_draw_area(0, 0, 319, 239);
  table->draw_flat_rect(0, 16, 320, 32, 0x03E0);  // across the whole picture: the margins too
  table->draw_flat_rect(40, 60, 100, 50, 0x7C1F);
  table->draw_flat_rect(200, 120, 80, 90, 0x001F);
  flush_cpu_uploads();
  // Renders the wide picture at the current scale and keeps the top-left sample of each s x s
  // block, so results from different levels compare directly. At 4x, native (5, 20) comes from
  // column 20 of row 80.
  auto native = [&] {
    const int32_t s = gl_renderer.internal_scale;
    std::vector<uint32_t> full(static_cast<size_t>(kW) * s * 240 * s);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a lambda returning a
    // vector can't do.
    EXPECT_EQ(table->render_wide_display(full.data(), kW * s * 4, 0, 0, 240), kW * s * 240 * s);
    std::vector<uint32_t> out(static_cast<size_t>(kW) * 240);
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < kW; ++x) out[static_cast<size_t>(y) * kW + x] = full[(static_cast<size_t>(y) * s) * kW * s + x * s];
    }
    return out;
  };
  const std::vector<uint32_t> at4 = native();
  // Column 5 is in the left margin and row 20 within the rectangle's rows 16 to 47. Green 31
  // becomes 31 * 8 = 0xF8.
  EXPECT_EQ(at4[20 * kW + 5], 0xFF00F800u) << "the margin holds the wide rectangle";
  ASSERT_EQ(dynres_step_to(2), 1);
  EXPECT_TRUE(native() == at4) << "at 2x";
  ASSERT_EQ(dynres_step_to(4), 1);
  EXPECT_TRUE(native() == at4) << "back at 4x";
  DynresSnapshot s{};
  dynres_snapshot(&s);
  EXPECT_GE(s.wide_reallocs, 2u);
}

// `display` is a valid flag, then x, y, width and height; `draw` holds inclusive corners, so 0 to
// 99 is 100 wide. `first_w` is the width of the first rectangle kept.
TEST(DynresRects, RetainedRectanglesAsRows) {
  struct Row {
    const char* what;
    int32_t display[5];
    int32_t draw[4];
    int32_t limit, old, kept, first_w;
  };
  // With a limit of 4096 at 8x, 640 columns need 5120 and are dropped, while 200 need 1600 and
  // stay. A limit of 0 drops nothing here. A display at x 900 is cut to 1024 - 900 = 124 columns.
  const Row rows[] = {
      {"drawing inside the display", {1, 0, 0, 320, 240}, {0, 0, 319, 239}, 0, 4, 1, 320},
      {"drawing beside the display", {1, 0, 0, 320, 240}, {512, 0, 831, 239}, 0, 4, 2, 320},
      {"a 640-wide display at 8x past 4096", {1, 0, 0, 640, 480}, {0, 0, 639, 479}, 4096, 8, 0, 0},
      {"the first dropped, the second kept", {1, 0, 0, 640, 480}, {700, 0, 899, 99}, 4096, 8, 1, 200},
      {"no display: the drawing area alone", {0, 0, 0, 320, 240}, {0, 0, 99, 99}, 0, 2, 1, 100},
      {"nothing to keep", {0, 0, 0, 320, 240}, {10, 10, 5, 5}, 0, 2, 0, 0},
      {"clipped to VRAM", {1, 900, 0, 320, 240}, {900, 0, 1000, 100}, 0, 2, 1, 124},
  };
  for (const Row& r : rows) {
    int32_t out[2][4] = {};
    EXPECT_EQ(dynres_retained_rects(r.display, r.draw, r.limit, r.old, out), r.kept) << r.what;
    if (r.kept > 0) {
      EXPECT_EQ(out[0][2], r.first_w) << r.what;
    }
  }
}

}  // namespace
