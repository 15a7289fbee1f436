// Backdrop x sites, the automatic backdrop edge and the backdrop ring.
#include "gpu/widescreen/ws_backdrop.h"

#include <algorithm>
#include <cstdio>

#include "base/text_builder.h"
#include "gpu/core/gpu_state.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// Moves horizontal positions outwards so that backdrops placed for the 4:3 screen reach into the
// widened view. ws_map_screen_x scales a coordinate about the centre of the view, while
// ws_auto_backdrop_x pushes a left or right edge out as g_mode says. Edge placements are recorded
// in g_ring, unless ws_backdrop_note_interpreter was called beforehand, and ws_backdrop_ring_json
// writes the ring as text.
WsBackdropRing g_ring;
// -2 derives the shift from the extra width, other negative values send edges to the ends of the
// range, and 0 or more is a fixed shift, so 0 leaves edges in place.
int32_t g_mode = 0;
// One-shot: the next ws_auto_backdrop_x call that finds the feature active clears it and skips the
// ring entry.
bool g_interpreter_call = false;
uint32_t g_range_start = 0, g_range_end = 0;

constexpr int kAdaptive = -2;
constexpr int32_t kEdgeMax = 0x7FFF;

// Division of a signed value by a positive one, rounded half away from zero with the given half.
int64_t scaled_nearest(int64_t d, int64_t mul, int64_t div, int64_t half) {
  // Division drops the fraction towards zero, so the half takes the sign of d: -5 * 426 / 320 is
  // -6.66 and comes out as -7.
  return (d * mul + (d < 0 ? -half : half)) / div;
}

// The view the placements work in: the local viewport, else the display (320 wide when unknown).
void placement_view(int32_t* left, int32_t* width) {
  int32_t l = 0, w = 0;
  if (!ws_local_view_setting().on || !ws_local_viewport(&l, &w, nullptr, nullptr)) {
    l = 0;
    w = ws_view().width;
  }
  *left = l;
  *width = w > 0 ? w : 320;
}

}  // namespace

void ws_set_backdrop_mode(int32_t mode) { g_mode = mode; }
int32_t ws_backdrop_mode() { return g_mode; }
void ws_set_auto_backdrop_mode(bool on) { g_mode = on ? kAdaptive : 0; }
void ws_backdrop_note_interpreter() { g_interpreter_call = true; }

void ws_auto_backdrop_range_set(uint32_t start, uint32_t end) {
  g_range_start = start;
  g_range_end = end;
}

void ws_auto_backdrop_range(uint32_t* start, uint32_t* end) {
  if (start != nullptr) *start = g_range_start;
  if (end != nullptr) *end = g_range_end;
}

int ws_is_backdrop_x_site(uint32_t address) { return ws_site_listed(ws_handover().backdrop_x_sites, address) ? 1 : 0; }

int32_t ws_map_screen_x(int32_t value) {
  const int64_t x = static_cast<int16_t>(value);
  const bool is_2d = ws_frame_is_2d() != 0;
  const bool native = ws_native_wide_active() != 0;
  const bool squashed = ws_engine.ratio_num != ws_engine.ratio_den && !is_2d;
  if (!native && !squashed) return value;
  int32_t left = 0, width = 0;
  placement_view(&left, &width);
  const int64_t c = left + width / 2, d = x - c;
  if (native) {
    const int64_t w = width;
    // At width 320 with 106 extra in total, x 0 lies 160 left of the centre and maps to -53.
    return static_cast<int32_t>(c + scaled_nearest(d, w + ws_total_extra_width(), w, w / 2));
  }
  const int64_t rn = ws_engine.ratio_num, rd = ws_engine.ratio_den;
  // Scales by the inverse of the squash ratio, so a squash about the same centre undoes it: at 3/4
  // an offset of 120 becomes 160.
  return static_cast<int32_t>(c + scaled_nearest(d, rd, rn, rn / 2));
}

