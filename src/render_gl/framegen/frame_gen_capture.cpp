// The render thread's capture for frame generation: every triangle record of a frame with the hint that matched
// it, the frame's projection log built at its flip, and the camera solve between the two newest frames. Runs
// only while frame generation is on; the records themselves are drawn as always.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/framegen/motion_field.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_ring.h"

namespace {

constexpr uint32_t kCaptureStart = 4096;

int32_t word(const uint8_t* p, int k) {
  int32_t v;
  std::memcpy(&v, p + 4 * k, 4);
  return v;
}
uint32_t uword(const uint8_t* p, int k) { return static_cast<uint32_t>(word(p, k)); }

struct Override {
  int32_t armed = 0;
  int32_t fixed[6] = {};
};

struct Slot {
  ProjectionLog log;
  int32_t valid = 0;
  int32_t display[4] = {};
};

struct CaptureState {
  TriangleCapture* captures = nullptr;
  uint32_t count = 0, capacity = 0;
  Override precise;
  int32_t ordinal = 0;
  Slot slots[2];
  int32_t newer = -1;  // index of the newest finished slot
  int32_t seen_flip = 0;
  int32_t last_origin[2] = {};
  int32_t presents_since_flip = 0;
  VertexPlacement* placements = nullptr;
  uint32_t placement_capacity = 0;
  float* moved_x = nullptr;
  float* moved_y = nullptr;
  uint32_t moved_capacity = 0;
};
CaptureState g_cap;

bool push_capture(const TriangleCapture& c) {
  CaptureState& s = g_cap;
  if (s.count == s.capacity) {
    const uint64_t want = s.capacity == 0 ? kCaptureStart : 2ull * s.capacity;
    if (want > UINT32_MAX / sizeof(TriangleCapture)) return false;
    void* grown = std::realloc(s.captures, static_cast<size_t>(want) * sizeof(TriangleCapture));
    if (grown == nullptr) return false;
    s.captures = static_cast<TriangleCapture*>(grown);
    s.capacity = static_cast<uint32_t>(want);
  }
  s.captures[s.count++] = c;
  return true;
}

bool hint_matches(const FrameGenHint& h, const float x[3], const float y[3]) {
  for (int k = 0; k < 3; ++k) {
    if (!(std::fabs(x[k] - static_cast<float>(h.screen[2 * k])) <= 1.5f)) return false;
    if (!(std::fabs(y[k] - static_cast<float>(h.screen[2 * k + 1])) <= 1.5f)) return false;
  }
  return true;
}

uint32_t packed_uv(int32_t u, int32_t v) { return static_cast<uint32_t>(u & 0xFFFF) | static_cast<uint32_t>(v) << 16; }

uint32_t sixteenth(double v) {
  const double f = std::floor(v * 16.0);
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(f == f ? f : 0.0, -2147483648.0, 2147483647.0)));
}

// The triangle's screen positions and shape words from its payload; false for an op that is not a triangle.
bool read_triangle(int16_t op, const uint8_t* p, TriangleCapture* c) {
  uint32_t words[8];
  uint32_t n = 0;
  int vx[3] = {0, 2, 4};
  switch (op) {
    case 9:
      words[n++] = 9;
      words[n++] = uword(p, 6);
      break;
    case 10:
      vx[1] = 3;
      vx[2] = 6;
      words[n++] = 10;
      break;
    case 11:
      vx[1] = 4;
      vx[2] = 8;
      for (int k = 0; k < 3; ++k) words[n++] = packed_uv(word(p, 4 * k + 2), word(p, 4 * k + 3));
      words[n++] = 11;
      for (int k = 12; k < 15; ++k) words[n++] = uword(p, k);
      break;
    case 12:
      vx[1] = 5;
      vx[2] = 10;
      for (int k = 0; k < 3; ++k) words[n++] = packed_uv(word(p, 5 * k + 2), word(p, 5 * k + 3));
      words[n++] = 12;
      for (int k = 15; k < 19; ++k) words[n++] = uword(p, k);
      break;
    case 28: {
      double v[24];
      std::memcpy(v, p, sizeof v);
      for (int k = 0; k < 3; ++k) {
        const double w = v[8 * k + 2];
        const double sx = w != 0.0 ? v[8 * k] / w : 0.0, sy = w != 0.0 ? v[8 * k + 1] / w : 0.0;
        c->x[k] = std::isfinite(sx) ? static_cast<float>(std::clamp(sx, -1e7, 1e7)) : 0.0f;
        c->y[k] = std::isfinite(sy) ? static_cast<float>(std::clamp(sy, -1e7, 1e7)) : 0.0f;
        words[n++] = sixteenth(v[8 * k + 3]) | sixteenth(v[8 * k + 4]) << 16;
      }
      words[n++] = 28;
      for (int k = 0; k < 4; ++k) words[n++] = uword(p + sizeof v, k);
      c->shape_hash = fnv1a_words(0x811C9DC5u, words, n);
      return true;
    }
    default:
      return false;
  }
  const Override& o = g_cap.precise;
  for (int k = 0; k < 3; ++k) {
    if (o.armed != 0) {
      c->x[k] = static_cast<float>(o.fixed[2 * k] / 65536.0);
      c->y[k] = static_cast<float>(o.fixed[2 * k + 1] / 65536.0);
    } else {
      c->x[k] = static_cast<float>(word(p, vx[k]));
      c->y[k] = static_cast<float>(word(p, vx[k] + 1));
    }
  }
  c->shape_hash = fnv1a_words(0x811C9DC5u, words, n);
  return true;
}

