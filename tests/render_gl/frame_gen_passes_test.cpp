// The GL passes of a generated frame on llvmpipe: the depth map of a known triangle set against a numpy model of
// its rules, the composite's class picture, the mesh warp of a flat textured quad under a known camera motion, the
// depth-step rule of a mesh cell, the depth map's reuse within a pair, the warp's failures, the replay of a journal
// against the frame it recorded, the targets following the scale, the present, and the drawing state restored.
#include <GL/glcorearb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame_slot_fixture.h"
#include "gl_fixture.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/threads/render_thread_state.h"

namespace fs = std::filesystem;

namespace {

// A flat triangle record (op 9) at absolute VRAM positions.
void add_flat(TestSlot* s, const int32_t xy[6], uint32_t colour, const ProjectionRecord* r = nullptr,
              const VertexPlacement* pl = nullptr) {
  int32_t p[7];
  std::memcpy(p, xy, 24);
  p[6] = static_cast<int32_t>(colour);
  s->add(9, p, sizeof p, r, pl);
}

// A flat triangle at a display-relative record's own positions (the display at the origin), logged with it.
void add_logged(TestSlot* s, const ProjectionRecord& r, const VertexPlacement* pl, uint32_t colour) {
  int32_t xy[6];
  for (int k = 0; k < 3; ++k) {
    xy[2 * k] = static_cast<int32_t>(r.x[k]);
    xy[2 * k + 1] = static_cast<int32_t>(r.y[k]);
  }
  add_flat(s, xy, colour, &r, pl);
}

void add_rect(TestSlot* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  const int32_t p[5] = {x, y, w, h, static_cast<int32_t>(colour)};
  s->add(13, p, sizeof p);
}

// A record relative to the display origin with view-space positions projected through (cx, cy) at distance H.
ProjectionRecord projected(const float x[3], const float y[3], const float z[3], float H, float cx, float cy,
                           uint32_t key_base, uint32_t view_id = 1) {
  ProjectionRecord r{};
  r.view_id = view_id;
  r.placed_hash = 0x1000 + key_base;
  r.rect[2] = 63;
  r.rect[3] = 47;
  for (int k = 0; k < 3; ++k) {
    r.x[k] = x[k];
    r.y[k] = y[k];
    r.keys[k] = key_base != 0 ? key_base + k : 0;
    r.vertex_pos[3 * k] = (x[k] - cx) * z[k] / H;
    r.vertex_pos[3 * k + 1] = (y[k] - cy) * z[k] / H;
    r.vertex_pos[3 * k + 2] = z[k];
    r.h[k] = H;
  }
  return r;
}

CameraSolveResult one_view(float w, float h, double tx, double ty, double tz) {
  CameraSolveResult r{};
  r.ok = 1;
  r.method = 1;
  r.views = 1;
  r.view[0].id = 1;
  r.view[0].ok = 1;
  r.view[0].rect[2] = w;
  r.view[0].rect[3] = h;
  r.view[0].q[0] = 1.0;
  r.view[0].t[0] = tx;
  r.view[0].t[1] = ty;
  r.view[0].t[2] = tz;
  return r;
}

VertexPlacement placed(uint8_t kind, int8_t view) {
  VertexPlacement p{};
  p.kind = kind;
  p.view = view;
  return p;
}

std::vector<uint8_t> read_rgba8(uint32_t fbo, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glf.PixelStorei(GL_PACK_ALIGNMENT, 1);
  glf.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glf.PixelStorei(GL_PACK_ALIGNMENT, 4);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

class FrameGenGl : public GlPipeline {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cv_fgp_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    frame_generation_release_passes();
    for (GLuint t : textures_) glf.DeleteTextures(1, &t);
    for (GLuint f : framebuffers_) glf.DeleteFramebuffers(1, &f);
    GlPipeline::TearDown();
    ::unsetenv("PSX_RP_DEBUG");
    ::unsetenv("PSX_RP_NOPREV");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Capture buffer `index` holding `slot`'s image: w x h native pixels at scale s, colour(x, y) per pixel.
  template <typename F>
  void capture(int index, const FrameSlot* slot, int32_t w, int32_t h, int32_t s, F colour) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * s * h * s);
    for (int32_t y = 0; y < h * s; ++y) {
      for (int32_t x = 0; x < w * s; ++x) px[static_cast<size_t>(y) * w * s + x] = colour(x / s, y / s);
    }
    GLuint t = gl_make_texture(GL_RGBA8, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE);
    glf.BindTexture(GL_TEXTURE_2D, t);
    glf.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glf.BindTexture(GL_TEXTURE_2D, 0);
    GLuint f = 0;
    ASSERT_EQ(gl_texture_framebuffer(&f, t, 0), 1);
    textures_.push_back(t);
    framebuffers_.push_back(f);
    FrameGenCapture& c = fg_passes.capture[index];
    c.texture = t;
    c.framebuffer = f;
    c.slot = slot;
    c.width = w * s;
    c.height = h * s;
    c.scale = s;
  }
  uint32_t target() {
    EXPECT_EQ(frame_gen_targets_ensure(0), 1);
    return fg_passes.main.framebuffer;
  }
  std::vector<float> read_depth_map() {
    std::vector<float> px(static_cast<size_t>(fg_passes.depth_width) * fg_passes.depth_height * 4);
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, fg_passes.depth_fbo);
    glf.ReadPixels(0, 0, fg_passes.depth_width, fg_passes.depth_height, GL_RGBA, GL_FLOAT, px.data());
    glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  }
  fs::path dir_;
  std::vector<GLuint> textures_, framebuffers_;
};

