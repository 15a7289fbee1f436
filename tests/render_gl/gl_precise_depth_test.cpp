// Precise-vertex triangles and depth: which triangles are depth-tested, when the depth buffer clears and why,
// the switches, seam closing (judged by numpy), the triangle log and the depth test on pixels.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "hdtex/texpack.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/surfaces/pgxp_seam.h"

namespace {

// Drives the renderer's precise-vertex path through the backend table and checks the counters,
// fields and VRAM pixels it leaves. A test sets its environment switches, calls start with a
// scale, turns precise depth on and draws. All state sits in the global gl_renderer, so loops that
// expect exact counts shut it down and start it again for each row. Seam geometry is written to a
// text file for a Python script to judge. A second suite on the same base fixture feeds images to
// the replacement texture cache and checks which are kept.
class PreciseDepth : public GlPipeline {
 protected:
  // Unsets the switches even when an assertion ended the test early; otherwise a lowered near
  // limit or a log path would carry over into the next test of the same process.
  void TearDown() override {
    GlPipeline::TearDown();
    for (const char* name : {"PSX_PGXP_DEPTH_NEAR", "PSX_PGXP_DEPTH_TOL", "PSX_PGXP_SEAM_PX", "PSX_PGXP_TRI_LOG"}) {
      unsetenv(name);
    }
  }
  // A flat triangle with precise corners (whole pixels) and one perspective depth per corner.
  void triangle(const int32_t xy[6], const float z[3], uint32_t colour) {
    // Precise corners are fixed point with 16 fraction bits, so pixel 40 is passed as 40 << 16 =
    // 2621440. Corners and depths must be set before the draw that is to use them.
    table->set_precise_vertices(1, xy[0] << 16, xy[1] << 16, xy[2] << 16, xy[3] << 16, xy[4] << 16, xy[5] << 16);
    table->set_perspective_depths(1, z[0], z[1], z[2]);
    table->draw_flat_triangle(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], colour);
  }
  // Draws the same triangle each time with one depth at all corners, so the nearest depth equals
  // the argument and depth is the only thing that differs between calls.
  void flat_depth(float depth) {
    const int32_t xy[6] = {10, 10, 40, 10, 10, 40};
    const float z[3] = {depth, depth, depth};
    triangle(xy, z, 0x1F);
  }
  // Returns the words of a rectangle row by row, x1 and y1 excluded. The flush and the read-back
  // must come first, because word() reads the CPU side while the triangles were drawn on the GPU.
  std::vector<uint16_t> area(int x0, int y0, int x1, int y1) {
    flush_cpu_uploads();
    sync_cpu();
    std::vector<uint16_t> out;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) out.push_back(word(x, y));
    }
    return out;
  }
  // Reads one of five counters; i must be 0 to 4. Index 0 counts the first clear after switching
  // on, 2 a fill and 3 a depth jump; 1 and 4 belong to the draw area and the present.
  static uint64_t reason(int i) {
    uint64_t r[5];
    pgxp_depth_clear_reasons(r);
    return r[i];
  }
};

// A blend of -1 means opaque; 0 and above are semi-transparent modes.
struct TestedRow {
  const char* what;
  int32_t blend;
  float z[3];
  int32_t tested;
};

TEST_F(PreciseDepth, OnlyOpaqueTrianglesAtOrBeyondTheNearLimitAreDepthTested) {
  start(1);
  set_pgxp_depth(1);
  const float nan = std::nanf("");
  // The nearest corner decides and the limit of 1024 is inclusive: 1024 passes, 1000 fails. With
  // one NaN the minimum of 2000 and 3000 is 2000, which passes; with three there is no minimum to
  // compare.
  const TestedRow rows[] = {
      {"opaque, all at 1024", -1, {1024, 2000, 3000}, 1},
      {"opaque, one vertex at 1000", -1, {1000, 2000, 3000}, 0},
      {"semi-transparent", 1, {2000, 2000, 2000}, 0},
      {"semi-transparent mode 0", 0, {2000, 2000, 2000}, 0},
      {"a NaN left out of the minimum", -1, {nan, 2000, 3000}, 1},
      {"all NaN", -1, {nan, nan, nan}, 0},
  };
  for (const TestedRow& r : rows) {
    // Both flags are set again before each call, so no row depends on what the previous one left
    // in them.
    gl_renderer.precise_valid = 1;
    gl_renderer.perspective_depths_valid = 1;
    EXPECT_EQ(pgxp_depth_tested(r.blend, r.z), r.tested) << r.what;
  }
  gl_renderer.perspective_depths_valid = 0;
  const float z[3] = {2000, 2000, 2000};
  EXPECT_EQ(pgxp_depth_tested(-1, z), 0) << "without perspective depths";
  // The depths are marked valid again after the switch goes off, so their absence cannot explain
  // the 0.
  set_pgxp_depth(0);
  gl_renderer.perspective_depths_valid = 1;
  EXPECT_EQ(pgxp_depth_tested(-1, z), 0) << "precise depth off";
}

