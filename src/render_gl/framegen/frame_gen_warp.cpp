// Reprojection of a captured frame: a depth map of the frame's triangles at twice the native resolution, a mesh of
// one quad per native pixel moved by each view's camera motion, and a composite that puts back what must not move.
#include <GL/glcorearb.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"

namespace {

// Turns the draw records of one frame slot into a list of flat triangles on the CPU, rasterises
// that list into a float texture, and lets the texture steer a grid mesh and a final composite
// drawn over a plain copy of the capture. reprojection_warp drives it all: it calls
// reprojection_prepare for the GL objects, derives the views, fills the list and issues the
// passes. The list, the depth texture and the motion flags live in fg_passes, so later phases of
// the same pair reuse the map and repeat just the mesh and composite. A return of 0 tells the
// caller that no warped picture was finished.
GlRenderer& R = gl_renderer;
FrameGenPasses& P = fg_passes;

constexpr uint32_t kDepthListStart = 0x50000;  // floats: 65,536 vertices
// A vertex is x, y, inverse depth, class and view. The attribute pointers in reprojection_prepare
// use the same layout, so a change here must be made there too.
constexpr int32_t kFloatsPerVertex = 5;

// These values index P.u_mesh, whose locations are looked up from kMeshNames by position, so the
// enum and the name table must keep the same order.
enum MeshUniform { kMZ, kMZSize, kMZs, kMGrid, kMSize, kMOx, kMView, kMM, kMSrc, kMSrcOrg, kMS, kMDbg };
// Paired by position with kCompositeNames in the same way.
enum CompositeUniform { kCSrc, kCZ, kCZSize, kCOrg, kCSrcOrg, kCS, kCPrev, kCHasPrev, kCDbg };
const char* const kMeshNames[12] = {"u_z",    "u_zsize", "u_zs",  "u_grid",   "u_size", "u_ox",
                                    "u_view", "u_M",     "u_src", "u_srcorg", "u_S",    "u_dbg"};
const char* const kCompositeNames[9] = {"u_src", "u_z",    "u_zsize",    "u_org", "u_srcorg",
                                        "u_S",   "u_prev", "u_has_prev", "u_dbg"};

bool has_keys(const ProjectionRecord& r) { return (r.keys[0] | r.keys[1] | r.keys[2]) != 0; }

float view_area(const SolvedView& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }

// Three placements are needed per record. The 64-bit product keeps a huge record count from
// wrapping round and passing the test.
bool placements_for(const FrameGenPair& pair, uint32_t records) {
  return pair.result != nullptr && pair.placements != nullptr && pair.placement_count >= 3ull * records;
}

// One triangle of the depth map; false when the list cannot grow.
bool add_triangle(DepthMapVertices* list, const float xs[3], const float ys[3], const float inv[3], float cls,
                  float view) {
  for (int k = 0; k < 3; ++k) {
    // Capacity counts floats, not vertices. Doubling from 327,680 keeps it a multiple of five, so
    // a full list ends exactly on a vertex boundary.
    if (list->used + kFloatsPerVertex > list->capacity) {
      const uint64_t want = list->capacity == 0 ? kDepthListStart : 2ull * list->capacity;
      if (want > UINT32_MAX / sizeof(float)) return false;
      void* grown = std::realloc(list->data, static_cast<size_t>(want) * sizeof(float));
      // The old block and its pointer stay valid when realloc fails. Vertices already written for
      // this triangle stay counted in `used`, so a caller must restore `used` or give up the whole
      // list.
      if (grown == nullptr) return false;
      list->data = static_cast<float*>(grown);
      list->capacity = static_cast<uint32_t>(want);
    }
    float* v = list->data + list->used;
    v[0] = xs[k];
    v[1] = ys[k];
    v[2] = inv[k];
    v[3] = cls;
    v[4] = view;
    list->used += kFloatsPerVertex;
  }
  return true;
}

bool is_triangle_op(int16_t op) { return (op >= 9 && op <= 12) || op == 28; }
bool is_rect_op(int16_t op) { return op >= 13 && op <= 15; }

// `k` counts 4-byte words from the start of the payload. The caller checks the length first.
int32_t word(const uint8_t* p, int k) {
  int32_t v;
  std::memcpy(&v, p + 4 * k, 4);
  return v;
}

// The projection record of journal entry `ordinal`, or -1.
int32_t record_of(const FrameSlot& slot, uint32_t ordinal) {
  // The map may be larger than the journal it was filled for, so the index read from it is also
  // checked against the log's record count.
  if (slot.ordinal_map == nullptr || ordinal >= slot.ordinal_capacity) return -1;
  const int32_t i = slot.ordinal_map[ordinal];
  return i >= 0 && static_cast<uint32_t>(i) < slot.log.count ? i : -1;
}

// The payload holds x, y, width and height as integers in the same space as the display origin,
// which is subtracted before doubling to map pixels. With display x 320, rectangle x 330, width 16
// and no shift, the edges land at 20 and 52.
bool add_rect_shifted(DepthMapVertices* list, const FrameSlot& slot, const uint8_t* p, float shift) {
  const float dx = slot.display[0], dy = slot.display[1];
  const float rx = static_cast<float>(word(p, 0)), ry = static_cast<float>(word(p, 1));
  const float rw = static_cast<float>(word(p, 2)), rh = static_cast<float>(word(p, 3));
  return depth_map_add_rect(list, 2 * (rx - dx + shift), 2 * (ry - dy), 2 * (rx + rw - dx + shift),
                            2 * (ry + rh - dy)) != 0;
}

// `view` is uploaded unchanged as four vec4 uniforms, so its layout is fixed by the mesh shader's
// u_view. Views with an area below `area_limit` are treated as small.
struct WarpViews {
  float view[16];  // u_view: x, y, H, valid per view
  float area_limit;
};

// Step c: every triangle and rectangle of the warped slot with its class.
bool build_slot_entries(const FrameSlot& slot, const FrameGenPair& pair, const WarpViews& wv, float x_offset) {
  // Entries follow journal order, so a later draw covers an earlier one in the map. Class 1
  // carries a real inverse depth and a view; the other classes carry zero for both.
  DepthMapVertices* list = &P.depth_vertices;
  const bool placed = placements_for(pair, slot.log.count);
  const CameraSolveResult* result = pair.result;
  FrameJournalEntry e;
  for (uint32_t ordinal = 0; frame_journal_entry(slot.journal, ordinal, &e); ++ordinal) {
    if (is_rect_op(e.op)) {
      if (e.length >= 16 && !add_rect_shifted(list, slot, e.payload, x_offset)) return false;
      continue;
    }
    if (!is_triangle_op(e.op)) continue;
    const int32_t i = record_of(slot, ordinal);
    if (i < 0) continue;
    const ProjectionRecord& r = slot.log.records[i];
    // This is 0 unless all three vertices are object-placed, so object vertices of a mixed
    // triangle count as unmoved below.
    const int32_t moved = placed ? triangle_object_moved(slot.log, pair, static_cast<uint32_t>(i)) : 0;
    int32_t v = -1, usable = 0;
    bool same_view = true;
    for (int k = 0; k < 3 && placed; ++k) {
      const VertexPlacement& pl = pair.placements[3 * i + k];
      // An object that stood still moves on screen just as the scenery does, so its vertices are
      // accepted like camera vertices. The depth floor of 1 also keeps the division for the
      // inverse depth bounded.
      const bool use = (pl.kind == kPlaceCamera || (pl.kind == kPlaceObject && moved == 0)) && r.vertex_pos[3 * k + 2] >= 1.0f;
      if (!use) continue;
      ++usable;
      // The first usable vertex names the view; a triangle spanning two views cannot follow a
      // single camera and loses class 1.
      if (v < 0) v = pl.view;
      else if (pl.view != v) same_view = false;
    }
    float xs[3], ys[3], inv[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      xs[k] = 2 * (r.x[k] + x_offset);
      ys[k] = 2 * r.y[k];
    }
    // `v` leaves -1 just when placements exist, which implies a result, so testing `v` first keeps
    // a null `result` from being read here and in the small-view test.
    const bool view_ok = v >= 0 && v <= 3 && static_cast<uint32_t>(v) < result->views;
    if (usable == 3 && same_view && view_ok && wv.view[4 * v + 2] != 0.0f && result->view[v].ok != 0 &&
        view_area(result->view[v]) >= wv.area_limit) {
      // Inverse depth is stored because it varies linearly across a projected triangle, while
      // depth does not. A vertex at depth 200 stores 0.005.
      for (int k = 0; k < 3; ++k) inv[k] = 1.0f / r.vertex_pos[3 * k + 2];
      if (!add_triangle(list, xs, ys, inv, 1.0f, static_cast<float>(v))) return false;
      continue;
    }
    const bool small_view = v >= 0 && v <= 3 && static_cast<uint32_t>(v) < result->views &&
                            view_area(result->view[v]) < wv.area_limit;
    // A triangle with keys that missed class 1 gets class 2, unless its view is small. Keyless
    // triangles and those of small views get 3 when flagged as moved between the frames, otherwise
    // 0.
    float cls = 2.0f;
    if (!has_keys(r) || small_view) cls = P.moved[i] != 0 ? 3.0f : 0.0f;
    if (!add_triangle(list, xs, ys, inv, cls, 0.0f)) return false;
  }
  return true;
}

// Step d: the small 2D elements of one slot, drawn as background over everything else.
bool build_small_elements(const FrameSlot& slot, bool own, float shift, float area_limit) {
  // This runs after build_slot_entries, so its class 0 entries overwrite what that pass put at the
  // same place. It handles the slot being warped and also the other frame of the pair, so that
  // small elements of both are marked.
  DepthMapVertices* list = &P.depth_vertices;
  FrameJournalEntry e;
  const float zero[3] = {0, 0, 0};
  for (uint32_t ordinal = 0; frame_journal_entry(slot.journal, ordinal, &e); ++ordinal) {
    if (is_rect_op(e.op)) {
      // The length is tested first because the width and height are the third and fourth words. A
      // 160 by 120 rectangle still counts as small; one pixel more in either direction does not.
      if (e.length < 16 || word(e.payload, 2) > 160 || word(e.payload, 3) > 120) continue;
      if (!add_rect_shifted(list, slot, e.payload, shift)) return false;
      continue;
    }
    if (!is_triangle_op(e.op)) continue;
    const int32_t i = record_of(slot, ordinal);
    if (i < 0) continue;
    const ProjectionRecord& r = slot.log.records[i];
    float bw, bh;
    projection_record_extent(r, &bw, &bh);
    const float vw = r.rect[2] - r.rect[0], vh = r.rect[3] - r.rect[1];
    const bool keyless_small = !has_keys(r) && bw <= 160 && bh <= 120;
    // This uses the rectangle stored in the record, not a solved view, so it also works for the
    // other frame, which has no placements here. An empty rectangle is not small.
    const bool small_view = vw > 0 && vh > 0 && vw * vh < area_limit;
    if (!keyless_small && !small_view) continue;
    // The motion flags are indexed by the warped slot's records and mean nothing for the other
    // slot, hence `own`. Skipping here leaves the class 3 entry from the first pass uncovered.
    if (own && !has_keys(r) && P.moved[i] != 0) continue;
    float xs[3], ys[3];
    for (int k = 0; k < 3; ++k) {
      xs[k] = 2 * (r.x[k] + shift);
      ys[k] = 2 * r.y[k];
    }
    if (!add_triangle(list, xs, ys, zero, 0.0f, 0.0f)) return false;
  }
  return true;
}

bool grow_moved_flags(uint32_t count) {
  // The new bytes are not initialised; the caller fills `count` flags before they are read. A
  // count of zero needs no buffer, so P.moved may still be null.
  if (count > P.moved_capacity) {
    void* grown = std::realloc(P.moved, count);
    if (grown == nullptr) return false;
    P.moved = static_cast<uint8_t*>(grown);
    P.moved_capacity = count;
  }
  P.moved_count = count;
  return true;
}

// A null slot gives null, so the caller can pass an absent second frame. A capture counts only
// when both its texture and its framebuffer exist.
const FrameGenCapture* capture_of(const FrameSlot* slot) {
  if (slot == nullptr) return nullptr;
  for (const FrameGenCapture& c : P.capture) {
    if (c.slot == slot && c.texture != 0 && c.framebuffer != 0) return &c;
  }
  return nullptr;
}

struct SavedGlState {
  int32_t viewport[4];
  bool scissor, blend, stencil;
};

// This re-enables what was on but never disables anything. It relies on the three tests being off
// when it is called.
void restore_gl_state(const SavedGlState& g) {
  glf.Viewport(g.viewport[0], g.viewport[1], g.viewport[2], g.viewport[3]);
  if (g.scissor) glf.Enable(GL_SCISSOR_TEST);
  if (g.blend) glf.Enable(GL_BLEND);
  if (g.stencil) glf.Enable(GL_STENCIL_TEST);
}

// The exit for failures after the GL state was saved. It returns 0 so that callers can return its
// result directly.
int32_t fail_warp(const SavedGlState& g) {
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  restore_gl_state(g);
  fg_counters.reproject_fallback.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

bool make_depth_map(int32_t width, int32_t height) {
  if (P.depth_fbo != 0) glf.DeleteFramebuffers(1, &P.depth_fbo);
  if (P.depth_texture != 0) glf.DeleteTextures(1, &P.depth_texture);
  P.depth_fbo = P.depth_texture = 0;
  // Size, slot and flip count form the key of the cached map. They are cleared before anything can
  // fail, so a failed allocation cannot leave a key that matches a deleted texture.
  P.depth_width = P.depth_height = 0;
  P.depth_slot = nullptr;
  P.depth_flips = ~0ull;
  frame_gen_make_controllers();
  cost_model_skip(&fg_render.cost, 3);
  P.depth_texture = gl_make_texture(GL_RGBA32F, width, height, GL_RGBA, GL_FLOAT);
  if (P.depth_texture == 0 || gl_texture_framebuffer(&P.depth_fbo, P.depth_texture, 0) == 0) {
    if (P.depth_fbo != 0) glf.DeleteFramebuffers(1, &P.depth_fbo);
    if (P.depth_texture != 0) glf.DeleteTextures(1, &P.depth_texture);
    P.depth_fbo = P.depth_texture = 0;
    return false;
  }
  P.depth_width = width;
  P.depth_height = height;
  return true;
}

void delete_programs() {
  for (uint32_t* prog : {&P.prog_composite, &P.prog_depth, &P.prog_mesh}) {
    if (*prog != 0) glf.DeleteProgram(*prog);
    *prog = 0;
  }
}

}  // namespace

int32_t rp_debug_parse(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a valid number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // The `end` tests reject text with no digits and text with a tail, so "2x" falls back to 0 as
  // "3" does.
  if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > 2) {
    std::printf("corvaline: PSX_RP_DEBUG \"%s\" is not 0, 1 or 2; reprojection shows its plain picture\n", text);
    std::fflush(stdout);
    return 0;
  }
  return static_cast<int32_t>(v);
}