// The depth-map scene: a display of 64 x 48 at (0, 0) with one main view and one small view, and the other frame
// with the moved copy of a small keyless element.
struct DepthScene {
  TestSlot a, b;
  CameraSolveResult result{};
  std::ostringstream model;  // the model's input: one line per entry

  void record_line(const char* who, const ProjectionRecord& r, const VertexPlacement* pl) {
    model << who << " tri";
    for (int k = 0; k < 3; ++k) {
      model << ' ' << r.x[k] << ' ' << r.y[k] << ' ' << r.vertex_pos[3 * k] << ' ' << r.vertex_pos[3 * k + 1] << ' '
            << r.vertex_pos[3 * k + 2] << ' ' << r.h[k] << ' ' << r.keys[k] << ' ' << int{pl[k].kind} << ' '
            << int{pl[k].view};
    }
    for (int k = 0; k < 4; ++k) model << ' ' << r.rect[k];
    model << '\n';
  }
  void tri(TestSlot* s, const char* who, const float x[3], const float y[3], const float z[3], uint32_t key,
           uint8_t kind, int8_t view, const float* rect = nullptr, uint32_t hash = 0) {
    ProjectionRecord r = projected(x, y, z, 100.0f, 32.0f, 24.0f, key);
    if (rect != nullptr) std::memcpy(r.rect, rect, sizeof r.rect);
    if (hash != 0) r.placed_hash = hash;
    const VertexPlacement pl[3] = {placed(kind, view), placed(kind, view), placed(kind, view)};
    add_logged(s, r, pl, 0x404040);
    record_line(who, r, pl);
  }
  void rect(TestSlot* s, const char* who, int32_t x, int32_t y, int32_t w, int32_t h) {
    add_rect(s, x, y, w, h, 0x808080);
    model << who << " rect " << x << ' ' << y << ' ' << w << ' ' << h << '\n';
  }

  DepthScene() {
    result.ok = 1;
    result.views = 2;
    result.view[0] = one_view(63, 47, 0, 0, 0).view[0];
    result.view[1] = one_view(10, 10, 0, 0, 0).view[0];
    result.view[1].rect[0] = 50;
    result.view[1].rect[2] = 60;
    model << "views 2 0 0 63 47 1 50 0 60 10 1\n";
    const float big_x[3] = {2, 40, 4}, big_y[3] = {2, 6, 44}, big_z[3] = {100, 150, 200};
    tri(&a, "a", big_x, big_y, big_z, 100, kPlaceCamera, 0);  // class 1, depth varying
    const float k2x[3] = {44, 62, 60}, k2y[3] = {20, 22, 46}, k2z[3] = {300, 300, 300};
    tri(&a, "a", k2x, k2y, k2z, 200, kPlaceUnchanged, -1);  // keyed, nothing usable: class 2
    const float k5x[3] = {30, 46, 34}, k5y[3] = {30, 32, 46}, k5z[3] = {120, 0.5f, 130};
    tri(&a, "a", k5x, k5y, k5z, 300, kPlaceCamera, 0);  // one vertex at z 0.5: never class 1
    const float s3x[3] = {14, 24, 14}, s3y[3] = {30, 30, 40}, s3z[3] = {50, 50, 50};
    tri(&a, "a", s3x, s3y, s3z, 0, kPlaceUnchanged, -1, nullptr, 0xABCD);  // keyless, moved below: class 3
    const float small_rect[4] = {50, 0, 60, 10};
    const float v1x[3] = {51, 59, 51}, v1y[3] = {1, 1, 9}, v1z[3] = {80, 80, 80};
    tri(&a, "a", v1x, v1y, v1z, 400, kPlaceCamera, 1, small_rect);  // a small view: class 0
    rect(&a, "a", 6, 38, 6, 6);
    a.finish(0, 0, 64, 48);
    const float m3x[3] = {20, 30, 20};
    tri(&b, "b", m3x, s3y, s3z, 0, kPlaceUnchanged, -1, nullptr, 0xABCD);
    rect(&b, "b", 56, 40, 4, 4);
    b.finish(0, 0, 64, 48);
  }
};

TEST(FrameGenPasses, DebugAndNoPrevSwitchesAsRows) {
  struct Row {
    const char* text;
    int32_t debug, noprev;
  };
  const Row rows[] = {{nullptr, 0, 0}, {"", 0, 0}, {"0", 0, 0},     {"1", 1, 1},
                      {"2", 2, 1},     {"x", 0, 1}, {"-1", 0, 1},   {"99999999999999999999", 0, 1},
                      {"3", 0, 1},     {"00", 0, 0}, {"yes", 0, 1}, {"1x", 0, 1}};
  for (const Row& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(rp_debug_parse(r.text), r.debug) << (r.text ? r.text : "(unset)");
    const std::string said = testing::internal::GetCapturedStdout();
    const bool refused = r.text != nullptr && r.text[0] != '\0' && r.debug == 0 && std::strcmp(r.text, "0") != 0 &&
                         std::strcmp(r.text, "00") != 0;
    EXPECT_EQ(said.find("PSX_RP_DEBUG") != std::string::npos, refused) << said;
    EXPECT_EQ(rp_noprev_parse(r.text), r.noprev) << (r.text ? r.text : "(unset)");
  }
}