// clears counts over both draws and includes the first clear after switching on, so 2 means that
// one plus a jump.
struct JumpRow {
  float first, second;
  uint64_t clears, jumps;
};

TEST_F(PreciseDepth, OnlyAJumpAwayFromTheViewerClearsTheDepthBuffer) {
  // At the default near limit of 1024 a triangle at 1000 is never depth-tested: the limit is lowered here.
  const JumpRow rows[] = {{1000, 5200, 2, 1}, {5200, 1000, 1, 0}, {1000, 5096, 2, 1}, {1000, 5095, 1, 0}};
  // The step that clears is 4096 or more: 1000 to 5096 does, 1000 to 5095 does not, and 5200 to
  // 1000 goes towards the viewer and never counts.
  for (const JumpRow& r : rows) {
    setenv("PSX_PGXP_DEPTH_NEAR", "900", 1);
    start(1);
    set_pgxp_depth(1);
    flat_depth(r.first);
    flat_depth(r.second);
    uint64_t tested = 0, clears = 0;
    pgxp_render_stats(&tested, &clears, nullptr);
    EXPECT_EQ(clears, r.clears) << r.first << " then " << r.second;
    EXPECT_EQ(reason(0), 1u) << "the first clear after switching on";
    EXPECT_EQ(reason(3), r.jumps) << r.first << " then " << r.second;
    // Both triangles took the depth path, so a missing clear cannot come from a triangle that was
    // skipped.
    EXPECT_EQ(tested, 2u);
    gl_renderer_shutdown();
  }
}

// An event only makes a clear due; the next depth-tested triangle performs it, hence a draw after
// each one. The depth stays at 2000 so that no jump is counted.
TEST_F(PreciseDepth, DrawAreaFillAndPresentEachClearWithTheirReason) {
  start(1);
  set_pgxp_depth(1);
  flat_depth(2000);
  table->set_draw_area(0, 0, 1023, 511);  // unchanged: no clear due
  flat_depth(2000);
  table->set_draw_area(0, 0, 511, 511);
  flat_depth(2000);
  table->fill_rect(600, 0, 16, 16, 0);
  flat_depth(2000);
  present_latch_frame_stats();
  flat_depth(2000);
  const uint64_t want[5] = {1, 1, 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reason(i), want[i]) << "reason " << i;
}

// The pointer to member lets one loop check different float fields of the renderer.
struct SwitchRow {
  const char* name;
  const char* value;
  float GlRenderer::*field;
  float want;
};

