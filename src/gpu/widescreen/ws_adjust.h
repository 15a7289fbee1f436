// Per-primitive widescreen adjustments the command families apply on their way to the renderer: squash in
// X-squash mode, shifts and widening in native-wide mode. Positions are before the draw offset.
#pragma once

#include <cstdint>

struct UiItem;

// 1 when the current command carries a HUD sprite tag (a UI-group member), with its side (-1, 0, +1).
int ws_ui_group_side(int* side);
// The prescan's UI-group item of the current command, or null (a changed packet empties the groups).
const UiItem* ws_ui_group_record();
// 1 and the X a UI-group member is squashed about in X-squash mode.
int ws_ui_group_centre(int32_t* x);
// The softened squash factor of proportional UI sizing (1 when off), and X squashed with it.
double ws_squash_softening();
int32_t ws_squash_x_softened(int32_t x, int32_t centre, double s);
// The X offset of the HUD double pass: -W/4 in pass 0, +W/4 in pass 1, 0 outside it.
int32_t ws_hud_pass_offset();
// Whether the current command (opcode op) is a centred HUD element of a split screen that is drawn once in
// each half, and the pass being drawn (-1 outside the double pass).
bool ws_hud_double_pass_applies(uint32_t op);
void ws_set_hud_pass(int32_t pass);

void ws_squash_polygon(int32_t* xs, int32_t* ys, int n);
void ws_shift_polygon(int32_t* xs, int n);
// 1 when a stretch tag applies (the quad is then neither squashed nor shifted).
int ws_stretch_quad(int32_t* xs, int32_t* ys);
void ws_squash_quad(int32_t* xs, int32_t* ys);
void ws_place_quad(int32_t* xs);
void ws_widen_edge_quad(int32_t* xs, int32_t* ys);
void ws_widen_full_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// 1 when it changed the rectangle.
int ws_squash_sprite(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// The squashed width of a fixed-size sprite, or 0 when unchanged.
int32_t ws_squash_sprite_x(int32_t* x, int32_t* y, int32_t w, int32_t* h);
int32_t ws_sprite_shift(int32_t x, int32_t w);
// 1 and the anchor X when the command is squashed about an anchor-value tag.
int ws_squash_anchor(int32_t* x);
// The extra width per side by which the current drawing area counts as widened (0 when it does not).
int32_t ws_draw_area_extra();
// X squashed about an anchor by the X-squash ratio, halves rounded away from zero.
int32_t ws_squash_x(int32_t x, int32_t anchor);
// A width squashed by the X-squash ratio (at least 1).
int32_t ws_squash_width(int32_t w);
// The horizontal drawing-area range with the widescreen widening applied.
void ws_widened_area_x(int32_t* left, int32_t* right);
