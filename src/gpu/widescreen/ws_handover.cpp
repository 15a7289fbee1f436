// The engine's copy of the game's widescreen tables: each setter stores what start-up hands over, reduced
// and capped the way the site hooks look the values up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/interpreter.h"
#include "gpu/widescreen/ws_aspect_cone.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "gpu/widescreen/ws_engine.h"

namespace {

// Start-up calls fill one record, g_ws, and the lookups read it back through ws_handover(). Lists
// are copied, so the caller's arrays need to live only for the call. Site addresses are masked to
// physical form, so 0x80010000 and 0xA0010000 both become 0x00010000. Setters that change sites
// end in sites_changed, which rebuilds the merged address list and drops what the interpreter had
// decoded; setters that touch the 2D-screen decision raise its epoch instead. Tables with expected
// instruction words keep the caller's order, because entry i of one vector belongs to entry i of
// the others.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;
WsHandover g_ws;
WsModCallbacks g_callbacks{nullptr, nullptr, nullptr};

// A negative count becomes 0 here, so the later casts to size_t and the pointer ranges built from
// the count cannot wrap.
int32_t clamp_count(int32_t count, int32_t cap) { return count < 0 ? 0 : (count > cap ? cap : count); }

// A null list gives an empty result whatever n says; otherwise n must already be clamped. Order
// and duplicates are kept, which the tables with parallel vectors depend on.
std::vector<uint32_t> masked(const uint32_t* list, int32_t n) {
  std::vector<uint32_t> out;
  if (list == nullptr) return out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out.push_back(list[i] & kPhysical);
  return out;
}

// Values are taken over unmasked, since instruction words, masks and state values need all 32
// bits. As in masked, n must not be negative.
std::vector<uint32_t> copied(const uint32_t* list, int32_t n) {
  return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + n);
}

std::vector<uint32_t> g_rows;  // every listed site address, physical, sorted, without duplicates

// The site addresses of every list, in one sorted list, and its count and generation published.
void rows_rebuild() {
  const WsHandover& w = g_ws;
  g_rows.clear();
  for (const std::vector<uint32_t>* list :
       {&w.bias, &w.slti, &w.range, &w.slti_lower, &w.bias_lower, &w.negsub, &w.vxrange, &w.depth, &w.plane_nx,
        &w.xclip_load, &w.bltz, &w.bgez, &w.branch_keep, &w.clip_edge_x_load, &w.keep_addresses,
        &w.masked_addresses, &w.scale_addresses, &w.angle_addresses, &w.signed_x_addresses, &w.backdrop_x_sites,
        &w.viewport_width_sites}) {
    for (const uint32_t a : *list) g_rows.push_back(a & kPhysical);
  }
  // Cone sites carry their address inside a record, so they cannot join the loop over plain lists
  // above.
  for (const WsAspectConeSite& c : w.cone_sites) g_rows.push_back(c.address & kPhysical);
  // Sorting comes first because std::unique drops only neighbouring duplicates, and because
  // ws_site_rows_in searches this list by halving.
  std::sort(g_rows.begin(), g_rows.end());
  g_rows.erase(std::unique(g_rows.begin(), g_rows.end()), g_rows.end());
  ws_site_row_count = static_cast<uint32_t>(g_rows.size());
  // The generation grows even when the rebuilt list equals the old one, so a changed number means
  // a rebuild and not necessarily different sites.
  ++ws_site_rows_generation;
}