// The first character decides: unset, empty or starting with 0 gives 0, and other text gives 1,
// even "no".
int32_t rp_noprev_parse(const char* text) { return text != nullptr && text[0] != '\0' && text[0] != '0' ? 1 : 0; }

int32_t depth_map_add_rect(DepthMapVertices* list, float x0, float y0, float x1, float y1) {
  const float zero[3] = {0, 0, 0};
  const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
  const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
  // If the second triangle does not fit, the first is taken back too, so the list never holds half
  // a rectangle.
  const uint32_t used = list->used;
  if (!add_triangle(list, ax, ay, zero, 0.0f, 0.0f) || !add_triangle(list, bx, by, zero, 0.0f, 0.0f)) {
    list->used = used;
    return 0;
  }
  return 1;
}

int32_t triangle_object_moved(const ProjectionLog& log, const FrameGenPair& pair, uint32_t index) {
  if (index >= log.count || !placements_for(pair, log.count)) return 0;
  const ProjectionRecord& r = log.records[index];
  int32_t moved = 0;
  // Moves each vertex by its view's pose at phase 0 and measures how far it lands from its
  // reference point. One vertex beyond the limit marks the triangle as moved.
  for (int k = 0; k < 3; ++k) {
    const VertexPlacement& pl = pair.placements[3 * index + k];
    if (pl.kind != kPlaceObject || pl.view < 0) return 0;
    float m[9], b[3];
    if (view_pose_at_phase(*pair.result, pl.view, 0.0, m, b) == 0) return 0;
    const float* p = &r.vertex_pos[3 * k];
    double d2 = 0;
    // `m` is a row-major 3 by 3 matrix and `b` the translation. Double precision limits
    // cancellation when two large, nearly equal positions are subtracted.
    for (int row = 0; row < 3; ++row) {
      const double q = double{m[3 * row]} * p[0] + double{m[3 * row + 1]} * p[1] + double{m[3 * row + 2]} * p[2] +
                       b[row] - pl.ref[row];
      d2 += q * q;
    }
    // The tolerance grows with depth: at z 499 it is 0.04 x 500 = 20 units, at z 0 it is 0.04.
    const double limit = 0.04 * (std::fabs(double{p[2]}) + 1.0);
    // The loop goes on after a hit, because a later vertex that is not object-placed or has no
    // pose must still turn the answer into 0.
    if (std::sqrt(d2) > limit) moved = 1;
  }
  return moved;
}