int ws_auto_backdrop_configured() { return ws_handover().auto_backdrop; }

int ws_auto_backdrop_active() {
  return ws_handover().auto_backdrop != 0 && ws_engine.mode == 2 && ws_frame_is_2d() == 0 ? 1 : 0;
}

int32_t ws_auto_backdrop_x(int32_t value, bool right, int16_t magnitude) {
  if (!ws_auto_backdrop_active()) return value;
  const int64_t a = value;
  int64_t result = 0;
  if (g_mode == kAdaptive) {
    const int64_t e = ws_extra_per_side();
    int32_t left = 0, w = 0;
    placement_view(&left, &w);
    uint64_t h = 0;
    // Negated in 64 bits because -32768 has no positive 16-bit counterpart.
    const uint64_t c = static_cast<uint64_t>(magnitude < 0 ? -static_cast<int64_t>(magnitude) : magnitude);
    if (c != 0 && e >= 1 && w >= 1) {
      const uint64_t uw = static_cast<uint64_t>(w);
      // Rounded up so the edge does not fall short: extra 53, magnitude 256 and width 320 give
      // 42.4, hence 43.
      h = std::min<uint64_t>((static_cast<uint64_t>(e) * c + uw - 1) / uw, 0x3FFF);
    }
    // The adaptive result stays in the non-negative range of a signed halfword, so a left edge
    // near 0 stops there.
    result = std::clamp<int64_t>(right ? a + static_cast<int64_t>(h) : a - static_cast<int64_t>(h), 0, kEdgeMax);
  } else if (g_mode < 0) {
    result = right ? kEdgeMax : 0;
  } else {
    result = right ? a + g_mode : a - g_mode;
  }
  const int32_t fin = static_cast<int32_t>(result);
  if (g_interpreter_call) {
    g_interpreter_call = false;
    return fin;
  }
  const int32_t wc = magnitude < 0 ? -static_cast<int32_t>(magnitude) : magnitude;
  ws_backdrop_ring_push(0, right ? 2 : 1, wc, value, fin, 0, 0, 0, 0, 0);
  return fin;
}

void ws_backdrop_ring_push(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                           int32_t cnt, uint32_t base, uint32_t dl) {
  // The initialisers follow the field order of WsBackdropEntry, not the parameter order: base and
  // dl come before k and wc.
  g_ring.push() = WsBackdropEntry{gpu_frame_number(), pc, o, fin, base, dl, k, wc, ext, cam, cnt};
}

const WsBackdropRing& ws_backdrop_ring() { return g_ring; }
void ws_backdrop_ring_clear() { g_ring.clear(); }

int ws_backdrop_ring_json(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  // A piece is kept whole or not at all, so the fragment stays well formed.
  FixedText t = fixed_text(buffer, static_cast<size_t>(length));
  const uint64_t seq = g_ring.total();
  const uint64_t n = g_ring.held();
  if (!text_printf(t, "\"seq\":%u,\"n\":%d,\"ents\":[", static_cast<unsigned>(seq), static_cast<int>(n))) return static_cast<int>(t.length);
  // Runs from the oldest entry held to the newest. An entry needs fewer than 200 characters, so
  // stopping at that mark leaves room for the closing bracket.
  for (uint64_t s = seq - n; s < seq && text_room(t) > 200; ++s) {
    const WsBackdropEntry& e = g_ring.slot(s);
    if (!text_printf(t, "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,\"cnt\":%d,"
             "\"base\":\"%08x\",\"dl\":\"%08x\"}",
             s == seq - n ? "" : ",", e.frame, e.pc, e.k, e.wc, static_cast<int>(static_cast<int16_t>(e.o)),
             static_cast<int>(static_cast<int16_t>(e.fin)), e.ext, e.cam, e.cnt, e.base, e.dl)) {
      break;
    }
  }
  text_printf(t, "]");
  return static_cast<int>(t.length);
}
