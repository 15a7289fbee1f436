// Batching, batch drawing and the drawing programs: keys, flushes, texel bounds, texel fetch, blending and the
// mask bit, checked through the direct table and read back.
#include <GL/glcorearb.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/batch/gl_executors.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

using Batching = GlPipeline;

uint64_t reason(int i) {
  uint64_t d[9];
  batch_diag(d);
  return d[i + 1];
}

TEST_F(Batching, EachKindFlushesTheOtherBeforeIt) {
  start(1);
  flush_cpu_uploads();
  table->draw_flat_triangle(400, 300, 410, 300, 400, 310, 0x1F);
  table->draw_textured_triangle(400, 300, 0, 0, 410, 300, 10, 0, 400, 310, 0, 10, 0, 256, 0x180);
  EXPECT_EQ(gl_renderer.flat_count, 0);
  EXPECT_EQ(gl_renderer.tex_count, 3);
  table->draw_flat_triangle(400, 300, 410, 300, 400, 310, 0x1F);
  EXPECT_EQ(gl_renderer.tex_count, 0);
  EXPECT_EQ(gl_renderer.flat_count, 3);
  flush_cpu_uploads();
  EXPECT_EQ(batch_diag(nullptr), 1u);
  int32_t ids[8];
  uint64_t counts[8];
  EXPECT_EQ(batch_sites(0, ids, counts, 0), 0);
  ASSERT_EQ(batch_sites(0, ids, counts, 8), 1);
  EXPECT_EQ(ids[0], kSiteTexturedBeforeFlat);
  ASSERT_EQ(batch_sites(1, ids, counts, 8), 2);  // the flat table: before the textured one, and the final flush
}

TEST_F(Batching, SemiTransparentTexturedTriangleIsDrawnAlone) {
  start(1);
  flush_cpu_uploads();
  table->draw_textured_triangle(400, 300, 0, 0, 410, 300, 10, 0, 400, 310, 0, 10, 0, 256, 0x180);
  table->set_blend_mode(1, 1);
  table->draw_textured_triangle(400, 300, 0, 0, 410, 300, 10, 0, 400, 310, 0, 10, 0, 256, 0x180);
  EXPECT_EQ(reason(0), 1u);
  EXPECT_EQ(gl_renderer.tex_count, 0);
  EXPECT_EQ(batch_diag(nullptr), 2u);
}

struct WindowRow {
  int batching, check_mask;
  uint64_t flushes_before_end, reason5;
};

TEST_F(Batching, TextureWindowBreaksUnlessWindowBatching) {
  const WindowRow rows[] = {{0, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}};
  for (const WindowRow& r : rows) {
    start(1);
    flush_cpu_uploads();
    set_texture_window_batching(r.batching);
    table->set_mask_bits(0, r.check_mask);
    table->set_texture_window(0);
    table->draw_textured_triangle(400, 300, 0, 0, 410, 300, 10, 0, 400, 310, 0, 10, 0, 256, 0x180);
    table->set_texture_window(0x21);
    table->draw_textured_triangle(400, 300, 0, 0, 410, 300, 10, 0, 400, 310, 0, 10, 0, 256, 0x180);
    EXPECT_EQ(batch_diag(nullptr), r.flushes_before_end) << r.batching << r.check_mask;
    EXPECT_EQ(reason(5), r.reason5) << r.batching << r.check_mask;
    gl_renderer_shutdown();
  }
}

TEST_F(Batching, CapacityBreaksAtTheTwoThousandSevenHundredThirtyFirstTriangle) {
  start(1);
  flush_cpu_uploads();
  for (int i = 0; i < 2730; ++i) table->draw_textured_triangle(400, 300, 0, 0, 401, 300, 1, 0, 400, 301, 0, 1, 0, 256, 0x180);
  EXPECT_EQ(reason(6), 0u);
  EXPECT_EQ(gl_renderer.tex_count, 8190);
  table->draw_textured_triangle(400, 300, 0, 0, 401, 300, 1, 0, 400, 301, 0, 1, 0, 256, 0x180);
  EXPECT_EQ(reason(6), 1u);
  EXPECT_EQ(gl_renderer.tex_count, 3);
}