int32_t reprojection_prepare() {
  // Safe to call before every warp: once built, it returns at once and makes no GL calls.
  if (P.built != 0) return 1;
  frame_gen_make_controllers();
  cost_model_skip(&fg_render.cost, 4);
  P.prog_composite = gl_build_program(kGlCompositeVs, kGlCompositeFs, 0);
  P.prog_depth = gl_build_program(kGlDepthMapVs, kGlDepthMapFs, 0);
  P.prog_mesh = gl_build_program(kGlMeshVs, kGlMeshFs, 0);
  // Uniform4fv carries the views and the camera rows, so without it the mesh cannot be drawn even
  // if all programs link. On failure `built` stays 0 and the method is set to 0.
  if (P.prog_composite == 0 || P.prog_depth == 0 || P.prog_mesh == 0 || glf.Uniform4fv == nullptr) {
    delete_programs();
    fg_control.method.store(0);
    return 0;
  }
  P.u_depth_size = glf.GetUniformLocation(P.prog_depth, "u_size");
  for (int i = 0; i < 12; ++i) P.u_mesh[i] = glf.GetUniformLocation(P.prog_mesh, kMeshNames[i]);
  for (int i = 0; i < 9; ++i) P.u_comp[i] = glf.GetUniformLocation(P.prog_composite, kCompositeNames[i]);
  P.debug = rp_debug_parse(std::getenv("PSX_RP_DEBUG"));
  P.no_prev = rp_noprev_parse(std::getenv("PSX_RP_NOPREV"));
  glf.GenVertexArrays(1, &P.vao_depth);
  glf.GenBuffers(1, &P.vbo_depth);
  glf.BindVertexArray(P.vao_depth);
  glf.BindBuffer(GL_ARRAY_BUFFER, P.vbo_depth);
  // The stride is 20 bytes. Attribute 0 takes x, y, inverse depth and class from byte 0, attribute
  // 1 takes the view from byte 16.
  glf.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kFloatsPerVertex * 4, nullptr);
  glf.VertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, kFloatsPerVertex * 4, reinterpret_cast<const void*>(16));
  glf.EnableVertexAttribArray(0);
  glf.EnableVertexAttribArray(1);
  glf.BindVertexArray(0);
  glf.BindBuffer(GL_ARRAY_BUFFER, 0);
  // This array object has no attributes enabled. A core profile still needs one bound to draw, so
  // both the mesh and the composite use it.
  glf.GenVertexArrays(1, &P.vao_mesh);
  P.built = 1;
  return 1;
}

