/*
 * Copies the widescreen values of a GameConfig, in one pass, to the widescreen engine, the GPU and
 * GTE settings, the draw clamp and the front end's own record. Plain address lists go over as a
 * pointer and a count. Lists of records are first split into parallel arrays, one per member, in
 * which the same index means the same site. A few values go to both the engine and the front end
 * and have to stay equal in both.
 */
#include "app/startup/startup_widescreen.h"

#include <vector>

#include "app/startup/frontend_config.h"
#include "config/game_config.h"
#include "core/draw_clamp.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "gte/gte.h"
#include "render_gl/gl_widescreen.h"

namespace {

// The setters take signed 32-bit counts, so the size is narrowed here once for the lists below.
int32_t count_of(const std::vector<uint32_t>& v) { return static_cast<int32_t>(v.size()); }

// Builds one column from a list of records: get picks a member, and the results keep the order of
// the records. Columns built from the same list therefore have equal lengths and matching indexes,
// which lets a setter take several of them with a single count.
template <class T, class F>
std::vector<uint32_t> field(const std::vector<T>& records, F get) {
  std::vector<uint32_t> out;
  out.reserve(records.size());
  for (const T& r : records) out.push_back(static_cast<uint32_t>(get(r)));
  return out;
}

// The signed twin of field, for the aspect cone setter, which takes int32_t columns. An address
// such as 0x80010000 keeps its 32 bits but reads as a negative number.
template <class T, class F>
std::vector<int32_t> ifield(const std::vector<T>& records, F get) {
  std::vector<int32_t> out;
  out.reserve(records.size());
  for (const T& r : records) out.push_back(static_cast<int32_t>(get(r)));
  return out;
}

}  // namespace

