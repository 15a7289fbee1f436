// The ordering-table prescan. Before a GPU list transfer runs, the whole list is walked once: every packet
// is recorded (so that edits made before the transfer reaches a packet are noticed), and the primitives in
// the top ordering-table slot that look like interface pieces become UI items for the widescreen engine.
#include "gpu/widescreen/ot_prescan.h"

#include <algorithm>
#include <cstdlib>

#include "core/bus.h"
#include "core/mod_ram.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"

UiScan ui_scan{0, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, 0, {}, 0, 0, 0};

namespace {

// Doubles as the starting value of the rank counter: adding one wraps it to 0, so the first empty
// packet of a list opens rank 0.
constexpr uint16_t kNoRank = 0xFFFF;

OtPacketRecord g_packets[OT_MAX_PACKETS];
UiItem g_items[OT_MAX_ITEMS];
uint8_t g_chosen[OT_MAX_ITEMS];
UiRect g_rects[OT_MAX_ITEMS];

// Record numbers sorted by packet address, so that g_packets can stay in walk order. The
// generation and count below name the scan the index was built from; a mismatch with ui_scan
// forces a rebuild.
uint16_t g_index[OT_MAX_PACKETS];
uint32_t g_index_generation = 0xFFFFFFFFu;
uint32_t g_index_count = 0xFFFFFFFFu;

uint16_t g_list_counter = 0xFFFF;

struct ScanCopy {
  bool held;
  uint32_t n, packet_count;
  uint16_t selected_rank;
  uint8_t dense;
  UiItem items[OT_MAX_ITEMS];
  OtPacketRecord packets[OT_MAX_PACKETS];
};
ScanCopy g_scan_copy{};

struct View {
  int32_t left, width, height;  // width never 0; height may be 0
};

// The view the prescan measures against: the local viewport when one is active, else the display.
View current_view() {
  DisplayInfo d;
  gpu_display_info(&d);
  const WsView w = ws_view();
  return View{w.left, w.width, d.height};
}

struct Box {
  int32_t x0, y0, x1, y1;  // x1, y1 exclusive of nothing: right = x0 + width
};

Box bounds(const int32_t* xs, const int32_t* ys, int n) {
  Box b{xs[0], ys[0], xs[0], ys[0]};
  for (int i = 1; i < n; ++i) {
    b.x0 = std::min(b.x0, xs[i]);
    b.x1 = std::max(b.x1, xs[i]);
    b.y0 = std::min(b.y0, ys[i]);
    b.y1 = std::max(b.y1, ys[i]);
  }
  return b;
}

// The payload starts one word after the header. Word addresses are converted one at a time, and
// `out` must have room for `count` words; callers pass at most 255, the largest count a header's
// top byte can hold.
uint32_t read_payload(uint32_t address, uint32_t count, uint32_t* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = bus_read32(bus_dma_word_offset(address + 4 + 4 * i));
  return count;
}

// Clears the results and per-scan counters but not the stale counters, which run on across scans.
// The new generation makes an index built for the previous scan out of date.
void reset_scan_results() {
  UiScan& s = ui_scan;
  ++s.generation;
  s.n = 0;
  s.packet_count = 0;
  s.selected_rank = kNoRank;
  s.dense = 0;
  s.backing_panels = s.enclosed_parts = s.stale = 0;
  s.opcode = s.not_axis = s.degenerate = s.too_big = s.cap = s.rank = 0;
  s.rank_dropped_count = 0;
}

// State carried from packet to packet: `rank` counts the empty packets met so far, `top` is the
// highest rank holding a drawing command, and the area edges follow the list's own draw-area
// commands.
struct WalkState {
  uint16_t rank;
  uint16_t top;
  int32_t area_left, area_right;
  View view;
};

// One command of a ranked packet: rejected (with its counter) or appended as a UI item.
void classify(const WalkState& ws, const uint32_t* cmd, uint32_t words, uint32_t src) {
  UiScan& s = ui_scan;
  const uint32_t op = cmd[0] >> 24;
  const bool textured = op & 0x04u, shaded = op & 0x10u;
  Box box{};
  bool polygon = false;
  uint8_t non_axis = 0;
  int32_t width = 0, height = 0;
  if ((op & 0xE8u) == 0x28u || (op & 0xE8u) == 0x20u) {
    polygon = true;
    const bool quad = op & 0x08u;
    const int n = quad ? 4 : 3;
    const int step = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
    int32_t xs[4], ys[4];
    for (int i = 0; i < n; ++i) gpu_decode_vertex(cmd[1 + i * step], &xs[i], &ys[i]);
    box = bounds(xs, ys, n);
    if (quad) {
      // A quad that is not an axis-aligned rectangle is counted but still becomes an item, as do
      // triangles. group() admits such shapes later if rectangular pieces surround them.
      non_axis = gpu_quad_is_axis_rect(xs, ys) ? 0 : 1;
      if (non_axis) ++s.not_axis;
    } else {
      non_axis = 1;
    }
    width = box.x1 - box.x0;
    height = box.y1 - box.y0;
  } else if (static_cast<int32_t>(cmd[0]) < 0x60000000) {
    ++s.opcode;
    return;
  } else {
    bool degenerate = false;
    if (op >= 0x68) {
      width = height = op < 0x70 ? 1 : (op < 0x78 ? 8 : 16);
    } else if (textured) {
      // A textured rectangle has its size one word later, after the texture word. Its size is
      // masked while the untextured one is clamped: a width of 0x400 becomes 0 and is rejected
      // here, but becomes 1023 in the other branch.
      const uint32_t size = cmd[3];
      width = static_cast<int32_t>(size & 0x3FFu);
      height = static_cast<int32_t>((size >> 16) & 0x1FFu);
      degenerate = width == 0;
    } else {
      const uint32_t size = cmd[2];
      width = static_cast<int32_t>(std::min<uint32_t>(size & 0xFFFFu, 1023));
      height = static_cast<int32_t>(std::min<uint32_t>(size >> 16, 511));
      degenerate = (size & 0xFFFFu) == 0;
    }
    if (degenerate || height == 0) {
      ++s.degenerate;
      return;
    }
    int32_t x, y;
    gpu_decode_vertex(cmd[1], &x, &y);
    box = Box{x, y, x + width, y + height};
  }
  const View& v = ws.view;
  const int32_t qh = v.height ? v.height / 4 : 60;
  // Rejects backdrops and large panels. With a 320 by 240 view at left 0, that is anything
  // reaching from x 5 or less to 315 or more, or anything both wider than 160 and taller than 60.
  if ((box.x0 <= v.left + v.width / 64 && box.x1 >= v.left + v.width - v.width / 64) ||
      (width > v.width / 2 && height > qh)) {
    ++s.too_big;
    return;
  }
  UiItem& it = g_items[s.n];
  it = UiItem{};
  // X is stored relative to the view's left edge, and group() adds the edge back when it stores
  // anchors. Y stays as drawn.
  it.x = box.x0 - v.left;
  it.w = width;
  it.y = box.y0;
  it.h = height;
  it.root = static_cast<int32_t>(s.n);
  it.src = src;
  it.rank = ws.rank;
  it.op = static_cast<uint8_t>(op);
  // The right edge of the draw area is inclusive, hence the 1: an area of 0 to 319 is 320 wide.
  it.full_width_area = ws.area_right - ws.area_left + 1 >= v.width ? 1 : 0;
  it.non_axis = non_axis;
  it.words = words;
  // The word count and hash let the drawing side confirm that the command at this address is still
  // the one scanned.
  it.hash = gpu_word_hash(cmd, words);
  // The key gives similar pieces the same value for clustering. It mixes the upper half of word 2
  // (the palette when textured, the height for a plain rectangle), the texture page of textured
  // polygons, a vertical band and the primitive kind.
  uint32_t h = 0;
  if (!polygon || textured) {
    h = (cmd[2] >> 16) * 0x9E3779B1u;
    if (polygon) h ^= (cmd[shaded ? 5 : 4] >> 5) & 0xFF800u;
  }
  const int32_t c = box.y0 + static_cast<int16_t>(height) / 2;
  // Multiplying by 0xAAAB and shifting by 17 divides by 3, and the mask drops the low three bits,
  // giving bands of 24 lines: centres 96 to 119 all yield 32.
  if (c >= 0) h ^= ((static_cast<uint32_t>(c) * 0xAAABu) >> 17) & 0xF8u;
  h ^= polygon ? 1u : 2u;
  it.key = h ? h : 1u;
  ++s.n;
}

// Walks the commands of one payload.
void walk_payload(WalkState& ws, const uint32_t* payload, uint32_t count, uint32_t packet_address) {
  UiScan& s = ui_scan;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t word = payload[i];
    const uint32_t op = word >> 24;
    const int wc = gp0_command_words(op);
    if (wc <= 0 || (op >= 0xA0 && op <= 0xBF) || i + static_cast<uint32_t>(wc) > count) return;
    if (ws.rank != kNoRank) {
      // The signed test passes opcodes 0x20 to 0x7F. The rank counts as drawn in even if
      // classify() then rejects the command, so a top slot with nothing but rejected pieces still
      // becomes `top`.
      if (static_cast<int32_t>(word) >= 0x20000000 && (ws.top == kNoRank || ws.rank > ws.top)) ws.top = ws.rank;
      if (s.n >= OT_MAX_ITEMS) ++s.cap;
      else classify(ws, payload + i, static_cast<uint32_t>(wc), bus_word_offset(packet_address + 4 + 4 * i));
    }
    // Tracked outside the rank test, so an area set before the first empty packet still applies to
    // the items that follow.
    if (op == 0xE3) ws.area_left = static_cast<int32_t>(word & 0x3FFu);
    if (op == 0xE4) ws.area_right = static_cast<int32_t>(word & 0x3FFu);
    i += static_cast<uint32_t>(wc);
  }
}