// At 1x a flat line is the console's walk drawn as strips of two triangles in the triangle batch (a short line is
// one strip), both ends drawn.
TEST_F(Batching, LineAtOneTimesIsTheWalkInStrips) {
  start(1);
  flush_cpu_uploads();
  table->draw_line(0, 0, 10, 0, 0x1F);
  table->draw_line(0, 2, 3, 3, 0x3E0);
  EXPECT_EQ(gl_renderer.flat_count, 12);
  EXPECT_EQ(gl_renderer.flat_lines, 0);
  sync_cpu();
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(word(x, 0), 0x1F) << x;
  EXPECT_EQ(word(11, 0), 0);
  const int walk[4][2] = {{0, 2}, {1, 2}, {2, 3}, {3, 3}};
  for (const auto& p : walk) EXPECT_EQ(word(p[0], p[1]), 0x3E0) << p[0] << "," << p[1];
  EXPECT_EQ(word(2, 2), 0);
}

struct BoundsRow {
  int32_t xs[3], ys[3], us[3], vs[3];
  int32_t bounds[4];
};

TEST(TexelBounds, FollowTheTexelDirection) {
  const BoundsRow rows[] = {
      // u grows with x: the highest u is not sampled.
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 0, 10}, {0, 0, 9, 9}},
      // u falls with x: the lowest u is not sampled.
      {{0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {0, 0, 10}, {1, 0, 10, 9}},
      // u varies along both x and y: no adjustment for u.
      {{0, 10, 0}, {0, 0, 10}, {0, 10, 5}, {0, 0, 10}, {0, 0, 10, 9}},
      // bounds differing above the low eight bits take the whole page.
      {{0, 10, 0}, {0, 0, 10}, {250, 270, 250}, {0, 0, 10}, {0, 0, 255, 9}},
  };
  for (const BoundsRow& r : rows) {
    int32_t b[4], su = 0, sv = 0;
    gl_triangle_texel_bounds(r.xs, r.ys, r.us, r.vs, b, &su, &sv);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], r.bounds[i]) << i << " of u " << r.us[0] << "," << r.us[1];
  }
}

TEST(LineQuad, ZeroLengthLineIsOnePixelSquare) {
  float q[12];
  gl_line_quad(5, 7, 5, 7, q);
  const float expect[12] = {5, 7, 6, 7, 5, 8, 6, 7, 5, 8, 6, 8};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(q[i], expect[i]) << i;
}

using Drawing = GlPipeline;

// A 15-bit texture page at (0, 256) read back through textured rectangles.
TEST_F(Drawing, TexelFetchPalettesWindowsAndTransparency) {
  start(1);
  // 4-bit page at x 64: word at x 65 holds indexes 4..7; palette at (0, 500).
  word(65, 0) = 0x7654;
  for (int i = 0; i < 16; ++i) word(i, 500) = static_cast<uint16_t>(i == 5 ? 0x03E0 : 0x0400 + i);
  word(128, 0) = 0x0000;  // 15-bit page at x 128: transparent, then black with stp
  word(129, 0) = 0x8000;
  for (int i = 0; i < 32; ++i) word(192 + i, 0) = static_cast<uint16_t>(i + 1);  // 15-bit page at x 192, row 0
  gl_queue_upload_rect(0, 0, 1023, 511);
  word(300, 300) = 0x1234;
  word(301, 300) = 0x1234;
  gl_queue_upload_rect(300, 300, 301, 300);
  table->set_sprite_tint(128, 128, 128, 1);
  table->draw_textured_rect(300, 290, 1, 1, 5, 0, 0, 500, 0x001);           // 4-bit, u = 5 -> index 5
  table->draw_textured_rect(300, 300, 2, 1, 0, 0, 0, 0, 0x102);             // 15-bit: 0 kept, 0x8000 drawn
  table->set_texture_window(1 | (1 << 10));                                 // mask x 1, offset x 1
  table->draw_textured_rect(310, 300, 4, 1, 0, 0, 0, 0, 0x103);
  sync_cpu();
  EXPECT_EQ(word(300, 290), 0x03E0);
  EXPECT_EQ(word(300, 300), 0x1234);
  EXPECT_EQ(word(301, 300), 0x8000);
  for (int u = 0; u < 4; ++u) EXPECT_EQ(word(310 + u, 300), ((u & ~8) | 8) + 1) << u;
}

struct BlendRow {
  int mode, check_mask, set_mask;
  uint16_t under, colour, expect;
};

