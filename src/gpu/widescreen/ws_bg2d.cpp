// 2D background layers: wide margins, camera margins, column hooks and the column refresh fix. Start-up stores
// the layer system's description (bg2d_configure); nothing in this program starts the machinery that calls the
// hooks, so they answer as the layer system would see them.
#include "gpu/widescreen/ws_bg2d.h"

#include <algorithm>

#include "core/bus.h"
#include "gpu/core/gpu_state.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// Works out how far 2D backgrounds reach into the widened screen and refills the tile cells shown
// there. ws_camera_margins_update turns the camera position into margins, ws_wide_margins hands
// them out for that frame and the next, and ws_command_wide_view passes their split to the
// renderer. The column hooks turn the same margins into whole tile columns. bg2d_set_layer_packet
// files margins under a packet's address, so that commands can be matched to their layer. The
// shared state is g_bg, whose frame stamps limit work to once a frame and reject old values.
constexpr int kMaxLayers = 8;
constexpr uint32_t kPhysical = 0x1FFFFFFFu;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

// Address range of one layer's packet, with the margins in force when it was noted. An end of 0
// marks an entry not yet set.
struct LayerPacket {
  uint32_t start, end, frame;
  WideMargins margins;
};

struct Bg2dState {
  uint32_t camera_x, left_bound, right_bound, enable_byte;
  int32_t use_fixed, fixed_left, fixed_right;
  WideMargins camera;
  uint32_t camera_frame;
  uint32_t active_base, active_size;
  int32_t pairing;
  int32_t freshfix;
  uint32_t refill_count;
  uint32_t refresh_frame, reveal_frame;
  uint32_t clear_frame;
  int32_t clear_top;
  uint32_t layer_address[kMaxLayers], layer_mask[kMaxLayers];
  LayerPacket packets[kMaxLayers];
};
// Pairing and the column refresh start switched on; the frame stamps start at kNoFrame so that the
// first frame counts as not yet handled.
constexpr Bg2dState kStart{0, 0,        0,        0,        0, 0, 0, {}, kNoFrame, 0, 0, 1, 1, 0,
                           kNoFrame, kNoFrame, kNoFrame, -1, {}, {}, {}};
Bg2dState g_bg = kStart;

int32_t view_width() {
  int32_t width = 0;
  if (ws_local_view_setting().on && ws_local_viewport(nullptr, &width, nullptr, nullptr)) return width;
  return ws_view().width;
}

bool native_live() { return ws_engine.mode == 2 && ws_frame_is_2d() == 0; }

// The camera margins apply: addresses set, a native-wide frame that is not 2D, a view of at most 384 pixels.
bool camera_live() { return ws_camera_addresses_set() && native_live() && view_width() <= 384; }

// The extra tile columns on each side (ceil(extra/16)); 0 unless the hooks widen this frame.
void extra_columns(int32_t* left, int32_t* right) {
  *left = *right = 0;
  // An active layer block turns the column hooks back to the game's own counts.
  if (!native_live() || bg2d_active() || view_width() > 384) return;
  WideMargins m{};
  ws_wide_margins(&m);
  *left = (std::max(m.left, 0) + 15) / 16;
  *right = (std::max(m.right, 0) + 15) / 16;
}

// As used here: 0 is the layer records' base and 6 their stride, 1 the ring of cells, 2 and 3 the
// addresses of the map width and index stride, 4 the ring's columns, 5 the layer count, 7 a
// packet's length in words and the widened column limit.
uint32_t bg(int i) { return ws_handover().bg2d[i]; }

