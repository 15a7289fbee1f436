// Start-up's hand-over of the game's widescreen tables to the engine, and what mods install; public so that
// start-up and the engine's readers share one declaration.
#pragma once

#include <cstdint>
#include <vector>

// The game's widescreen tables as the engine keeps them. Start-up hands each value over once (and restores
// auto_ui_size at every launch); the site hooks and 2D-screen detection read them. Lists hold physical
// (29-bit) addresses.
constexpr int WS_SITE_CAP = 256;
struct WsAspectConeSite {
  uint32_t address, expected;
  int32_t cosine, object_reg, x_reg, z_reg, y_reg, queue_guard;
};
struct WsHandover {
  int32_t auto_ui_size = 0;
  int32_t full_2d = 0;
  // layer_base, ring_base, map_size_addr, layer_stride_addr, ring_cols, layer_count, layer_struct_stride,
  // packet_cap
  uint32_t bg2d[8] = {};
  uint32_t gameplay_state_addr = 0;
  std::vector<uint32_t> gameplay_state_values;
  int32_t nw_hud_corners = 0;
  uint32_t nw_left_hud_lo = 0, nw_left_hud_hi = 0;
  int32_t nw_backdrop = 0, nw_flat_backdrop = 0, nw_phase_backdrop = 0;
  int32_t nw_textured_edges = 0, nw_textured_edge_scale = 0;
  std::vector<uint32_t> signed_x_addresses, signed_x_expected;
  int32_t guard_pixels = 0, activation_guard_pixels = 0;
  // Sorted, without duplicates (bias_lower keeps the given order).
  std::vector<uint32_t> bias, slti, range, slti_lower, bias_lower, negsub, vxrange, depth, plane_nx, xclip_load;
  std::vector<uint32_t> bltz, bgez, branch_keep, clip_edge_x_load;
  uint32_t clip_edge_width = 320;
  std::vector<uint32_t> keep_addresses, keep_expected, keep_results;
  std::vector<uint32_t> masked_addresses, masked_expected, masked_masks;
  std::vector<uint32_t> scale_addresses, scale_expected, scale_operands, scale_half_extents;
  std::vector<uint32_t> angle_addresses, angle_expected;
  std::vector<WsAspectConeSite> cone_sites;
  uint32_t cone_forward_addr = 0, cone_object_type_offset = 0, cone_hysteresis_pixels = 0, cone_queue_reserve = 0;
  int32_t cone_queue_count_addrs[3] = {}, cone_queue_capacities[3] = {}, cone_queue_type_masks[3] = {};
  int32_t auto_screen_x = 0, auto_backdrop = 0;
  std::vector<uint32_t> screen_w_imms{320, 321}, screen_h_imms{224, 241};
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> viewport_width_sites;
  uint32_t viewport_state_addr = 0;
  std::vector<uint32_t> viewport_state_values;
  int32_t own_view_gate = 0;
};
const WsHandover& ws_handover();
// Whether a guest address (any segment) is in one of the handover's site lists.
bool ws_site_listed(const std::vector<uint32_t>& list, uint32_t address);
// The site rows as one: how many addresses all the lists name together, a generation that moves with every
// change of a list, and whether one of them lies in the physical range [start, start + length). Only the
// interpreter applies the rows, so native code covering one must not run in its place.
inline uint32_t ws_site_row_count = 0;
inline uint32_t ws_site_rows_generation = 0;
bool ws_site_rows_in(uint32_t start, uint32_t length);
// Back to the engine's defaults (a test or a new process image).
void ws_handover_reset();

void ws_set_auto_ui_size(int32_t value);
void ws_set_full_2d(bool on);
void bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                    uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void ws_set_gameplay_state(uint32_t address, const uint32_t* values, int32_t count);
void ws_set_nw_hud_corners(bool on);
void ws_set_nw_left_hud_packets(uint32_t lo, uint32_t hi);
void ws_set_nw_backdrop(bool on);
void ws_set_nw_flat_backdrop(bool on);
void ws_set_nw_phase_backdrop(bool on);
void ws_set_nw_textured_edges(bool on, int32_t scale);
void ws_set_signed_x_bounds(const uint32_t* addresses, const uint32_t* expected, int32_t count);
void ws_set_guard_pixels(int32_t value);
void ws_set_activation_guard_pixels(int32_t value);
void ws_set_cull_sites(const uint32_t* bias, int32_t bias_count, const uint32_t* slti, int32_t slti_count,
                       const uint32_t* range, int32_t range_count);
void ws_set_slti_lower_sites(const uint32_t* list, int32_t count);
void ws_set_bias_lower_sites(const uint32_t* list, int32_t count);
void ws_set_negsub_sites(const uint32_t* list, int32_t count);
void ws_set_vxrange_sites(const uint32_t* list, int32_t count);
void ws_set_depth_sites(const uint32_t* list, int32_t count);
void ws_set_plane_nx_sites(const uint32_t* list, int32_t count);
void ws_set_xclip_load_sites(const uint32_t* list, int32_t count);
void ws_set_branch_sites(const uint32_t* bltz, int32_t bltz_count, const uint32_t* bgez, int32_t bgez_count,
                         const uint32_t* keep, int32_t keep_count);
// Returns the width stored (320 for 0).
uint32_t ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t count, uint32_t width);
void ws_set_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int32_t count);
// A count above 256 ends the program.
void ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                int32_t count);
void ws_set_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                        const uint32_t* half_extents, int32_t count);
void ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int32_t count);
void ws_set_aspect_cone(const int32_t* addresses, const int32_t* expected, const int32_t* cosines,
                        const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                        const int32_t* y_regs, const int32_t* queue_guards, int32_t count, uint32_t forward_addr,
                        uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                        const int32_t* queue_count_addrs, const int32_t* queue_capacities,
                        const int32_t* queue_type_masks);
void ws_set_auto_screen(bool auto_screen_x, bool auto_backdrop);
void ws_set_screen_imms(const uint32_t* w, int32_t w_count, const uint32_t* h, int32_t h_count);
void ws_set_backdrop_x_sites(const uint32_t* list, int32_t count);
void ws_set_viewport_width_sites(const uint32_t* list, int32_t count);
void ws_set_viewport_state(uint32_t address, const uint32_t* values, int32_t count);
// The own-view gate of the local viewport (start-up passes whether own-view mods are loaded).
void ws_set_own_view_gate(int32_t on);

// Callbacks that mods install; no mod runtime installs one yet, so each is only held.
using WsGameplayCallback = int (*)();
using WsForce2dCallback = int (*)();
using WsFrameClassCallback = int (*)();
void ws_set_gameplay_callback(WsGameplayCallback cb);
void ws_set_force_2d_callback(WsForce2dCallback cb);
void ws_set_frame_class_callback(WsFrameClassCallback cb);
struct WsModCallbacks {
  WsGameplayCallback gameplay;
  WsForce2dCallback force_2d;
  WsFrameClassCallback frame_class;
};
const WsModCallbacks& ws_mod_callbacks();