void clear_after_triangle() {
  g_cap.precise.armed = 0;
  fg_render.has_pending = 0;
}

// Method 0 places the frame that moved away from the camera; reprojection always reprojects the newer one.
int32_t solve_pair(const Slot& older, const Slot& newer, CameraSolveResult* result, const Slot** source) {
  CaptureState& s = g_cap;
  const uint32_t need = 3 * std::max(older.log.count, newer.log.count);
  if (need > s.placement_capacity) {
    void* grown = std::realloc(s.placements, static_cast<size_t>(need) * sizeof(VertexPlacement));
    if (grown == nullptr) {
      *result = CameraSolveResult{};
      result->reason = "out of memory";
      return 0;
    }
    s.placements = static_cast<VertexPlacement*>(grown);
    s.placement_capacity = need;
  }
  const int32_t method = fg_control.method.load(std::memory_order_relaxed);
  CameraSolveParams params;
  camera_solve_defaults(&params);
  params.partial_accept = params.method = method;
  if (method != 0) params.min_inlier_ratio = 0.3f;
  if (method == 0 && camera_solve(newer.log, older.log, params, result, s.placements) != 0) {
    uint32_t best = 0;
    for (uint32_t v = 1; v < result->views; ++v) {
      if (result->view[v].entries > result->view[best].entries) best = v;
    }
    if (result->view[best].t[2] > 0) {
      *source = &older;
      return 1;
    }
  }
  *source = &newer;
  return camera_solve(older.log, newer.log, params, result, s.placements);
}

// How many frames would fit before the next real one, from surplus only; 0 with the reason counted.
int32_t plan_frames(double interval, int32_t slots, bool behind) {
  FrameGenRender& r = fg_render;
  FrameGenCounters& c = fg_counters;
  if (fg_control.forced.load(std::memory_order_relaxed) != 0) return std::max(slots, 2) - 1;
  frame_gen_make_controllers();
  breaker_for_method(&r.breaker, fg_control.method.load(std::memory_order_relaxed));
  const double now = frame_gen_now_s();
  const bool held = render_thread_now_ns() < fg_control.hold_until.load(std::memory_order_relaxed);
  const bool closed = breaker_closed(r.breaker, now) != 0;
  int32_t n = 0;
  if (!held && !behind && closed) {
    FrameTimingStats t{};
    frame_timing_stats(&t);
    const double real_avg = t.frames > 0 ? static_cast<double>(t.cpu_total_ns) / static_cast<double>(t.frames) / 1e9 : 0;
    const double swap = c.swap_avg_s.load(std::memory_order_relaxed);
    const int32_t vblanks = c.flip_vblanks.load(std::memory_order_relaxed);
    const double real_cost = vblanks * real_avg + swap;
    const double budget = 0.85 * interval - real_cost - swap;
    r.cost.clamp_outliers = fg_control.method.load(std::memory_order_relaxed);
    const double estimate = cost_model_estimate(&r.cost, now, budget);
    const double refresh = fg_control.refresh_hz.load(std::memory_order_relaxed);
    n = frames_to_generate(interval, slot_rate(interval, refresh), real_cost, estimate > 0 ? estimate + swap : 0.0,
                           0.85, ceiling_current(&r.ceiling, now));
  }
  frame_gen_publish_controllers();
  if (n == 0) {
    c.not_planned.fetch_add(1, std::memory_order_relaxed);
    c.np[!closed ? 0 : behind ? 1 : held ? 2 : 3].fetch_add(1, std::memory_order_relaxed);
  }
  return n;
}

// A solve whose moved geometry comes too close to the camera at the first phase is not used.
bool vetted(const ProjectionLog& source, CameraSolveResult* result, int32_t n) {
  CaptureState& s = g_cap;
  const uint32_t need = 3 * source.count;
  if (need > s.moved_capacity) {
    void* xs = std::realloc(s.moved_x, static_cast<size_t>(need) * sizeof(float));
    if (xs != nullptr) s.moved_x = static_cast<float*>(xs);
    void* ys = std::realloc(s.moved_y, static_cast<size_t>(need) * sizeof(float));
    if (ys != nullptr) s.moved_y = static_cast<float*>(ys);
    if (xs == nullptr || ys == nullptr) return false;
    s.moved_capacity = need;
  }
  motion_field_build(source, result, s.placements, 1.0 / (n + 1), s.moved_x, s.moved_y, nullptr);
  return result->clamped == 0;
}

}  // namespace

