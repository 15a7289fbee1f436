// The OpenGL renderer at 1x against the software rasteriser, fed the same GP0/GP1 word streams from a GPU reset:
// one scripted stream per command family and seeded random streams from the families that must agree word for
// word, with malformed words among them. Rules of equality:
// - exact: fills, copies, CPU-to-VRAM and VRAM-to-CPU transfers, flat untextured primitives with integer
//   vertices, raw texels, mask set and check, blend modes on flat colour, and coverage everywhere;
// - near (each 5-bit channel within 1): Gouraud colours and modulated texels, where GL interpolates and
//   modulates in float and the rasteriser steps in fixed point. Such streams draw over a sentinel word, so a
//   pixel drawn by one side only is still caught; the mask bit stays exact.
// Dithering is off in every row. On a mismatch the stream is replayed to the first failing command, which is
// printed with the seed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "differential_stream.h"
#include "gl_fixture.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kRandomCommands = 1000;
#else
constexpr size_t kRandomCommands = 10000;
#endif
constexpr size_t kCompareEvery = 100;

class Differential : public GlPipeline {
 protected:
  void SetUp() override {
    start(1);
    gl_table = table;
  }
  void TearDown() override {
    renderer_install(nullptr, RendererKind::software);
    GlPipeline::TearDown();
  }

  DiffResult soft(const DiffStream& s, size_t n) {
    return diff_run(sw_backend_ops(), RendererKind::software, s, n);
  }
  // Each run starts the renderer afresh: state the GPU's reset leaves alone (its surfaces' stencil, its
  // coherence records) must not carry a replay's result from the run before.
  DiffResult gl(const DiffStream& s, size_t n, size_t every = 0, DiffCheckpoint checkpoint = nullptr,
                void* context = nullptr) {
    renderer_install(nullptr, RendererKind::software);
    gl_renderer_shutdown();
    start(1);
    gl_table = table;
    return diff_run(gl_table, RendererKind::opengl, s, n, every, checkpoint, context);
  }

  // The smallest failing prefix within (good, bad]: replayed from the reset on both sides each time.
  size_t first_failing(const DiffStream& s, size_t good, size_t bad) {
    while (bad - good > 1) {
      const size_t mid = good + (bad - good) / 2;
      if (diff_judge(soft(s, mid), gl(s, mid), diff_rule_of(s, mid)).differing != 0) bad = mid;
      else good = mid;
    }
    return bad;
  }

  // Runs the stream through both tables and reports the first failing command.
  void expect_same(const DiffStream& s, const std::string& name) {
    const DiffResult want = soft(s, s.size()), got = gl(s, s.size());
    const DiffVerdict v = diff_judge(want, got, diff_rule_of(s, s.size()));
    if (v.differing == 0) return;
    const size_t at = first_failing(s, 0, s.size());
    const DiffVerdict first = diff_judge(soft(s, at), gl(s, at), diff_rule_of(s, at));
    ADD_FAILURE() << name << ": " << v.differing << " words differ; the first failing command is #" << at - 1 << " \""
                  << s[at - 1].text << "\": " << first.first;
  }

  const RendererBackend* gl_table = nullptr;
};

// A 64 x 64 picture of distinct words at (x, y), mask bits on every seventh.
DiffCommand picture(int32_t x, int32_t y, int32_t w = 64, int32_t h = 64) {
  std::vector<uint16_t> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint16_t>((i * 37 + 11) & 0x7FFF) | (i % 7 == 0 ? 0x8000 : 0);
  return diff_upload_pixels(x, y, w, h, p);
}

