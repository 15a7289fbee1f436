// The UI-group state's counters and its JSON dump.
#include "gpu/widescreen/ws_ui_groups.h"

#include "base/text_builder.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_engine.h"

WsUiStats ws_ui_stats{};

// The generation is the one value counted up instead of set back, so a number remembered from
// before the reset no longer matches. The rank's "none" value is 0xFFFF, since 0 can be a real
// rank.
void ws_ui_state_reset() {
  ui_scan.n = 0;
  ui_scan.packet_count = 0;
  ++ui_scan.generation;
  ui_scan.selected_rank = 0xFFFF;
  ui_scan.dense = 0;
  ws_ui_stats = WsUiStats{};
}

int ws_ui_groups_json(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  FixedText o = fixed_text(buffer, length);
  const UiScan& s = ui_scan;
  // Reported as active only when the ratio differs from 1:1 and the current frame does not count
  // as a 2D screen.
  const int active = ws_engine.ratio_num != ws_engine.ratio_den && !ws_frame_is_2d() ? 1 : 0;
  const int rank = s.selected_rank == 0xFFFF ? -1 : s.selected_rank;
  const int32_t disp_x = ws_view().left;
  // Index 0 of stale_why is left out: the five printed entries are 1 to 5.
  text_printf(o,
              "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
              "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
              "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
              "\"enclosed_parts\":%u,\"n\":%u,",
              active, ws_engine.auto_ui_squash, s.dense, rank, disp_x, ws_base_width(), 24, s.opcode, s.not_axis,
              s.degenerate, s.too_big, s.cap, s.rank, s.stale, s.stale_why[1], s.stale_why[2], s.stale_why[3],
              s.stale_why[4], s.stale_why[5], s.stale_addr, s.backing_panels, s.enclosed_parts, s.n);
  text_printf(o, "\"rank_dropped\":[");
  // A row is begun only with more than 120 characters left, so a small buffer gives fewer rows
  // instead of a cut one.
  for (uint32_t i = 0; i < s.rank_dropped_count && i < 8 && text_room(o) > 120; ++i) {
    const RankDropped& r = s.rank_dropped[i];
    text_printf(o, "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", r.op, r.rank,
                r.x, r.w, r.y, r.h);
  }
  text_printf(o, "],\"items\":[");
  const UiItem* items = ui_scan_items();
  // The same rule with a longer row. The "n" printed earlier is the full count, so a shorter list
  // shows that the buffer ran out.
  for (uint32_t i = 0; i < s.n && text_room(o) > 220; ++i) {
    const UiItem& it = items[i];
    const int32_t mid = it.y + it.h / 2;
    // Bands are 24 lines high, numbered by the item's middle: y 100 and h 16 give 108 / 24 = band
    // 4. A middle above the screen goes to band 0, and the mask wraps band 32 to 0.
    const uint32_t band = mid < 0 ? 0 : static_cast<uint32_t>(mid / 24) & 31u;
    text_printf(
        o,
        "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%u,"
        "\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
        i ? "," : "", i, it.op, it.key, static_cast<uint32_t>(it.root), it.x, it.w, it.y, it.h, band,
        it.op < 0x60 ? 1u : 2u, it.anchor, it.src);
  }
  text_printf(o, "]");
  return static_cast<int>(o.length);
}