TEST_F(PreciseDepth, SwitchesTakeDefaultsForEmptyOrLetteredValuesAndClampTheirRanges) {
  // The tolerance is held to 0 to 0.5 and the seam width to 0 or more, while the near limit may be
  // negative. "1x" keeps its leading 1 yet is still reported; an empty value takes the default
  // silently.
  const SwitchRow rows[] = {
      {"PSX_PGXP_DEPTH_TOL", "0.9", &GlRenderer::depth_tolerance, 0.5f},
      {"PSX_PGXP_DEPTH_TOL", "-1", &GlRenderer::depth_tolerance, 0.0f},
      {"PSX_PGXP_DEPTH_TOL", "", &GlRenderer::depth_tolerance, 0.02f},
      {"PSX_PGXP_DEPTH_TOL", "abc", &GlRenderer::depth_tolerance, 0.02f},
      {"PSX_PGXP_SEAM_PX", "-3", &GlRenderer::seam_px, 0.0f},
      {"PSX_PGXP_SEAM_PX", "2.5", &GlRenderer::seam_px, 2.5f},
      {"PSX_PGXP_SEAM_PX", "1x", &GlRenderer::seam_px, 1.0f},
      {"PSX_PGXP_DEPTH_NEAR", "-5", &GlRenderer::depth_near, -5.0f},
      {"PSX_PGXP_DEPTH_NEAR", "nan", &GlRenderer::depth_near, 1024.0f},
      {"PSX_PGXP_DEPTH_NEAR", "", &GlRenderer::depth_near, 1024.0f},
  };
  for (const SwitchRow& r : rows) {
    setenv(r.name, r.value, 1);
    start(1);
    set_pgxp_depth(1);
    testing::internal::CaptureStdout();
    // The switches are read at this first precise draw, so the capture has to surround it and not
    // start().
    flat_depth(2000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(gl_renderer.*r.field, r.want) << r.name << "=" << r.value;
    const bool lettered = std::string(r.value) == "abc" || std::string(r.value) == "1x" ||
                          std::string(r.value) == "nan";
    // Comparing two booleans also demands that the message is absent for plain numbers and for the
    // empty value.
    EXPECT_EQ(out.find(std::string("corvaline: ") + r.name + " is not a number") != std::string::npos, lettered)
        << out;
    gl_renderer_shutdown();
    unsetenv(r.name);
  }
}

// A null seam_px leaves the variable unset, so the default width applies.
struct SeamRow {
  int32_t scale, mode;
  const char* seam_px;
  uint64_t expansions;
};

TEST_F(PreciseDepth, SeamsCloseOnlyAtTwoTimesOrMoreWithAPositiveWidth) {
  const SeamRow rows[] = {{1, 2, nullptr, 0}, {1, 1, nullptr, 0}, {2, 2, nullptr, 1},
                          {2, 1, nullptr, 1}, {2, 1, "-3", 0},   {2, 0, nullptr, 0}};
  for (const SeamRow& r : rows) {
    if (r.seam_px != nullptr) setenv("PSX_PGXP_SEAM_PX", r.seam_px, 1);
    start(r.scale);
    set_pgxp_depth(1);
    // The answer tells whether any precise feature is on, not the mode: depth is on here, so even
    // mode 0 gives 1.
    EXPECT_EQ(set_pgxp_seam(r.mode), 1);
    flat_depth(2000);
    uint64_t seams = 0;
    pgxp_render_stats(nullptr, nullptr, &seams);
    EXPECT_EQ(seams, r.expansions) << r.scale << "x mode " << r.mode;
    gl_renderer_shutdown();
    unsetenv("PSX_PGXP_SEAM_PX");
  }
}

// Each feature is switched off before the next is tried, so each 1 is due to that feature alone.
// Seam mode 7 is clamped to 2 and -1 to 0.
TEST_F(PreciseDepth, SettersClampTheSeamAndReportWhetherPreciseDataIsWanted) {
  start(1);
  EXPECT_EQ(gl_wants_pgxp(), 0);
  EXPECT_EQ(set_pgxp_seam(7), 1);
  EXPECT_EQ(get_pgxp_seam(), 2);
  EXPECT_EQ(set_pgxp_seam(-1), 0);
  EXPECT_EQ(get_pgxp_seam(), 0);
  EXPECT_EQ(set_pgxp_color_perspective(1), 1);
  EXPECT_EQ(set_pgxp_color_perspective(0), 0);
  EXPECT_EQ(set_pgxp_depth(1), 1);
  EXPECT_EQ(gl_wants_pgxp(), 1);
  EXPECT_EQ(set_pgxp_depth(0), 0);
}

TEST_F(PreciseDepth, SeamExpansionAndReinterpolationAgreeWithNumpy) {
  // The fixed seed gives the same cases on each run.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-50.0f, 50.0f), width(0.05f, 3.0f), attr(0.0f, 255.0f),
      weight(0.0001f, 0.01f);
  const std::string path = testing::TempDir() + "/cv_seam_cases_" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  int moved = 0;
  for (int i = 0; i < 400; ++i) {
    float x[3], y[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = pos(rng);
      y[k] = pos(rng);
    }
    if (i == 0) {  // degenerate: all on one line
      x[0] = 0, y[0] = 0, x[1] = 10, y[1] = 10, x[2] = 20, y[2] = 20;
    }
    const float w = i == 1 ? 0.0f : width(rng);
    // Nine significant digits carry a float through text unchanged. The inputs are written before
    // the call because pgxp_seam_expand moves x and y in place.
    std::fprintf(f, "expand %.9g %.9g %.9g %.9g %.9g %.9g %.9g", x[0], y[0], x[1], y[1], x[2], y[2], w);
    float lambda[9] = {};
    const int32_t m = pgxp_seam_expand(x, y, w, lambda);
    moved += m;
    std::fprintf(f, " %d %.9g %.9g %.9g %.9g %.9g %.9g", m, x[0], y[0], x[1], y[1], x[2], y[2]);
    for (float l : lambda) std::fprintf(f, " %.9g", l);
    std::fprintf(f, "\n");
    if (m == 0) continue;
    for (int weighted = 0; weighted < 2; ++weighted) {
      // Three vertices lie three floats apart with one attribute in use, so the values sit at 0, 3
      // and 6. In the unweighted round the file gets zero weights while the function gets a null
      // pointer.
      float block[9], weights[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        block[3 * k] = attr(rng);
        block[3 * k + 1] = block[3 * k + 2] = 0.0f;
        if (weighted) weights[k] = weight(rng);
      }
      std::fprintf(f, "reinterp");
      for (float l : lambda) std::fprintf(f, " %.9g", l);
      std::fprintf(f, " %.9g %.9g %.9g %.9g %.9g %.9g", weights[0], weights[1], weights[2], block[0], block[3],
                   block[6]);
      pgxp_reinterpolate(lambda, block, 3, 1, weighted ? weights : nullptr);
      std::fprintf(f, " %.9g %.9g %.9g\n", block[0], block[3], block[6]);
    }
  }
  std::fclose(f);
  // At least 391 of the 400 cases must expand, so the judge cannot pass a file in which almost
  // nothing moved.
  EXPECT_GT(moved, 390);
  const std::string verdict = testing::TempDir() + "/cv_seam_verdict_" + std::to_string(getpid()) + ".txt";
  const std::string cmd = std::string("/usr/bin/python3 ") + CV_SEAM_JUDGE + " " + path + " > " + verdict + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(verdict);
  EXPECT_EQ(rc, 0) << std::string(std::istreambuf_iterator<char>(in), {});
}

// The .on file is looked for at each draw: of four draws, only the two made while it exists are
// logged.
TEST_F(PreciseDepth, TheTriangleLogWritesOnlyWhileItsOnFileExists) {
  const std::string dir = testing::TempDir() + "tri_log_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string log = dir + "/tri.log", on = log + ".on";
  std::filesystem::remove(log);
  std::filesystem::remove(on);
  setenv("PSX_PGXP_TRI_LOG", log.c_str(), 1);
  start(1);
  set_pgxp_depth(1);
  flat_depth(2000);
  EXPECT_FALSE(std::filesystem::exists(log)) << "silent until the .on file exists";
  std::ofstream(on).put('\n');
  flat_depth(2000);
  flat_depth(2000);
  std::filesystem::remove(on);
  // Removing the file closes nothing by itself; the log stays open until the next draw notices.
  EXPECT_EQ(gl_renderer.tri_log != nullptr, true);
  flat_depth(2000);
  EXPECT_EQ(gl_renderer.tri_log, nullptr) << "closed once the .on file is gone";
  std::ifstream in(log);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text,
            "G 1 -1 1 10.000 10.000 2000.0 40.000 10.000 2000.0 10.000 40.000 2000.0 area 0 0 1023 511\n"
            "G 1 -1 1 10.000 10.000 2000.0 40.000 10.000 2000.0 10.000 40.000 2000.0 area 0 0 1023 511\n");
  std::filesystem::remove_all(dir);
}

