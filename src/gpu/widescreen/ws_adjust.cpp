// Per-primitive widescreen adjustments on the way to the renderer: in X-squash mode 2D pieces are squashed back
// to their drawn proportions about an anchor; in native-wide mode HUD pieces move to the wide edges and
// full-screen backgrounds widen into the margins. Nothing changes on a 2D frame.
#include "gpu/widescreen/ws_adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/mod_ram.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_tags.h"
#include "gpu/widescreen/ws_ui_groups.h"

namespace {

int sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool squash_mode() { return ws_engine.mode == 1 && ws_engine.ratio_num != ws_engine.ratio_den; }
bool squash_live() { return squash_mode() && !ws_frame_is_2d(); }
bool native_live() { return ws_engine.mode == 2 && !ws_frame_is_2d(); }

// The native-wide extra width per side of the current frame (0 outside native-wide mode or on a 2D frame).
// Positions are 11-bit; a margin override beyond 32767 moves nothing further and keeps every sum in range.
int32_t native_extra() {
  // Doing the clamp here spares the callers a check for negative widths.
  if (!native_live()) return 0;
  const int32_t e = ws_extra_per_side();
  return std::clamp(e, 0, 32767);
}

uint32_t source() { return gpu_state.gp0_cmd_source_addr; }
bool has_source() { return source() != GP0_NO_SOURCE; }

// The HUD sprite tag of the current command, looked up once per command (the lookup counts its statistics).
struct GroupSide {
  uint64_t command;
  int member;
  int side;
};
// The all-ones command number marks the cache as empty, so the first real command is looked up.
GroupSide g_side{~0ull, 0, 0};

// Scales by num/den and rounds halves away from zero, so both sides of an anchor move alike: 10
// and -10 times 3/4 give 8 and -8. `den` must be positive.
int64_t scaled(int64_t a, int64_t num, int64_t den) { return (a * num + (a < 0 ? -(den / 2) : den / 2)) / den; }

// Sorts a piece by which third of the view its centre lies in. Everything is multiplied by 6 to
// stay in whole numbers: in a view 320 wide at left 0, x 40 with width 16 gives 288, below 640, so
// it moves left by e.
int32_t third_shift(int32_t x, int32_t width, const WsView& v, int32_t e) {
  const int64_t f = 6 * static_cast<int64_t>(x) + 3 * static_cast<int64_t>(width) - 6 * static_cast<int64_t>(v.left);
  if (f < 2 * static_cast<int64_t>(v.width)) return -e;
  if (f > 4 * static_cast<int64_t>(v.width)) return e;
  return 0;
}

bool covers_view(int32_t x0, int32_t x1, int32_t y0, int32_t y1, const WsView& v) {
  return x0 <= v.left && x1 >= v.left + v.width && y0 <= 0 && y1 >= v.height;
}
// Both limits must be exceeded, so a long thin bar or a tall narrow column is still treated as a
// HUD piece.
bool big(int32_t w, int32_t h, const WsView& v) { return w > v.width / 2 && h > v.height / 4; }

// Squashes xs (and ys with a softened squash) about a UI group's anchors; one squashed primitive.
void squash_about_item(const UiItem& it, int32_t* xs, int32_t* ys, int n) {
  const double s = ws_squash_softening();
  const int32_t off = ws_hud_pass_offset();
  for (int i = 0; i < n; ++i) {
    xs[i] = ws_squash_x_softened(xs[i], it.anchor, s) + off;
    // Y changes only under a softened squash, where the piece also shrinks vertically about its
    // cluster's top or bottom edge.
    if (s < 1.0) ys[i] = it.vertical_anchor + static_cast<int32_t>(std::lround((ys[i] - it.vertical_anchor) * s));
  }
  ++ws_ui_stats.squashed;
}

// Neither squashed here: UI-group members in native-wide mode and tagged primitives.
bool exempt(int side_member) { return (side_member && ws_engine.mode == 2) || ws_draw_is_tagged(); }

}  // namespace

// Asks for the tag once per command, with the GP0 write count as the command's identity. Later
// questions about the same command use the stored answer. `side` may be null, and is 0 when there
// is no tag.
int ws_ui_group_side(int* side) {
  const uint64_t command = gpu_extra.gp0_writes;
  if (g_side.command != command) {
    int s = 0;
    g_side = GroupSide{command, has_source() && ws_hud_tag_side(&s) ? 1 : 0, s};
  }
  if (side) *side = g_side.side;
  return g_side.member;
}

