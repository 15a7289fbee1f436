// Native-wide surfaces, the wide queue and wide presentation on llvmpipe: surfaces kept or remade with the width,
// the GPU limit, the fast test, edge stretch, the wide stencil, queue replay order and the presented picture.
#include <GL/glcorearb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/widescreen_handover.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/wide/gl_wide_queue.h"
#include "render_gl/gl_widescreen.h"

namespace {

// 448 columns: a 320-column picture with 64 on each side.
constexpr int32_t kW = 448, kM = 64;

class Wide : public GlPipeline {
 protected:
  // The variables and the stretch switch outlive a renderer, so they are put back after each test;
  // otherwise one test's settings would reach the next.
  void TearDown() override {
    GlPipeline::TearDown();
    unsetenv("PSX_GL_WIDE_QUEUE");
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    unsetenv("PSX_GL_HIRES_WINDOW");
    backdrop_stretch_enabled = 1;
  }
  void start_wide(int32_t scale) {
    start(scale);
    table->set_wide_size(kW, kM);
    // Key 0 is the display buffer at column 0. A failed ASSERT here leaves only this helper, and
    // the calling test runs on.
    ASSERT_NE(table->select_wide_buffer(0), nullptr);
  }
  // The wide picture of rows y..y + h at the internal scale, 0xAARRGGBB.
  std::vector<uint32_t> wide_picture(int32_t key, int32_t y, int32_t h) {
    // Each row is kW · s pixels and the pitch is given in bytes, hence the factor 4. At scale 1
    // with key 0, screen position (x, y) is at index y · kW + kM + x.
    const int32_t s = gl_renderer.internal_scale;
    std::vector<uint32_t> out(static_cast<size_t>(kW) * s * h * s);
    EXPECT_EQ(table->render_wide_display(out.data(), kW * s * 4, key, y, h), kW * s * h * s);
    return out;
  }
  void textured_triangle(int32_t x, int32_t y) {
    // Each corner's texture coordinates are its offset from (x, y), so one texel maps to one
    // pixel.
    table->draw_textured_triangle(x, y, 0, 0, x + 10, y, 10, 0, x, y + 10, 0, 10, 0, 256, 0x180);
  }
};

// Surfaces take slots in the order their keys are first selected: key 0 in slot 0, key 320 in slot
// 1. Setting the same size again keeps both, while a new size drops every surface and the current
// selection, and the next select makes one anew.
TEST_F(Wide, TheSameWidthKeepsTheSurfacesAnotherWidthRemakesThem) {
  start_wide(1);
  const uint32_t first = gl_renderer.wide_current;
  ASSERT_NE(first, 0u);
  EXPECT_EQ(gl_renderer.wide[0].key, 0);
  table->select_wide_buffer(320);
  EXPECT_EQ(gl_renderer.wide[1].key, 320);
  table->set_wide_size(kW, kM);
  EXPECT_EQ(gl_renderer.wide[0].fbo, first);
  EXPECT_EQ(gl_renderer.wide[1].key, 320);
  // 480 columns with margins of 80 still leave a 320-column centre; it is the changed size that
  // drops the surfaces.
  table->set_wide_size(kW + 32, kM + 16);
  for (const GlWideSurface& w : gl_renderer.wide) EXPECT_EQ(w.fbo, 0u);
  EXPECT_EQ(gl_renderer.wide_current, 0u);
  EXPECT_NE(table->select_wide_buffer(0), nullptr) << "made again on demand";
  // A width of zero turns wide drawing off, so selecting a buffer gives null instead of making
  // one.
  table->set_wide_size(0, 0);
  EXPECT_EQ(gl_renderer.wide_width, 0);
  EXPECT_EQ(table->select_wide_buffer(0), nullptr);
}

TEST_F(Wide, ASurfacePastTheGpuLimitIsNotMadeAndSaidOnce) {
  // Window mode keeps the VRAM surface at 1x while the internal scale is 16, so the renderer
  // starts at 16x and only the wide surface goes past the limit.
  setenv("PSX_GL_HIRES_WINDOW", "1", 1);
  start(16);
  ASSERT_EQ(gl_renderer.surface_scale, 1);
  ASSERT_EQ(gl_renderer.internal_scale, 16);
  // The test means something only where the limit is below the 17600 pixels the surface would
  // need.
  ASSERT_LT(gl_renderer.max_dimension, 1100 * 16);
  testing::internal::CaptureStdout();
  table->set_wide_size(1100, 390);
  EXPECT_EQ(table->select_wide_buffer(0), nullptr);
  // The second refusal must be silent: the captured output has to equal a single line exactly.
  EXPECT_EQ(table->select_wide_buffer(0), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  // 17600 is 1100 · 16 and 8192 is the 512 VRAM rows · 16.
  const std::string line = "corvaline: GL native-wide surface 17600x8192 at 16x exceeds the GPU limit " +
                           std::to_string(gl_renderer.max_dimension) + "; presenting 4:3\n";
  EXPECT_EQ(out, line);
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 0) << "presentation falls back to 4:3";
}

struct FastRow {
  int32_t fast, x;
  int32_t queued;
};

TEST_F(Wide, TheFastTestSkipsBatchesInsideThe43AreaOnlyWithTheFastFlag) {
  // The picture covers columns 0 to 319 and the triangle is 10 wide. At 100 it lies inside and is
  // skipped with the flag set, at -20 it is wholly in the left margin, and at 315 it crosses the
  // right edge.
  const FastRow rows[] = {{1, 100, 0}, {0, 100, 1}, {1, -20, 1}, {1, 315, 1}};
  for (const FastRow& r : rows) {
    start_wide(1);
    set_wide_fast(r.fast);
    textured_triangle(r.x, 100);
    table->set_draw_offset(0, 0);  // flushes the batch
    gl_flush_textured_batch();
    EXPECT_EQ(gl_wide_queue_size(), r.queued) << "fast " << r.fast << " x " << r.x;
    // Each row ends its own renderer, so the queue length belongs to that row's single triangle.
    gl_renderer_shutdown();
  }
}

TEST_F(Wide, EdgeStretchOfClassTwoKeepsTheBandAndScalesOutward) {
  start_wide(1);
  // A stretch of 150 percent comes back as -1.5 for class 2, around column 160, the middle of the
  // picture. With the setting off, class 2 gets the negated ratio of surface to picture, 448 / 320
  // = 1.4, class 1 the same ratio positive, and class 0 no stretch.
  ws_set_nw_textured_edges(true, 150);
  float xscale = 0, xcenter = 0;
  gl_stretch_params(2, &xscale, &xcenter);
  EXPECT_FLOAT_EQ(xscale, -1.5f);
  EXPECT_FLOAT_EQ(xcenter, 160.0f);
  ws_set_nw_textured_edges(false, 0);
  gl_stretch_params(2, &xscale, &xcenter);
  EXPECT_FLOAT_EQ(xscale, -448.0f / 320.0f);
  gl_stretch_params(1, &xscale, &xcenter);
  EXPECT_FLOAT_EQ(xscale, 448.0f / 320.0f);
  gl_stretch_params(0, &xscale, &xcenter);
  EXPECT_FLOAT_EQ(xscale, 1.0f);
  // With the switch off class 1 falls back to 1 as well. TearDown turns it on again.
  backdrop_stretch_enabled = 0;
  gl_stretch_params(1, &xscale, &xcenter);
  EXPECT_FLOAT_EQ(xscale, 1.0f);
}

struct StencilRow {
  const char* full;
  bool rebuilt;
};

TEST_F(Wide, ADirtyWideStencilIsRebuiltBeforeAMaskTestingDraw) {
  // Unset and "0" both rebuild the stencil before the testing draw; "1" leaves the dirty area
  // standing.
  const StencilRow rows[] = {{nullptr, true}, {"1", false}, {"0", true}};
  for (const StencilRow& r : rows) {
    if (r.full != nullptr) setenv("PSX_GL_WIDE_STENCIL_FULL", r.full, 1);
    start_wide(2);
    set_wide_fast(0);
    table->draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x1F);
    table->set_mask_bits(0, 1);  // flushes: the draw without mask testing leaves its area dirty
    // Points into the live surface, so the later check sees the box as the second draw left it.
    // The box is empty when its first value is not below its third.
    const int32_t* d = gl_renderer.wide[0].dirty;
    EXPECT_LT(d[0], d[2]);
    table->draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x3E0);
    // The draw above may still wait in a batch, so the box is read only after this flush.
    flush_cpu_uploads();
    EXPECT_EQ(d[0] >= d[2], r.rebuilt) << (r.full ? r.full : "unset");
    gl_renderer_shutdown();
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
  }
}