TEST(FrameGenPasses, DepthListStartsAtRoomFor65536VerticesAndDoubles) {
  DepthMapVertices list;
  ASSERT_EQ(depth_map_add_rect(&list, 1, 2, 5, 7), 1);
  EXPECT_EQ(list.capacity, 0x50000u);
  EXPECT_EQ(list.used, 30u);
  const float want[6][2] = {{1, 2}, {5, 2}, {1, 7}, {5, 2}, {5, 7}, {1, 7}};
  for (int v = 0; v < 6; ++v) {
    EXPECT_EQ(list.data[5 * v], want[v][0]);
    EXPECT_EQ(list.data[5 * v + 1], want[v][1]);
    EXPECT_EQ(list.data[5 * v + 2] + list.data[5 * v + 3] + list.data[5 * v + 4], 0.0f);
  }
  while (list.used + 30 <= 0x50000u) ASSERT_EQ(depth_map_add_rect(&list, 0, 0, 1, 1), 1);
  ASSERT_EQ(depth_map_add_rect(&list, 0, 0, 1, 1), 1);
  EXPECT_EQ(list.capacity, 0xA0000u);
  std::free(list.data);
}

// An object vertex is moved when its pose at phase 0 misses its reference by more than 4% of its depth (plus 1).
TEST(FrameGenPasses, ObjectMovedPastTheToleranceOfItsDepth) {
  const float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, z[3] = {100, 100, 100};
  ProjectionLog log;
  ProjectionRecord r = projected(x, y, z, 100, 0, 0, 7);
  log.records = &r;
  log.count = 1;
  const CameraSolveResult result = one_view(64, 48, 0, 0, 0);
  struct Row {
    uint8_t kind;
    float miss;
    int32_t moved;
  };
  const Row rows[] = {{kPlaceObject, 4.0f, 0}, {kPlaceObject, 4.1f, 1}, {kPlaceCamera, 50.0f, 0}};
  for (const Row& row : rows) {
    VertexPlacement pl[3];
    for (int k = 0; k < 3; ++k) {
      pl[k] = placed(row.kind, 0);
      for (int c = 0; c < 3; ++c) pl[k].ref[c] = r.vertex_pos[3 * k + c];
    }
    pl[1].ref[0] += row.miss;
    FrameGenPair pair;
    pair.result = &result;
    pair.placements = pl;
    pair.placement_count = 3;
    EXPECT_EQ(triangle_object_moved(log, pair, 0), row.moved) << row.miss;
  }
}

TEST_F(FrameGenGl, DepthMapAndClassPictureFollowTheRules) {
  start(1);
  ::setenv("PSX_RP_DEBUG", "2", 1);
  DepthScene scene;
  const FrameGenPair pair = scene.a.pair(&scene.result);
  capture(0, &scene.a.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF0000FFu; });
  capture(1, &scene.b.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF00FF00u; });
  const uint32_t fb = target();
  const uint64_t fallbacks = fg_counters.reproject_fallback.load();
  ASSERT_EQ(reprojection_warp(scene.a.slot, &scene.b.slot, pair, 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 1);
  EXPECT_EQ(fg_counters.reproject_fallback.load(), fallbacks);
  ASSERT_EQ(fg_passes.depth_width, 128);
  ASSERT_EQ(fg_passes.depth_height, 96);
  EXPECT_EQ(fg_passes.moved[3], 1) << "the keyless element that moved";
  scene.model << "moved";
  for (uint32_t i = 0; i < fg_passes.moved_count; ++i) scene.model << ' ' << int{fg_passes.moved[i]};
  scene.model << '\n';
  const std::vector<float> depth = read_depth_map();
  const std::vector<uint8_t> classes = read_rgba8(fb, 0, 0, 64, 48);
  const fs::path model = dir_ / "scene.txt", zmap = dir_ / "depth.f32", pic = dir_ / "classes.rgba";
  std::ofstream(model) << scene.model.str();
  std::ofstream(zmap, std::ios::binary).write(reinterpret_cast<const char*>(depth.data()), depth.size() * 4);
  std::ofstream(pic, std::ios::binary).write(reinterpret_cast<const char*>(classes.data()), classes.size());
  std::string said;
  const bool ok = run_command(std::string("/usr/bin/python3 ") + CV_DEPTH_MAP_JUDGE + " " + model.string() + " " +
                          zmap.string() + " " + pic.string() + " 64 48 2>&1",
                      &said);
  EXPECT_TRUE(ok) << said;
  EXPECT_NE(said.find("classes 0 1 2 3 seen"), std::string::npos) << said;
}