namespace {
int32_t g_hud_pass = -1;  // the HUD double pass in progress: 0 the left copy, 1 the right, -1 none

// The prescan's UI item of the command being drawn; `count_hit` is false for the double pass's question, which
// looks at the same element again before it is drawn, so one element counts one hit.
const UiItem* ui_group_lookup(bool count_hit) {
  if (!ws_engine.auto_ui_squash || !squash_live() || !has_source() || ui_scan.n == 0) return nullptr;
  const uint32_t key = bus_word_offset(source());
  const UiItem* items = ui_scan_items();
  // Finds the item by the command's address, then confirms it by length and hash.
  for (uint32_t i = 0; i < ui_scan.n; ++i) {
    if (items[i].src != key) continue;
    const int n = gp0_command_words(gpu_state.gp0_cmd_buf[0] >> 24);
    if (n >= 1 && static_cast<uint32_t>(n) == items[i].words &&
        gpu_word_hash(gpu_state.gp0_cmd_buf, static_cast<uint32_t>(n)) == items[i].hash) {
      if (count_hit) ++ws_ui_stats.hits;
      return &items[i];
    }
    // The command in memory changed after the scan. The whole scan is dropped, not just this item,
    // so lookups find nothing until the next scan or a restored copy.
    ++ui_scan.stale;
    ++ui_scan.stale_why[1];
    ui_scan.stale_addr = key;
    ui_scan.n = 0;
    ++ui_scan.generation;
    ui_scan.dense = 0;
    return nullptr;
  }
  return nullptr;
}
}  // namespace

// The double pass draws one element twice: its second copy counts no second hit.
const UiItem* ws_ui_group_record() { return ui_group_lookup(g_hud_pass != 1); }

// Gives a tagged piece its squash anchor: the view's left edge, middle or right edge for a
// negative, zero or positive side. `x` is written only when the result is 1.
int ws_ui_group_centre(int32_t* x) {
  int side = 0;
  if (!squash_live() || !ws_ui_group_side(&side)) return 0;
  const WsView v = ws_view();
  *x = side < 0 ? v.left : (side == 0 ? v.left + v.width / 2 : v.left + v.width);
  return 1;
}

double ws_squash_softening() {
  const int64_t num = ws_engine.ratio_den, den = ws_engine.ratio_num;
  if (!ws_handover().auto_ui_size || ws_engine.mode == 2 || den <= 0) return 1.0;
  // A squash stronger than 4:3 is shared between the two axes. A ratio of 4:3 gives exactly 1,
  // while 16:9 gives the root of 36/48, about 0.87, which callers apply to both X and Y.
  const double s = std::sqrt(static_cast<double>(num * 4) / static_cast<double>(den * 3));
  return s < 1.0 ? s : 1.0;
}

int32_t ws_squash_x_softened(int32_t x, int32_t centre, double s) {
  // Without softening the integer path is used, so results match those of ws_squash_x exactly.
  if (s >= 1.0) return ws_squash_x(x, centre);
  const double d = static_cast<double>(ws_engine.ratio_den) * (x - centre) / ws_engine.ratio_num;
  return centre + static_cast<int32_t>(std::lround(s * d));
}


int32_t ws_hud_pass_offset() {
  if (g_hud_pass < 0) return 0;
  const int32_t w = ws_view().width;
  // Moves a centred piece from the middle of the view to the middle of one half: with a width of
  // 320, by -80 for the left copy and +80 for the right.
  return (g_hud_pass == 1 ? 3 * w : w) / 4 - w / 2;
}

void ws_set_hud_pass(int32_t pass) { g_hud_pass = pass; }

bool ws_hud_double_pass_applies(uint32_t op) {
  const bool rect = op >= 0x60 && op <= 0x7F, quad = op >= 0x28 && op <= 0x3F && (op & 0x08u) != 0;
  if (!rect && !quad) return false;
  if (!ws_local_view_setting().on || ws_engine.mode == 2 || !ws_viewport_state_open() || ws_draw_is_tagged()) {
    return false;
  }
  // Asks without counting a hit, as the drawing itself will look the item up again.
  const UiItem* item = ui_group_lookup(false);
  return item != nullptr && item->centred != 0;
}