TEST_F(Wide, ClearsOfNoRowsOrNoMarginDoNothing) {
  start_wide(1);
  EXPECT_EQ(table->clear_wide_rows(0, 10, 0, 0x1F), 0);
  EXPECT_EQ(table->clear_wide_rows(0, 10, 4, 0x1F), 1);
  std::vector<uint32_t> p = wide_picture(0, 10, 4);
  EXPECT_EQ(p[0], 0xFFF80000u) << "a 15-bit red clears to red (31 · 8 / 255)";
  table->set_wide_size(kW, 0);
  // Rows 20 to 23 were not touched by the clear at row 10, so black there shows that the fill did
  // nothing without a margin.
  table->fill_wide_margins(0, 20, 4, 0x1F, 3);
  p = wide_picture(0, 20, 4);
  EXPECT_EQ(p[0] & 0xFFFFFF, 0u);
}

TEST_F(Wide, AnEmptyQueueTouchesNoGlStateAndEntriesReplayInOrder) {
  start_wide(1);
  // The scratch framebuffer serves as a marker: if flushing an empty queue bound another one, the
  // query below would return that instead.
  glf.BindFramebuffer(GL_FRAMEBUFFER, gl_renderer.scratch_fbo);
  gl_flush_wide_queue();
  GLint bound = -1;
  glf.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<uint32_t>(bound), gl_renderer.scratch_fbo);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Two overlapping triangles beyond the left edge (in the margin only): red, then green over it.
  table->draw_flat_triangle(-60, 10, -10, 10, -60, 60, 0x001F);
  table->set_blend_mode(0, 1);  // a new key: the red batch is flushed (and queued)
  table->set_mask_bits(1, 0);
  table->draw_flat_triangle(-60, 10, -10, 10, -60, 60, 0x03E0);
  gl_flush_flat_batch();
  // One entry for the red batch, sent by the state change, and one for the green, sent by hand.
  EXPECT_EQ(gl_wide_queue_size(), 2);
  // Reading the picture replays the queue first, which is why its size is 0 afterwards.
  const std::vector<uint32_t> p = wide_picture(0, 0, 64);
  EXPECT_EQ(gl_wide_queue_size(), 0);
  // Index kM - 55 is screen column -55. At row 20 both triangles span columns -60 to -20, so the
  // pixel lies in both and shows the one replayed last.
  EXPECT_EQ(p[20 * kW + (kM - 55)], 0xFF00F800u) << "the later entry on top";
  EXPECT_EQ(p[20 * kW + kM + 5], 0xFF000000u) << "nothing drawn inside the picture's VRAM columns";
}