// The fix's cells for one layer, rewritten (write) or compared; returns the columns visited.
uint32_t walk_layer(uint32_t layer, bool write, uint32_t* cells, uint32_t* bad) {
  const uint32_t base = bg(0) + layer * bg(6);
  const uint32_t flags = ws_peek8(base + 82);
  const uint32_t count = std::min<uint32_t>(bg(5), kMaxLayers);
  // Bit 7 marks a layer drawn by itself. Otherwise the byte is the index of a parent layer, and a
  // value outside the layer count means there is nothing to do.
  const bool drawn = (flags & 0x80u) != 0;
  const bool child = !drawn && flags < count;
  if (!drawn && !child) return 0;
  int32_t sx = static_cast<int16_t>(ws_peek16(base + 10)), sy = static_cast<int16_t>(ws_peek16(base + 14));
  // A paired child scrolls relative to its parent, so its map position is the sum of both.
  if (child && g_bg.pairing) {
    const uint32_t parent = bg(0) + flags * bg(6);
    sx += static_cast<int16_t>(ws_peek16(parent + 10));
    sy += static_cast<int16_t>(ws_peek16(parent + 14));
  }
  const uint32_t first = ws_peek8(base + 77), last = ws_peek8(base + 78);
  // The column is wrapped with cols - 1 further down, which works for powers of two alone; other
  // values fall back to 64.
  const uint32_t cols = bg(4) != 0 && (bg(4) & (bg(4) - 1)) == 0 ? bg(4) : 64;
  // A ring holds 32 rows of cols halfwords, which makes cols * 64 bytes for one layer.
  const uint32_t ring = bg(1) + layer * cols * 64;
  const uint32_t map_width = ws_peek8(bg(2));
  const uint32_t index_table = ws_peek16(0x1F800004u) | ws_peek16(0x1F800006u) << 16;
  const uint32_t tiles = ws_peek16(0x1F800008u) | ws_peek16(0x1F80000Au) << 16;
  const uint32_t index_stride = ws_peek16(bg(3));
  const int32_t margin = ws_native_margin();
  const int32_t rows = sy >= 16 ? 18 : 17;
  uint32_t visited = 0;
  for (int32_t x = sx - margin; x < sx + view_width() + margin; x += 16) {
    const int32_t column = x >> 4;
    const bool left_of_map = x < 0;
    const uint32_t screen = left_of_map ? 0 : static_cast<uint32_t>(column) / 16;
    // Columns right of the map or outside the layer's screens keep their old cells, while those
    // left of the map are blanked with 0.
    if (!left_of_map && (screen < first || screen > last || (map_width != 0 && screen >= map_width))) continue;
    const uint32_t screen_index = left_of_map ? 0 : ws_peek8(index_table + layer * index_stride + screen);
    for (int32_t r = 0; r < rows; ++r) {
      const uint32_t map_row = static_cast<uint32_t>((sy >> 4) + r);
      // A screen is 16 by 16 halfword cells, 512 bytes. Column 37 lies in screen 2 at column 5,
      // which is byte 10 of its row.
      const uint32_t cell = left_of_map ? 0
                                        : ws_peek16(tiles + screen_index * 512 + (map_row & 15) * 32 +
                                                    (static_cast<uint32_t>(column) & 15) * 2);
      // The masks wrap negative columns too: with 64 columns, column -3 lands in ring column 61.
      const uint32_t at = ring + (map_row & 31) * cols * 2 + (static_cast<uint32_t>(column) & (cols - 1)) * 2;
      if (write) {
        bus_host_write16(at, cell);
      } else {
        ++*cells;
        if (ws_peek16(at) != cell) ++*bad;
      }
    }
    ++visited;
  }
  return visited;
}

bool freshfix_live() { return g_bg.freshfix && native_live() && view_width() <= 384 && ws_native_margin() > 0; }

}  // namespace

void ws_wide_margins(WideMargins* out) {
  if (out == nullptr) return;
  const int32_t b = ws_engine.mode == 2 && ws_frame_is_2d() == 0 ? ws_native_margin() : 0;
  WideMargins m{b, b, {0, 0, 0}};
  const uint32_t f = gpu_frame_number();
  // The kNoFrame test cannot be left out: in frame 0 the difference to 0xFFFFFFFF wraps to 1 and
  // would pass as recent.
  if (camera_live() && g_bg.camera_frame != kNoFrame && f - g_bg.camera_frame <= 1) m = g_bg.camera;
  *out = m;
}

void ws_set_camera_addresses(uint32_t camera_x, uint32_t left_bound, uint32_t right_bound, uint32_t enable_byte) {
  g_bg.camera_x = camera_x;
  g_bg.left_bound = left_bound;
  g_bg.right_bound = right_bound;
  g_bg.enable_byte = enable_byte;
  // Margins computed from the former addresses must not be handed out any more.
  g_bg.camera_frame = kNoFrame;
}

// Fixed bounds replace the values read from the guest, but the bound addresses still have to be
// set, since ws_camera_addresses_set asks for all four.
void ws_set_camera_bounds(int32_t use, int32_t left, int32_t right) {
  g_bg.use_fixed = use != 0 ? 1 : 0;
  g_bg.fixed_left = left;
  g_bg.fixed_right = right;
}

bool ws_camera_addresses_set() {
  return g_bg.camera_x != 0 && g_bg.left_bound != 0 && g_bg.right_bound != 0 && g_bg.enable_byte != 0;
}

