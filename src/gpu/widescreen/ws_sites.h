// The widescreen site lists and culling hooks: which guest instructions test against the 4:3 screen edges, and
// what each computes instead while the frame is widened. The interpreter consults the lookups at every
// instruction of the listed kinds; native overlay code calls the value helpers.
#pragma once

#include <cstdint>

// Whether any site list, rescue table or the automatic screen-X rule is set: with none, interpreted code skips
// every lookup.
extern bool ws_site_lists_present;
inline bool ws_sites_configured() { return ws_site_lists_present; }

// Membership of an address (masked to 29 bits) in each site list.
int ws_is_bias_site(uint32_t address);
int ws_is_slti_site(uint32_t address);
int ws_is_range_site(uint32_t address);
int ws_is_bias_lower_site(uint32_t address);
int ws_is_slti_lower_site(uint32_t address);
int ws_is_negsub_site(uint32_t address);
int ws_is_vxrange_site(uint32_t address);
int ws_is_depth_site(uint32_t address);
int ws_is_plane_nx_site(uint32_t address);
int ws_is_xclip_load_site(uint32_t address);
int ws_is_bltz_site(uint32_t address);
int ws_is_bgez_site(uint32_t address);
int ws_is_branch_keep_site(uint32_t address);
int ws_is_clip_edge_x_load_site(uint32_t address);
uint32_t ws_clip_edge_width();

// Rescue tables, matched on the address and the whole instruction word; membership alone, then the evaluation.
int ws_is_masked_reject_site(uint32_t pc, uint32_t insn);
int ws_is_keep_site(uint32_t pc, uint32_t insn);
int ws_is_scale_site(uint32_t pc, uint32_t insn);
int ws_is_angle_site(uint32_t pc, uint32_t insn);
int ws_masked_reject_eval(uint32_t pc, uint32_t insn, uint32_t rs_value, int taken);
int ws_keep_site_eval(uint32_t pc, uint32_t insn, int32_t computed, int32_t* out);
int ws_scale_site_eval(uint32_t pc, uint32_t insn, int32_t rs_value, int32_t rt_value, int32_t* out);
int ws_angle_site_eval(uint32_t pc, uint32_t insn, int32_t* out);
int ws_is_signed_x_bound(uint32_t pc, uint32_t insn);
// The NCLIP branch table: nothing registers a site in this program, so the decision passes through.
void ws_set_nclip_branch_sites(const uint32_t* addresses, const uint32_t* expected, int32_t count);
void ws_nclip_site_use_prev(uint32_t address, uint32_t insn);
int ws_nclip_branch_eval(uint32_t pc, uint32_t insn, int32_t rs_value, int taken);
uint64_t ws_nclip_rescue_count();
// Cull-angle calls, pass-throughs and the largest angle seen in and given out.
void ws_cull_angle_stats(uint64_t* calls, uint64_t* pass, uint32_t* max_in, uint32_t* max_out);
void ws_cull_angle_stats_clear();

// Value helpers; each returns its input (or the console's comparison) on a frame that is not widened.
int32_t ws_stretch_x(int32_t a);
int32_t ws_stretch_x_viewport(int32_t a);
int32_t ws_scale_to_wide(int32_t a);
int32_t ws_widen_signed_x(int32_t a);
int32_t ws_unbounded_when_wide(int32_t a);
int32_t ws_keep_when_wide(int32_t value, int32_t flag);
int32_t ws_mask_when_wide(int32_t value, int32_t mask);
int32_t ws_scale_by_half_extent(int32_t value, int32_t half_extent);
int32_t ws_cull_angle_value(int32_t imm);
int32_t ws_x_not_left_of_wide(int32_t a);
int32_t ws_x_beyond_wide_left(int32_t a);
int32_t ws_x_left_of_wide_right(int32_t a, int32_t b);
int32_t ws_x_left_of_wide_left(int32_t a, uint32_t insn);
int32_t ws_x_in_wide_span(int32_t a, int32_t imm);
int32_t ws_x16_in_wide_span(int32_t a, uint32_t insn);
int32_t ws_widen_clip_edge(int32_t value, int32_t width);
int32_t ws_widen_x_hi16(int32_t a);
int32_t ws_x_hi16_left_of_wide(int32_t a);

// Screen-X tests found by their immediates.
int ws_is_screen_w_imm(uint32_t value);
int ws_auto_screen_x();
int ws_code_uses_screen_imms(const uint32_t* words, uint32_t count);
int ws_code_screen_x_store(const uint32_t* words, uint32_t count, uint32_t n);

// qsort comparator for ascending unsigned 32-bit values.
int compare_u32(const void* a, const void* b);