bool inside(const UiItem& inner, const UiItem& outer) {
  return inner.x >= outer.x && inner.x + inner.w <= outer.x + outer.w && inner.y >= outer.y &&
         inner.y + inner.h <= outer.y + outer.h;
}

// Distance between two spans, 0 when they touch or overlap.
int32_t span_gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  if (b0 >= a1) return b0 - a1;
  if (a0 >= b1) return a0 - b1;
  return 0;
}

// The mask accepts flat and shaded untextured quads (0x28 to 0x2B, 0x38 to 0x3B); the second test
// accepts untextured rectangles of free size.
bool untextured_panel(uint8_t op) { return (op & 0xECu) == 0x28u || (op >= 0x60 && op <= 0x63); }

// The local viewport's split screen is up (enabled, split, gate open).
bool split_view_open() {
  const WsLocalViewport& lv = ws_local_view_setting();
  return lv.on && lv.split && ws_viewport_state_open();
}

// Clusters of full-width-area pieces straddling the middle of a split view are centred on it: the HUD double
// pass draws them once in each half.
void centre_split_clusters(const View& v, uint32_t kept) {
  if (ws_engine.mode == 2) return;
  const int32_t c = v.width / 2, quarter = v.height ? v.height / 4 : 60;
  for (uint32_t i = 0; i < kept; ++i) {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    bool any = false, full = true;
    // Measures the whole cluster for each member, so the members share one verdict and one anchor.
    for (uint32_t j = 0; j < kept; ++j) {
      const UiItem& m = g_items[j];
      if (m.root != g_items[i].root) continue;
      full = full && m.full_width_area != 0;
      left = any ? std::min(left, m.x) : m.x;
      right = any ? std::max(right, m.x + m.w) : m.x + m.w;
      top = any ? std::min(top, m.y) : m.y;
      bottom = any ? std::max(bottom, m.y + m.h) : m.y + m.h;
      any = true;
    }
    // In a view 320 by 240, a cluster from x 100 to 220 and 20 lines high passes: it straddles
    // 160, is no wider than 160 and no taller than 60.
    if (full && left < c && c < right && right - left <= c && bottom - top <= quarter) {
      g_items[i].centred = 1;
      g_items[i].anchor = v.left + c;
    }
  }
}