// Interpreted code looked the old sites up: decoded blocks and screen-code verdicts are built again.
void sites_changed() {
  rows_rebuild();
  const WsHandover& w = g_ws;
  // The two auto settings count as well: they have no addresses of their own, yet need the site
  // checks to run. The screen immediates do not raise the flag by themselves.
  ws_site_lists_present =
      !w.bias.empty() || !w.slti.empty() || !w.range.empty() || !w.slti_lower.empty() || !w.bias_lower.empty() ||
      !w.negsub.empty() || !w.vxrange.empty() || !w.depth.empty() || !w.plane_nx.empty() || !w.xclip_load.empty() ||
      !w.bltz.empty() || !w.bgez.empty() || !w.branch_keep.empty() || !w.clip_edge_x_load.empty() ||
      !w.keep_addresses.empty() || !w.masked_addresses.empty() || !w.scale_addresses.empty() ||
      !w.angle_addresses.empty() || !w.signed_x_addresses.empty() || w.auto_screen_x != 0 ||
      !w.cone_sites.empty() || !w.viewport_width_sites.empty() || !w.backdrop_x_sites.empty() || w.auto_backdrop != 0;
  // The flush follows the update of the lists, so that a block decoded afterwards already sees the
  // new sites.
  interp_block_cache_flush();
  interp_screen_caches_clear();
}

// The interpreter's lookup form: physical, sorted, without duplicates, at most 256 entries.
void store_site_list(std::vector<uint32_t>& dst, const char* name, const uint32_t* list, int32_t count) {
  if (count > WS_SITE_CAP) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 name, count, WS_SITE_CAP);
  }
  // The cut is made before sorting, so the entries that survive are the first ones in the caller's
  // order and not those with the lowest addresses.
  dst = masked(list, clamp_count(count, WS_SITE_CAP));
  // The sorted order is what the binary search in in_list relies on; an unsorted list would make
  // it miss sites that are present.
  if (!dst.empty()) std::qsort(dst.data(), dst.size(), sizeof(uint32_t), compare_u32);
  dst.erase(std::unique(dst.begin(), dst.end()), dst.end());
  sites_changed();
}

int32_t flag(bool on) { return on ? 1 : 0; }


}  // namespace

// The reference is to the live record. Setters replace the vectors' contents in place, so an
// iterator or element pointer must not be kept across a setter call.
const WsHandover& ws_handover() { return g_ws; }
// The search is linear, so it also works on lists that were only masked and never sorted, such as
// viewport_width_sites.
bool ws_site_listed(const std::vector<uint32_t>& list, uint32_t address) {
  return std::find(list.begin(), list.end(), address & kPhysical) != list.end();
}

bool ws_site_rows_in(uint32_t start, uint32_t length) {
  const uint32_t p = start & kPhysical;
  const auto first = std::lower_bound(g_rows.begin(), g_rows.end(), p);
  // Subtracting instead of adding length to p avoids overflow at the top of the range, and *first
  // is never below p. With start 0x80010000 and length 0x40, a site at 0x1003C gives 0x3C and
  // counts, while one at 0x10040 does not. A length of 0 finds nothing.
  return first != g_rows.end() && *first - p < length;
}

void ws_handover_reset() {
  // The whole record returns to its defaults before sites_changed runs below, so the merged list
  // and the presence flag are rebuilt from the emptied tables.
  g_ws = WsHandover{};
  ws_aspect_cone_reset_state();
  bg2d_reset();
  g_callbacks = WsModCallbacks{nullptr, nullptr, nullptr};
  ws_decision_changed();
  sites_changed();
}

void ws_set_auto_ui_size(int32_t value) { g_ws.auto_ui_size = value != 0 ? 1 : 0; }
void ws_set_full_2d(bool on) {
  g_ws.full_2d = flag(on);
  ws_decision_changed();
}

void bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                    uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  // The position in this array is the meaning of the value: slot 0 is the layer base and slot 7
  // the packet cap. A reordering here changes what every index into g_ws.bg2d stands for.
  const uint32_t v[8] = {layer_base, ring_base,   map_size_addr,       layer_stride_addr,
                         ring_cols,  layer_count, layer_struct_stride, packet_cap};
  std::copy(v, v + 8, g_ws.bg2d);
}

// The address is stored as given, unlike site addresses, and at most 16 values are kept. A null or
// empty list leaves the address set with no values beside it.
void ws_set_gameplay_state(uint32_t address, const uint32_t* values, int32_t count) {
  g_ws.gameplay_state_addr = address;
  g_ws.gameplay_state_values = copied(values, clamp_count(count, 16));
  ws_decision_changed();
}