// Flat rectangles over a known word: the four modes, the mask bit test and set.
TEST_F(Drawing, BlendModesAndMaskBits) {
  const BlendRow rows[] = {
      {0, 0, 0, 0x0C63, 0x0421, 0x0842},   // (3 + 1) / 2 = 2 per channel
      {1, 0, 0, 0x0C63, 0x0421, 0x1084},   // 3 + 1
      {2, 0, 0, 0x0C63, 0x0421, 0x0842},   // 3 - 1
      {3, 0, 0, 0x0C63, 0x1084, 0x1084},   // 3 + 4 / 4
      {1, 1, 0, 0x8C63, 0x0421, 0x8C63},   // masked word kept
      {1, 1, 0, 0x0C63, 0x0421, 0x1084},   // unmasked word drawn
      {-1, 0, 1, 0x0C63, 0x0421, 0x8421},  // set-mask on an opaque draw
  };
  start(1);
  int i = 0;
  for (const BlendRow& r : rows) {
    const int x = 100 + 4 * i++;
    table->set_mask_bits(0, 0);
    table->fill_rect(x, 100, 2, 2, 0);
    word(x, 100) = r.under;
    gl_queue_upload_rect(x, 100, x, 100);
    table->set_blend_mode(r.mode >= 0 ? 1 : 0, r.mode >= 0 ? r.mode : 0);
    table->set_mask_bits(r.set_mask, r.check_mask);
    table->draw_flat_rect(x, 100, 1, 1, r.colour);
    sync_cpu();
    EXPECT_EQ(word(x, 100), r.expect) << "mode " << r.mode << " check " << r.check_mask;
  }
}

// A textured batch of mode 1 with check-mask off draws STP = 0 texels opaque and adds STP = 1 texels; with
// check-mask on the same holds and masked words stay.
TEST_F(Drawing, SemiTransparentTexelsOnlyBlendWithStp) {
  struct Row {
    int check_mask;
    uint16_t under, texel, expect;
  } rows[] = {{0, 0x0421, 0x0842, 0x0842}, {0, 0x0421, 0x8842, 0x8C63},
              {1, 0x0421, 0x8842, 0x8C63}, {1, 0x8421, 0x0842, 0x8421}};
  start(1);
  int i = 0;
  for (const Row& r : rows) {
    const int x = 200 + 2 * i++;
    word(x, 0) = r.texel;      // 15-bit page at x 192..: u = x - 192
    word(x, 200) = r.under;
    gl_queue_upload_rect(x, 0, x, 0);
    gl_queue_upload_rect(x, 200, x, 200);
    table->set_sprite_tint(128, 128, 128, 1);
    table->set_blend_mode(1, 1);
    table->set_mask_bits(0, r.check_mask);
    table->draw_textured_rect(x, 200, 1, 1, x - 192, 0, 0, 0, 0x103 | (1 << 5));
    sync_cpu();
    EXPECT_EQ(word(x, 200), r.expect) << i;
  }
}