void startup_push_widescreen(const GameConfig& g) {
  FrontendConfig& fc = frontend_config();
  // Each setter receives exactly the game's value; the order is the engine's.
  ws_set_auto_ui_squash(g.auto_ui_squash);
  ws_set_auto_ui_anchor(g.auto_ui_anchor);
  ws_set_auto_ui_size(g.auto_ui_size);
  ws_set_full_2d(g.full_2d);
  bg2d_configure(g.layer_base, g.ring_base, g.map_size_addr, g.layer_stride_addr, g.ring_cols, g.layer_count,
                 g.layer_struct_stride, g.packet_cap);
  ws_set_gte_game_mode(g.gte_game_mode);
  gpu_set_precise_nclip(g.precise_nclip);
  // An empty list arrives as a count of 0, and its data pointer may then be null.
  ws_set_gameplay_state(g.gameplay_state_addr, g.gameplay_state_values.data(), count_of(g.gameplay_state_values));
  fc.native_wide = g.native_wide;
  fc.sprite_anchor_addr = g.sprite_anchor_addr;
  fc.hud_sprt_squash = g.hud_sprt_squash;
  // The engine received this same value above through ws_set_auto_ui_size; a change to one
  // hand-over has to be made in the other too.
  fc.auto_ui_size = g.auto_ui_size;
  ws_set_nw_hud_corners(g.nw_hud_corners);
  ws_set_nw_left_hud_packets(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
  ws_set_nw_backdrop(g.nw_backdrop);
  ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
  ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
  ws_set_nw_textured_edges(g.nw_textured_edges, static_cast<int32_t>(g.nw_textured_edge_scale));
  // The sense is inverted: a game that asks for the full mirror gets 0 here, any other gets 1.
  set_wide_fast(g.nw_full_mirror ? 0 : 1);
  {
    // The columns are destroyed at the end of this block, so the pointers handed to the setter are
    // good only during the call.
    const auto a = field(g.signed_x_bounds, [](const SignedXBound& b) { return b.address; });
    const auto e = field(g.signed_x_bounds, [](const SignedXBound& b) { return b.expected; });
    ws_set_signed_x_bounds(a.data(), e.data(), count_of(a));
  }
  ws_set_clear_reveal(g.clear_reveal);
  ws_set_guard_pixels(static_cast<int32_t>(g.guard_pixels));
  ws_set_activation_guard_pixels(static_cast<int32_t>(g.activation_guard_pixels));
  // These are three independent lists, each with its own count; unlike the record columns below,
  // their indexes do not correspond.
  ws_set_cull_sites(g.bias_sites.data(), count_of(g.bias_sites), g.slti_sites.data(), count_of(g.slti_sites),
                    g.range_sites.data(), count_of(g.range_sites));
  ws_set_slti_lower_sites(g.slti_lower_sites.data(), count_of(g.slti_lower_sites));
  ws_set_bias_lower_sites(g.bias_lower_sites.data(), count_of(g.bias_lower_sites));
  ws_set_negsub_sites(g.negsub_sites.data(), count_of(g.negsub_sites));
  ws_set_vxrange_sites(g.vxrange_sites.data(), count_of(g.vxrange_sites));
  ws_set_depth_sites(g.depth_sites.data(), count_of(g.depth_sites));
  ws_set_plane_nx_sites(g.plane_nx_sites.data(), count_of(g.plane_nx_sites));
  ws_set_xclip_load_sites(g.xclip_load_sites.data(), count_of(g.xclip_load_sites));
  ws_set_branch_sites(g.bltz_sites.data(), count_of(g.bltz_sites), g.bgez_sites.data(), count_of(g.bgez_sites),
                      g.branch_keep_sites.data(), count_of(g.branch_keep_sites));
  // The width comes from the first source that has one: the explicit clip width, then the first
  // entry of screen_w_imms, then 320. With clip_edge_width 0 and a list of 368 and 320, the result
  // is 368.
  const uint32_t clip_width =
      g.clip_edge_width != 0 ? g.clip_edge_width : (!g.screen_w_imms.empty() ? g.screen_w_imms[0] : 320u);
  ws_set_clip_edge_x_load_sites(g.clip_edge_x_load_sites.data(), count_of(g.clip_edge_x_load_sites), clip_width);
  {
    const auto a = field(g.keep_sites, [](const CullKeepSite& s) { return s.address; });
    const auto e = field(g.keep_sites, [](const CullKeepSite& s) { return s.expected; });
    // Any non-zero result becomes 1, so the setter sees only 0 or 1.
    const auto r = field(g.keep_sites, [](const CullKeepSite& s) { return s.result != 0 ? 1u : 0u; });
    ws_set_keep_sites(a.data(), e.data(), r.data(), count_of(a));
  }
  {
    const auto a = field(g.masked_reject_sites, [](const MaskedRejectSite& s) { return s.address; });
    const auto e = field(g.masked_reject_sites, [](const MaskedRejectSite& s) { return s.expected; });
    const auto m = field(g.masked_reject_sites, [](const MaskedRejectSite& s) { return s.reject_mask; });
    ws_set_masked_reject_sites(a.data(), e.data(), m.data(), count_of(a));
  }
  {
    const auto a = field(g.scale_sites, [](const CullScaleSite& s) { return s.address; });
    const auto e = field(g.scale_sites, [](const CullScaleSite& s) { return s.expected; });
    // The operand is reduced to 0 or 1, while the half extent next to it passes through with its
    // value kept.
    const auto o = field(g.scale_sites, [](const CullScaleSite& s) { return s.operand != 0 ? 1u : 0u; });
    const auto h = field(g.scale_sites, [](const CullScaleSite& s) { return s.half_extent; });
    ws_set_scale_sites(a.data(), e.data(), o.data(), h.data(), count_of(a));
  }
  {
    const auto a = field(g.angle_sites, [](const CullAngleSite& s) { return s.address; });
    const auto e = field(g.angle_sites, [](const CullAngleSite& s) { return s.expected; });
    ws_set_angle_sites(a.data(), e.data(), count_of(a));
  }
  draw_clamp_sites_set(g.draw_clamp_sites.data(), static_cast<int>(g.draw_clamp_sites.size()));
  {
    // Eight columns describe each cone site. They all have the same element type, so the compiler
    // would not notice two of them swapped in the call; note that the z registers go before the y
    // registers.
    const auto& s = g.aspect_cone_sites;
    const auto a = ifield(s, [](const AspectConeSite& x) { return x.address; });
    const auto e = ifield(s, [](const AspectConeSite& x) { return x.expected; });
    const auto c = ifield(s, [](const AspectConeSite& x) { return x.cosine_threshold; });
    const auto o = ifield(s, [](const AspectConeSite& x) { return x.object_reg; });
    const auto xr = ifield(s, [](const AspectConeSite& x) { return x.x_reg; });
    const auto zr = ifield(s, [](const AspectConeSite& x) { return x.z_reg; });
    const auto yr = ifield(s, [](const AspectConeSite& x) { return x.y_reg; });
    // The flag travels as 0 or 1 because the setter takes each column as integers.
    const auto q = ifield(s, [](const AspectConeSite& x) { return x.queue_guard ? 1 : 0; });
    const AspectConeConfig& t = g.aspect_cone;
    // The settings for the three queues are copied into plain int32_t arrays, where index i means
    // the same queue in all three. Like the columns, they last only until the end of the block.
    int32_t counts[3], caps[3], masks[3];
    for (int i = 0; i < 3; ++i) {
      counts[i] = static_cast<int32_t>(t.queue_count_addrs[i]);
      caps[i] = t.queue_capacities[i];
      masks[i] = static_cast<int32_t>(t.queue_type_masks[i]);
    }
    ws_set_aspect_cone(a.data(), e.data(), c.data(), o.data(), xr.data(), zr.data(), yr.data(), q.data(),
                       static_cast<int32_t>(a.size()), t.forward_addr, t.object_type_offset, t.hysteresis_pixels,
                       t.queue_reserve, counts, caps, masks);
  }
  gte_set_dome_call_sites(g.dome_call_sites.data(), count_of(g.dome_call_sites));
  ws_set_auto_screen(g.auto_screen_x, g.auto_backdrop);
  // With both lists empty the setter is not called at all, so this function leaves the engine's
  // screen values as they were. If just one list has entries, the other goes along with a count of
  // 0.
  if (!g.screen_w_imms.empty() || !g.screen_h_imms.empty()) {
    ws_set_screen_imms(g.screen_w_imms.data(), count_of(g.screen_w_imms), g.screen_h_imms.data(),
                       count_of(g.screen_h_imms));
  }
  fc.backdrop = g.auto_backdrop;
  // An empty list is skipped here too, whereas the site lists further up are handed over even when
  // empty.
  if (!g.backdrop_x_sites.empty()) ws_set_backdrop_x_sites(g.backdrop_x_sites.data(), count_of(g.backdrop_x_sites));
}