// Sources are tried from most to least specific: a side recorded for the packet, the HUD sprite
// tag, then the piece's position. A tag with side 0 ends the search with no shift, which keeps
// that piece in the middle.
int32_t ws_sprite_shift(int32_t x, int32_t width) {
  const int32_t e = native_extra();
  if (e <= 0) return 0;
  if (has_source()) {
    const int t = ws_anchor_side_of_packet(source() - 4);
    if (t != 0) return e * t;
  }
  int side = 0;
  if (ws_ui_group_side(&side)) return e * sign(side);
  const WsHandover& ws = ws_handover();
  // Removes the segment bits, so one address range matches whichever mirror of memory the command
  // was read through. The range excludes its upper end, and an empty range turns the test off.
  const uint32_t phys = source() & 0x1FFFFFFFu;
  const bool left_hud = ws.nw_left_hud_lo < ws.nw_left_hud_hi && has_source() && phys >= ws.nw_left_hud_lo &&
                        phys < ws.nw_left_hud_hi;
  if (!ws.nw_hud_corners && !left_hud) return 0;
  if (ws_engine.sprite_anchor_addr != 0 && ws_draw_is_tagged()) return 0;
  return third_shift(x, width, ws_view(), e);
}

void ws_shift_polygon(int32_t* xs, int n) {
  int side = 0;
  int32_t shift = 0;
  if (native_live() && ws_ui_group_side(&side)) {
    shift = native_extra() * sign(side);
  } else if (ws_engine.sprite_anchor_addr == 0) {
    // The shift is decided from the bounding box and added to all vertices, so the shape is not
    // distorted.
    const auto [lo, hi] = std::minmax_element(xs, xs + n);
    shift = ws_sprite_shift(*lo, *hi - *lo);
  }
  if (shift == 0) return;
  for (int i = 0; i < n; ++i) xs[i] += shift;
}

void ws_squash_polygon(int32_t* xs, int32_t* ys, int n) {
  int32_t a = 0;
  if (ws_ui_group_centre(&a)) {
    for (int i = 0; i < n; ++i) xs[i] = ws_squash_x(xs[i], a);
    return;
  }
  if (exempt(ws_ui_group_side(nullptr))) return;
  if (const UiItem* it = ws_ui_group_record()) squash_about_item(*it, xs, ys, n);
}

void ws_squash_quad(int32_t* xs, int32_t* ys) {
  int32_t a = 0;
  if (ws_ui_group_centre(&a)) {
    for (int i = 0; i < 4; ++i) xs[i] = ws_squash_x(xs[i], a);
    return;
  }
  if (exempt(ws_ui_group_side(nullptr))) return;
  // Rotated quads skip the size tests below and go the general polygon way. Only axis-aligned ones
  // are checked for being backdrops.
  if (!gpu_quad_is_axis_rect(xs, ys)) {
    ws_squash_polygon(xs, ys, 4);
    return;
  }
  const auto [x0, x1] = std::minmax_element(xs, xs + 4);
  const auto [y0, y1] = std::minmax_element(ys, ys + 4);
  const WsView v = ws_view();
  if (covers_view(*x0, *x1, *y0, *y1, v) || big(*x1 - *x0, *y1 - *y0, v)) return;
  if (const UiItem* it = ws_ui_group_record()) squash_about_item(*it, xs, ys, 4);
}