int32_t reprojection_warp(const FrameSlot& slot, const FrameSlot* other, const FrameGenPair& pair, double t,
                          uint32_t target, int32_t x, int32_t y, int32_t w, int32_t h, float x_offset, int32_t s) {
  // The rectangle is in native pixels, `s` is the scale of the capture and target, and `t` is the
  // phase of the camera motion. Returning here skips fail_warp, since no state has been saved yet.
  if (reprojection_prepare() == 0 || w < 1 || h < 1 || s < 1) return 0;
  const CameraSolveResult* result = pair.result;
  const bool placed = placements_for(pair, slot.log.count);
  // Each solved view's projection centre and distance, from its camera-placed vertices.
  WarpViews wv{};
  double sums[4][3] = {};
  uint32_t counts[4] = {};
  for (uint32_t i = 0; placed && i < slot.log.count; ++i) {
    const ProjectionRecord& r = slot.log.records[i];
    for (int k = 0; k < 3; ++k) {
      const VertexPlacement& pl = pair.placements[3 * i + k];
      const float z = r.vertex_pos[3 * k + 2], H = r.h[k];
      // The negated comparisons also reject NaN, which would otherwise spoil the whole sum of its
      // view.
      if (pl.kind != kPlaceCamera || pl.view < 0 || pl.view > 3 || !(z >= 1.0f) || !(H > 0.0f)) continue;
      // A projected x is centre + X * H / Z, so subtracting the second part gives the centre. With
      // x 200, X 50, H 300 and Z 375 it is 200 - 40 = 160. Averaging over many vertices evens out
      // rounding.
      sums[pl.view][0] += r.x[k] - r.vertex_pos[3 * k] * H / z;
      sums[pl.view][1] += r.y[k] - r.vertex_pos[3 * k + 1] * H / z;
      sums[pl.view][2] += H;
      ++counts[pl.view];
    }
  }
  for (int v = 0; v < 4; ++v) {
    float* u = &wv.view[4 * v];
    if (counts[v] > 0) {
      for (int c = 0; c < 3; ++c) u[c] = static_cast<float>(sums[v][c] / counts[v]);
      u[3] = 1.0f;
    } else {
      // A view without camera vertices is marked invalid in the fourth component and gets distance
      // 1 rather than 0.
      u[0] = u[1] = 0.0f;
      u[2] = 1.0f;
      u[3] = 0.0f;
    }
  }
  float largest = 0.0f;
  for (uint32_t v = 0; result != nullptr && v < result->views && v < kSolveMaxViews; ++v) {
    largest = std::fmax(largest, view_area(result->view[v]));
  }
  // With a largest view of 320 by 240, or 76,800 pixels, the limit is 11,520, so a 100 by 80 view
  // is small. Without a result it is 0.
  wv.area_limit = 0.15f * largest;

  SavedGlState g{};
  glf.GetIntegerv(GL_VIEWPORT, g.viewport);
  g.scissor = glf.IsEnabled(GL_SCISSOR_TEST) != 0;
  g.blend = glf.IsEnabled(GL_BLEND) != 0;
  g.stencil = glf.IsEnabled(GL_STENCIL_TEST) != 0;
  // Clears and blits obey the scissor, and blending would mix inverse depths and classes in the
  // float map, so these are off before the first pass.
  glf.Disable(GL_SCISSOR_TEST);
  glf.Disable(GL_BLEND);
  glf.Disable(GL_STENCIL_TEST);

  const FrameGenCapture* src = capture_of(&slot);
  // The capture must match the target area exactly, since the copy and the shaders map pixels one
  // to one at scale `s`.
  if (src == nullptr || result == nullptr || src->scale != s || src->width != w * s || src->height != h * s) {
    return fail_warp(g);
  }
  const FrameGenCapture* prev = capture_of(other);
  if (prev != nullptr && (prev->width != src->width || prev->height != src->height)) prev = nullptr;

  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, src->framebuffer);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  // The unwarped frame goes down first, so parts the later passes leave untouched still show a
  // picture. A failure after this point leaves this copy in the target although the result is 0.
  glf.BlitFramebuffer(0, 0, src->width, src->height, x * s, y * s, x * s + src->width, y * s + src->height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);

  // The depth map, once per pair of frames.
  const uint64_t depth_start = gl_now_ns();
  const int32_t zw = 2 * w, zh = 2 * h;
  const uint64_t flips = fg_counters.flips.load(std::memory_order_relaxed);
  // Nothing in the map depends on `t`, so further phases of the same flip, slot and size skip this
  // block.
  if (P.depth_width != zw || P.depth_height != zh || P.depth_flips != flips || P.depth_slot != &slot) {
    if ((P.depth_width != zw || P.depth_height != zh) && !make_depth_map(zw, zh)) return fail_warp(g);
    if (!grow_moved_flags(slot.log.count)) return fail_warp(g);
    if (slot.log.count > 0) {
      if (other != nullptr) keyless_motion_flags(slot.log, other->log, 24.0f, P.moved);
      else std::memset(P.moved, 0, slot.log.count);
    }
    P.depth_vertices.used = 0;
    if (!build_slot_entries(slot, pair, wv, x_offset)) return fail_warp(g);
    if (!build_small_elements(slot, true, x_offset, wv.area_limit)) return fail_warp(g);
    // The two frames can have different wide margins, so the other frame's elements are shifted
    // into this frame's space. Margins of 53 there and 40 here add 13 pixels to `x_offset`.
    if (other != nullptr && other->valid != 0 &&
        !build_small_elements(*other, false, static_cast<float>(other->wide_margin - slot.wide_margin) + x_offset,
                              wv.area_limit)) {
      return fail_warp(g);
    }
    glf.BindFramebuffer(GL_FRAMEBUFFER, P.depth_fbo);
    glf.Viewport(0, 0, zw, zh);
    // Texels that nothing covers read as zero, the same inverse depth, class and view that a class
    // 0 entry carries.
    glf.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glf.Clear(GL_COLOR_BUFFER_BIT);
    const uint32_t vertices = P.depth_vertices.used / kFloatsPerVertex;
    if (vertices > 0) {
      glf.UseProgram(P.prog_depth);
      glf.Uniform2f(P.u_depth_size, static_cast<float>(zw), static_cast<float>(zh));
      glf.BindVertexArray(P.vao_depth);
      glf.BindBuffer(GL_ARRAY_BUFFER, P.vbo_depth);
      glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(P.depth_vertices.used) * 4, P.depth_vertices.data,
                     GL_STREAM_DRAW);
      glf.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices));
      glf.BindBuffer(GL_ARRAY_BUFFER, 0);
      glf.BindVertexArray(0);
    }
    // The key is stored after the draw, so a build that failed part way is not taken for a
    // finished map.
    P.depth_flips = flips;
    P.depth_slot = &slot;
    fg_counters.rp_zn.store(vertices, std::memory_order_relaxed);
    fg_counters.rp_ms[0].store(static_cast<double>(gl_now_ns() - depth_start) / 1e6, std::memory_order_relaxed);
  }

  // The mesh, moved by each view's camera at the phase.
  const uint64_t mesh_start = gl_now_ns();
  // Four views of three vec4 rows: row 1 of view 2 starts at float 4 x 7 = 28. A view without a
  // pose keeps zero rows.
  float rows[48] = {};
  for (uint32_t l = 0; l < result->views && l < 4; ++l) {
    float m[9], b[3];
    if (view_pose_at_phase(*result, static_cast<int32_t>(l), t, m, b) == 0) continue;
    for (int r = 0; r < 3; ++r) {
      float* row = &rows[4 * (3 * l + r)];
      row[0] = m[3 * r];
      row[1] = m[3 * r + 1];
      row[2] = m[3 * r + 2];
      row[3] = b[r];
    }
  }
  glf.BindFramebuffer(GL_FRAMEBUFFER, target);
  glf.Viewport(x * s, y * s, w * s, h * s);
  // glClear ignores the viewport, so the scissor is what confines the depth clears to this
  // rectangle of the target.
  glf.Scissor(x * s, y * s, w * s, h * s);
  glf.Enable(GL_SCISSOR_TEST);
  glf.DepthMask(GL_TRUE);
  glf.ClearDepth(1.0);
  glf.Clear(GL_DEPTH_BUFFER_BIT);
  glf.Enable(GL_DEPTH_TEST);
  glf.DepthFunc(GL_LESS);
  glf.UseProgram(P.prog_mesh);
  int32_t saved_units[2] = {};
  // The binding query answers for the active unit, so each unit is selected before it is read.
  // Units 1 and 2 are put back at the end; unit 0 is not saved.
  glf.ActiveTexture(GL_TEXTURE1);
  glf.GetIntegerv(GL_TEXTURE_BINDING_2D, &saved_units[0]);
  glf.ActiveTexture(GL_TEXTURE2);
  glf.GetIntegerv(GL_TEXTURE_BINDING_2D, &saved_units[1]);
  glf.ActiveTexture(GL_TEXTURE1);
  glf.BindTexture(GL_TEXTURE_2D, P.depth_texture);
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindTexture(GL_TEXTURE_2D, src->texture);
  const int32_t* um = P.u_mesh;
  glf.Uniform1i(um[kMSrc], 0);
  glf.Uniform1i(um[kMZ], 1);
  glf.Uniform2f(um[kMZSize], static_cast<float>(zw), static_cast<float>(zh));
  glf.Uniform1f(um[kMZs], 2.0f);
  glf.Uniform2f(um[kMGrid], static_cast<float>(w + 1), static_cast<float>(h + 1));
  glf.Uniform2f(um[kMSize], static_cast<float>(w), static_cast<float>(h));
  glf.Uniform2f(um[kMOx], x_offset, 0.0f);
  glf.Uniform4fv(um[kMView], 4, wv.view);
  glf.Uniform4fv(um[kMM], 12, rows);
  glf.Uniform2f(um[kMSrcOrg], 0.0f, 0.0f);
  glf.Uniform1f(um[kMS], static_cast<float>(s));
  glf.Uniform1i(um[kMDbg], P.debug);
  glf.BindVertexArray(P.vao_mesh);
  // Six vertices per native pixel: 320 by 240 needs 460,800. The product is formed in 64 bits
  // before it is narrowed.
  glf.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(int64_t{w} * h * 6));

  // The composite over the same area.
  glf.Disable(GL_DEPTH_TEST);
  glf.DepthFunc(GL_LEQUAL);
  // Removes the mesh's depths from the target area. The depth mask is still on, which a depth
  // clear needs.
  glf.Clear(GL_DEPTH_BUFFER_BIT);
  glf.UseProgram(P.prog_composite);
  const int32_t* uc = P.u_comp;
  glf.Uniform1i(uc[kCSrc], 0);
  glf.Uniform1i(uc[kCZ], 1);
  glf.Uniform2f(uc[kCZSize], static_cast<float>(zw), static_cast<float>(zh));
  glf.Uniform2f(uc[kCOrg], static_cast<float>(x * s), static_cast<float>(y * s));
  glf.Uniform2f(uc[kCSrcOrg], 0.0f, 0.0f);
  glf.Uniform1f(uc[kCS], static_cast<float>(s));
  glf.ActiveTexture(GL_TEXTURE2);
  // Without a usable second frame the source stands in, so the sampler has a texture bound while
  // u_has_prev is 0.
  glf.BindTexture(GL_TEXTURE_2D, prev != nullptr ? prev->texture : src->texture);
  glf.Uniform1i(uc[kCPrev], 2);
  glf.Uniform1i(uc[kCHasPrev], P.no_prev == 0 && prev != nullptr ? 1 : 0);
  glf.Uniform1i(uc[kCDbg], P.debug);
  // A single triangle covers the area; the scissor that is still enabled keeps its fragments
  // inside the rectangle.
  glf.DrawArrays(GL_TRIANGLES, 0, 3);
  fg_counters.rp_ms[1].store(static_cast<double>(gl_now_ns() - mesh_start) / 1e6, std::memory_order_relaxed);

  // Unit 2 is still active here from the composite setup, so its binding must be restored before
  // switching to unit 1.
  glf.BindTexture(GL_TEXTURE_2D, static_cast<uint32_t>(saved_units[1]));
  glf.ActiveTexture(GL_TEXTURE1);
  glf.BindTexture(GL_TEXTURE_2D, static_cast<uint32_t>(saved_units[0]));
  glf.ActiveTexture(GL_TEXTURE0);
  glf.BindVertexArray(0);
  glf.UseProgram(0);
  glf.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // The scissor was enabled for the mesh, and restore_gl_state cannot turn it off, so this must
  // come first.
  glf.Disable(GL_SCISSOR_TEST);
  restore_gl_state(g);
  fg_counters.reprojected.fetch_add(1, std::memory_order_relaxed);
  return 1;
}
