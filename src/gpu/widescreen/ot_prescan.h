// The ordering-table prescan: every packet of a GPU list recorded before the transfer runs, and the frame's
// interface pieces (UI items) found among its primitives for the widescreen engine's UI squash.
#pragma once

#include <cstdint>

struct OtPacketRecord {
  uint32_t address;
  uint32_t header;
  uint32_t words;
  uint64_t hash;
};

struct UiItem {
  uint32_t key;
  int32_t x, w, y, h;
  int32_t anchor;
  int32_t root;
  uint32_t src;
  uint16_t rank;
  uint8_t op;
  uint8_t full_width_area;
  uint8_t centred;
  uint8_t non_axis;
  int32_t vertical_anchor;
  uint32_t words;
  uint64_t hash;
};

struct RankDropped {
  uint8_t op;
  uint16_t rank;
  int32_t x, w, y, h;
};

constexpr uint32_t OT_MAX_PACKETS = 8192;
constexpr uint32_t OT_MAX_ITEMS = 2048;
constexpr uint64_t OT_EMPTY_HASH = 0x44BD2BD473CCF799ull;

struct UiScan {
  uint32_t n;
  uint16_t selected_rank;
  uint8_t dense;
  uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale;
  uint32_t stale_why[6];
  uint32_t stale_addr;
  uint32_t backing_panels, enclosed_parts;
  RankDropped rank_dropped[8];
  uint32_t rank_dropped_count;
  uint32_t generation;
  uint32_t packet_count;
};
extern UiScan ui_scan;
// Items and packet records of the last scan.
const UiItem* ui_scan_items();
const OtPacketRecord* ui_scan_packets();
// The render-pass checkpoint's copy of the scan: item and packet counts, selected rank, dense flag and the items
// and packet records in use. Restore puts them back (the run-long stale counters stay) and answers 0 when no copy
// is held; a copy is restored once.
void ui_scan_checkpoint_save();
int ui_scan_checkpoint_restore();

// Qsort comparator of the sorted packet index (16-bit record indices).
int compare_packet_index(const void* a, const void* b);

// The list counter: 0xFFFF at the start and end of each list transfer, counts the empty packets sent.
void gpu_list_counter_reset();
void gpu_list_counter_reset_2();
void gpu_list_counter_step(uint32_t packet_address, uint32_t word_count);
void gpu_list_counter_set(uint16_t value);
uint16_t gpu_list_counter();

// Groups the kept items into clusters with a horizontal anchor each.
struct UiRect {
  int32_t key, x, width, y, height, anchor, cluster;
};
void ws_cluster_ui_rects(UiRect* items, uint32_t count, int32_t view_width, bool all_centre, bool in_place);