TEST_F(PreciseDepth, ALogPathOverThreeHundredNinetyNineCharactersOpensNoLog) {
  // Five characters plus 395 make 400, one too many. The path must end up empty, not cut short.
  const std::string path = "/tmp/" + std::string(395, 'a');
  setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
  start(1);
  set_pgxp_depth(1);
  testing::internal::CaptureStdout();
  flat_depth(2000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer.tri_log_path[0], '\0');
  EXPECT_EQ(gl_renderer.tri_log, nullptr);
  EXPECT_NE(out.find("PSX_PGXP_TRI_LOG is longer than 399 characters"), std::string::npos) << out;
}

// The depths differ by 1000, below the jump of 4096, so no clear comes between the two draws and
// the depth test alone decides. Pixel (45, 45) lies in both triangles, (90, 45) only in the
// farther one.
TEST_F(PreciseDepth, OverlappingOpaqueTrianglesGiveOnePictureInEitherOrderWithTheNearerInFront) {
  const int32_t near_xy[6] = {20, 20, 80, 20, 20, 80}, far_xy[6] = {40, 40, 100, 40, 40, 100};
  const float near_z[3] = {2000, 2000, 2000}, far_z[3] = {3000, 3000, 3000};
  std::vector<uint16_t> pictures[2];
  for (int order = 0; order < 2; ++order) {
    start(1);
    set_pgxp_depth(1);
    if (order == 0) {
      triangle(near_xy, near_z, 0x001F);
      triangle(far_xy, far_z, 0x03E0);
    } else {
      triangle(far_xy, far_z, 0x03E0);
      triangle(near_xy, near_z, 0x001F);
    }
    pictures[order] = area(0, 0, 128, 128);
    EXPECT_EQ(word(45, 45), 0x001F) << "the nearer triangle in front, order " << order;
    EXPECT_EQ(word(90, 45), 0x03E0) << "the farther one where it is alone, order " << order;
    gl_renderer_shutdown();
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  // A fill between them invalidates the depth buffer: the next depth-tested triangle clears with reason 2.
  start(1);
  set_pgxp_depth(1);
  triangle(near_xy, near_z, 0x001F);
  // The filled rectangle is far from both triangles, so it affects the depth buffer but none of
  // the pixels checked.
  table->fill_rect(600, 0, 16, 16, 0);
  triangle(far_xy, far_z, 0x03E0);
  EXPECT_EQ(reason(2), 1u);
  flush_cpu_uploads();
  sync_cpu();
  EXPECT_EQ(word(45, 45), 0x03E0) << "after the clear the farther triangle draws over the nearer one";
}

}  // namespace