TEST_F(Wide, WithoutTheQueueTheBatchIsDrawnAtOnce) {
  // Set before the renderer starts, as are the other variables in these tests.
  setenv("PSX_GL_WIDE_QUEUE", "0", 1);
  start_wide(1);
  table->draw_flat_triangle(-60, 10, -10, 10, -60, 60, 0x001F);
  gl_flush_flat_batch();
  // Nothing was queued, so the red found below must have been drawn straight into the wide
  // surface.
  EXPECT_EQ(gl_wide_queue_size(), 0);
  const std::vector<uint32_t> p = wide_picture(0, 0, 64);
  EXPECT_EQ(p[20 * kW + (kM - 55)], 0xFFF80000u);
}

TEST_F(Wide, ReadBacksStopAtTheBottomAndRefuseTooSmallBuffers) {
  start_wide(2);
  std::vector<uint32_t> out(static_cast<size_t>(kW) * 2 * 512 * 2);
  // Only rows 500 to 511 exist, so 12 of the 40 rows asked for come back, as 24 lines at 2x.
  EXPECT_EQ(table->render_wide_display(out.data(), kW * 2 * 4, 0, 500, 40), kW * 2 * 24);
  EXPECT_EQ(table->render_wide_display(out.data(), kW * 2 * 4, 77, 0, 40), 0) << "no surface for that key";
  int32_t w = 0, h = 0;
  // The capacity counts pixels. One short of a line gives nothing, ten lines' worth gives ten
  // lines, and 0 means no limit, so the last call writes all 1024 lines and the buffer must hold
  // them.
  EXPECT_EQ(table->wide_dump_full(out.data(), kW * 2 - 1, &w, &h, 0), 0);
  EXPECT_EQ(table->wide_dump_full(out.data(), kW * 2 * 10, &w, &h, 0), kW * 2 * 10);
  EXPECT_EQ(w, kW * 2);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(table->wide_dump_full(out.data(), 0, &w, &h, 0), kW * 2 * 1024);
}

