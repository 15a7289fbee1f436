// Sprite tags by ordering-table address: mods and native overlays tag the guest packets that carry HUD pieces,
// backdrops and background polygons while the game builds its lists; GP0 execution looks the primitive's
// address up when it draws it. A tag is valid in the frame that made it and the next two.
#pragma once

#include <cstdint>

struct CpuContext;

// Taggers; packet_address is the packet's header word, the primitive follows it.
// 0 when tagged, nonzero otherwise.
int ws_tag_sprite_packet(uint32_t packet_address, int32_t side);
int ws_tag_backdrop_packet(uint32_t packet_address);
int ws_tag_stretch_packet(uint32_t packet_address, float factor);
int ws_tag_anchor_side(uint32_t packet_address, int32_t side);
int ws_tag_anchor_flag(uint32_t packet_address, int32_t flag);
// The overlay host table's tagger: the packet address in a0, the anchor read at the sprite anchor address.
void ws_sprite_tag_hook(CpuContext* ctx);
int ws_tag_poly_packet(uint32_t packet_address);
int ws_tag_rect_packet(uint32_t packet_address);
int ws_tag_sized_rect_packet(uint32_t packet_address, int32_t value);
int ws_tag_generic(uint32_t packet_address, int32_t a, int32_t b, int32_t c);
int ws_tag_generic_checked(uint32_t packet_address, int32_t a, int32_t b, int32_t c);
int ws_tag_generic_short(uint32_t packet_address, int32_t a);
int ws_tag_generic_range(uint32_t packet_address, int32_t lo, int32_t hi, int32_t a, int32_t b);

// Per-primitive queries of the command being executed.
int ws_draw_is_anchored();
int ws_draw_is_tagged();
// 0 normal, 1 stretched backdrop, 2 textured edge.
int ws_draw_class();
int ws_poly_tags_active();
int ws_poly_tags_recent();
int ws_nw_flat_backdrop();

struct WsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
};
void ws_tag_stats_copy(WsTagStats* hud, WsTagStats* background);
void ws_take_selection_counts();
void ws_note_command_phase(uint32_t command_byte);
void ws_set_tag_rects(bool on);
// The debug draw selection (mode 0 off, 1..8), its address range and value.
void ws_set_draw_selection(int32_t mode, uint32_t low, uint32_t high, uint16_t value);
// The debug draw selection as last set.
void ws_draw_selection(int32_t* mode, uint32_t* low, uint32_t* high, uint16_t* value);
// The backdrop stretch switches the wide pass reads (on, percent); a negative argument leaves that one as it is.
void ws_backdrop_stretch_set(int32_t on, int32_t percent);
void ws_backdrop_stretch_get(int32_t* on, int32_t* percent);
// The stretch's coverage threshold and its mode, kept for the wide pass (no pass reads them in this build); a
// negative argument leaves that one as it is.
void ws_backdrop_stretch_tuning_set(int32_t threshold, int32_t mode);
void ws_backdrop_stretch_tuning_get(int32_t* threshold, int32_t* mode);
// Selected and selected-and-tagged counts latched by the last ws_take_selection_counts.
void ws_selection_counts(uint32_t* selected, uint32_t* tagged);
// Lowest and highest primitive address drawn in the current frame.
void ws_frame_packet_range(uint32_t* low, uint32_t* high);
// For the primitive adjustment: the current command's HUD sprite tag (1 and its side when one matches), its
// stretch factor (1 when a stretch tag matches), and the side in the anchor table of a packet address.
int ws_hud_tag_side(int* side);
int ws_stretch_tag_factor(float* factor);
int ws_anchor_side_of_packet(uint32_t packet_address);
// The anchor-value tag of a RAM key: anchor, second, third and the four further values. An unguarded tag
// answers; a guarded one only with accept_guarded and the current command's word count and hash.
struct WsAnchorValues {
  int32_t anchor, second, third, further[4];
  bool guarded;
};
int ws_anchor_value_find(uint32_t key, bool accept_guarded, WsAnchorValues* out);
// The RAM key of a guest address (0 when it is not in RAM).
uint32_t ws_tag_key(uint32_t address);
// Clears the tables that GPU reset and state load clear (not the anchor-value tags nor the anchor table).
void ws_clear_tag_tables();
// The render-pass checkpoint's copy of those same tables (with the polygon-tags-made flag and its frame). Restore
// puts them back and answers 0 when no copy is held; a copy is restored once.
void ws_tag_tables_checkpoint_save();
int ws_tag_tables_checkpoint_restore();