DiffStream with_background(DiffStream s, bool sentinel) {
  // A fill of 0xF800F8 leaves the 15-bit sentinel word. A fill reaches 1023 (rounded up to 1024) columns and 511
  // rows at most.
  const uint32_t colour = sentinel ? 0xF800F8u : 0x203040u;
  DiffStream out = {diff_fill(0, 0, 1023, 256, colour), diff_fill(0, 256, 1023, 256, colour)};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// --- The three faults ---

TEST_F(Differential, OverlappingCopiesReadRowsTheyAlreadyWrote) {
  struct Row {
    const char* name;
    int32_t sx, sy, dx, dy, w, h;
  };
  const Row rows[] = {
      {"down by one row", 100, 100, 100, 101, 64, 40}, {"up by one row", 100, 101, 100, 100, 64, 40},
      {"right by one column", 100, 100, 101, 100, 40, 64}, {"left by one column", 101, 100, 100, 100, 40, 64},
      {"down and right", 100, 100, 103, 105, 50, 50},       {"onto itself", 100, 100, 100, 100, 64, 64},
  };
  for (const Row& r : rows) {
    expect_same({picture(100, 100), diff_copy(r.sx, r.sy, r.dx, r.dy, r.w, r.h)}, r.name);
  }
}

TEST_F(Differential, SemiTransparentQuadsBlendTheirDiagonalOnce) {
  for (int mode = 0; mode < 4; ++mode) {
    DiffStream s = with_background({diff_texpage(0, 0, mode, 0)}, false);
    s.push_back(diff_flat_polygon({100, 100, 180, 100, 100, 160, 180, 160}, 0x404040u, true));
    s.push_back(diff_flat_polygon({300, 100, 380, 130, 290, 170, 370, 200}, 0x808020u, true));
    s.push_back(diff_rect(500, 100, 37, 23, 0, 0x606060u, true));
    expect_same(s, "mode " + std::to_string(mode));
  }
}

TEST_F(Differential, LinesDrawBothEndPixels) {
  DiffStream s;
  const int32_t cx = 300, cy = 200;
  const int32_t ends[][2] = {{40, 0}, {40, 13}, {40, 40}, {13, 40}, {0, 40}, {-13, 40}, {-40, 40}, {-40, 13},
                             {-40, 0}, {-40, -13}, {-40, -40}, {-13, -40}, {0, -40}, {13, -40}, {40, -40}, {40, -13},
                             {0, 0}, {1, 0}, {0, 1}, {3, 1}};
  int i = 0;
  for (const auto& e : ends) {
    const int32_t ox = (i % 5) * 100, oy = (i / 5) * 100;
    s.push_back(diff_line(cx + ox, cy + oy - 150, cx + ox + e[0], cy + oy - 150 + e[1], 0x00F0F0u, false));
    ++i;
  }
  expect_same(s, "flat lines");
  // Long lines at every slope, from the middle and from the corners, each its own colour: the walk's every pixel.
  DiffStream slopes;
  for (int i = 0; i < 96; ++i) {
    const double a = 6.283185307179586 * i / 96.0;
    const int32_t dx = static_cast<int32_t>(std::lround(std::cos(a) * 480.0)),
                  dy = static_cast<int32_t>(std::lround(std::sin(a) * 250.0));
    const int32_t x0 = i % 3 == 0 ? 512 : (i % 3 == 1 ? 20 + i : 1000 - i), y0 = i % 3 == 0 ? 256 : 3 + i * 5;
    slopes.push_back(diff_line(x0, y0, x0 + dx, y0 + dy, 0x102030u + static_cast<uint32_t>(i) * 0x020305u, false));
  }
  expect_same(slopes, "long lines at every slope");
  DiffStream semi = with_background({diff_texpage(0, 0, 1, 0)}, false);
  semi.push_back(diff_polyline({100, 100, 160, 120, 160, 180, 90, 150, 100, 100}, {}, true));
  expect_same(semi, "semi-transparent polyline");
}

// --- The two mends: the copy keeps the console's row order and wraps at the VRAM edges ---

TEST_F(Differential, CopiesWrapAtTheVramEdges) {
  struct Row {
    const char* name;
    int32_t sx, sy, dx, dy, w, h;
  };
  const Row rows[] = {
      {"destination past column 1023", 100, 100, 1000, 20, 30, 20}, {"destination past row 511", 100, 100, 20, 500, 30, 20},
      {"source past column 1023", 1010, 20, 100, 300, 30, 20},      {"source past row 511", 20, 500, 300, 300, 30, 20},
      {"both corners", 1000, 500, 1010, 505, 40, 20},               {"full width", 0, 0, 5, 3, 1024, 16},
  };
  for (const Row& r : rows) {
    expect_same({picture(100, 100), picture(980, 460, 44, 52), picture(0, 0, 64, 16), diff_copy(r.sx, r.sy, r.dx, r.dy, r.w, r.h)},
                r.name);
  }
}

// --- One scripted stream per family ---

TEST_F(Differential, FlatPrimitivesInEveryBlendMode) {
  for (int mode = 0; mode < 4; ++mode) {
    DiffStream s = with_background({diff_texpage(0, 0, mode, 0)}, false);
    for (int semi = 0; semi < 2; ++semi) {
      const int32_t y = semi * 200;
      s.push_back(diff_flat_polygon({10, 10 + y, 90, 30 + y, 40, 120 + y}, 0x3060C0u, semi != 0));
      s.push_back(diff_flat_polygon({120, 10 + y, 200, 10 + y, 120, 90 + y, 200, 90 + y}, 0xC06030u, semi != 0));
      s.push_back(diff_flat_polygon({230, 40 + y, 300, 5 + y, 260, 150 + y, 330, 100 + y}, 0x40F040u, semi != 0));
      s.push_back(diff_rect(350, 10 + y, 50, 40, 0, 0xF0F0F0u, semi != 0));
      s.push_back(diff_rect(410, 10 + y, 0, 0, 1, 0xF0F0F0u, semi != 0));
      s.push_back(diff_rect(420, 10 + y, 0, 0, 2, 0x808080u, semi != 0));
      s.push_back(diff_rect(440, 10 + y, 0, 0, 3, 0x101080u, semi != 0));
      s.push_back(diff_line(500, 10 + y, 600, 70 + y, 0xF08000u, semi != 0));
    }
    expect_same(s, "mode " + std::to_string(mode));
  }
}

// The same colour blended at a half over a pixel again and again: the console keeps (back + front) >> 1 per 5-bit
// channel each time, so an odd sum never creeps up however many times it is drawn. Every back level (columns of
// 16) against every front level (rows of 4), six rounds: flat rectangles and quads in the top half, raw
// semi-transparent texels (a 15-bit page at (512, 256) whose rows of 4 hold one level each) in the bottom half.
TEST_F(Differential, RepeatedHalfBlendsStayOnTheConsolesSteps) {
  const auto level = [](uint32_t f) { return f | ((f + 13) & 31) << 5 | (f ^ 21) << 10; };
  std::vector<uint16_t> texels(256 * 128);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint16_t>(0x8000 | level(static_cast<uint32_t>(i / 256 / 4)));
  DiffStream s = {diff_texpage(8, 1, 0, 2), diff_upload_pixels(512, 256, 256, 128, texels)};
  for (uint32_t b = 0; b < 32; ++b) {
    s.push_back(diff_fill(static_cast<int32_t>(b) * 16, 0, 16, 256, (b << 3) | ((31 - b) << 11) | (((b * 7) & 31) << 19)));
  }
  for (int round = 0; round < 6; ++round) {
    for (uint32_t f = 0; f < 32; ++f) {
      const uint32_t k = level(f);
      const uint32_t colour = (k & 31) << 3 | ((k >> 5) & 31) << 11 | ((k >> 10) & 31) << 19;
      const int32_t y = static_cast<int32_t>(f) * 4;
      if (f % 2 == 0) s.push_back(diff_rect(0, y, 512, 4, 0, colour, true));
      else s.push_back(diff_flat_polygon({0, y, 512, y, 0, y + 4, 512, y + 4}, colour, true));
      s.push_back(diff_textured_rect(0, 128 + y, 512, 4, 0, 0, y, 0, 0x808080u, true, true));
    }
  }
  expect_same(s, "six rounds");
}

TEST_F(Differential, MaskSetAndCheck) {
  DiffStream s = with_background({picture(100, 100)}, false);
  s.push_back(diff_mask(1, 0));
  s.push_back(diff_rect(90, 90, 30, 30, 0, 0x0000F0u, false));
  s.push_back(diff_mask(0, 1));
  s.push_back(diff_flat_polygon({80, 80, 200, 80, 80, 200, 200, 200}, 0x00F000u, false));
  s.push_back(diff_texpage(0, 0, 1, 0));
  s.push_back(diff_flat_polygon({60, 60, 150, 60, 60, 150}, 0x800000u, true));
  s.push_back(diff_mask(1, 1));
  s.push_back(diff_line(50, 100, 250, 140, 0xFFFFFFu, false));
  s.push_back(diff_copy(100, 100, 120, 130, 64, 64));
  s.push_back(diff_mask(0, 0));
  s.push_back(diff_copy(100, 100, 300, 100, 64, 64));
  expect_same(s, "mask");
}

TEST_F(Differential, FillsTransfersAndEnvironment) {
  DiffStream s = {diff_fill(1000, 500, 100, 20, 0x123456u), diff_fill(16, 16, 0, 10, 0xFFFFFFu),
                  diff_fill(0, 0, 0xFFFF, 0xFFFF, 0x0000F8u), diff_upload(1020, 508, 10, 8, 7),
                  diff_upload(30, 30, 0, 2, 8),  // width 0 means 1024
                  diff_download(1020, 508, 10, 8), diff_download(0, 0, 0, 1), diff_upload(40, 40, 16, 16, 9, 5),
                  diff_draw_area(50, 50, 150, 120), diff_offset(20, -10),
                  diff_flat_polygon({0, 0, 200, 30, 30, 200}, 0x00FF00u, false), diff_offset(-1024, 1023),
                  diff_rect(1040, -1000, 30, 30, 0, 0xFF0000u, false), diff_draw_area(200, 100, 100, 50),
                  diff_rect(150, 60, 80, 80, 0, 0xFF00FFu, false), diff_draw_area(0, 0, 1023, 511), diff_offset(0, 0),
                  diff_download(0, 0, 64, 64)};
  expect_same(s, "fills and transfers");
}

// Smooth textures for the rows judged within one step: neighbouring texels (and neighbouring palette entries)
// differ by at most one in each channel, so a texel coordinate that GL interpolates one texel away from the
// console's step still lands within the rule. Texel 0 (transparent) is never used; `stp` sets bit 15 on all.
DiffCommand smooth_page(int32_t x, int32_t y, int depth, bool stp) {
  std::vector<uint16_t> p(static_cast<size_t>(64) * 64);
  for (int v = 0; v < 64; ++v) {
    for (int c = 0; c < 64; ++c) {
      uint16_t word = 0;
      if (depth == 0) {
        // Four 4-bit indices per word, rising by one every 4 texels (u = 4c .. 4c + 3): index (u >> 2) & 15 along
        // the row, so index steps by at most one between neighbours.
        for (int k = 0; k < 4; ++k) word |= static_cast<uint16_t>((((4 * c + k) >> 4) + 1) & 15) << (4 * k);
      } else if (depth == 1) {
        for (int k = 0; k < 2; ++k) word |= static_cast<uint16_t>(((2 * c + k + v) >> 1) + 1) << (8 * k);
      } else {
        word = static_cast<uint16_t>((1 + (c >> 2)) | ((v >> 2) << 5) | (((c + v) >> 3) << 10));
      }
      p[static_cast<size_t>(v) * 64 + c] = static_cast<uint16_t>(word | (depth == 2 && stp ? 0x8000 : 0));
    }
  }
  return diff_upload_pixels(x, y, 64, 64, p);
}

DiffCommand smooth_palette(int32_t x, int32_t y, int entries, bool stp) {
  std::vector<uint16_t> p(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    const int k = entries == 16 ? i : i >> 2;
    p[static_cast<size_t>(i)] = static_cast<uint16_t>((k & 31) | ((k >> 1) << 5) | (4 << 10) | (stp ? 0x8000 : 0));
  }
  return diff_upload_pixels(x, y, entries, 1, p);
}

// The rest of the families: Gouraud and textured primitives in the three depths, shaded lines.
TEST_F(Differential, ShadedAndTexturedPrimitivesWithinOneStep) {
  // A 4-bit page at (512, 0) with its palette at (0, 480), an 8-bit page at (640, 0) with its palette at (0, 481),
  // a 15-bit page at (768, 0); the 4-bit palette and the 15-bit texels carry bit 15 (semi-transparent texels),
  // the 8-bit palette does not.
  for (int depth = 0; depth < 3; ++depth) {
    DiffStream s = with_background({smooth_page(512 + 128 * depth, 0, depth, true), smooth_palette(0, 480, 16, true),
                                    smooth_palette(0, 481, 256, false)},
                                   true);
    const uint32_t clut = depth == 0 ? 480u << 6 : 481u << 6;
    const uint32_t page = static_cast<uint32_t>(8 + 2 * depth) | static_cast<uint32_t>(depth) << 7;
    for (int kind = 0; kind < 4; ++kind) {
      const bool semi = kind >= 2, raw = (kind & 1) != 0;
      const int32_t x = kind * 130, y = 100;
      const uint32_t page_semi = page | (semi ? 1u << 5 : 0u);
      s.push_back(diff_textured_polygon({x, y, 0, 0, x + 60, y, 60, 0, x, y + 60, 0, 60, x + 60, y + 60, 60, 60},
                                        0x808080u, {}, semi, raw, clut, page_semi));
      s.push_back(diff_textured_polygon({x + 70, y, 0, 0, x + 120, y + 20, 50, 10, x + 80, y + 70, 5, 55}, 0x607080u,
                                        {}, semi, raw, clut, page_semi));
      s.push_back(diff_textured_polygon({x, y + 150, 60, 0, x + 60, y + 150, 0, 0, x, y + 210, 60, 60, x + 60, y + 210,
                                         0, 60},
                                        0x808080u, {}, semi, raw, clut, page_semi));
      s.push_back(diff_texpage(8 + 2 * depth, 0, 1, depth));
      s.push_back(diff_textured_rect(x, y + 80, 40, 20, 0, 3, 5, clut, 0x808080u, semi, raw));
      s.push_back(diff_textured_rect(x + 50, y + 80, 0, 0, 3, 10, 10, clut, 0x406080u, semi, raw));
      s.push_back(diff_textured_rect(x + 80, y + 80, 0, 0, 2, 20, 30, clut, 0x808080u, semi, raw));
    }
    // Gouraud modulation near neutral: the rasteriser steps its colours in fixed point, and a modulated texel
    // magnifies a colour step by the texel's value.
    s.push_back(diff_textured_polygon({20, 300, 0, 0, 100, 300, 60, 0, 20, 380, 0, 60}, 0,
                                      {0x707880u, 0x787078u, 0x807870u}, false, false, clut, page));
    expect_same(s, "depth " + std::to_string(depth));
  }
  DiffStream s = with_background({}, true);
  s.push_back(diff_shaded_polygon({600, 200, 700, 220, 620, 300}, {0x0000FFu, 0x00FF00u, 0xFF0000u}, false));
  s.push_back(diff_shaded_polygon({720, 200, 800, 200, 720, 280, 800, 280}, {0x101010u, 0xF0F0F0u, 0x80FF00u, 0x0080FFu},
                                  true));
  s.push_back(diff_shaded_line(600, 320, 0x0000F8u, 700, 350, 0xF80000u, false));
  s.push_back(diff_polyline({600, 400, 650, 380, 700, 440}, {0x00F800u, 0xF8F800u, 0x0000F8u}, false));
  expect_same(s, "shaded");
}

// --- Seeded random streams of the exact families ---

uint64_t hash_of(const DiffResult& r) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint16_t w : r.vram) h = (h ^ w) * 0x100000001b3ull;
  for (uint32_t w : r.reads) h = (h ^ w) * 0x100000001b3ull;
  return h;
}

