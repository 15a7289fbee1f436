// 2D background layers: the margins a widened view gets on each side (symmetric, or kept inside the level's
// scroll bounds when the camera addresses are set), the column hooks that widen a layer's tile-column loop and
// the column refresh fix that rewrites the margin columns of a layer's tile ring from the level's tile map.
#pragma once

#include <cstdint>

// Left and right extra pixels and the three split values (x shift, left inset, right inset of set_wide_view).
struct WideMargins {
  int32_t left, right, split[3];
};
// The margins of the current command: both sides the native margin on a native-wide frame that is not 2D (0
// otherwise), or the camera margins while they are set and fresh.
void ws_wide_margins(WideMargins* out);
// The camera: X, left and right scroll bounds (s16 each) and an enable byte, by guest address; the per-frame
// update works the margins out from them. Fixed bounds, when used, replace the bound addresses.
void ws_set_camera_addresses(uint32_t camera_x, uint32_t left_bound, uint32_t right_bound, uint32_t enable_byte);
void ws_set_camera_bounds(int32_t use, int32_t left, int32_t right);
bool ws_camera_addresses_set();
void ws_camera_margins_update();

// The per-command wide view while the camera addresses are set: the margins of the command (its layer packet's
// when it lies in one), the margin rows of a split draw area cleared once per frame, then set_wide_view.
void ws_command_wide_view(uint32_t op);

// Activation by the layer system's packet buffer (a 32-byte aligned base and at least 32 bytes; 0 turns it off).
void bg2d_activate(uint32_t base, uint32_t size);
bool bg2d_active();
void bg2d_set_layer_pairing(int32_t flag);
void bg2d_note_layer(int32_t index, uint32_t address, uint32_t mask);
void bg2d_set_layer_packet(int32_t index, uint32_t address);
// A layer's margins; the query form returns the view width.
void bg2d_layer_margins(WideMargins* out, int32_t index);
int32_t bg2d_layer_margins_query(int32_t index, WideMargins* out);

// Column hooks: the tile-column loop widened by ceil(extra/16) columns on each side.
int32_t bg2d_widen_col_count(int32_t count);
int32_t bg2d_left_cols();
int32_t bg2d_wrap_col_masked(int32_t column, int32_t mask);
int32_t bg2d_shift_x(int32_t x);
int32_t bg2d_widen_x_end(int32_t x);
int32_t bg2d_col_limit_test(int32_t a, int32_t limit);
int32_t bg2d_wrap_col(int32_t column);
int32_t bg2d_identity(int32_t x);

// The column refresh fix: switch, cells rewritten by the last refresh, the once-per-frame refresh, and a scan
// that compares the same cells without writing (cells compared; the mismatches into bad_out).
int32_t bg2d_set_freshfix(int32_t flag);
int32_t bg2d_freshfix_enabled();
uint32_t bg2d_freshfix_count();
void bg2d_freshfix_refresh();
uint32_t bg2d_freshfix_scan(uint32_t* bad_out);
// Everything above back to its start (camera, activation, layer records, the fix switched on).
void bg2d_reset();
// Clears both wide margins of every known display buffer, once per frame while clear_reveal is on.
void bg2d_clear_reveal();
