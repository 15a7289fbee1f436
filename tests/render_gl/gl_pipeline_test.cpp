// The pipeline's start, surfaces, uploads, read-back and VRAM operations on llvmpipe.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/pipeline/gl_platform.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

using InitLines = GlPipeline;

// The log is captured by start, then the fields are checked beside it. A 1x start leaves
// allocated_scale at 1 and the swap interval at 1.
TEST_F(InitLines, ReadyAtOneTimesWithItsLines) {
  std::string lines;
  start(1, &lines);
  EXPECT_NE(lines.find("corvaline: OpenGL context created ("), std::string::npos) << lines;
  // Both lines are searched as one string, so the batching line must follow the ready line
  // directly.
  EXPECT_NE(lines.find("corvaline: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\ncorvaline: GL textured batching = LLE\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(gl_renderer.allocated_scale, 1);
  EXPECT_EQ(get_swap_interval(), 1);
}

// The switches reach scale selection on a real context: the texture limit lowered to 2048 clamps 4x to 2x.
TEST_F(InitLines, ClampLineNamesTheTextureLimit) {
  // The switches are set before start and removed right after it, before any check, so a failed
  // expectation can't leave them set for later tests in the same process. VRAM is 1024 words wide:
  // 4x needs a 4096 texture and 3x needs 3072, both over 2048, while 2x needs exactly 2048.
  setenv("PSX_GL_MAX_DIM", "2048", 1);
  // A budget that is not a number: the expected line reports 2048 MiB for it, and the clamp is
  // still put down to the texture limit alone.
  setenv("PSX_GL_VRAM_BUDGET_MB", "abc", 1);
  setenv("PSX_GL_HIRES_WINDOW", "0", 1);
  std::string lines;
  start(4, &lines);
  unsetenv("PSX_GL_MAX_DIM");
  unsetenv("PSX_GL_VRAM_BUDGET_MB");
  unsetenv("PSX_GL_HIRES_WINDOW");
  EXPECT_NE(lines.find("corvaline: GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget "
                       "2048 MiB)\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(gl_renderer.allocated_scale, 2);
  EXPECT_EQ(gl_renderer.clamp_reasons, 1);
}

// Runs the start by hand instead of through start(), because the test fields have to be set
// between gl_renderer_reset and gl_renderer_init_window.
TEST_F(InitLines, FailedAllocationRetriesOneScaleLower) {
  std::string why;
  ASSERT_TRUE(egl_platform_install(&why)) << why;
  gl_renderer_reset();
  gl_renderer.requested_scale = 3;
  // One bit per scale: bit 3 makes only the 3x allocation fail, so the retry at 2x goes through.
  gl_renderer.test_fail_alloc_scales = 1u << 3;
  testing::internal::CaptureStdout();
  const int32_t ok = gl_renderer_init_window(egl_window());
  // The capture ends before the ASSERT below, which leaves the test on failure and would otherwise
  // leave stdout captured.
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1);
  EXPECT_NE(lines.find("corvaline: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(gl_renderer.allocated_scale, 2);
  EXPECT_EQ(gl_renderer.internal_scale, 2);
  EXPECT_EQ(gl_renderer.alloc_retries, 1);
}

// With bit 1 set the 1x allocation fails and there is no lower scale to retry. Init then returns 0
// and leaves no context, no ready flag and no backend table, which is how a caller can tell that
// the software renderer must take over.
TEST_F(InitLines, FailedAllocationAtOneTimesFallsBackToSoftware) {
  std::string why;
  ASSERT_TRUE(egl_platform_install(&why)) << why;
  gl_renderer_reset();
  gl_renderer.test_fail_alloc_scales = 1u << 1;
  testing::internal::CaptureStdout();
  const int32_t ok = gl_renderer_init_window(egl_window());
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 0);
  EXPECT_NE(lines.find("corvaline: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(gl_renderer.context, nullptr);
  EXPECT_EQ(gl_renderer.ready, 0);
  EXPECT_EQ(gl_backend_ops(), nullptr);
  // With no context the swap interval reads as -2, which differs from the values 0, 1 and -1 that
  // the other tests request.
  EXPECT_EQ(get_swap_interval(), -2);
}

TEST_F(InitLines, AdaptiveSyncRefusedStoresOne) {
  start(1);
  egl_refuse_adaptive_sync(true);
  // Taken after start, so that only the change made by the next call is counted.
  const uint32_t generation = gl_renderer.swap_generation;
  set_swap_interval(-1);
  EXPECT_EQ(gl_renderer.swap_interval, 1);
  // One request raises the generation by one, even though the interval asked for (-1) and the one
  // stored (1) differ.
  EXPECT_EQ(gl_renderer.swap_generation, generation + 1);
  EXPECT_EQ(get_swap_interval(), 1);
}

// The presenter's vsync-disabled flag follows the swap interval in force, and is clear without a context.
TEST_F(InitLines, VsyncDisabledFollowsTheSwapInterval) {
  gl_renderer_reset();
  set_swap_interval(0);
  EXPECT_EQ(present_vsync_disabled(), 0);
  start(1);
  set_swap_interval(0);
  EXPECT_EQ(present_vsync_disabled(), 1);
  set_swap_interval(1);
  EXPECT_EQ(present_vsync_disabled(), 0);
}

using Surfaces = GlPipeline;

// Present tiles: every tile is set at start; a probe counts the VRAM writes that set tiles and is emptied by
// taking it; a tile test looks only at the tiles the rectangle touches.
TEST_F(Surfaces, PresentTilesAndProbes) {
  start(1);
  flush_cpu_uploads();  // the whole VRAM, pending since the start
  // Clearing the tiles by hand leaves the fill below as the only source of set tiles.
  for (uint64_t& row : gl_renderer.present_tiles) row = 0;
  present_probe_reset();
  // Columns 1020 to 1023 lie in the last tile of the row: each row is a 64-bit word over 1024
  // columns, so a tile is 16 columns wide and the last one starts at 1008.
  table->fill_rect(1020, 0, 4, 4, 0x1F);
  // The outputs start at 9 so that a zero afterwards proves that the call wrote it.
  uint64_t skip = 9, swap = 9, marks = 0;
  int32_t force = 9;
  present_probe_take(&skip, &swap, &marks, &force);
  EXPECT_EQ(marks, 1u);
  EXPECT_EQ(skip + swap + static_cast<uint64_t>(force), 0u);
  present_probe_take(nullptr, nullptr, &marks, nullptr);
  EXPECT_EQ(marks, 0u);
  const struct {
    int x, y, w, h, dirty;
  } rows[] = {{1020, 0, 10, 10, 1}, {992, 0, 16, 16, 0}, {1008, 16, 16, 16, 0}, {0, 0, 0, 5, 0}, {2000, 0, 4, 4, 0}};
  // The first row runs past column 1023 and is still dirty through the last tile. Its left and
  // lower neighbours are not, nor is an empty rectangle or one that starts beyond VRAM at column
  // 2000.
  for (const auto& r : rows) EXPECT_EQ(present_rect_dirty(r.x, r.y, r.w, r.h), r.dirty) << r.x << "," << r.y;
}

// A fill that wraps both edges clears four pieces, and the read-back brings them to the CPU side.
TEST_F(Surfaces, WrappedFillClearsFourPieces) {
  start(1);
  for (int i = 0; i < 1024 * 512; ++i) vram->pixels[i] = 0x7FFF;
  // The bounds are inclusive, so this queues all of VRAM. Without it the GPU surface would not
  // receive the 0x7FFF background that the probes outside the fill expect.
  gl_queue_upload_rect(0, 0, 1023, 511);
  // Columns 1000 + 100 = 1100 wrap to 1000..1023 and 0..75, and rows 500 + 20 = 520 wrap to
  // 500..511 and 0..7. Bit 15 of the colour is not stored: 0x801F reads back as 0x001F.
  table->fill_rect(1000, 500, 100, 20, 0x801F);
  sync_cpu();
  struct Probe {
    int x, y;
    uint16_t expect;
  } probes[] = {{1000, 500, 0x001F}, {1023, 511, 0x001F}, {0, 0, 0x001F},  {75, 7, 0x001F},  {76, 7, 0x7FFF},
                {75, 8, 0x7FFF},     {999, 500, 0x7FFF}, {1000, 499, 0x7FFF}, {0, 511, 0x001F}, {1023, 0, 0x001F}};
  // The probes sit on the corners of the pieces and one word outside them, so an error of one
  // column or row shows up.
  for (const Probe& p : probes) EXPECT_EQ(word(p.x, p.y), p.expect) << p.x << "," << p.y;
}

// A rectangle and the value fbo_peek must return for it: 1 when it is read, 0 when it is refused.
struct PeekRow {
  int x, y, w, h, ok;
};

// Peeks don't wrap as fills do: 1000 + 30 = 1030 passes column 1024 and 500 + 13 = 513 passes row
// 512, so both are refused. Empty, negative-sized and negative-origin rectangles are refused too,
// while single words on the last row and last column are read.
TEST_F(Surfaces, PeekRefusesRectanglesOutsideVram) {
  start(1);
  const PeekRow rows[] = {{1000, 0, 30, 1, 0}, {0, 0, 0, 1, 0},   {0, 0, 1, -1, 0}, {-1, 0, 1, 1, 0},
                          {0, 500, 1, 13, 0},  {0, 511, 1, 1, 1}, {1023, 0, 1, 1, 1}};
  // Large enough for the biggest row in the table (30 words), so a rectangle accepted by mistake
  // still fits.
  std::vector<uint16_t> buffer(64);
  for (const PeekRow& r : rows) {
    EXPECT_EQ(fbo_peek(r.x, r.y, r.w, r.h, buffer.data()), r.ok) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}

TEST_F(Surfaces, UploadAtTheRightEdgeWrapsToColumnZero) {
  start(1);
  // Empties the queue that start fills with the whole VRAM, so the count below covers only this
  // test's rectangles.
  flush_cpu_uploads();
  gl_queue_upload_wrapped(1000, 0, 100, 1);
  // This call takes a width, but the queue stores inclusive bounds: 100 columns from 1000 become
  // 24 (1000..1023) and 76 (0..75). The ASSERT guards the reads of both entries.
  ASSERT_EQ(gl_renderer.pending_count, 2);
  EXPECT_EQ(gl_renderer.pending[0].x0, 1000);
  EXPECT_EQ(gl_renderer.pending[0].x1, 1023);
  EXPECT_EQ(gl_renderer.pending[1].x0, 0);
  EXPECT_EQ(gl_renderer.pending[1].x1, 75);
}

TEST_F(Surfaces, SeventeenthRectangleFlushesTheFirstSixteen) {
  start(1);
  flush_cpu_uploads();
  // Each rectangle is two columns wide with two free columns after it, so no two touch or overlap
  // and each takes its own entry.
  for (int i = 0; i < 16; ++i) gl_queue_upload_rect(i * 4, 0, i * 4 + 1, 0);
  ASSERT_EQ(gl_renderer.pending_count, 16);
  gl_queue_upload_rect(200, 200, 201, 201);
  // The queue holds 16 entries. The 17th empties it first and is then stored as the only entry, so
  // it is not lost.
  ASSERT_EQ(gl_renderer.pending_count, 1);
  EXPECT_EQ(gl_renderer.pending[0].x0, 200);
}

// One vram_diff case: how many words to change on the CPU side, then the expected count, return
// value and bounding box (left, top, right, bottom, inclusive).
struct DiffRow {
  int differing;
  uint32_t mismatches;
  int32_t result;
  int32_t box[4];
};

TEST_F(Surfaces, VramDiffCountsAndSamples) {
  start(1);
  // With no difference the box stays inverted (1024, 512, -1, -1). 2000 words fill row 0 and 976
  // words of row 1, so the box spans columns 0..1023 and rows 0..1.
  const DiffRow rows[] = {{0, 0, 1, {1024, 512, -1, -1}}, {2000, 2000, 4, {0, 0, 1023, 1}}};
  for (const DiffRow& r : rows) {
    std::memset(vram->pixels, 0, sizeof vram->pixels);
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
    // Written after the flush and not queued, so only the CPU side changes and the GPU surface
    // keeps its zeros.
    for (int i = 0; i < r.differing; ++i) vram->pixels[i] = 0x1234;
    uint32_t mismatches = 99;
    int32_t box[4], positions[16] = {};
    uint16_t pairs[16] = {};
    EXPECT_EQ(vram_diff(&mismatches, box, positions, pairs), r.result);
    EXPECT_EQ(mismatches, r.mismatches);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box[i], r.box[i]) << i;
    if (r.differing > 0) {
      // Samples are 977 differences apart and positions holds x, y pairs. The third sample is word
      // 1954, which is column 930 of row 1. Each entry of pairs holds the GPU word first, then the
      // CPU word.
      EXPECT_EQ(positions[0], 0);     // the 1st difference
      EXPECT_EQ(positions[2], 977);   // the 978th
      EXPECT_EQ(positions[4], 1954 - 1024);  // the 1955th, on row 1
      EXPECT_EQ(positions[5], 1);
      EXPECT_EQ(pairs[0], 0);
      EXPECT_EQ(pairs[1], 0x1234);
    }
  }
}

// A copy with check-mask keeps destination words whose mask bit is set; a copy past column 1023 is cut there.
TEST_F(Surfaces, CopiesKeepMaskedWordsAndWrapAtTheEdge) {
  start(1);
  for (int x = 0; x < 16; ++x) word(x, 0) = static_cast<uint16_t>(0x0100 + x);
  word(100, 1) = 0x8001;
  word(101, 1) = 0x0002;
  word(1020, 3) = 0x0003;
  word(0, 3) = 0x0444;
  gl_queue_upload_rect(0, 0, 1023, 511);
  // The second argument turns the mask check on. Column 100 holds 0x8001 and is kept, while column
  // 101 holds 0x0002 and takes source word 1, 0x0101.
  table->set_mask_bits(0, 1);
  table->copy_rect(0, 0, 100, 1, 2, 1);
  table->set_mask_bits(0, 0);
  // Ten words from column 1020: source words 0..3 land in 1020..1023 and words 4..9 in columns
  // 0..5, so column 5 ends up with 0x0109.
  table->copy_rect(0, 0, 1020, 3, 10, 1);
  sync_cpu();
  EXPECT_EQ(word(100, 1), 0x8001);
  EXPECT_EQ(word(101, 1), 0x0101);
  EXPECT_EQ(word(1020, 3), 0x0100);
  EXPECT_EQ(word(1023, 3), 0x0103);
  EXPECT_EQ(word(0, 3), 0x0104) << "the copy wraps to column 0, as the console's does";
  EXPECT_EQ(word(5, 3), 0x0109);
}

// Calls with nothing to select or measure: each must return its neutral value and still write its
// outputs. The fraction starts at 1.0 and the record at 0xAB, so the zeros read afterwards must
// come from the calls.
TEST_F(Surfaces, TextureBankZeroDeselects) {
  start(1);
  EXPECT_EQ(select_texture_bank(0), 1);
  EXPECT_EQ(gl_renderer.current_bank, 0u);
  EXPECT_EQ(select_texture_bank(0x10000), 1);
  EXPECT_EQ(select_texture_bank(7), 0);  // no bank provided
  EXPECT_EQ(set_ws_ablate(7), 0);
  double fraction = 1.0;
  EXPECT_EQ(perf_prim_split(&fraction), 0u);
  EXPECT_EQ(fraction, 0.0);
  unsigned char record[144];
  std::memset(record, 0xAB, sizeof record);
  EXPECT_EQ(perf_aggregate(-1, record), 0);
  EXPECT_EQ(record[0] | record[143], 0);
}

// Rescaling from 3x to 2x: destination pixels 0 and 1 of a VRAM unit take source texels 0 and 1 of that unit.
TEST_F(Surfaces, RescaleCopyThreeToTwo) {
  start(1);
  uint32_t source = gl_make_texture(GL_RGBA8, 6, 3, GL_RGBA, GL_UNSIGNED_BYTE);
  std::vector<uint8_t> texels(6 * 3 * 4);
  // Only red carries the index, as 10 * i. The largest value is 170, so it fits in a byte and each
  // texel can be told apart.
  for (int i = 0; i < 6 * 3; ++i) texels[i * 4] = static_cast<uint8_t>(10 * i);
  glf.BindTexture(GL_TEXTURE_2D, source);
  glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 6, 3, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glf.BindTexture(GL_TEXTURE_2D, 0);
  uint32_t target = gl_make_texture(GL_RGBA8, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE), fbo = 0;
  ASSERT_EQ(gl_texture_framebuffer(&fbo, target, 0), 1);
  // Copies 2 x 1 VRAM units: 6 x 3 texels at 3x become 4 x 2 at 2x. Destination (3, 1) takes
  // source (4, 1), which is texel 10 and reads as 100.
  gl_rescale_copy(source, 0, 0, 3, fbo, 0, 0, 2, 1, 2);
  std::vector<uint8_t> out(4 * 2 * 4);
  glf.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  glf.ReadPixels(0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Destination (x, y) in unit (x / 2): source x = (x / 2) * 3 + (x % 2) * 3 / 2, likewise y.
  const int expect_x[4] = {0, 1, 3, 4}, expect_y[2] = {0, 1};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[(y * 4 + x) * 4], 10 * (expect_y[y] * 6 + expect_x[x])) << x << "," << y;
  }
  glf.DeleteFramebuffers(1, &fbo);
  glf.DeleteTextures(1, &target);
  glf.DeleteTextures(1, &source);
}

TEST_F(Surfaces, AllocatedVramTargetHasTheScaledSize) {
  start(1);
  uint32_t texture = 1, renderbuffer = 1, framebuffer = 1;
  ASSERT_EQ(gl_alloc_vram_target(2, &texture, &renderbuffer, &framebuffer), 1);
  GLint w = 0, h = 0;
  glf.BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // The query is fetched through the platform's loader. It asks the renderbuffer itself for its
  // size, which must be 1024 x 512 times the scale of 2.
  auto get = reinterpret_cast<PFNGLGETRENDERBUFFERPARAMETERIVPROC>(
      gl_platform().get_proc_address("glGetRenderbufferParameteriv"));
  get(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
  get(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
  glf.BindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 1024);
  glf.DeleteFramebuffers(1, &framebuffer);
  glf.DeleteTextures(1, &texture);
  glf.DeleteRenderbuffers(1, &renderbuffer);
}

}  // namespace