// Places a tagged quad by mapping its source span onto a squashed one: `further` 0 and 1 are the
// span's ends, 2 and 3 the anchors those ends are squashed about. Points between are interpolated.
void ws_place_quad(int32_t* xs) {
  WsAnchorValues t{};
  if (!squash_live() || !has_source() || !ws_anchor_value_find(ws_tag_key(source() - 4), true, &t) || !t.guarded) {
    return;
  }
  const int32_t s0 = t.further[0], s1 = t.further[1];
  // An empty or reversed span can't be interpolated without dividing by zero or flipping, so the
  // single anchor is used.
  if (s1 <= s0) {
    for (int i = 0; i < 4; ++i) xs[i] = ws_squash_x(xs[i], t.anchor);
    return;
  }
  const int64_t t0 = ws_squash_x(s0, t.further[2]), t1 = ws_squash_x(s1, t.further[3]);
  for (int i = 0; i < 4; ++i) {
    const int64_t v = t0 + scaled(static_cast<int64_t>(xs[i]) - s0, t1 - t0, static_cast<int64_t>(s1) - s0);
    xs[i] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
}

int ws_squash_anchor(int32_t* x) {
  if (!squash_live() || !has_source() || ws_ui_group_side(nullptr)) return 0;
  WsAnchorValues t{};
  if (ws_anchor_value_find(ws_tag_key(source() - 4), ws_engine.mode == 1, &t) ||
      ws_anchor_value_find(ws_tag_key(source()), false, &t)) {
    *x = t.anchor;
    return 1;
  }
  return 0;
}

int ws_squash_sprite(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (*w <= 0) return 0;
  int32_t a = 0;
  if (ws_ui_group_centre(&a)) {
    *x = ws_squash_x(*x, a);
    *w = ws_squash_width(*w);
    return 1;
  }
  if (exempt(ws_ui_group_side(nullptr))) return 0;
  const WsView v = ws_view();
  if (covers_view(*x, *x + *w, *y, *y + *h, v) || big(*w, *h, v)) return 0;
  const UiItem* it = ws_ui_group_record();
  if (it == nullptr) return 0;
  const double s = ws_squash_softening();
  const int32_t off = ws_hud_pass_offset();
  if (s >= 1.0) {
    *x = ws_squash_x(*x, it->anchor) + off;
    *w = ws_squash_width(*w);
  } else {
    // Both edges are squashed and the width taken from the difference, so sprites that share an
    // edge and an anchor still meet after rounding.
    const int32_t l = ws_squash_x_softened(*x, it->anchor, s), r = ws_squash_x_softened(*x + *w, it->anchor, s);
    const int32_t cy = it->vertical_anchor;
    const int32_t t = cy + static_cast<int32_t>(std::lround((*y - cy) * s));
    const int32_t b = cy + static_cast<int32_t>(std::lround((*y + *h - cy) * s));
    *x = l + off;
    *w = std::max(1, r - l);
    *y = t;
    *h = std::max(1, b - t);
  }
  ++ws_ui_stats.squashed;
  return 1;
}

// Returns the new width, or 0 when nothing was changed. An explicit anchor comes first, then the
// group or prescan squash, and last, if enabled, an anchor guessed from position.
int32_t ws_squash_sprite_x(int32_t* x, int32_t* y, int32_t w, int32_t* h) {
  if (!squash_live()) return 0;
  int32_t a = 0;
  if (!ws_squash_anchor(&a)) {
    int32_t width = w;
    if (ws_squash_sprite(x, y, &width, h)) return width;
    if (!ws_engine.hud_sprt_squash) return 0;
    const WsView v = ws_view();
    // A distance of 1 is passed because only the sign of the answer matters here.
    const int32_t t = third_shift(*x, w, v, 1);
    a = t < 0 ? v.left : (t > 0 ? v.left + v.width : v.left + v.width / 2);
  }
  *x = ws_squash_x(*x, a);
  return ws_squash_width(w);
}

int ws_stretch_quad(int32_t* xs, int32_t* ys) {
  if (!native_live() || ws_own_view_holds_back()) return 0;
  int64_t margin = ws_engine.margin_override;
  // A negative override means none is set, and the margin is worked out from the native margin and
  // the guard pixels.
  if (margin < 0) {
    if (!ws_aspect_wider()) return 0;
    margin = static_cast<int64_t>(ws_native_margin()) + ws_handover().guard_pixels;
  }
  if (margin <= 0) return 0;
  float factor = 0;
  if (!ws_stretch_tag_factor(&factor)) return 0;
  const WsView v = ws_view();
  if (v.width <= 0 || !std::isfinite(factor) || factor < 1.0f || factor > 64.0f) return 1;
  const double cx = v.width / 2, cy = v.height / 2;
  for (int i = 0; i < 4; ++i) {
    xs[i] = static_cast<int32_t>(std::llround((xs[i] - cx) * factor + cx));
    ys[i] = static_cast<int32_t>(std::llround((ys[i] - cy) * factor + cy));
  }
  return 1;
}

void ws_widen_full_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  const int32_t e = native_extra();
  if (!native_live()) return;
  const WsView v = ws_view();
  // The sums are made in 64 bits because x plus width may exceed the 32-bit range.
  if (*x <= v.left && static_cast<int64_t>(*x) + *w >= v.left + v.width && *y <= 0 &&
      static_cast<int64_t>(*y) + *h >= v.height) {
    *x = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(*x) - e, INT32_MIN));
    *w = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(*w) + 2 * e, INT32_MAX));
  }
}