// Mask bits reach the stencil only for the draws that test it: every word whose mask bit was set by a draw, a
// texel's stp bit (drawn with or without mask checking), an upload or a copy keeps out a checked draw, and every
// word whose bit a fill or an unmasked draw cleared takes it, at 1x and 2x alike.
TEST_F(Drawing, MaskBitsReachTheStencilBeforeAnyDrawThatTestsIt) {
  enum Way { kFlatSetMask, kTexelStp, kUpload, kCopy, kFillClears, kDrawClears, kCheckedTexelStp };
  struct Row {
    Way way;
    uint16_t expect;  // the word after a checked flat draw of 0x001F over it
  } rows[] = {{kFlatSetMask, 0x83E0}, {kTexelStp, 0x8421},   {kUpload, 0x8C63},        {kCopy, 0x8C63},
              {kFillClears, 0x001F},  {kDrawClears, 0x001F}, {kCheckedTexelStp, 0x8421}};
  for (int scale : {1, 2}) {
    start(scale);
    word(192, 0) = 0x8421;  // a 15-bit texel with stp, page at x 192
    word(500, 500) = 0x8C63;  // a masked copy source
    gl_queue_upload_rect(0, 0, 1023, 511);
    table->set_mask_bits(0, 1);  // the stencil current after the first upload
    table->set_mask_bits(0, 0);
    table->set_sprite_tint(128, 128, 128, 1);
    int i = 0;
    for (const Row& r : rows) {
      const int x = 100 + 4 * i++, y = 50;
      switch (r.way) {
        case kFlatSetMask:
          table->set_mask_bits(1, 0);
          table->draw_flat_rect(x, y, 1, 1, 0x03E0);
          table->set_mask_bits(0, 0);
          break;
        case kTexelStp:
          table->draw_textured_rect(x, y, 1, 1, 0, 0, 0, 0, 0x103);
          break;
        case kUpload:
          word(x, y) = 0x8C63;
          gl_queue_upload_rect(x, y, x, y);
          break;
        case kCopy:
          table->copy_rect(500, 500, x, y, 1, 1);
          break;
        case kFillClears:
        case kDrawClears:
          word(x, y) = 0x8C63;
          gl_queue_upload_rect(x, y, x, y);
          table->set_mask_bits(0, 1);  // the masked word in the stencil
          table->set_mask_bits(0, 0);
          if (r.way == kFillClears) table->fill_rect(x, y, 1, 1, 0x0421);
          else table->draw_flat_rect(x, y, 1, 1, 0x0421);
          break;
        case kCheckedTexelStp:  // drawn under mask checking, then kept from a checked draw right after it
          table->set_mask_bits(0, 1);
          table->draw_textured_rect(x, y, 1, 1, 0, 0, 0, 0, 0x103);
          table->draw_flat_rect(x, y, 1, 1, 0x7C00);
          table->set_mask_bits(0, 0);
          break;
      }
    }
    flush_cpu_uploads();
    table->set_mask_bits(0, 1);
    for (i = 0; i < 7; ++i) table->draw_flat_rect(100 + 4 * i, 50, 2, 1, 0x001F);
    table->set_mask_bits(0, 0);
    sync_cpu();
    i = 0;
    for (const Row& r : rows) {
      const int x = 100 + 4 * i++;
      EXPECT_EQ(word(x, 50), r.expect) << "scale " << scale << " way " << r.way;
      EXPECT_EQ(word(x + 1, 50), 0x001F) << "scale " << scale << " way " << r.way << ": the unmasked neighbour";
    }
    gl_renderer_shutdown();
  }
}

TEST_F(Drawing, PerspectiveDepthWithAZeroIsNotValid) {
  start(1);
  gl_set_perspective_depths(1, 1.0f, 0.0f, 2.0f);
  EXPECT_EQ(gl_renderer.perspective_depths_valid, 0);
  EXPECT_FLOAT_EQ(gl_renderer.perspective_depths[2], 2.0f);
  gl_set_perspective_depths(1, 1.0f, 3.0f, 2.0f);
  EXPECT_EQ(gl_renderer.perspective_depths_valid, 1);
}

// The accurate basis: a 5-bit 31 is 248/255, so a fill of 31 resolves back to 31 either way.
TEST_F(Drawing, FillColourSurvivesTheResolveInBothBases) {
  for (int accurate : {0, 1}) {
    start(1);
    accurate_blending(accurate);
    table->fill_rect(0, 0, 4, 4, 0xFFFF);
    sync_cpu();
    EXPECT_EQ(word(3, 3), 0x7FFF) << accurate;
    gl_renderer_shutdown();
  }
}

}  // namespace

namespace {

// Dithering on the native grid: a Gouraud area of one colour (16 per channel), and a textured area modulated to
// the same level, come out one step lower where the matrix is negative and unchanged where it is positive (where it
// is 0 the colour sits on a step's edge).
TEST_F(Drawing, DitherFollowsTheMatrix) {
  const int kMatrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  const struct {
    const char* what;
    void (*draw)(const RendererBackend*);
  } rows[] = {
      {"Gouraud",
       [](const RendererBackend* t) {
         t->draw_shaded_triangle(400, 300, 0x4210, 408, 300, 0x4210, 400, 308, 0x4210);
         t->draw_shaded_triangle(408, 300, 0x4210, 400, 308, 0x4210, 408, 308, 0x4210);
       }},
      {"modulated texels",
       [](const RendererBackend* t) {
         constexpr uint32_t page = 8 | 2 << 7;  // 15-bit texels at (512, 0)
         t->set_sprite_tint(128, 128, 128, 0);
         t->draw_textured_triangle(400, 300, 0, 0, 408, 300, 8, 0, 400, 308, 0, 8, 0, 0, page);
         t->draw_textured_triangle(408, 300, 8, 0, 400, 308, 0, 8, 408, 308, 8, 8, 0, 0, page);
       }},
  };
  for (const auto& r : rows) {
    start(1);
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) word(512 + u, v) = 0x4210;
    }
    gl_queue_upload_rect(512, 0, 519, 7);
    flush_cpu_uploads();
    dithering(1);
    table->set_dither(1);
    r.draw(table);
    sync_cpu();
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int d = kMatrix[(300 + y) & 3][(400 + x) & 3];
        if (d == 0) continue;
        const uint16_t k = d < 0 ? 15 : 16;
        EXPECT_EQ(word(400 + x, 300 + y), k | k << 5 | k << 10) << r.what << " " << x << "," << y;
      }
    }
    gl_renderer_shutdown();
  }
}