// Class 3 shows the other frame's pixel unless PSX_RP_NOPREV turns the previous image off.
TEST_F(FrameGenGl, NoPrevSwitchChoosesTheCapturedPixelForMovedElements) {
  start(1);
  const struct {
    const char* value;
    uint32_t want;
  } rows[] = {{nullptr, 0xFF00FF00u}, {"", 0xFF00FF00u}, {"0", 0xFF00FF00u}, {"1", 0xFF0000FFu}};
  for (const auto& row : rows) {
    if (row.value != nullptr) ::setenv("PSX_RP_NOPREV", row.value, 1);
    else ::unsetenv("PSX_RP_NOPREV");
    frame_generation_release_passes();
    DepthScene scene;
    const FrameGenPair pair = scene.a.pair(&scene.result);
    capture(0, &scene.a.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF0000FFu; });
    capture(1, &scene.b.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF00FF00u; });
    ASSERT_EQ(reprojection_warp(scene.a.slot, &scene.b.slot, pair, 0.5, target(), 0, 0, 64, 48, 0.0f, 1), 1);
    // (16, 34) lies in the moved element only (its copy in the other frame starts at x 20).
    const std::vector<uint8_t> px = read_rgba8(fg_passes.main.framebuffer, 16, 34, 1, 1);
    uint32_t got;
    std::memcpy(&got, px.data(), 4);
    EXPECT_EQ(got, row.want) << (row.value ? row.value : "(unset)");
  }
}

// A flat quad at depth 100 seen from a camera that moved 8 units sideways: at phase 0.5 the quad's picture moves by
// H * 4 / 100 = 4 pixels within its own place; where it moves over the background (class 0) the captured frame
// stays on top, and so it does everywhere outside the quad.
TEST_F(FrameGenGl, MeshWarpMovesAFlatTexturedQuadWithTheCamera) {
  // Scale and the display's start inside the warped area (a wide frame's side margin: the area is the wide
  // surface, 64 + 2 x 10 columns).
  const struct {
    int32_t s, off;
  } rows[] = {{1, 0}, {2, 0}, {1, 10}};
  for (const auto& row : rows) {
    const int32_t s = row.s, off = row.off, w = 64 + 2 * off;
    start(s);
    TestSlot a;
    const float z[3] = {100, 100, 100};
    const float ax[3] = {16, 40, 16}, ay[3] = {8, 8, 32}, bx[3] = {40, 40, 16}, by[3] = {8, 32, 32};
    const VertexPlacement pl[3] = {placed(kPlaceCamera, 0), placed(kPlaceCamera, 0), placed(kPlaceCamera, 0)};
    const ProjectionRecord ra = projected(ax, ay, z, 100, 32, 24, 10), rb = projected(bx, by, z, 100, 32, 24, 20);
    const int32_t qa[6] = {16, 8, 40, 8, 16, 32}, qb[6] = {40, 8, 40, 32, 16, 32};
    add_flat(&a, qa, 0, &ra, pl);
    add_flat(&a, qb, 0, &rb, pl);
    a.finish(0, 0, 64, 48);
    const CameraSolveResult result = one_view(63, 47, -8.0, 0, 0);
    float m[9], b[3];
    ASSERT_EQ(view_pose_at_phase(result, 0, 0.5, m, b), 1);
    ASSERT_NEAR(b[0], 4.0f, 1e-6f);
    const FrameGenPair pair = a.pair(&result);
    auto texel = [](int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(x * 4) << 8 | static_cast<uint32_t>(y * 5); };
    capture(0, &a.slot, w, 48, s, texel);
    const uint32_t fb = target();
    ASSERT_EQ(reprojection_warp(a.slot, nullptr, pair, 0.5, fb, 0, 0, w, 48, static_cast<float>(off), s), 1);
    const std::vector<uint8_t> px = read_rgba8(fb, 0, 0, w * s, 48 * s);
    auto at = [&](int32_t x, int32_t y) {
      uint32_t v;
      std::memcpy(&v, &px[(static_cast<size_t>(y) * s * w * s + static_cast<size_t>(x) * s) * 4], 4);
      return v;
    };
    int32_t checked = 0;
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inside = x >= off + 16 + 4 + 1 && x < off + 40 && y >= 8 + 1 && y < 32 - 2;
        const bool outside = x < off + 14 || x >= off + 40 || y < 6 || y >= 34;
        if (inside) {
          EXPECT_EQ(at(x, y), texel(x - 4, y)) << s << "x +" << off << ": " << x << "," << y;
          ++checked;
        } else if (outside) {
          EXPECT_EQ(at(x, y), texel(x, y)) << s << "x +" << off << ": " << x << "," << y;
        }
      }
    }
    EXPECT_GT(checked, 300);
    frame_generation_release_passes();
    for (GLuint t : textures_) glf.DeleteTextures(1, &t);
    for (GLuint f : framebuffers_) glf.DeleteFramebuffers(1, &f);
    textures_.clear();
    framebuffers_.clear();
    GlPipeline::TearDown();
  }
}

