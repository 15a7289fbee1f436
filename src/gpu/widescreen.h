// The widescreen engine and the ordering-table prescan as the rest of the program reaches them: the DMA
// controller reports list transfers here, the GTE asks whether the frame is widened.
#pragma once

#include <cstdint>

#include "gpu/widescreen/ws_tags.h"

// Ordering-table prescan: before a linked-list transfer starts, and for each packet while it runs.
void ws_scan_ordering_table(uint32_t list_address);
void ws_note_dma_packet(uint32_t packet_address, uint32_t header);
void ws_note_dma_packet_words(uint32_t packet_address, uint32_t word_count);

// The primitive census (on from program start): switch, entry count and CSV export.
int ws_census_enable(int flag);
uint64_t ws_census_count();
// Rows written; 0 when the census never recorded, -1 when the file cannot be opened.
int64_t ws_census_write_csv(uint32_t first_frame, uint32_t last_frame, const char* path);

// Pixels by which the current frame is widened on each side (0 when not widened).
int ws_extra_per_side();
// The same in native wide mode; the engine keeps no native-wide mode yet.
inline int ws_extra_per_side_native() { return 0; }
// Automatic backdrop placement on (margin -2) or off (0); the engine places no backdrop yet.
inline void ws_set_auto_backdrop_mode(bool /*on*/) {}
// Adds n perspective projections to the current frame's count.
void ws_count_gte_projections(uint32_t n);
// Non-zero when the current frame counts as a 2D screen (no widening).
int ws_frame_is_2d();
// Non-zero when precise NCLIP is on and the current frame is widened.
int ws_precise_nclip_active();
void gpu_set_precise_nclip(bool on);
// The split-screen gate of the local viewport.
bool ws_viewport_state_open();

// Start-up's hand-over of the game's widescreen values.
void ws_set_auto_ui_squash(bool on);
void ws_set_auto_ui_anchor(int32_t anchor);  // 0 edges, 1 in place
void ws_set_gte_game_mode(bool on);
void ws_set_clear_reveal(bool on);
// What those and gpu_set_precise_nclip set, as the engine holds them (flags as 0 or 1, the anchor as given).
struct WsHostSwitches {
  int32_t auto_ui_squash;
  int32_t auto_ui_anchor;
  int32_t gte_game_mode;
  int32_t precise_nclip;
  int32_t clear_reveal;
};
WsHostSwitches ws_host_switches();
// The netplay local view: the split-screen viewport and, when on, this player's index (-1 none).
void ws_set_viewport_split(bool non_projection, bool split);
void ws_set_local_viewport(bool on, int32_t player);
// The viewport those set: what presentation reads to crop this player's view.
struct WsLocalViewport {
  bool split_non_projection;
  bool split;
  bool on;
  int32_t player;
};
const WsLocalViewport& ws_local_viewport();

// The display layout the host hands the engine: aspect num:den, the sprite anchor address, the HUD sprite squash
// flag and the mode (0 no widening, 1 X squash in the GTE, 2 native-wide). The engine is not built: it keeps
// its mode off, so no frame is widened.
inline void ws_configure(int32_t /*num*/, int32_t /*den*/, uint32_t /*sprite_anchor*/, int32_t /*hud_squash*/,
                         int32_t /*mode*/) {}
// Native-wide presentation of the current frame (mode 2 and not 2D), and the pixels it adds across both sides.
inline int ws_native_wide_active() { return 0; }
inline int32_t ws_total_extra_width() { return 0; }
// The width the widescreen frame is built from: the display width (320 when none).
int32_t ws_base_width();
