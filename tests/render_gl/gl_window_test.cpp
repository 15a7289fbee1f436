// High-resolution windows on llvmpipe: the window list's merge rule, the scale report's reach, the scaled read-back,
// and window mode drawing what the full surface draws: each still scene of the title, its window made by a present
// before the scene, read at 4x from the window equals the same scene on an uncapped 4x surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_renderer_internal.h"
#include "scene_fixture.h"

namespace {

class Windows : public GlPipeline {
 protected:
  void TearDown() override {
    GlPipeline::TearDown();
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
  }
  // Window mode at 4x: the full-VRAM surface stops at 2x under the limit (2048 unless given), the windows reach 4x.
  void start_windowed(const char* max_dimension = "2048") {
    setenv("PSX_GL_MAX_DIM", max_dimension, 1);
    start(4);
    ASSERT_EQ(gl_renderer.hires_window, 1);
    ASSERT_EQ(gl_renderer.surface_scale, 1);
    ASSERT_EQ(gl_renderer.internal_scale, 4);
  }
  std::vector<uint32_t> hires(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * 4 * h * 4);
    int32_t ow = 0, oh = 0;
    EXPECT_EQ(read_display_hires(x, y, w, h, out.data(), static_cast<int32_t>(out.size()), &ow, &oh), w * 4 * h * 4);
    EXPECT_EQ(ow, w * 4);
    EXPECT_EQ(oh, h * 4);
    return out;
  }
};