// The same camera motion over a scene that is 3D everywhere: a far backdrop (depth 1000) behind the quad. The
// quad's right edge, at x 40 in the captured frame and 48 in the frame before, lies at 44 at phase 0.5.
TEST_F(FrameGenGl, ReprojectionPutsAMovingEdgeBetweenItsTwoPositions) {
  start(1);
  TestSlot a;
  const VertexPlacement pl[3] = {placed(kPlaceCamera, 0), placed(kPlaceCamera, 0), placed(kPlaceCamera, 0)};
  const float far_z[3] = {1000, 1000, 1000}, near_z[3] = {100, 100, 100};
  const float b1x[3] = {0, 64, 0}, b1y[3] = {0, 0, 48}, b2x[3] = {64, 64, 0}, b2y[3] = {0, 48, 48};
  const float q1x[3] = {16, 40, 16}, q1y[3] = {8, 8, 32}, q2x[3] = {40, 40, 16}, q2y[3] = {8, 32, 32};
  const ProjectionRecord recs[4] = {projected(b1x, b1y, far_z, 100, 32, 24, 10), projected(b2x, b2y, far_z, 100, 32, 24, 20),
                                    projected(q1x, q1y, near_z, 100, 32, 24, 30), projected(q2x, q2y, near_z, 100, 32, 24, 40)};
  for (const ProjectionRecord& r : recs) add_logged(&a, r, pl, 0);
  a.finish(0, 0, 64, 48);
  const CameraSolveResult result = one_view(63, 47, -8.0, 0, 0);
  capture(0, &a.slot, 64, 48, 1, [](int32_t x, int32_t y) {
    return x >= 16 && x < 40 && y >= 8 && y < 32 ? 0xFFFFFFFFu : 0xFF202020u;
  });
  const uint32_t fb = target();
  ASSERT_EQ(reprojection_warp(a.slot, nullptr, a.pair(&result), 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 1);
  for (int32_t y : {12, 20, 28}) {
    const std::vector<uint8_t> row = read_rgba8(fb, 0, y, 64, 1);
    int32_t right = -1;
    for (int32_t x = 63; x >= 0; --x) {
      if (row[4 * x] > 128) {
        right = x + 1;
        break;
      }
    }
    EXPECT_NEAR(right, 44, 1) << "row " << y;
  }
}

// A cell whose corners lie at depths 100 and d is warped while d <= 100 * 1.06 + 4 in float32 (109 is, 111 is not;
// 110 lies on the float32 rounding of the limit). PSX_RP_DEBUG=1 paints warped cells with the mesh's source
// pattern (blue 128); a cell left out shows the captured frame (black).
TEST_F(FrameGenGl, CellAcrossADepthStepWarpsOnlyWithinTheTolerance) {
  start(1);
  ::setenv("PSX_RP_DEBUG", "1", 1);
  const struct {
    float far;
    bool warped;
  } rows[] = {{109.0f, true}, {111.0f, false}};
  for (const auto& row : rows) {
    frame_generation_release_passes();
    TestSlot a;
    const VertexPlacement pl[3] = {placed(kPlaceCamera, 0), placed(kPlaceCamera, 0), placed(kPlaceCamera, 0)};
    const float near_z[3] = {100, 100, 100}, far_z[3] = {row.far, row.far, row.far};
    const float l1x[3] = {0, 8, 0}, l1y[3] = {0, 0, 8}, l2x[3] = {8, 8, 0}, l2y[3] = {0, 8, 8};
    const float r1x[3] = {8, 16, 8}, r2x[3] = {16, 16, 8};
    const ProjectionRecord recs[4] = {projected(l1x, l1y, near_z, 100, 8, 4, 10), projected(l2x, l2y, near_z, 100, 8, 4, 20),
                                      projected(r1x, l1y, far_z, 100, 8, 4, 30), projected(r2x, l2y, far_z, 100, 8, 4, 40)};
    for (const ProjectionRecord& r : recs) add_logged(&a, r, pl, 0);
    a.finish(0, 0, 16, 8);
    const CameraSolveResult result = one_view(15, 7, 0, 0, 0);
    capture(0, &a.slot, 16, 8, 1, [](int32_t, int32_t) { return 0xFF000000u; });
    const uint32_t fb = target();
    ASSERT_EQ(reprojection_warp(a.slot, nullptr, a.pair(&result), 0.5, fb, 0, 0, 16, 8, 0.0f, 1), 1);
    const std::vector<uint8_t> px = read_rgba8(fb, 7, 3, 1, 1);
    EXPECT_EQ(px[2] == 128, row.warped) << row.far;
    const std::vector<uint8_t> inner = read_rgba8(fb, 3, 3, 1, 1);
    EXPECT_EQ(inner[2], 128) << "a cell of one depth is warped";
  }
}

// Within one pair of frames the depth map is built once; a narrow area or a capture of another scale is refused.
TEST_F(FrameGenGl, DepthMapReusedWithinAPairAndFailuresCounted) {
  start(1);
  DepthScene scene;
  const FrameGenPair pair = scene.a.pair(&scene.result);
  capture(0, &scene.a.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF0000FFu; });
  const uint32_t fb = target();
  ASSERT_EQ(reprojection_warp(scene.a.slot, nullptr, pair, 0.33, fb, 0, 0, 64, 48, 0.0f, 1), 1);
  const uint32_t first = fg_counters.rp_zn.load();
  EXPECT_GT(first, 0u);
  // More geometry in the same slot and pair: the second frame of the pair keeps the map (and its count).
  const int32_t extra[6] = {1, 1, 5, 1, 1, 5};
  const ProjectionRecord r = scene.a.records[0];
  const VertexPlacement pl[3] = {scene.a.placements[0], scene.a.placements[1], scene.a.placements[2]};
  add_flat(&scene.a, extra, 0, &r, pl);
  scene.a.finish(0, 0, 64, 48);
  const FrameGenPair more = scene.a.pair(&scene.result);
  const uint64_t done = fg_counters.reprojected.load();
  ASSERT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.66, fb, 0, 0, 64, 48, 0.0f, 1), 1);
  EXPECT_EQ(fg_counters.rp_zn.load(), first);
  EXPECT_EQ(fg_counters.reprojected.load(), done + 1);
  fg_counters.flips.fetch_add(1);
  ASSERT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 1);
  EXPECT_EQ(fg_counters.rp_zn.load(), first + 3);

  const uint64_t fallbacks = fg_counters.reproject_fallback.load(), warps = fg_counters.reprojected.load();
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.5, fb, 0, 0, 0, 48, 0.0f, 1), 0);
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.5, fb, 0, 0, 64, 0, 0.0f, 1), 0);
  EXPECT_EQ(fg_counters.reproject_fallback.load(), fallbacks);
  EXPECT_EQ(fg_counters.reprojected.load(), warps);
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.5, fb, 0, 0, 64, 48, 0.0f, 2), 0);
  EXPECT_EQ(fg_counters.reproject_fallback.load(), fallbacks + 1);
  fg_passes.capture[0].slot = &scene.b.slot;
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, more, 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 0);
  EXPECT_EQ(fg_counters.reproject_fallback.load(), fallbacks + 2);
  EXPECT_EQ(fg_counters.reprojected.load(), warps);
}