TEST_F(Wide, AnUnchangedWidePictureIsSkippedOnlyWhenNoTileOfItsRowsChanged) {
  start_wide(1);
  EXPECT_EQ(present_oversize(640, 0, 240, 0), 0) << "a key without a surface";
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  invalidate_present();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  // Read after nine further presents, so the draws forced by the invalidation are past and the
  // next unchanged present must add exactly one.
  const uint64_t skips = gl_renderer.present_skips;
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  EXPECT_EQ(gl_renderer.present_skips, skips + 1);
  // A write far right of the display area, in its rows: the margins may show it, so the picture draws.
  table->fill_rect(1000, 100, 8, 8, 0x1F);
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  EXPECT_EQ(gl_renderer.present_skips, skips + 1);
  // Below its rows nothing it shows changed.
  table->fill_rect(1000, 300, 8, 8, 0x1F);
  EXPECT_EQ(present_oversize(0, 0, 240, 0), 1);
  EXPECT_EQ(gl_renderer.present_skips, skips + 2);
}

}  // namespace

namespace {

// The W of each vertex, the third vertex's column, and how many triangles clipping should leave.
struct ProjectedRow {
  const char* what;
  double w[3];
  double x2;  // third vertex's screen x
  int32_t triangles;
};

TEST_F(Wide, ProjectedTrianglesAreClippedToTheWideViewAndFanned) {
  // The clip box's right edge: max(draw-area right + 1, W - c) + 1 = 1025 with c = 64 here.
  const ProjectedRow rows[] = {
      {"inside", {1, 1, 1}, 60, 1},
      {"every W below 1", {0.5, 0.9, 0.99}, 60, 0},
      {"one vertex past the right edge", {1, 1, 1}, 2000, 2},
  };
  for (const ProjectedRow& r : rows) {
    start_wide(1);
    ASSERT_EQ(gl_oversize_projection_ready(), 1);
    // Each vertex is eight doubles starting with X · W, Y · W and W. Dividing by W puts the
    // corners at (10, 10), (50, 10) and (x2, 50) whatever W is, so the second row is dropped for
    // its W alone. In the third row the corner at 2000 is cut off at 1025, leaving four corners, a
    // fan of two triangles.
    const double v[24] = {10 * r.w[0], 10 * r.w[0], r.w[0], 0, 0, 0.5, 0.5, 0.5,
                          50 * r.w[1], 10 * r.w[1], r.w[1], 40, 0, 0.5, 0.5, 0.5,
                          r.x2 * r.w[2], 50 * r.w[2], r.w[2], 0, 40, 0.5, 0.5, 0.5};
    const uint64_t before = gl_renderer.textured_prepared;
    projected_oversize(v, 0x180, 0, 256, 0, -1, 1);
    EXPECT_EQ(gl_renderer.textured_prepared - before, static_cast<uint64_t>(r.triangles)) << r.what;
    EXPECT_EQ(gl_renderer.precise_valid, 0) << "no precise input outlives the call";
    EXPECT_EQ(gl_renderer.precise_uv_valid, 0);
    gl_renderer_shutdown();
  }
}

TEST_F(Wide, WideTriangleRecoveriesCountOnlyWhileAWideSurfaceIsCurrent) {
  start_wide(1);
  // Only this call counts: the next passes 0, and the last comes after the surface is released.
  note_wide_triangle_recovery(1);
  note_wide_triangle_recovery(0);
  table->release_wide_buffer();
  note_wide_triangle_recovery(1);
  EXPECT_EQ(wide_triangle_recovery_count(), 1u);
  EXPECT_EQ(gl_oversize_projection_ready(), 0) << "no wide surface selected";
}

}  // namespace

