// The widescreen engine and the ordering-table prescan as the rest of the program reaches them: the DMA
// controller reports list transfers here. The GTE below asks whether the frame is widened through its own face
// (gte/frame_widening.h), which gpu_install_faces points at the engine.
#pragma once

#include <cstdint>

#include "gpu/widescreen/ws_aspect_cone.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "gpu/widescreen/ws_sites.h"
#include "gpu/widescreen/ws_tags.h"
#include "gpu/widescreen/ws_ui_groups.h"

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
// Automatic backdrop placement on (adaptive, mode -2) or off (0).
void ws_set_auto_backdrop_mode(bool on);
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
// What those and gpu_set_precise_nclip set, as the engine holds them (each as 0 or 1).
struct WsHostSwitches {
  int32_t auto_ui_squash;
  int32_t auto_ui_anchor;
  int32_t gte_game_mode;
  int32_t precise_nclip;
  int32_t clear_reveal;
};
WsHostSwitches ws_host_switches();
// The netplay local view: the split-screen viewport (its split flag is on only when both arguments are) and,
// when on, this player's index (-1 none; 1 shows the right half of the display, anything else the left).
void ws_set_viewport_split(bool non_projection, bool split);
void ws_set_local_viewport(bool on, int32_t player);
// What those set, as presentation reads it to crop this player's view.
struct WsLocalViewport {
  bool split_non_projection;
  bool split;
  bool on;
  int32_t player;
};
const WsLocalViewport& ws_local_view_setting();
// The local viewport as it is now: 1 when active (enabled, native-wide wider than 4:3, the split gate open and
// an even 15-bit display at least 2 wide). The outputs (each may be null) are written whenever the display
// qualifies: left edge, half width, widened width and margin per side.
int ws_local_viewport(int32_t* left_out, int32_t* width_out, int32_t* wide_width_out, int32_t* margin_out);
// The active viewport's left edge and widened width (0 when none is active).
int32_t ws_viewport_left();
int32_t ws_viewport_wide_width();
// The load sites of the game's half-width value, and that value rescaled for X-squash.
int ws_is_viewport_width_site(uint32_t address);
int32_t ws_viewport_width(int32_t value);
// The own-view gate (start-up) and the pass flag the render-pass layer sets around each own-view pass: while
// the gate is set outside a pass, nothing is widened.
void ws_set_own_view_pass(int32_t on);
int32_t ws_own_view_gate();
bool ws_own_view_holds_back();

// The display layout the host hands the engine: aspect num:den (0 or less: 4:3), the sprite anchor address, the
// HUD sprite squash flag and the mode (0 no widening, 1 X squash in the GTE, 2 native-wide). Ends by pushing the
// wide state to the renderer.
void ws_configure(int32_t num, int32_t den, uint32_t sprite_anchor, int32_t hud_squash, int32_t mode);
// Native-wide presentation of the current frame (mode 2 and not 2D), and the pixels it adds across both sides.
int ws_native_wide_active();
int32_t ws_total_extra_width();
// Backdrop x sites: a halfword stored there is a screen X, mapped from 4:3 into the widened view (its signed
// low 16 bits; centre stays, native-wide stretches by (W + extra)/W, X-squash narrows by the squash ratio).
int ws_is_backdrop_x_site(uint32_t address);
int32_t ws_map_screen_x(int32_t value);
// The automatic backdrop: whether it applies to this frame, and a computed left or right edge moved outwards by
// the backdrop mode (c: the placement's centre offset, which the adaptive mode scales by). Records a ring entry
// unless the interpreter records its own.
int ws_auto_backdrop_active();
// Whether the game configuration switches the automatic backdrop on (the interpreter then classifies code).
int ws_auto_backdrop_configured();
// The interpreter marks its own call of ws_auto_backdrop_x (it records its own ring entry).
void ws_backdrop_note_interpreter();
int32_t ws_auto_backdrop_x(int32_t value, bool right, int16_t c);
// Backdrop mode: 0 off, positive pixels ("widen-cols"), -2 adaptive, other negatives whole-row.
int32_t ws_backdrop_mode();
void ws_set_backdrop_mode(int32_t mode);
// The range the interpreter stores for the debug report at a placement whose r23 (as a signed halfword) is 1 to
// 256: from r20 to r20 + w + 1024, w being the word at r20 + 4 x r23. Both 0 until one is stored.
void ws_auto_backdrop_range_set(uint32_t start, uint32_t end);
void ws_auto_backdrop_range(uint32_t* start, uint32_t* end);
void ws_backdrop_ring_push(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                           int32_t cnt, uint32_t base, uint32_t dl);
// The backdrop ring's JSON fragment ("seq", "n", "ents"); entries stop while fewer than 200 bytes remain, and
// the fragment is always closed within length (length 0 or a null buffer writes nothing). Characters written.
int ws_backdrop_ring_json(char* buffer, int length);
// The width the widescreen frame is built from: the display width (320 when none), and that width widened.
int32_t ws_base_width();
int32_t ws_wide_width();
// The native-wide margin per side (0 outside native-wide mode or at 4:3); also the mods' "extra per side native".
int32_t ws_native_margin();
inline int ws_extra_per_side_native() { return ws_native_margin(); }
// The extra width per side plus the activation guard, or 0 when the frame is not widened.
int32_t ws_activation_margin();
// The gameplay gate of the 2D-screen detector.
int ws_in_gameplay_state();
// Forces the extra width per side (the debug override); -1 clears it.
void ws_set_margin_override(int32_t value);

// The engine's state for diagnostics, computed at the moment of the call.
struct WidescreenReport {
  int32_t ratio_active, squash_active, gameplay, is_2d, x_margin, activation_margin;
  int32_t ratio_den, ratio_num, mode, native_total_extra;
  int32_t camera_margins_active, margins[5];
  uint64_t frame;
  int32_t bg_layer_activations;
  uint32_t last_sprite_tag_frame, last_shaded_poly_frame;
  int32_t prev_projection_count;
  uint32_t last_double_48_frame;
  int32_t prev_offscreen_count;
  uint32_t last_offscreen_frame;
  int32_t auto_ui_squash, auto_ui_anchor, ui_dense, ui_rank;
  uint64_t ui_group_hits, ui_squashed;
  uint64_t cone[8];
  uint32_t cone_queue_max[3];
  uint64_t cull_angle_calls, cull_angle_pass;
  uint32_t cull_angle_max_in, cull_angle_max_out;
  // The sprite coverage grid's result: frame, rectangles, smallest left, largest right, extra, covered, margins
  // open, coverage percent, left and right margin percents, latch seen, latched, last qualifying, latch frame.
  int32_t coverage[14];
  uint64_t coverage_evaluations, coverage_qualifying;
};
// Fills the report; a null pointer does nothing.
void ws_state_report(WidescreenReport* out);

// Widens a view angle (1/4096 of a turn) by a margin per side of a 320-pixel view.
int32_t ws_widen_angle(int32_t angle, int32_t margin);
// The thirds anchor of a span in a view W wide: 0, W / 2 or W.
int32_t ws_third_anchor(int32_t x, int32_t width, int32_t view_width);