// A frame's records replayed from its journal (no motion known: every triangle where it was) draw the frame's own
// pixels; so does the redraw form with a motion field that leaves every vertex in place.
TEST_F(FrameGenGl, ReplayOfAJournalDrawsTheFrameItRecorded) {
  start(1);
  TestSlot a;
  const int32_t blend[2] = {0, 0};
  a.add(1, blend, sizeof blend);
  const int32_t area[4] = {0, 0, 1023, 511};
  a.add(20, area, sizeof area);
  const int32_t fill[5] = {0, 0, 64, 48, 0x0010};
  a.add(7, fill, sizeof fill);
  const VertexPlacement pl[3] = {placed(kPlaceCamera, 0), placed(kPlaceCamera, 0), placed(kPlaceCamera, 0)};
  const float z[3] = {256, 256, 256};
  const float t1x[3] = {4, 50, 10}, t1y[3] = {3, 9, 40}, t2x[3] = {30, 60, 44}, t2y[3] = {20, 24, 46};
  const ProjectionRecord r1 = projected(t1x, t1y, z, 256, 32, 24, 10), r2 = projected(t2x, t2y, z, 256, 32, 24, 20);
  const int32_t q1[6] = {4, 3, 50, 9, 10, 40};
  add_flat(&a, q1, 0x3070B0, &r1, pl);
  const int32_t q2[9] = {30, 20, 0x0000FF, 60, 24, 0x00FF00, 44, 46, 0xFF0000};
  a.add(10, q2, sizeof q2, &r2, pl);
  add_rect(&a, 2, 30, 12, 8, 0x00FFFF);
  const int32_t semi[2] = {1, 0};
  a.add(1, semi, sizeof semi);
  const int32_t line[5] = {0, 47, 63, 20, 0xFFFFFF};
  a.add(16, line, sizeof line);
  a.finish(0, 0, 64, 48);

  FrameJournalEntry e;
  for (uint32_t i = 0; frame_journal_entry(a.slot.journal, i, &e); ++i) render_record_apply(e.op, e.payload, e.length);
  gl_flush_flat_batch();
  gl_flush_textured_batch();
  const std::vector<uint8_t> original = read_rgba8(gl_renderer.vram_fbo, 0, 0, 64, 48);

  CameraSolveResult still = one_view(63, 47, 0, 0, 0);
  still.method = 0;
  const FrameGenPair none{}, moving = a.pair(&still);
  for (const FrameGenPair* pair : {&none, &moving}) {
    // The generated frame starts from a copy of a real one: here the frame's own background.
    table->set_blend_mode(0, 0);
    table->fill_rect(0, 0, 64, 48, 0x0010);
    gl_flush_flat_batch();
    ViewBorderGaps gaps;
    frame_gen_replay(nullptr, a.slot, *pair, 0.0, 0, &gaps);
    const std::vector<uint8_t> again = read_rgba8(gl_renderer.vram_fbo, 0, 0, 64, 48);
    int32_t differ = 0;
    for (size_t i = 0; i < again.size(); ++i) differ += again[i] != original[i] ? 1 : 0;
    EXPECT_EQ(differ, 0) << (pair == &none ? "recorded positions" : "a motion field at rest");
  }
}

// A triangle moving 10 pixels right between two frames is redrawn halfway at phase 0.5, its edge within a pixel.
TEST_F(FrameGenGl, RedrawAtHalfPhasePutsAMovingEdgeBetweenItsTwoPositions) {
  start(1);
  TestSlot a;
  const VertexPlacement obj[3] = {placed(kPlaceObject, 0), placed(kPlaceObject, 0), placed(kPlaceObject, 0)};
  const float z[3] = {256, 256, 256};
  const float tx[3] = {20, 40, 20}, ty[3] = {10, 10, 30};
  ProjectionRecord r = projected(tx, ty, z, 256, 32, 24, 10);
  VertexPlacement pl[3];
  for (int k = 0; k < 3; ++k) {
    pl[k] = obj[k];
    pl[k].matched = 1;
    for (int c = 0; c < 3; ++c) pl[k].ref[c] = r.vertex_pos[3 * k + c];
    pl[k].ref[0] -= 10.0f;  // 10 units at depth 256 through H 256: 10 pixels further left in the reference frame
  }
  const int32_t q[6] = {20, 10, 40, 10, 20, 30};
  add_flat(&a, q, 0xFFFFFF, &r, pl);
  a.finish(0, 0, 64, 48);
  CameraSolveResult still = one_view(63, 47, 0, 0, 0);
  still.method = 0;
  table->fill_rect(0, 0, 64, 48, 0);
  gl_flush_flat_batch();
  frame_gen_replay(nullptr, a.slot, a.pair(&still), 0.5, 0, nullptr);
  const std::vector<uint8_t> px = read_rgba8(gl_renderer.vram_fbo, 0, 12, 64, 1);
  int32_t left = -1;
  for (int32_t x = 0; x < 64; ++x) {
    if (px[4 * x] > 128) {
      left = x;
      break;
    }
  }
  EXPECT_NEAR(left, 15, 1) << "the left edge lies between 10 (reference) and 20 (source)";
}