namespace {

struct FullRectRow {
  const char* what;
  int32_t x, w;
  bool margins;
};

TEST_F(Wide, AFlatRectangleOverTheWholePictureCoversTheMarginsToo) {
  // The rectangle must start at or before column 0 and reach column 320: -8 + 330 = 322 does,
  // while 0 + 319 stops one short and leaves the margins black.
  const FullRectRow rows[] = {{"the whole 4:3 width", 0, 320, true},
                              {"from left of the display start", -8, 330, true},
                              {"one column short", 0, 319, false}};
  for (const FullRectRow& r : rows) {
    start_wide(1);
    // The draw area ends at the picture's edges, so colour in the margins comes from the widening
    // and not from the rectangle's own columns.
    table->set_draw_area(0, 0, 319, 239);
    table->draw_flat_rect(r.x, 16, r.w, 32, 0x03E0);
    const std::vector<uint32_t> p = wide_picture(0, 0, 64);
    EXPECT_EQ(p[20 * kW + 5] == 0xFF00F800u, r.margins) << r.what << ": left margin";
    EXPECT_EQ(p[20 * kW + kW - 5] == 0xFF00F800u, r.margins) << r.what << ": right margin";
    EXPECT_EQ(p[20 * kW + kM + 100], 0xFF00F800u) << r.what << ": inside the picture";
    EXPECT_EQ(p[60 * kW + 5], 0xFF000000u) << r.what << ": rows below the rectangle";
    gl_renderer_shutdown();
  }
}

}  // namespace