void ws_widen_edge_quad(int32_t* xs, int32_t* ys) {
  const int32_t e = native_extra();
  if (!ws_handover().nw_backdrop || e < 1 || ws_ui_group_side(nullptr)) return;
  const WsView v = ws_view();
  const auto [x0, x1] = std::minmax_element(xs, xs + 4);
  const auto [y0, y1] = std::minmax_element(ys, ys + 4);
  const int64_t lo = *x0, hi = *x1, top = *y0, bottom = *y1;
  if (lo > v.left + 24 || hi < v.left + v.width - 24 || bottom - top < 64 || v.width <= 0) return;
  // All four corners must lie near a corner of the bounding box, within 24 pixels each way. They
  // are checked before any is moved, so a rejected quad stays whole.
  for (int i = 0; i < 4; ++i) {
    const bool near_x = xs[i] - lo <= 24 || hi - xs[i] <= 24;
    const bool near_y = ys[i] - top <= 24 || bottom - ys[i] <= 24;
    if (!near_x || !near_y) return;
  }
  const int64_t c = v.left + v.width / 2, wide = v.width + 2 * static_cast<int64_t>(e);
  for (int i = 0; i < 4; ++i) {
    const int64_t d = xs[i] - c;
    // Scales about the view's centre by the widened width over the view width. For 320 and 53
    // extra per side, x 0 goes to -53 and 320 to 373.
    const int64_t x = c + (d * wide + (d < 0 ? -(v.width / 2) : v.width / 2)) / v.width;
    xs[i] = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  }
}

int32_t ws_draw_area_extra() {
  const int32_t e = native_extra();
  if (e <= 0) return 0;
  const GpuState& s = gpu_state;
  DisplayInfo d;
  gpu_display_info(&d);
  // Widening applies when the draw area shares columns with the displayed picture, or starts in a
  // display buffer as judged below. Drawing aimed elsewhere in video memory keeps its limits.
  if (!d.disabled && !d.depth24 && d.width > 0 && d.height > 0 && s.draw_area_right >= d.display_x &&
      s.draw_area_left < d.display_x + d.width) {
    return e;
  }
  return ws_is_display_buffer_x(s.draw_area_left) ? e : 0;
}

int32_t ws_squash_x(int32_t x, int32_t anchor) {
  const int64_t num = ws_engine.ratio_den, den = ws_engine.ratio_num > 0 ? ws_engine.ratio_num : 1;
  // Distances from the anchor shrink by den/num: at 4:3 about 160, x 0 moves to 40, and the anchor
  // itself stays put.
  const int64_t v = anchor + scaled(static_cast<int64_t>(x) - anchor, num, den);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int32_t ws_squash_width(int32_t w) {
  const int64_t num = ws_engine.ratio_den, den = ws_engine.ratio_num > 0 ? ws_engine.ratio_num : 1;
  // The floor of 1 keeps thin pieces visible: at 4:3 a width of 16 becomes 12, and 1 stays 1.
  return std::max<int32_t>(1, static_cast<int32_t>((static_cast<int64_t>(w) * num + den / 2) / den));
}

void ws_widened_area_x(int32_t* left, int32_t* right) {
  *left = gpu_state.draw_area_left;
  *right = gpu_state.draw_area_right;
  const int32_t e = ws_draw_area_extra();
  if (e <= 0) return;
  DisplayInfo d;
  gpu_display_info(&d);
  const int32_t w = d.width ? d.width : 320;
  const int32_t s = 0;  // first split value of the command's wide margins
  const int32_t l = *left;
  *left = std::min(l, l - e - std::max(s, 0));
  *right = std::max(*right, l + w + e - 1 - std::min(s, 0));
}