// Positions no draw can take (not finite, past the integer range) and journal entries shorter than their op's
// payload are skipped: nothing is drawn and nothing is read past an entry.
TEST_F(FrameGenGl, ReplaySkipsPositionsNoDrawCanTake) {
  start(1);
  TestSlot a;
  const VertexPlacement pl[3] = {};
  const float inf = INFINITY, nan = NAN;
  const float bad[4][3] = {{nan, 10, 20}, {inf, 10, 20}, {-2147483648.0f, 10, 20}, {1e30f, 10, 20}};
  for (const auto& xs : bad) {
    const float ys[3] = {5, 30, 5}, z[3] = {100, 100, 100};
    ProjectionRecord r = projected(xs, ys, z, 100, 32, 24, 0);
    for (int k = 0; k < 3; ++k) r.x[k] = xs[k];
    const int32_t q[6] = {0, 5, 10, 30, 20, 5};
    add_flat(&a, q, 0xFFFFFF, &r, pl);
  }
  const float gx[3] = {0, 30, 0}, gy[3] = {0, 0, 30}, gz[3] = {100, 100, 100};
  const ProjectionRecord good = projected(gx, gy, gz, 100, 32, 24, 0);
  const int32_t short_payload[3] = {0, 0, 30};
  a.add(9, short_payload, sizeof short_payload, &good, pl);
  a.finish(0, 0, 64, 48);
  table->fill_rect(0, 0, 64, 48, 0);
  gl_flush_flat_batch();
  frame_gen_replay(nullptr, a.slot, FrameGenPair{}, 0.5, 0, nullptr);
  const std::vector<uint8_t> px = read_rgba8(gl_renderer.vram_fbo, 0, 0, 64, 48);
  int32_t lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) lit += px[i] != 0 ? 1 : 0;
  EXPECT_EQ(lit, 0);
}

// The wide target stands in for the wide surface of the frame's own display only: a selection of another key
// binds nothing, a release unbinds; the starting state binds it when the frame began with its display selected.
TEST_F(FrameGenGl, ReplayBindsTheWideTargetForItsOwnDisplayOnly) {
  start(1);
  const uint32_t kTarget = 4242;
  struct Row {
    int32_t start_selected, start_key;
    std::vector<int32_t> selects;  // op 24 keys in order; -1 stands for an op 25
    uint32_t bound;
    int32_t key;
  };
  const Row rows[] = {{1, 320, {}, kTarget, 320},    {1, 0, {}, 0, 0},         {0, 320, {}, 0, 320},
                      {0, 0, {320}, kTarget, 320},   {0, 0, {5}, 0, 5},         {1, 320, {-1}, 0, 320},
                      {1, 320, {5, 320}, kTarget, 320}};
  for (const Row& row : rows) {
    TestSlot a;
    a.slot.start.wide_selected = row.start_selected;
    a.slot.start.wide_key = row.start_key;
    for (int32_t key : row.selects) {
      if (key < 0) a.add(25, nullptr, 0);
      else a.add(24, &key, sizeof key);
    }
    a.finish(320, 0, 320, 240);
    frame_gen_replay(nullptr, a.slot, FrameGenPair{}, 0.5, kTarget, nullptr);
    EXPECT_EQ(gl_renderer.wide_current, row.bound) << row.selects.size();
    EXPECT_EQ(gl_renderer.wide_display_x, row.key);
    gl_renderer.wide_current = 0;
  }
}

// Without the entry point for vec4 uniform arrays the reprojection cannot run: the method goes back to redraw, the
// warp refuses without counting a fallback, and a later call builds the passes once the entry point is there.
TEST_F(FrameGenGl, ReprojectionThatCannotBuildFallsBackToRedraw) {
  start(1);
  DepthScene scene;
  capture(0, &scene.a.slot, 64, 48, 1, [](int32_t, int32_t) { return 0xFF0000FFu; });
  const uint32_t fb = target();
  const auto uniform4fv = glf.Uniform4fv;
  glf.Uniform4fv = nullptr;
  fg_control.method.store(1);
  const uint64_t fallbacks = fg_counters.reproject_fallback.load();
  EXPECT_EQ(reprojection_prepare(), 0);
  EXPECT_EQ(fg_control.method.load(), 0);
  EXPECT_EQ(fg_passes.built, 0);
  EXPECT_EQ(fg_passes.prog_mesh, 0u);
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, scene.a.pair(&scene.result), 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 0);
  EXPECT_EQ(fg_counters.reproject_fallback.load(), fallbacks);
  glf.Uniform4fv = uniform4fv;
  EXPECT_EQ(reprojection_prepare(), 1);
  EXPECT_EQ(reprojection_warp(scene.a.slot, nullptr, scene.a.pair(&scene.result), 0.5, fb, 0, 0, 64, 48, 0.0f, 1), 1);
}