// Dithering against numpy's model of the matrix and the colour basis (dither_judge.py): 32 blocks of 8 x 8 pixels,
// each one 15-bit colour through every 4 x 4 position, drawn as Gouraud triangles whose vertices agree, on the
// native grid at 1x (both colour bases) and at 2x, and on the output grid at 2x (the read-back takes each pixel's
// top-left sample).
TEST_F(Drawing, DitheringEqualsTheNumpyModelOfTheMatrix) {
  const struct {
    int32_t scale, mode, accurate;
  } rows[] = {{1, 1, 0}, {1, 1, 1}, {2, 1, 0}, {2, 2, 0}};
  constexpr int32_t x0 = 301, y0 = 122, w = 32 * 8, h = 8;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("cv_dither_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& r : rows) {
    const std::string what = std::to_string(r.scale) + "x, mode " + std::to_string(r.mode) + ", accurate " +
                             std::to_string(r.accurate);
    start(r.scale);
    accurate_blending(r.accurate);
    dithering(r.mode);
    table->set_dither(1);
    for (int32_t b = 0; b < 32; ++b) {
      const uint32_t c = static_cast<uint32_t>(b | (31 - b) << 5 | ((7 * b) % 32) << 10);
      const int32_t x = x0 + 8 * b;
      table->draw_shaded_triangle(x, y0, c, x + 8, y0, c, x, y0 + 8, c);
      table->draw_shaded_triangle(x + 8, y0, c, x, y0 + 8, c, x + 8, y0 + 8, c);
    }
    sync_cpu();
    std::vector<uint16_t> words;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) words.push_back(word(x0 + x, y0 + y));
    }
    const std::filesystem::path raw = dir / "words.raw", verdict = dir / "verdict.txt";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 2));
    const std::string cmd = std::string("/usr/bin/python3 ") + CV_DITHER_JUDGE + " " + raw.string() + " " +
                            std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(w) + " " +
                            std::to_string(h) + " " + std::to_string(r.scale) + " " + std::to_string(r.mode) + " " +
                            std::to_string(r.accurate) + " > " + verdict.string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(verdict);
    EXPECT_EQ(status, 0) << what << ": " << std::string(std::istreambuf_iterator<char>(in), {});
    gl_renderer_shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The draw calls of a flush, recorded through the function table (mode, first, count).
struct DrawCall {
  GLenum mode;
  GLint first;
  GLsizei count;
  bool operator==(const DrawCall&) const = default;
};
std::vector<DrawCall> g_draws;
PFNGLDRAWARRAYSPROC g_real_draw = nullptr;

void APIENTRY record_draw(GLenum mode, GLint first, GLsizei count) {
  g_draws.push_back(DrawCall{mode, first, count});
  g_real_draw(mode, first, count);
}