// Turns the raw items into the final set: picks the top rank's rectangles, adds backing pieces
// from the next rank down, adds odd shapes enclosed by them, compacts the array, then clusters it
// and sets anchors. The order matters, since each stage reads the choices of the one before.
void group(const View& v, uint16_t top) {
  UiScan& s = ui_scan;
  const uint32_t n = s.n;
  if (n == 0) return;
  if (top == kNoRank) {
    s.rank = n;
    s.n = 0;
    return;
  }
  s.selected_rank = top;
  int32_t lower = -1;
  // Finds the nearest rank below the top that holds an axis-aligned item. Backing pieces are taken
  // from that rank alone.
  for (uint32_t i = 0; i < n; ++i) {
    const UiItem& it = g_items[i];
    if (!it.non_axis && it.rank < top) lower = std::max<int32_t>(lower, it.rank);
  }
  for (uint32_t i = 0; i < n; ++i) g_chosen[i] = !g_items[i].non_axis && g_items[i].rank == top;

  const int32_t qw = v.width / 4, qh = v.height ? v.height / 4 : 60;
  if (lower >= 0) {
    // Repeats until a pass takes nothing, because a piece just taken can bring in another one. It
    // ends because an item is chosen at most once.
    for (bool more = true; more;) {
      more = false;
      for (uint32_t i = 0; i < n; ++i) {
        const UiItem& it = g_items[i];
        if (g_chosen[i] || it.non_axis || it.rank != lower) continue;
        const bool panel = untextured_panel(it.op);
        const bool small = it.w <= qw && it.h <= qh;
        bool take = false;
        for (uint32_t j = 0; j < n && !take; ++j) {
          if (!g_chosen[j] || j == i) continue;
          const UiItem& c = g_items[j];
          // A panel qualifies by containing a chosen piece. A small piece, at most a quarter of
          // the view each way, qualifies by sharing columns with a chosen piece and lying less
          // than 5 lines from it.
          if (panel && inside(c, it)) take = true;
          else if (small && c.x < it.x + it.w && it.x < c.x + c.w && span_gap(it.y, it.y + it.h, c.y, c.y + c.h) < 5)
            take = true;
        }
        if (take) {
          g_chosen[i] = 1;
          ++s.backing_panels;
          more = true;
        }
      }
    }
  }

  // Admits a triangle or rotated quad of the top rank when the joint bounds of the chosen
  // rectangles it overlaps contain it. Admitted shapes are left out of those bounds, so they can't
  // help admit others.
  for (uint32_t i = 0; i < n; ++i) {
    const UiItem& it = g_items[i];
    if (g_chosen[i] || !it.non_axis || it.rank != top) continue;
    bool any = false;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (uint32_t j = 0; j < n; ++j) {
      const UiItem& c = g_items[j];
      if (!g_chosen[j] || c.non_axis) continue;
      if (c.y + c.h <= it.y) continue;
      if (!(c.x < it.x + it.w && it.x < c.x + c.w && c.y < it.y + it.h && it.y < c.y + c.h)) continue;
      if (!any) {
        x0 = c.x, y0 = c.y, x1 = c.x + c.w, y1 = c.y + c.h;
        any = true;
      } else {
        x0 = std::min(x0, c.x), y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x + c.w), y1 = std::max(y1, c.y + c.h);
      }
    }
    if (any && it.x >= x0 && it.x + it.w <= x1 && it.y >= y0 && it.y + it.h <= y1) {
      g_chosen[i] = 1;
      ++s.enclosed_parts;
    }
  }

  // Compacts in place. `kept` never passes `i`, so no item is overwritten before it has been read.
  // Roots are renumbered because they are indices into this array.
  uint32_t kept = 0;
  s.rank = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const UiItem& it = g_items[i];
    if (g_chosen[i]) {
      g_items[kept] = it;
      g_items[kept].root = static_cast<int32_t>(kept);
      ++kept;
      continue;
    }
    if (s.rank_dropped_count < 8) {
      s.rank_dropped[s.rank_dropped_count++] = RankDropped{it.op, it.rank, it.x, it.w, it.y, it.h};
    }
    ++s.rank;
  }
  s.n = kept;
  s.dense = kept >= 32 && !ws_engine.gte_game_mode && !split_view_open() ? 1 : 0;
  if (kept == 0) return;

  for (uint32_t i = 0; i < kept; ++i) {
    const UiItem& it = g_items[i];
    g_rects[i] = UiRect{static_cast<int32_t>(it.key), it.x, it.w, it.y, it.h, 0, static_cast<int32_t>(i)};
  }
  // Clustering works in view coordinates. Its results are read back by position, so entry i must
  // still describe item i after the call.
  ws_cluster_ui_rects(g_rects, kept, v.width, s.dense != 0, ws_engine.auto_ui_anchor == 1);
  for (uint32_t i = 0; i < kept; ++i) {
    g_items[i].anchor = v.left + g_rects[i].anchor;
    g_items[i].root = g_rects[i].cluster;
  }
  const int32_t half = v.height ? v.height / 2 : 120;
  for (uint32_t i = 0; i < kept; ++i) {
    int32_t top_y = 0, bottom_y = 0;
    bool any = false;
    for (uint32_t j = 0; j < kept; ++j) {
      if (g_items[j].root != g_items[i].root) continue;
      const UiItem& m = g_items[j];
      if (!any) {
        top_y = m.y, bottom_y = m.y + m.h;
        any = true;
      } else {
        top_y = std::min(top_y, m.y);
        bottom_y = std::max(bottom_y, m.y + m.h);
      }
    }
    g_items[i].vertical_anchor = (top_y + bottom_y) / 2 < half ? top_y : bottom_y;
  }
  // Comes last because it needs the final roots and replaces the anchors stored above.
  if (split_view_open()) centre_split_clusters(v, kept);
}