namespace {

// One primitive's horizontal extent and stretch, with the expected spans as pairs of first column
// and end column, the end not included.
struct ColumnsRow {
  const char* what;
  int32_t fast;
  float lo, hi, xscale;
  int32_t spans;
  int32_t columns[4];
};

// Wide columns of the 448-column surface (offset 64 for the display buffer at 0), two columns to spare each side.
TEST_F(Wide, WideDrawsReachOnlyTheColumnsThatAreShown) {
  // For 100 to 200 the offset gives columns 164 to 264; two spare on each side and an excluded end
  // make {162, 267}. With the fast path on, the centre from kM to kW - kM is left out, so a draw
  // across it splits in two. Stretched by 1.4 around 160, columns 0 and 320 land on 0 and 448,
  // where the spare columns are cut off at the surface's edges.
  const ColumnsRow rows[] = {
      {"inside the picture, centre refreshed from VRAM", 1, 100, 200, 1, 0, {}},
      {"inside the picture, fast path off", 0, 100, 200, 1, 1, {162, 267}},
      {"past the left edge", 1, -60, -10, 1, 1, {2, 57}},
      {"ending on the picture's first columns", 1, -60, 10, 1, 1, {2, kM}},
      {"across the whole picture", 1, -30, 350, 1, 2, {32, kM, kW - kM, 417}},
      {"stretched over the whole surface", 1, 0, 320, 448.0f / 320.0f, 2, {0, kM, kW - kM, kW}},
      {"across the whole picture, fast path off", 0, -30, 350, 1, 1, {32, 417}},
  };
  for (const ColumnsRow& r : rows) {
    start_wide(1);
    set_wide_fast(r.fast);
    // Two vertices of six floats, x first, are enough, since the extent in x decides the columns.
    const float v[12] = {r.lo, 10, 0, 0, 0, 0, r.hi, 20, 0, 0, 0, 0};
    int32_t out[4] = {-1, -1, -1, -1};
    const int32_t n = gl_wide_draw_columns(v, 2, 6, kM, r.xscale, 160.0f, 0, kW, out);
    EXPECT_EQ(n, r.spans) << r.what;
    // Only the values of reported spans are compared; the second bound keeps a wrong count from
    // reading past the array.
    for (int32_t i = 0; i < 2 * n && i < 4; ++i) EXPECT_EQ(out[i], r.columns[i]) << r.what << " value " << i;
    gl_renderer_shutdown();
  }
}

struct SamePictureRow {
  const char* queue;
  int32_t scale;
};

// Leaving the centre out of the wide draws changes nothing shown. With the fast path on, the centre comes from VRAM
// and the wide draws reach the margins alone; with it off they reach every column. The margins are the same
// pixels either way (the centres differ by how GL rounds the same primitives drawn at another offset).
TEST_F(Wide, TheMarginsAreTheSameWhetherTheWideDrawsReachTheCentreOrNot) {
  const SamePictureRow rows[] = {{"1", 1}, {"0", 1}, {"1", 2}, {"0", 2}};
  for (const SamePictureRow& r : rows) {
    setenv("PSX_GL_WIDE_QUEUE", r.queue, 1);
    std::vector<uint32_t> pictures[2];
    for (int32_t fast = 0; fast < 2; ++fast) {
      start_wide(r.scale);
      set_wide_fast(fast);
      // Columns -64 to 383 are the full 448, so clipping cuts nothing off in the margins.
      table->set_draw_area(-64, 0, 383, 239);
      table->draw_flat_rect(0, 0, 320, 240, 0x0842);
      table->draw_shaded_triangle(-50, 5, 0x001F, 100, 30, 0x03E0, -20, 200, 0x7C00);
      table->draw_shaded_triangle(120, 40, 0x7C1F, 370, 60, 0x03FF, 250, 230, 0x7FE0);
      table->draw_flat_triangle(60, 60, 200, 70, 90, 180, 0x3DEF);
      // Blended over what is already there, so a column missed or drawn out of order by an earlier
      // primitive would show here too.
      table->set_blend_mode(1, 1);
      table->draw_flat_triangle(-40, 100, 360, 110, 160, 220, 0x0C63);
      table->set_blend_mode(0, 0);
      for (int i = 0; i < 6; ++i) table->draw_line(-30 + i * 7, 20 + i * 30, 350 - i * 9, 200 - i * 25, 0x7FFF);
      pictures[fast] = wide_picture(0, 0, 240);
      gl_renderer_shutdown();
    }
    const int32_t w = kW * r.scale, m = kM * r.scale;
    int32_t differing = 0, drawn = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(w));
      // The centre columns are passed over, 64 to 383 at 1x; only the margins have to match.
      if (x >= m && x < w - m) continue;
      differing += pictures[0][i] != pictures[1][i] ? 1 : 0;
      drawn += pictures[1][i] != 0xFF000000u ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << "queue " << r.queue << " scale " << r.scale;
    // Two empty pictures would also match, so enough margin pixels must be lit. The bound grows
    // with the square of the scale, as the pixel count does.
    EXPECT_GT(drawn, 1000 * r.scale * r.scale) << "the margins hold the parts beyond the picture's edges";
  }
}

}  // namespace