void frame_gen_capture_reset() {
  CaptureState& s = g_cap;
  fg_render.has_pending = 0;
  fg_render.pending = FrameGenHint{};
  s.precise = Override{};
  s.count = 0;
  s.ordinal = 0;
  for (Slot& slot : s.slots) {
    slot.valid = 0;
    projection_log_clear(&slot.log);
  }
  s.newer = -1;
  s.seen_flip = 0;
  s.presents_since_flip = 0;
}

void frame_gen_capture_release() {
  CaptureState& s = g_cap;
  std::free(s.captures);
  std::free(s.placements);
  std::free(s.moved_x);
  std::free(s.moved_y);
  for (Slot& slot : s.slots) projection_log_free(&slot.log);
  s = CaptureState{};
}

void frame_gen_capture_record(int16_t op, const uint8_t* p, const int32_t draw_area[4]) {
  CaptureState& s = g_cap;
  if (op == 5) {
    s.precise.armed = word(p, 0) != 0 ? 1 : 0;
    for (int k = 0; k < 6; ++k) s.precise.fixed[k] = word(p, 1 + k);
    return;
  }
  TriangleCapture c{};
  if (!read_triangle(op, p, &c)) return;
  c.ordinal = s.ordinal++;
  std::memcpy(c.area, draw_area, sizeof c.area);
  const FrameGenHint& h = fg_render.pending;
  if (fg_render.has_pending != 0 && hint_matches(h, c.x, c.y)) {
    for (int k = 0; k < 3; ++k) {
      c.keys[k] = h.keys[k];
      c.h[k] = static_cast<float>(h.h[k]);
    }
    for (int k = 0; k < 9; ++k) c.view_pos[k] = static_cast<float>(h.view[k]);
  }
  push_capture(c);  // a failed growth drops the capture; the triangle is drawn all the same
  clear_after_triangle();
}

void frame_gen_capture_flip(const int32_t display[4]) {
  CaptureState& s = g_cap;
  FrameGenCounters& c = fg_counters;
  ++s.presents_since_flip;
  if (s.seen_flip != 0 && display[0] == s.last_origin[0] && display[1] == s.last_origin[1]) {
    c.dups.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  c.flips.fetch_add(1, std::memory_order_relaxed);
  c.flip_vblanks.store(s.seen_flip != 0 ? std::min(s.presents_since_flip, 4) : 1, std::memory_order_relaxed);
  s.presents_since_flip = 0;
  s.seen_flip = 1;
  s.last_origin[0] = display[0];
  s.last_origin[1] = display[1];
  // The frame just finished goes into the slot the older frame held.
  const int32_t target = s.newer == 0 ? 1 : 0;
  Slot& slot = s.slots[target];
  std::memcpy(slot.display, display, sizeof slot.display);
  slot.valid = projection_log_build(&slot.log, s.captures, s.count, display, nullptr, 0);
  s.count = 0;
  s.ordinal = 0;
  const int32_t older_index = s.newer;
  s.newer = target;
  const double guest = fg_control.guest_hz.load(std::memory_order_relaxed);
  const double interval = c.flip_vblanks.load(std::memory_order_relaxed) / (guest > 1.0 ? guest : 59.94);
  c.slots.store(refresh_slots(interval, fg_control.refresh_hz.load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
  c.last_n.store(0, std::memory_order_relaxed);
  const char* pending = fg_control.pending_hold_reason.exchange(nullptr);
  if (pending != nullptr) c.last_hold.store(pending, std::memory_order_relaxed);
  if (older_index < 0) {
    frame_gen_set_noplan("older list invalid");
    return;
  }
  const Slot& older = s.slots[older_index];
  if (older.valid == 0 || slot.valid == 0) {
    frame_gen_set_noplan(older.valid == 0 ? "older list invalid" : "newer list invalid");
    return;
  }
  if (older.display[2] != slot.display[2] || older.display[3] != slot.display[3]) {
    char text[96];
    std::snprintf(text, sizeof text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older.display[2],
                  older.display[3], older.display[0], older.display[1], slot.display[2], slot.display[3],
                  slot.display[0], slot.display[1]);
    frame_gen_set_noplan(text);
    return;
  }
  frame_gen_set_noplan(nullptr);
  const uint64_t t0 = render_thread_now_ns();
  CameraSolveResult result{};
  const Slot* source = nullptr;
  int32_t usable = solve_pair(older, slot, &result, &source);
  c.match_ms.store(static_cast<double>(render_thread_now_ns() - t0) / 1e6, std::memory_order_relaxed);
  const int32_t n = plan_frames(interval, c.slots.load(std::memory_order_relaxed), render_ring_frames_in_flight() > 1);
  if (usable != 0 && n > 0 && !vetted(source->log, &result, n)) {
    usable = 0;
    result.ok = 0;
    result.reason = "camera passes through geometry";
  }
  frame_gen_publish_solve(result);
  const bool forced = fg_control.forced.load(std::memory_order_relaxed) != 0;
  if (usable == 0) {
    c.rejected.fetch_add(1, std::memory_order_relaxed);
    c.reject_why.store(result.reason, std::memory_order_relaxed);
  }
  c.last_n.store(usable != 0 || forced ? n : 0, std::memory_order_relaxed);
}