void ensure_index() {
  const UiScan& s = ui_scan;
  if (g_index_generation == s.generation && g_index_count == s.packet_count) return;
  for (uint32_t i = 0; i < s.packet_count; ++i) g_index[i] = static_cast<uint16_t>(i);
  std::qsort(g_index, s.packet_count, sizeof g_index[0], compare_packet_index);
  g_index_generation = s.generation;
  g_index_count = s.packet_count;
}

// The record of a packet address, or null.
const OtPacketRecord* find_packet(uint32_t address) {
  ensure_index();
  const uint32_t count = ui_scan.packet_count;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (g_packets[g_index[mid]].address < address) lo = mid + 1;
    else hi = mid;
  }
  if (lo < count && g_packets[g_index[lo]].address == address) return &g_packets[g_index[lo]];
  return nullptr;
}

// Discards the scan after a mismatch. With `n` at 0 the later packet checks return at once, so one
// discarded scan is counted once. Callers have just been through find_packet(), so the index
// generation is the current one and adding 1 makes the index out of date.
void invalidate(uint32_t reason, uint32_t address) {
  UiScan& s = ui_scan;
  ++s.stale_why[reason];
  s.stale_addr = address;
  s.n = 0;
  s.packet_count = 0;
  s.generation = g_index_generation + 1;
  s.selected_rank = kNoRank;
  s.dense = 0;
  ++s.stale;
}

}  // namespace