TEST_F(FrameGenGl, TargetsFollowTheScaleAndTheWideWidth) {
  start(1);
  auto size_of = [](uint32_t texture) {
    GLint w = 0, h = 0;
    glf.BindTexture(GL_TEXTURE_2D, texture);
    glf.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glf.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glf.BindTexture(GL_TEXTURE_2D, 0);
    return std::to_string(w) + "x" + std::to_string(h);
  };
  ASSERT_EQ(frame_gen_targets_ensure(0), 1);
  EXPECT_EQ(fg_passes.main.scale, 1);
  EXPECT_EQ(size_of(fg_passes.main.texture), "1024x512");
  EXPECT_EQ(fg_passes.wide.framebuffer, 0u);
  const std::vector<uint8_t> clear = read_rgba8(fg_passes.main.framebuffer, 100, 100, 1, 1);
  EXPECT_EQ(clear, std::vector<uint8_t>(4, 0));
  const uint32_t first = fg_passes.main.framebuffer;
  ASSERT_EQ(frame_gen_targets_ensure(0), 1);
  EXPECT_EQ(fg_passes.main.framebuffer, first) << "kept while the scale holds";
  gl_renderer.surface_scale = 2;
  ASSERT_EQ(frame_gen_targets_ensure(0), 1);
  EXPECT_EQ(fg_passes.main.scale, 2);
  EXPECT_EQ(size_of(fg_passes.main.texture), "2048x1024");
  gl_renderer.wide_width = 428;
  ASSERT_EQ(frame_gen_targets_ensure(1), 1);
  EXPECT_EQ(size_of(fg_passes.wide.texture), "856x1024");
  gl_renderer.wide_width = 512;
  ASSERT_EQ(frame_gen_targets_ensure(1), 1);
  EXPECT_EQ(fg_passes.wide.width, 512);
  EXPECT_EQ(size_of(fg_passes.wide.texture), "1024x1024");
  gl_renderer.wide_width = 0;
  EXPECT_EQ(frame_gen_targets_ensure(1), 0);
  gl_renderer.surface_scale = 1;
  frame_gen_targets_release();
  EXPECT_EQ(fg_passes.main.framebuffer, 0u);
}

// The generated image goes to the window as the real frame did: the display area fills the window at 4:3.
TEST_F(FrameGenGl, PresentShowsTheDisplayAreaInTheWindow) {
  start(1);
  table->fill_rect(0, 0, 320, 240, 0x001F);
  table->fill_rect(160, 0, 160, 240, 0x03E0);
  gl_flush_flat_batch();
  TestSlot a;
  a.finish(0, 0, 320, 240);
  int32_t W = 0, H = 0;
  ASSERT_TRUE(gl_window_size(&W, &H));
  frame_gen_present(a.slot, FrameGenPair{}, 0, 0, 0, 1);
  const std::vector<uint8_t> left = read_rgba8(0, W / 2 - W / 8, H / 2, 1, 1);
  const std::vector<uint8_t> right = read_rgba8(0, W / 2 + W / 8, H / 2, 1, 1);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[1], 50);
  EXPECT_GT(right[1], 200);
  EXPECT_LT(right[0], 50);
}

// Every field of the saved record distinct, so that a field put back in the wrong place shows.
SavedDrawState numbered_state() {
  SavedDrawState s;
  int32_t* f = reinterpret_cast<int32_t*>(&s);
  for (size_t i = 0; i < sizeof s / sizeof(int32_t); ++i) f[i] = static_cast<int32_t>(i) + 3;
  s.wide_bound = 1;
  return s;
}

TEST(FrameGenPasses, RestorePutsEveryDrawingFieldBack) {
  gl_renderer_reset();
  const SavedDrawState s = numbered_state();
  gl_renderer.precise_valid = gl_renderer.vertex_depths_valid = 1;
  gl_renderer.precise_uv_valid = gl_renderer.perspective_depths_valid = 1;
  frame_gen_restore_state(s, 77);
  EXPECT_EQ(gl_renderer.wide_current, 77u);
  EXPECT_EQ(gl_renderer.precise_valid + gl_renderer.vertex_depths_valid + gl_renderer.precise_uv_valid +
                gl_renderer.perspective_depths_valid,
            0);
  SavedDrawState back;
  uint32_t bound = 0;
  std::memset(&back, 0xCD, sizeof back);
  frame_gen_save_state(&back, &bound);
  EXPECT_EQ(bound, 77u);
  EXPECT_EQ(std::memcmp(&back, &s, sizeof s), 0);
  frame_gen_restore_state(back, 0);
  frame_gen_save_state(&back, &bound);
  EXPECT_EQ(back.wide_bound, 0);
  gl_renderer_reset();
  gl_rt.rt_flat_backdrop = gl_rt.rt_viewport_wide_width = gl_rt.rt_poly_tags = 0;
}

}  // namespace