TEST_F(Windows, OverlappingRangesMergeIntoOneWindow) {
  start_windowed("2560");  // 640 columns at 4x fit
  testing::internal::CaptureStdout();
  present_display(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(gl_renderer.window_count, 1);
  EXPECT_EQ(gl_renderer.windows[0].x0, 0);
  EXPECT_EQ(gl_renderer.windows[0].x1, 320);
  present_display(256, 0, 384, 240, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(gl_renderer.window_count, 1);
  EXPECT_EQ(gl_renderer.windows[0].x0, 0);
  EXPECT_EQ(gl_renderer.windows[0].x1, 640);
  EXPECT_NE(out.find("corvaline: GL high-resolution window x=[0,640) at 4x: 2560x2048 (40 MiB; 1 tile)"),
            std::string::npos)
      << out;
  ScaleInfo si{};
  EXPECT_EQ(scale_info(&si), 1);
  EXPECT_EQ(si.hires_window, 1);
  EXPECT_EQ(si.window_x0, 0);
  EXPECT_EQ(si.window_columns, 640);
  EXPECT_EQ(si.window_pixels_wide, 2560);
  EXPECT_EQ(si.window_pixels_high, 2048);
  EXPECT_EQ(si.window_allocations, 2);
  EXPECT_EQ(si.window_count, 1);
  EXPECT_EQ(si.window_mib, 40);
  EXPECT_EQ(scale_info(nullptr), 0);
}

struct ReachRow {
  int32_t max_dimension;
  uint64_t budget_mib;
  int32_t max_scale;
};

TEST(ScaleReach, WindowModeReachesPastTheFullSurface) {
  const ReachRow rows[] = {{8192, 2048, 16}, {0, 0, 32}, {0, 64, 4}, {2048, 0, 4}, {1000, 0, 1}, {16384, 0, 32}};
  for (const ReachRow& r : rows) {
    EXPECT_EQ(gl_max_reachable_scale(r.max_dimension, r.budget_mib << 20), r.max_scale)
        << r.max_dimension << ", " << r.budget_mib << " MiB";
  }
}

TEST_F(Windows, HiresReadBackOfTheDisplayAreaIsOpaqueAtTheInternalScale) {
  start_windowed();
  table->fill_rect(0, 0, 320, 240, 0x001F);
  std::vector<uint32_t> none(1280 * 960);
  EXPECT_EQ(read_display_hires(0, 0, 320, 240, none.data(), 1280 * 960, nullptr, nullptr), 0)
      << "no window yet: nothing holds the area at 4x";
  present_display(0, 0, 320, 240, 0, 0);
  const std::vector<uint32_t> p = hires(0, 0, 320, 240);
  ASSERT_EQ(p.size(), 1280u * 960u);
  for (uint32_t v : {p[0], p[1280 * 960 - 1]}) EXPECT_EQ(v, 0xFFF80000u);
  uint32_t out[4];
  EXPECT_EQ(read_display_hires(1000, 0, 100, 1, out, 4, nullptr, nullptr), 0) << "outside VRAM";
  EXPECT_EQ(read_display_hires(0, 0, 1, 1, out, 4, nullptr, nullptr), 0) << "the buffer holds one pixel of 16";
}

TEST_F(Windows, WindowModeDrawsWhatTheFullSurfaceDraws) {
  const auto& scenes = still_scenes();
  ASSERT_FALSE(scenes.empty());
  for (const SceneFixture& f : scenes) {
    int32_t area[4] = {0, 0, 319, 239};
    for (const SceneCall& c : f.state) {
      if (c.op == SceneOp::area) std::copy(c.a, c.a + 4, area);
    }
    const int32_t x = area[0], y = area[1], w = area[2] - area[0] + 1, h = area[3] - area[1] + 1;
    start(4);
    scene_replay(*table, f, vram.get(), -1, true);
    const std::vector<uint32_t> full = hires(x, y, w, h);
    gl_renderer_shutdown();
    start_windowed();
    present_display(x, y, w, h, 0, 0);
    ASSERT_EQ(gl_renderer.window_count, 1);
    scene_replay(*table, f, vram.get(), -1, true);
    const std::vector<uint32_t> windowed = hires(x, y, w, h);
    size_t differ = 0;
    for (size_t i = 0; i < full.size(); ++i) differ += full[i] != windowed[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "scene " << f.scene;
    gl_renderer_shutdown();
    unsetenv("PSX_GL_MAX_DIM");
  }
}

struct SpanningCopyRow {
  const char* what;
  int32_t src_x, dst_x, w;
  int32_t src_y = 0, dst_y = 0, h = 240;
};

// A copy whose source spans two windows and the columns between them: what each window holds is copied at 4x,
// the flat columns between them from 1x, and the result equals the same copy on an uncapped 4x surface. Under the
// 2048 limit the copy goes in chunks of 512 columns; moved right, a later chunk must not read what an earlier one
// wrote. A copy wrapped at the VRAM edges goes in pieces, of which one may write what a later one reads; a
// destination lower down that overlaps its source goes in bands, each reading rows the ones before wrote (inside
// the windows here: a band that reads what an earlier one wrote outside them reads it at 1x).
TEST_F(Windows, CopiesFromSourcesSpanningWindowsKeepTheirDetail) {
  const SpanningCopyRow rows[] = {{"moved right, two chunks", 0, 300, 700},
                                  {"moved left, two chunks", 300, 0, 700},
                                  {"one chunk", 250, 500, 330},
                                  {"wrapped both ways", 900, 500, 400, 400, 100, 200},
                                  {"wrapped, a piece writing what a later one reads", 200, 250, 900},
                                  {"banded, down", 10, 10, 300, 0, 50, 190},
                                  {"banded, down and left", 600, 560, 250, 20, 60, 180}};
  for (const SpanningCopyRow& r : rows) {
    std::vector<uint32_t> pictures[2][2];
    for (int windowed = 0; windowed < 2; ++windowed) {
      if (windowed != 0) {
        start_windowed();
        present_display(0, 0, 320, 240, 0, 0);
        present_display(512, 0, 320, 240, 0, 0);
        ASSERT_EQ(gl_renderer.window_count, 2);
      } else {
        start(4);
      }
      table->set_draw_area(0, 0, 1023, 511);
      table->fill_rect(0, 0, 1024, 240, 0x0842);
      // Slanted edges, whose 4x picture no 1x one upscales to, inside each window only (flat colours: Gouraud
      // colours may round one step apart where a window's offset moves the pixel centres).
      for (int32_t x0 : {10, 200, 520, 700}) {
        table->draw_flat_triangle(x0, 5, x0 + 97, 41, x0 + 13, 230, 0x001F + x0);
        table->draw_flat_triangle(x0 + 60, 20, x0 + 110, 200, x0 + 7, 150, 0x7FFF);
      }
      table->copy_rect(r.src_x, r.src_y, r.dst_x, r.dst_y, r.w, r.h);
      pictures[windowed][0] = hires(0, 0, 320, 240);
      pictures[windowed][1] = hires(512, 0, 320, 240);
      gl_renderer_shutdown();
      unsetenv("PSX_GL_MAX_DIM");
    }
    for (int k = 0; k < 2; ++k) {
      size_t differ = 0;
      for (size_t i = 0; i < pictures[0][k].size(); ++i) differ += pictures[0][k][i] != pictures[1][k][i] ? 1 : 0;
      EXPECT_EQ(differ, 0u) << r.what << ", window " << k;
    }
  }
}

struct InFlightRow {
  const char* what;
  bool earlier_window;  // a window over [0, 320) first: the new one over [0, 640) takes those columns from it
};

// A window made while the draws before it are still in flight holds what they drew: the same picture as when
// every draw was finished before it was made, from the 1x surface and from the window it replaces alike.
TEST_F(Windows, AWindowMadeWhileDrawsAreInFlightHoldsThem) {
  const InFlightRow rows[] = {{"from the 1x surface", false}, {"from the window it replaces", true}};
  for (const InFlightRow& r : rows) {
    std::vector<uint32_t> pictures[2];
    for (int settled = 0; settled < 2; ++settled) {
      start_windowed("2560");
      if (r.earlier_window) {
        present_display(0, 0, 320, 240, 0, 0);
        ASSERT_EQ(gl_renderer.window_count, 1);
      }
      table->set_draw_area(0, 0, 1023, 511);
      // Layers of large triangles keep the rasteriser busy; the last ones leave slanted edges whose 4x picture
      // only a window holds.
      for (int k = 0; k < 300; ++k) {
        table->draw_flat_triangle(0, 0, 1400, 0, 0, 700, static_cast<uint16_t>(0x0421 * (k % 31)));
        table->draw_flat_triangle(640, 240, 0, 240, 640, 0, static_cast<uint16_t>(0x7C00 - k));
      }
      for (int32_t x0 : {10, 200, 300, 520}) {
        table->draw_flat_triangle(x0, 5, x0 + 97, 41, x0 + 13, 230, 0x001F + x0);
        table->draw_flat_triangle(x0 + 60, 20, x0 + 110, 200, x0 + 7, 150, 0x7FFF);
      }
      if (settled != 0) {
        flush_cpu_uploads();
        glf.Finish();
      }
      present_display(256, 0, 384, 240, 0, 0);
      ASSERT_EQ(gl_renderer.window_count, 1) << r.what;
      ASSERT_EQ(gl_renderer.windows[0].x0, r.earlier_window ? 0 : 256) << r.what;
      ASSERT_EQ(gl_renderer.windows[0].x1, 640) << r.what;
      pictures[settled] = hires(256, 0, 384, 240);
      gl_renderer_shutdown();
      unsetenv("PSX_GL_MAX_DIM");
    }
    size_t differ = 0, edge = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      differ += pictures[0][i] != pictures[1][i] ? 1 : 0;
      edge += pictures[1][i] == 0xFFF8F8F8u ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u) << r.what;
    EXPECT_GT(edge, 0u) << r.what << ": the last triangles are in the picture";
  }
}

// A wide surface in window mode takes its centre from the window that holds the display area at 4x, not from the
// 1x surface: its centre columns equal the window's picture.
TEST_F(Windows, AWideSurfaceTakesItsCentreFromTheWindow) {
  start_windowed();
  present_display(0, 0, 320, 240, 0, 0);
  ASSERT_EQ(gl_renderer.window_count, 1);
  table->set_wide_size(448, 64);
  ASSERT_NE(table->select_wide_buffer(0), nullptr);
  table->set_draw_area(0, 0, 319, 239);
  table->fill_rect(0, 0, 320, 240, 0x0842);
  table->draw_flat_triangle(10, 5, 297, 41, 33, 230, 0x7C1F);
  table->draw_flat_triangle(160, 20, 310, 200, 77, 150, 0x03FF);
  std::vector<uint32_t> wide(static_cast<size_t>(448) * 4 * 240 * 4);
  ASSERT_EQ(table->render_wide_display(wide.data(), 448 * 4 * 4, 0, 0, 240), 448 * 4 * 240 * 4);
  const std::vector<uint32_t> window = hires(0, 0, 320, 240);
  size_t differ = 0;
  for (int32_t y = 0; y < 240 * 4; ++y) {
    for (int32_t x = 0; x < 320 * 4; ++x) {
      differ += wide[static_cast<size_t>(y) * 448 * 4 + 64 * 4 + x] != window[static_cast<size_t>(y) * 1280 + x];
    }
  }
  EXPECT_EQ(differ, 0u);
}

}  // namespace