void ws_set_nw_hud_corners(bool on) { g_ws.nw_hud_corners = flag(on); }
// Both bounds are made physical, so they have to be compared with physical packet addresses.
void ws_set_nw_left_hud_packets(uint32_t lo, uint32_t hi) {
  g_ws.nw_left_hud_lo = lo & kPhysical;
  g_ws.nw_left_hud_hi = hi & kPhysical;
}
void ws_set_nw_backdrop(bool on) { g_ws.nw_backdrop = flag(on); }
void ws_set_nw_flat_backdrop(bool on) { g_ws.nw_flat_backdrop = flag(on); }
void ws_set_nw_phase_backdrop(bool on) { g_ws.nw_phase_backdrop = flag(on); }
void ws_set_nw_textured_edges(bool on, int32_t scale) {
  g_ws.nw_textured_edges = flag(on);
  g_ws.nw_textured_edge_scale = scale;
}

void ws_set_signed_x_bounds(const uint32_t* addresses, const uint32_t* expected, int32_t count) {
  // If either array is missing the count becomes 0 and the table is emptied, so an address never
  // stands without its expected word. This table has its own limit of 64.
  const int32_t n = addresses && expected ? clamp_count(count, 64) : 0;
  g_ws.signed_x_addresses = masked(addresses, n);
  g_ws.signed_x_expected = copied(expected, n);
  sites_changed();
}

void ws_set_guard_pixels(int32_t value) {
  g_ws.guard_pixels = std::clamp(value, 0, 256);
  ws_decision_changed();
}
void ws_set_activation_guard_pixels(int32_t value) { g_ws.activation_guard_pixels = std::clamp(value, 0, 256); }

// Each list is stored by its own call, so the rows are rebuilt and the interpreter caches flushed
// three times. A null list clears its sites.
void ws_set_cull_sites(const uint32_t* bias, int32_t bias_count, const uint32_t* slti, int32_t slti_count,
                       const uint32_t* range, int32_t range_count) {
  store_site_list(g_ws.bias, "bias_sites", bias, bias_count);
  store_site_list(g_ws.slti, "slti_sites", slti, slti_count);
  store_site_list(g_ws.range, "range_sites", range, range_count);
}
void ws_set_slti_lower_sites(const uint32_t* l, int32_t n) { store_site_list(g_ws.slti_lower, "slti_lower_sites", l, n); }
// This list skips store_site_list and stays in the caller's order with duplicates, so it must be
// searched linearly, as ws_is_bias_lower_site does; in_list would miss entries. Entries past the
// cap are dropped without a message.
void ws_set_bias_lower_sites(const uint32_t* list, int32_t count) {
  g_ws.bias_lower = masked(list, clamp_count(count, WS_SITE_CAP));
  sites_changed();
}
void ws_set_negsub_sites(const uint32_t* l, int32_t n) { store_site_list(g_ws.negsub, "negsub_sites", l, n); }
void ws_set_vxrange_sites(const uint32_t* l, int32_t n) { store_site_list(g_ws.vxrange, "vxrange_sites", l, n); }
void ws_set_depth_sites(const uint32_t* l, int32_t n) { store_site_list(g_ws.depth, "depth_sites", l, n); }
void ws_set_plane_nx_sites(const uint32_t* l, int32_t n) { store_site_list(g_ws.plane_nx, "plane_nx_sites", l, n); }
void ws_set_xclip_load_sites(const uint32_t* l, int32_t n) {
  store_site_list(g_ws.xclip_load, "xclip_load_sites", l, n);
}
void ws_set_branch_sites(const uint32_t* bltz, int32_t bltz_count, const uint32_t* bgez, int32_t bgez_count,
                         const uint32_t* keep, int32_t keep_count) {
  store_site_list(g_ws.bltz, "bltz_sites", bltz, bltz_count);
  store_site_list(g_ws.bgez, "bgez_sites", bgez, bgez_count);
  store_site_list(g_ws.branch_keep, "branch_keep_sites", keep, keep_count);
}
uint32_t ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t count, uint32_t width) {
  store_site_list(g_ws.clip_edge_x_load, "clip_edge_x_load_sites", list, count);
  // A width of 0 selects 320. The caller gets back the width in effect, which ws_widen_clip_edge
  // can then take as the right edge.
  g_ws.clip_edge_width = width == 0 ? 320 : width;
  return g_ws.clip_edge_width;
}