namespace {

using ReplacementCache = GlPipeline;

struct ImageRow {
  const char* what;
  int32_t width, height, stride;
  bool pixels;
  bool taken;
};

TEST_F(ReplacementCache, OnlyUsableImagesBecomeTextures) {
  start(1);
  // One buffer large enough for the biggest row, 8192 x 4097, backs all the images.
  std::vector<uint8_t> pixels(size_t(8192) * 4097 * 4, 0x40);
  const ImageRow rows[] = {
      {"8192 x 4096: exactly 128 MiB", 8192, 4096, 8192 * 4, true, true},
      {"8192 x 4097: past 128 MiB", 8192, 4097, 8192 * 4, true, false},
      {"no pixels", 16, 16, 64, false, false},
      {"rows other than width * 4 bytes", 16, 16, 68, true, false},
      {"past the GPU's limit", 32768, 1, 32768 * 4, true, false},
      {"no width", 0, 16, 0, true, false},
  };
  uint64_t key = 1;
  for (const ImageRow& r : rows) {
    TextureResolution res{};
    res.pixels = r.pixels ? pixels.data() : nullptr;
    res.width = uint32_t(r.width);
    res.height = uint32_t(r.height);
    res.stride = uint64_t(r.stride);
    res.generation = 7;
    // A fresh key per row keeps the lookup from finding an earlier row's texture.
    res.key = ++key;
    res.texel_width = res.texel_height = 16;
    res.kind = 1;
    const uint32_t texture = hd_texture_cache_get(&res);
    EXPECT_EQ(texture != 0, r.taken) << r.what;
    int32_t w = 0, h = 0;
    // A refused image must leave no entry behind, besides returning 0.
    EXPECT_EQ(hd_texture_cache_find(res.key, 7, &w, &h), r.taken ? 1 : 0) << r.what;
    if (r.taken) {
      EXPECT_EQ(w, r.width);
      EXPECT_EQ(hd_texture_cache_get(&res), texture) << "found again by its keys";
    }
    clear_hd_texture_cache();
  }
}

TEST_F(ReplacementCache, TheLeastRecentlyUsedTextureMakesRoom) {
  start(1);
  std::vector<uint8_t> pixels(size_t(4096) * 4096 * 4, 0x20);  // 64 MiB each
  // The three images share one pixel buffer and differ only in key, which is enough to make them
  // separate entries.
  auto image = [&](uint64_t key) {
    TextureResolution r{};
    r.pixels = pixels.data();
    r.width = r.height = 4096;
    r.stride = 4096 * 4;
    r.generation = 1;
    r.key = key;
    r.texel_width = r.texel_height = 64;
    r.kind = 1;
    return r;
  };
  TextureResolution a = image(1), b = image(2), c = image(3);
  ASSERT_NE(hd_texture_cache_get(&a), 0u);
  ASSERT_NE(hd_texture_cache_get(&b), 0u);
  ASSERT_NE(hd_texture_cache_get(&a), 0u);  // a used again: b is now the oldest
  ASSERT_NE(hd_texture_cache_get(&c), 0u);
  EXPECT_EQ(hd_texture_cache_find(1, 1, nullptr, nullptr), 1);
  EXPECT_EQ(hd_texture_cache_find(2, 1, nullptr, nullptr), 0) << "evicted";
  EXPECT_EQ(hd_texture_cache_find(3, 1, nullptr, nullptr), 1);
  // Two textures of 64 MiB remain, exactly 128 MiB, so the evicted one's size was taken off the
  // total.
  EXPECT_EQ(gl_renderer.hd_cache_total, uint64_t{128} << 20);
  clear_hd_texture_cache();
  EXPECT_EQ(gl_renderer.hd_cache_total, 0u);
}

}  // namespace