// In high-resolution-window mode the lines of a flat batch keep their quads in the batch (for the queued wide
// copy) but reach the full-VRAM surface as GL lines: runs of adjacent quads become one line draw, the triangles
// between them are drawn around them.
TEST_F(Batching, RecordedLinesDrawAsGlLinesBetweenTheTriangles) {
  start(2);
  flush_cpu_uploads();
  gl_renderer.hires_window = 1;
  table->draw_flat_triangle(100, 100, 110, 100, 100, 110, 0x1F);  // vertices 0..2
  table->draw_line(100, 120, 140, 130, 0x3E0);                     // quad 3..8
  table->draw_line(100, 140, 140, 150, 0x3E0);                     // quad 9..14
  table->draw_flat_triangle(200, 100, 210, 100, 200, 110, 0x1F);  // 15..17
  table->draw_line(200, 120, 240, 160, 0x7C00);                    // quad 18..23
  ASSERT_EQ(gl_renderer.flat_count, 24);
  ASSERT_EQ(gl_renderer.flat_line_records, 3);
  g_draws.clear();
  g_real_draw = glf.DrawArrays;
  glf.DrawArrays = record_draw;
  gl_flush_flat_batch();
  glf.DrawArrays = g_real_draw;
  const std::vector<DrawCall> expected = {{GL_TRIANGLES, 0, 3}, {GL_LINES, 24, 4}, {GL_TRIANGLES, 15, 3},
                                          {GL_LINES, 28, 2}};
  EXPECT_EQ(g_draws, expected);
  EXPECT_EQ(gl_renderer.flat_line_records, 0);
  // Drawn as a 2-pixel GL line, the first line's start pixel carries its colour.
  sync_cpu();
  EXPECT_EQ(word(100, 120), 0x3E0);
  EXPECT_EQ(word(139, 130), 0x3E0);
  // Without the window mode the quads draw as triangles and no record is kept.
  gl_renderer.hires_window = 0;
  table->draw_line(300, 120, 340, 130, 0x3E0);
  EXPECT_EQ(gl_renderer.flat_line_records, 0);
  g_draws.clear();
  glf.DrawArrays = record_draw;
  gl_flush_flat_batch();
  glf.DrawArrays = g_real_draw;
  EXPECT_EQ(g_draws, (std::vector<DrawCall>{{GL_TRIANGLES, 0, 6}}));
}

// The full-VRAM surface's stencil byte at a native pixel (scale 1).
uint8_t stencil_at(int x, int y) {
  uint8_t v = 0;
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer.vram_fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return v;
}

// Bloom-source flagging writes stencil bit 1 beside the drawing: an additive batch sets it, an opaque 2D batch
// clears it, a semi-transparent batch that does not add leaves it; the mask bit (stencil bit 0) and the colours
// stay as drawing without flagging leaves them.
TEST_F(Batching, BloomSourcePassesFlagAdditiveAndClearOpaqueDrawing) {
  std::vector<uint16_t> plain;
  for (int flagging : {0, 1}) {
    start(1);
    gl_renderer.post_mask_demand = static_cast<uint8_t>(flagging);
    // A 15-bit texture page at (512, 0): stp texels on the left half, plain ones on the right.
    for (int v = 0; v < 32; ++v) {
      for (int u = 0; u < 32; ++u) word(512 + u, v) = static_cast<uint16_t>(u < 16 ? 0x8000 | 0x3E0 : 0x1F);
    }
    gl_queue_upload_rect(0, 0, 1023, 511);
    flush_cpu_uploads();
    table->set_sprite_tint(128, 128, 128, 1);
    table->set_blend_mode(1, 1);  // additive
    table->draw_flat_rect(0, 0, 40, 8, 0x1F);
    table->set_blend_mode(1, 0);  // average: no glow
    table->draw_flat_rect(0, 8, 40, 8, 0x1F);
    table->set_blend_mode(0, 0);
    table->set_mask_bits(1, 0);
    table->draw_flat_rect(20, 0, 20, 4, 0x3E0);  // opaque over the additive rectangle's right half, mask bit set
    table->set_mask_bits(0, 0);
    table->set_blend_mode(1, 1);
    table->draw_textured_rect(0, 20, 32, 8, 0, 0, 0, 0, 8 | 2 << 7);  // additive texels only where stp
    flush_cpu_uploads();
    // Stencil bit 0 follows the mask bits once it caught up, as before any draw that tests it (the stp texels set
    // theirs).
    gl_vram_stencil_catch_up();
    const struct {
      int x, y;
      uint8_t stencil;
    } rows[] = {{5, 5, 2}, {25, 6, 2}, {25, 2, 1}, {5, 10, 0}, {5, 22, 3}, {25, 22, 0}, {60, 60, 0}};
    for (const auto& r : rows) {
      const uint8_t want = flagging != 0 ? r.stencil : static_cast<uint8_t>(r.stencil & 1);
      EXPECT_EQ(stencil_at(r.x, r.y), want) << "flagging " << flagging << " at " << r.x << "," << r.y;
    }
    sync_cpu();
    std::vector<uint16_t> words(vram->pixels, vram->pixels + 1024 * 64);
    if (flagging == 0) plain = words;
    else EXPECT_TRUE(words == plain) << "bloom-source passes changed colours";
    gl_renderer_shutdown();
  }
}

}  // namespace