// Shares out the total extra width 2b so that the view does not pass the camera bounds: what one
// side lacks goes to the other, and what neither can take becomes empty space in split[0] and
// split[1]. Those four parts add up to 2b.
void ws_camera_margins_update() {
  if (!ws_camera_addresses_set()) return;
  const int64_t b = ws_native_margin();
  const int64_t c = static_cast<int16_t>(ws_peek16(g_bg.camera_x));
  const int64_t lo = g_bg.use_fixed ? g_bg.fixed_left : static_cast<int16_t>(ws_peek16(g_bg.left_bound));
  const int64_t hi = g_bg.use_fixed ? g_bg.fixed_right : static_cast<int16_t>(ws_peek16(g_bg.right_bound));
  WideMargins m{static_cast<int32_t>(b), static_cast<int32_t>(b), {0, 0, 0}};
  // With the enable byte 0 or the camera outside its bounds, both sides keep the plain margin and
  // the split stays 0.
  if (ws_peek8(g_bg.enable_byte) != 0 && lo <= c && c <= hi && b > 0) {
    const int64_t d = c - lo;
    const int64_t r = 2 * b - std::min(d, b);
    const int64_t right = std::min(hi - c, r);
    const int64_t t = 2 * b - right;
    // With b 53 and bounds 0 to 1000, camera 20 gives left 20 and right 86, and camera 990 gives
    // left 96 and right 10.
    const int64_t left = std::min(d, t);
    const int64_t spare = t - left;
    const int64_t g = spare >= 0 ? spare / 2 : -((-spare + 1) / 2);  // towards minus infinity
    // split[2] is how far the view moves from centre. Bounds 0 to 60 with camera 30 and b 53 give
    // 30 on both sides, 23 empty on both sides and a move of 0.
    m = WideMargins{static_cast<int32_t>(left), static_cast<int32_t>(right),
                    {static_cast<int32_t>(g), static_cast<int32_t>(spare - g), static_cast<int32_t>(left + g - b)}};
  }
  g_bg.camera = m;
  g_bg.camera_frame = gpu_frame_number();
}

void ws_command_wide_view(uint32_t op) {
  WideMargins m{};
  ws_wide_margins(&m);
  const bool live = camera_live();
  const GpuState& s = gpu_state;
  const bool drawing = op >= 0x20 && op <= 0x7F;
  const uint32_t f = gpu_frame_number();
  // Clears the margins before drawing into a display buffer, once until the frame or the area's
  // top changes. split[0] needs no test, as split[1] is at least as large.
  if (drawing && live && s.draw_area_top < 512 && (m.split[1] != 0 || m.split[2] != 0) &&
      ws_is_display_buffer_x(s.draw_area_left) &&
      (g_bg.clear_frame != f || g_bg.clear_top != s.draw_area_top)) {
    g_bg.clear_frame = f;
    g_bg.clear_top = s.draw_area_top;
    renderer_fill_wide_margins(s.draw_area_left, s.draw_area_top, s.draw_area_bottom - s.draw_area_top + 1, 0, 3);
  }
  const uint32_t src = s.gp0_cmd_source_addr & kPhysical;
  // Without this flag the masked GP0_NO_SOURCE value could fall into an address range by chance.
  const bool has_source = s.gp0_cmd_source_addr != GP0_NO_SOURCE;
  if (live && has_source) {
    for (const LayerPacket& p : g_bg.packets) {
      // A packet may be drawn in the frame after it was noted, so its own margins replace the
      // current ones while it is at most one frame old.
      if (p.end != 0 && src >= p.start && src < p.end && f - p.frame <= 1) {
        m = p.margins;
        break;
      }
    }
  }
  if (native_live()) {
    const WsHandover& ws = ws_handover();
    int side = 0;
    // HUD elements stay fixed on the screen, so the background's split must not move them.
    if ((has_source && src >= ws.nw_left_hud_lo && src < ws.nw_left_hud_hi) || ws_ui_group_side(&side)) {
      m.split[0] = m.split[1] = m.split[2] = 0;
    }
  }
  renderer_set_wide_view(live ? 1 : 0, m.split[0], m.split[1], m.split[2]);
}

void bg2d_activate(uint32_t base, uint32_t size) {
  // A null or misaligned base, or a size below 32, switches the block off, which bg2d_active
  // reports.
  const bool ok = base != 0 && (base & 31u) == 0 && size >= 32;
  g_bg.active_base = ok ? base : 0;
  g_bg.active_size = ok ? size : 0;
}
bool bg2d_active() { return g_bg.active_base != 0; }
void bg2d_set_layer_pairing(int32_t flag) { g_bg.pairing = flag != 0 ? 1 : 0; }

void bg2d_note_layer(int32_t index, uint32_t address, uint32_t mask) {
  if (index < 0 || index >= kMaxLayers) return;
  g_bg.layer_address[index] = address & kPhysical;
  g_bg.layer_mask[index] = mask;
}