int compare_packet_index(const void* a, const void* b) {
  const uint16_t ia = *static_cast<const uint16_t*>(a), ib = *static_cast<const uint16_t*>(b);
  const uint32_t aa = g_packets[ia].address, ab = g_packets[ib].address;
  if (aa != ab) return aa < ab ? -1 : 1;
  return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

const UiItem* ui_scan_items() { return g_items; }
const OtPacketRecord* ui_scan_packets() { return g_packets; }

void ws_scan_ordering_table(uint32_t list_address) {
  UiScan& s = ui_scan;
  // Runs before the early return, so a scan that is skipped leaves no items from the previous list
  // behind.
  reset_scan_results();
  if (!ws_engine.auto_ui_squash || ws_engine.ratio_num == ws_engine.ratio_den || ws_frame_is_2d()) return;

  WalkState ws{kNoRank, kNoRank, gpu_state.draw_area_left, gpu_state.draw_area_right, current_view()};
  uint32_t address = bus_dma_word_offset(list_address);
  uint32_t payload[255];
  for (;;) {
    const uint32_t header = bus_read32(address);
    // A full table discards the whole scan instead of keeping part of it. The limit also ends the
    // walk of a list that links back to itself.
    if (s.packet_count >= OT_MAX_PACKETS) {
      ++s.cap;
      s.n = 0;
      s.packet_count = 0;
      ++s.generation;
      return;
    }
    const uint32_t count = header >> 24;
    read_payload(address, count, payload);
    OtPacketRecord& r = g_packets[s.packet_count++];
    r = OtPacketRecord{address, header, count, OT_EMPTY_HASH};
    ++s.generation;
    if (count == 0) {
      ws.rank = static_cast<uint16_t>(ws.rank + 1);
    } else {
      r.hash = gpu_word_hash(payload, count);
      walk_payload(ws, payload, count, address);
    }
    const uint32_t next = header & 0xFFFFFFu;
    if (next == 0xFFFFFFu) break;
    address = bus_dma_word_offset(next);
  }
  group(ws.view, ws.top);
}

void ui_scan_checkpoint_save() {
  ScanCopy& c = g_scan_copy;
  const UiScan& s = ui_scan;
  c.n = s.n < OT_MAX_ITEMS ? s.n : OT_MAX_ITEMS;
  c.packet_count = s.packet_count < OT_MAX_PACKETS ? s.packet_count : OT_MAX_PACKETS;
  c.selected_rank = s.selected_rank;
  c.dense = s.dense;
  std::copy_n(g_items, c.n, c.items);
  std::copy_n(g_packets, c.packet_count, c.packets);
  c.held = true;
}

// The generation is not part of the copy, so it can't show that the records changed; the index is
// marked unbuilt instead.
int ui_scan_checkpoint_restore() {
  ScanCopy& c = g_scan_copy;
  if (!c.held) return 0;
  UiScan& s = ui_scan;
  s.n = c.n;
  s.packet_count = c.packet_count;
  s.selected_rank = c.selected_rank;
  s.dense = c.dense;
  std::copy_n(c.items, c.n, g_items);
  std::copy_n(c.packets, c.packet_count, g_packets);
  // The sorted packet index belongs to the records it was built from: rebuild it on the next lookup.
  g_index_generation = 0xFFFFFFFFu;
  g_index_count = 0xFFFFFFFFu;
  c.held = false;
  return 1;
}

// Compares a packet about to be sent with its record. Reason 2 is an address the scan did not
// meet, reason 3 a changed header.
void ws_note_dma_packet(uint32_t packet_address, uint32_t header) {
  if (ui_scan.n == 0) return;
  const uint32_t a = bus_dma_word_offset(packet_address);
  const OtPacketRecord* r = find_packet(a);
  if (!r) invalidate(2, a);
  else if (r->header != header) invalidate(3, a);
}

void ws_note_dma_packet_words(uint32_t packet_address, uint32_t word_count) {
  if (ui_scan.n == 0) return;
  const uint32_t a = bus_dma_word_offset(packet_address);
  const OtPacketRecord* r = find_packet(a);
  if (!r) {
    invalidate(2, a);
    return;
  }
  if (r->words != word_count) {
    invalidate(4, a);
    return;
  }
  uint32_t payload[255];
  const uint32_t count = std::min<uint32_t>(word_count, 255);
  read_payload(a, count, payload);
  // An empty packet uses the same fixed hash the scan stored for it, so an unchanged empty packet
  // matches.
  const uint64_t h = count ? gpu_word_hash(payload, count) : OT_EMPTY_HASH;
  if (h != r->hash) invalidate(5, a);
}

void gpu_list_counter_reset() { g_list_counter = 0xFFFF; }
void gpu_list_counter_reset_2() { g_list_counter = 0xFFFF; }
// Starting from 0xFFFF, the first empty packet wraps the counter to 0, the same numbering the
// prescan uses for ranks.
void gpu_list_counter_step(uint32_t, uint32_t word_count) {
  if (word_count == 0) ++g_list_counter;
}
void gpu_list_counter_set(uint16_t value) { g_list_counter = value; }
uint16_t gpu_list_counter() { return g_list_counter; }
