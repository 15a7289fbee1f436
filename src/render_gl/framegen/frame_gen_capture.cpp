// The render thread's capture for frame generation: every journalled triangle record of the current frame slot
// with the hint that matched it (the slot's projection log is built from them when the slot is finished). Runs
// only while frame generation is on; the records themselves are drawn as always.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render_gl/framegen/frame_gen_state.h"

namespace {

// Gathers the triangles of the current frame into one growing array, from which the frame's
// projection log is built. Vertex overrides (op 5) and hints arrive ahead of their triangle and
// wait in shared state; frame_gen_capture_record reads the triangle's positions and shape hash,
// attaches the hint if its positions agree, stores the result and drops both. The array is handed
// out by pointer, and a later capture may move it, so readers must finish before more records come
// in.
constexpr uint32_t kCaptureStart = 4096;

int32_t word(const uint8_t* p, int k) {
  int32_t v;
  // Copying bytes lets the payload sit at any alignment.
  std::memcpy(&v, p + 4 * k, 4);
  return v;
}
uint32_t uword(const uint8_t* p, int k) { return static_cast<uint32_t>(word(p, k)); }

struct Override {
  int32_t armed = 0;
  int32_t fixed[6] = {};
};

struct CaptureState {
  TriangleCapture* captures = nullptr;
  uint32_t count = 0, capacity = 0;
  Override precise;
};
CaptureState g_cap;

bool push_capture(const TriangleCapture& c) {
  CaptureState& s = g_cap;
  if (s.count == s.capacity) {
    const uint64_t want = s.capacity == 0 ? kCaptureStart : 2ull * s.capacity;
    // Keeps the array's byte size within 32 bits; on refusal the existing captures stay valid.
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
    // Written as a negated <= so that a NaN position fails the match as well.
    if (!(std::fabs(x[k] - static_cast<float>(h.screen[2 * k])) <= 1.5f)) return false;
    if (!(std::fabs(y[k] - static_cast<float>(h.screen[2 * k + 1])) <= 1.5f)) return false;
  }
  return true;
}

uint32_t packed_uv(int32_t u, int32_t v) { return static_cast<uint32_t>(u & 0xFFFF) | static_cast<uint32_t>(v) << 16; }

uint32_t sixteenth(double v) {
  // Flooring to sixteenths lets tiny coordinate noise hash alike: 10.01 and 10.05 both give 160.
  // NaN becomes 0, and the clamp comes before the cast because converting an out-of-range double
  // is undefined.
  const double f = std::floor(v * 16.0);
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(f == f ? f : 0.0, -2147483648.0, 2147483647.0)));
}

// The triangle's screen positions and shape words from its payload; false for an op that is not a triangle.
bool read_triangle(int16_t op, const uint8_t* p, TriangleCapture* c) {
  // Eight words is exactly what ops 12 and 28 fill (3 + 1 + 4), so a longer shape needs a larger
  // array.
  uint32_t words[8];
  uint32_t n = 0;
  // Word index of each vertex's x, with y in the next word; the cases change the stride to 3, 4 or
  // 5 words.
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
        // Positions here are homogeneous and need the divide; a zero w or a non-finite quotient
        // yields 0. This case returns early, so an armed override does not apply to it.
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
      // Overrides are 16.16 fixed point: 6586368 / 65536 is 100.5.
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

}  // namespace

void frame_gen_capture_reset() {
  CaptureState& s = g_cap;
  fg_render.has_pending = 0;
  fg_render.pending = FrameGenHint{};
  s.precise = Override{};
  // Only the count drops; the storage is kept for the next frame.
  s.count = 0;
}

const TriangleCapture* frame_gen_captures(uint32_t* count) {
  *count = g_cap.count;
  return g_cap.captures;
}

void frame_gen_captures_clear() { g_cap.count = 0; }

void frame_gen_capture_release() {
  CaptureState& s = g_cap;
  std::free(s.captures);
  s = CaptureState{};
}

void frame_gen_capture_record(int16_t op, const uint8_t* p, const int32_t draw_area[4], int32_t ordinal) {
  CaptureState& s = g_cap;
  if (ordinal < 0) {
    // A record without an ordinal is not captured, but it still uses up the waiting override and
    // hint, which would otherwise attach to a later triangle.
    if (op != 5) clear_after_triangle();
    return;
  }
  if (op == 5) {
    s.precise.armed = word(p, 0) != 0 ? 1 : 0;
    for (int k = 0; k < 6; ++k) s.precise.fixed[k] = word(p, 1 + k);
    return;
  }
  TriangleCapture c{};
  // Ops that are not triangles leave the override and hint waiting.
  if (!read_triangle(op, p, &c)) return;
  c.ordinal = ordinal;
  std::memcpy(c.area, draw_area, sizeof c.area);
  const FrameGenHint& h = fg_render.pending;
  // Without a match the zero-initialised keys stay 0, which marks the capture as keyless.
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