namespace {

struct LineBatchRow {
  const char* what;
  int32_t scale;
  bool wide;
  int32_t vertices;  // in the flat batch after eight lines
  int32_t lines;     // its kind
};

// Draws sixteen lines, two in each of eight rounds; flush_each sends every round out as its own
// batch.
void eight_lines(const RendererBackend* table, bool flush_each) {
  table->set_blend_mode(0, 1);
  for (int i = 0; i < 8; ++i) {
    table->draw_line(-40 + i * 5, 10 + i * 28, 360 - i * 11, 230 - i * 27, 0x1CE7 + i * 0x0421);
    table->draw_line(160, 5, 150 + i * 3, 235, 0x7C00 + i * 0x21);  // overlapping, averaged: the order shows
    if (flush_each) gl_flush_flat_batch();
  }
  // Putting the blend mode back does not empty the batch: the caller still counts its vertices
  // after this.
  table->set_blend_mode(0, 0);
}

TEST_F(Wide, LinesAreBatchedAsStripsAtScaleOneAndQuadsAbove) {
  const LineBatchRow rows[] = {{"1x, wide surface selected: walked strips batched", 1, true, 570, 0},
                               {"1x, no wide surface: walked strips batched", 1, false, 570, 0},
                               {"2x: quads batched", 2, true, 96, 0}};
  for (const LineBatchRow& r : rows) {
    if (r.wide) start_wide(r.scale);
    else start(r.scale);
    eight_lines(table, false);
    // At 2x each of the sixteen lines is a quad of 6 vertices, 16 · 6 = 96. At 1x the count is the
    // same with and without a wide surface.
    EXPECT_EQ(gl_renderer.flat_count, r.vertices) << r.what;
    if (r.vertices > 0) EXPECT_EQ(gl_renderer.flat_lines, r.lines) << r.what;
    gl_renderer_shutdown();
  }
}

// Batched GL lines give the picture that drawing each line at once gives, in VRAM and in the wide surface.
TEST_F(Wide, BatchedLinesDrawTheSamePictureAsLinesDrawnOneByOne) {
  for (const char* queue : {"1", "0"}) {
    setenv("PSX_GL_WIDE_QUEUE", queue, 1);
    std::vector<uint32_t> display[2], wide[2];
    for (int one_by_one = 0; one_by_one < 2; ++one_by_one) {
      start_wide(1);
      // With the fast path off the wide draws fill the centre too, so the comparison covers every
      // column of the wide surface and not just the margins.
      set_wide_fast(0);
      table->set_draw_area(-64, 0, 383, 239);
      table->draw_flat_triangle(-30, 30, 200, 40, 20, 200, 0x0842);  // queued before the lines
      eight_lines(table, one_by_one != 0);
      display[one_by_one].resize(320 * 240);
      EXPECT_EQ(table->render_display(display[one_by_one].data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
      wide[one_by_one] = wide_picture(0, 0, 240);
      gl_renderer_shutdown();
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the pixel vectors.
    EXPECT_TRUE(display[0] == display[1]) << "queue " << queue << ": VRAM";
    EXPECT_TRUE(wide[0] == wide[1]) << "queue " << queue << ": wide surface";
    // Guards against two black pictures passing as equal.
    int32_t lit = 0;
    for (uint32_t p : wide[0]) lit += p != 0xFF000000u ? 1 : 0;
    EXPECT_GT(lit, 3000) << "something was drawn";
  }
}

}  // namespace