void bg2d_set_layer_packet(int32_t index, uint32_t address) {
  if (index < 0 || index >= kMaxLayers) return;
  LayerPacket& p = g_bg.packets[index];
  p.start = address & kPhysical;
  // A length of at least one word keeps end above 0, the value that marks an unset entry.
  p.end = p.start + std::max<uint32_t>(bg(7), 1) * 4;
  p.frame = gpu_frame_number();
  // Copied now, because the camera margins may have changed by the time the packet is drawn.
  ws_wide_margins(&p.margins);
}

void bg2d_layer_margins(WideMargins* out, int32_t index) {
  if (out == nullptr) return;
  ws_wide_margins(out);
  if (index < 0 || index >= kMaxLayers) return;
  const LayerPacket& p = g_bg.packets[index];
  if (p.end != 0 && gpu_frame_number() - p.frame <= 1) *out = p.margins;
}

int32_t bg2d_layer_margins_query(int32_t index, WideMargins* out) {
  bg2d_layer_margins(out, index);
  return ws_view().width;
}

int32_t bg2d_widen_col_count(int32_t count) {
  int32_t l = 0, r = 0;
  extra_columns(&l, &r);
  // A margin of 53 pixels needs 4 columns on each side, so a count of 21 becomes 29.
  return count + l + r;
}
int32_t bg2d_left_cols() {
  int32_t l = 0, r = 0;
  extra_columns(&l, &r);
  return l;
}
// The mask must be a power of two less 1. With 4 extra columns on the left, column 0 and mask 63
// give 60.
int32_t bg2d_wrap_col_masked(int32_t column, int32_t mask) { return (column - bg2d_left_cols()) & mask; }
// Moves the start left by whole tiles, in step with bg2d_wrap_col_masked: 4 extra columns turn x 0
// into -64.
int32_t bg2d_shift_x(int32_t x) { return x - 16 * bg2d_left_cols(); }
int32_t bg2d_widen_x_end(int32_t x) {
  int32_t l = 0, r = 0;
  extra_columns(&l, &r);
  return x + 16 * r;
}
int32_t bg2d_col_limit_test(int32_t a, int32_t limit) {
  int32_t l = 0, r = 0;
  extra_columns(&l, &r);
  // Once columns are added, the game's limit would cut them off, so the configured one takes its
  // place.
  const int64_t bound = l + r > 0 ? static_cast<int64_t>(bg(7)) : limit;
  return a < bound ? 1 : 0;
}
int32_t bg2d_wrap_col(int32_t column) { return bg2d_wrap_col_masked(column, 63); }
int32_t bg2d_identity(int32_t x) { return x; }

int32_t bg2d_set_freshfix(int32_t flag) {
  g_bg.freshfix = flag != 0 ? 1 : 0;
  return g_bg.freshfix;
}
int32_t bg2d_freshfix_enabled() { return g_bg.freshfix; }
uint32_t bg2d_freshfix_count() { return g_bg.refill_count; }

void bg2d_freshfix_refresh() {
  const uint32_t f = gpu_frame_number();
  // The frame is stamped after this test, so a call made while the fix is not live does not use up
  // the frame's refresh.
  if (g_bg.refresh_frame == f || !freshfix_live()) return;
  g_bg.refresh_frame = f;
  uint32_t columns = 0;
  const uint32_t layers = std::min<uint32_t>(bg(5), kMaxLayers);
  for (uint32_t i = 0; i < layers; ++i) columns += walk_layer(i, true, nullptr, nullptr);
  g_bg.refill_count = columns;
}

// Compares without writing, and unlike the refresh it depends on neither the flag nor the frame
// stamp. Returns the cells compared, with those that differ from the map in bad_out.
uint32_t bg2d_freshfix_scan(uint32_t* bad_out) {
  uint32_t cells = 0, bad = 0;
  const uint32_t layers = std::min<uint32_t>(bg(5), kMaxLayers);
  for (uint32_t i = 0; i < layers; ++i) walk_layer(i, false, &cells, &bad);
  if (bad_out != nullptr) *bad_out = bad;
  return cells;
}

void bg2d_clear_reveal() {
  const uint32_t f = gpu_frame_number();
  if (!ws_engine.clear_reveal || ws_engine.mode != 2 || bg2d_active() || g_bg.reveal_frame == f) return;
  g_bg.reveal_frame = f;
  // Clears the margins beside up to four recently shown buffers over 512 lines, the full height of
  // video memory.
  const uint32_t n = std::min<uint32_t>(gpu_extra.recent_display_x_count, 4);
  for (uint32_t i = 0; i < n; ++i) {
    renderer_fill_wide_margins(static_cast<int32_t>(gpu_extra.recent_display_x[i]), 0, 512, 0, 3);
  }
}

// Also forgets the camera addresses and bounds, so camera margins stay off until they are set
// again.
void bg2d_reset() { g_bg = kStart; }