TEST_F(Differential, SeededRandomStreamsAgreeWordForWord) {
  const uint64_t seed = 0xC0A11E5EEDull;
  const DiffStream s = diff_random_stream(seed, kRandomCommands);
  std::vector<uint64_t> want;
  auto record = [](void* context, size_t, const DiffResult& so_far) {
    static_cast<std::vector<uint64_t>*>(context)->push_back(hash_of(so_far));
    return true;
  };
  const auto t0 = std::chrono::steady_clock::now();
  const DiffResult soft_end = diff_run(sw_backend_ops(), RendererKind::software, s, s.size(), kCompareEvery, record, &want);
  const auto t1 = std::chrono::steady_clock::now();
  struct Check {
    const std::vector<uint64_t>* want;
    size_t next = 0;
    size_t failed_at = 0;
  } check{&want};
  auto compare = [](void* context, size_t done, const DiffResult& so_far) {
    Check* c = static_cast<Check*>(context);
    if ((*c->want)[c->next++] == hash_of(so_far)) return true;
    c->failed_at = done;
    return false;
  };
  const DiffResult gl_end = gl(s, s.size(), kCompareEvery, compare, &check);
  const auto t2 = std::chrono::steady_clock::now();
  auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  std::printf("differential: %zu commands, software %.2f us/command, opengl %.2f us/command (with a read-back every %zu)\n",
              s.size(), static_cast<double>(us(t1 - t0)) / static_cast<double>(s.size()),
              static_cast<double>(us(t2 - t1)) / static_cast<double>(s.size()), kCompareEvery);
  size_t bad = check.failed_at;
  if (bad == 0 && diff_judge(soft_end, gl_end, DiffRule::exact).differing != 0) bad = s.size();
  if (bad == 0) return;
  const size_t at = first_failing(s, bad > kCompareEvery ? bad - kCompareEvery : 0, bad);
  const DiffVerdict v = diff_judge(soft(s, at), gl(s, at), DiffRule::exact);
  ADD_FAILURE() << "seed 0x" << std::hex << seed << std::dec << ": the first failing command is #" << at - 1 << " \""
                << s[at - 1].text << "\": " << v.first;
}

}  // namespace