void ws_set_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results, int32_t count) {
  // All three arrays are needed; one missing empties the table. The shared n keeps the three
  // vectors equally long, and the lookups index them without checking again.
  const int32_t n = addresses && expected && results ? clamp_count(count, WS_SITE_CAP) : 0;
  g_ws.keep_addresses = masked(addresses, n);
  g_ws.keep_expected = copied(expected, n);
  g_ws.keep_results.assign(static_cast<size_t>(n), 0);
  // Any nonzero result is stored as 1, the form a comparison instruction leaves in its register.
  for (int32_t i = 0; i < n; ++i) g_ws.keep_results[i] = results[i] != 0 ? 1 : 0;
  sites_changed();
}

void ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                int32_t count) {
  // Too many entries end the program here, where other setters cut the list. The test comes before
  // anything is stored and applies even if the arrays are null; a negative count passes it and is
  // clamped to 0 below.
  if (count > WS_SITE_CAP) {
    std::fprintf(stderr, "corvaline: invalid masked reject site count %d\n", count);
    std::exit(1);
  }
  const int32_t n = addresses && expected && masks ? clamp_count(count, WS_SITE_CAP) : 0;
  g_ws.masked_addresses = masked(addresses, n);
  g_ws.masked_expected = copied(expected, n);
  g_ws.masked_masks = copied(masks, n);
  sites_changed();
}

void ws_set_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                        const uint32_t* half_extents, int32_t count) {
  const int32_t n = addresses && expected && operands && half_extents ? clamp_count(count, WS_SITE_CAP) : 0;
  g_ws.scale_addresses = masked(addresses, n);
  g_ws.scale_expected = copied(expected, n);
  g_ws.scale_operands.assign(static_cast<size_t>(n), 0);
  // The stored 0 or 1 picks the operand that ws_scale_site_eval widens: 0 the rs value, 1 the rt
  // value.
  for (int32_t i = 0; i < n; ++i) g_ws.scale_operands[i] = operands[i] != 0 ? 1 : 0;
  g_ws.scale_half_extents = copied(half_extents, n);
  sites_changed();
}

void ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int32_t count) {
  const int32_t n = addresses && expected ? clamp_count(count, WS_SITE_CAP) : 0;
  g_ws.angle_addresses = masked(addresses, n);
  g_ws.angle_expected = copied(expected, n);
  // The counters start again with the new table, so they never mix calls made under two sets of
  // sites.
  ws_cull_angle_stats_clear();
  sites_changed();
}

// Only addresses and expected are required for a site to be stored. The other per-site arrays may
// be null: a missing register array gives register 0, missing cosines give 0, and missing queue
// guards give 1, so the guard is on unless it is switched off.
void ws_set_aspect_cone(const int32_t* addresses, const int32_t* expected, const int32_t* cosines,
                        const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                        const int32_t* y_regs, const int32_t* queue_guards, int32_t count, uint32_t forward_addr,
                        uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                        const int32_t* queue_count_addrs, const int32_t* queue_capacities,
                        const int32_t* queue_type_masks) {
  g_ws.cone_sites.clear();
  const int32_t n = addresses && expected ? clamp_count(count, WS_SITE_CAP) : 0;
  // The mask keeps the number within the 32 general registers, so it can index a register file
  // directly.
  auto reg = [](const int32_t* regs, int32_t i) { return regs ? (regs[i] & 31) : 0; };
  for (int32_t i = 0; i < n; ++i) {
    g_ws.cone_sites.push_back(WsAspectConeSite{static_cast<uint32_t>(addresses[i]) & kPhysical,
                                               static_cast<uint32_t>(expected[i]), cosines ? cosines[i] : 0,
                                               reg(object_regs, i), reg(x_regs, i), reg(z_regs, i), reg(y_regs, i),
                                               queue_guards ? (queue_guards[i] != 0 ? 1 : 0) : 1});
  }
  g_ws.cone_forward_addr = forward_addr;
  g_ws.cone_object_type_offset = object_type_offset;
  g_ws.cone_hysteresis_pixels = hysteresis_pixels;
  g_ws.cone_queue_reserve = queue_reserve;
  // The queue arrays have three entries each, whatever the site count is, so a pointer that is
  // given must reach three values.
  for (int i = 0; i < 3; ++i) {
    g_ws.cone_queue_count_addrs[i] = queue_count_addrs ? queue_count_addrs[i] : 0;
    g_ws.cone_queue_capacities[i] = queue_capacities ? queue_capacities[i] : 0;
    g_ws.cone_queue_type_masks[i] = queue_type_masks ? queue_type_masks[i] : 0;
  }
  // State gathered under the previous sites must not be applied to the new ones.
  ws_aspect_cone_reset_state();
  sites_changed();
}

void ws_set_auto_screen(bool auto_screen_x, bool auto_backdrop) {
  g_ws.auto_screen_x = flag(auto_screen_x);
  g_ws.auto_backdrop = flag(auto_backdrop);
  sites_changed();
}

void ws_set_screen_imms(const uint32_t* w, int32_t w_count, const uint32_t* h, int32_t h_count) {
  // Unlike the site setters, a null or empty list leaves the stored widths as they are, so a
  // caller can replace the widths or the heights alone. At most 8 of each are kept.
  if (w != nullptr && w_count > 0) g_ws.screen_w_imms = copied(w, clamp_count(w_count, 8));
  if (h != nullptr && h_count > 0) g_ws.screen_h_imms = copied(h, clamp_count(h_count, 8));
  sites_changed();
}

void ws_set_backdrop_x_sites(const uint32_t* list, int32_t count) {
  g_ws.backdrop_x_sites = masked(list, clamp_count(count, 16));
  sites_changed();
}
void ws_set_viewport_width_sites(const uint32_t* list, int32_t count) {
  g_ws.viewport_width_sites = masked(list, clamp_count(count, 16));
  sites_changed();
}
void ws_set_viewport_state(uint32_t address, const uint32_t* values, int32_t count) {
  // Without values there is no condition to test, so the address is cleared too and no stale one
  // is left behind.
  const bool any = values != nullptr && count > 0;
  g_ws.viewport_state_addr = any ? address : 0;
  g_ws.viewport_state_values = any ? copied(values, clamp_count(count, 16)) : std::vector<uint32_t>{};
}
void ws_set_own_view_gate(int32_t on) {
  g_ws.own_view_gate = on != 0 ? 1 : 0;
  ws_decision_changed();
}

// The callbacks live outside g_ws, which is why ws_handover_reset clears them separately. Passing
// null removes the callback.
void ws_set_gameplay_callback(WsGameplayCallback cb) {
  g_callbacks.gameplay = cb;
  ws_decision_changed();
}
void ws_set_force_2d_callback(WsForce2dCallback cb) {
  g_callbacks.force_2d = cb;
  ws_decision_changed();
}
void ws_set_frame_class_callback(WsFrameClassCallback cb) {
  g_callbacks.frame_class = cb;
  // The class trackers return to fixed values, so that no verdict of the previous callback carries
  // over to the new one.
  ws_trackers.class_valid = 0;
  ws_trackers.class_decision = 1;
  ws_trackers.class_armed = 0;
  ws_trackers.class_key = 0;
  ws_decision_changed();
}
const WsModCallbacks& ws_mod_callbacks() { return g_callbacks; }
