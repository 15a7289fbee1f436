// The configuration identity: one FNV-1a value over the code-site lists and tables of GameConfig, the same
// whatever the order or repetition of entries in the file. It names the cache of compiled overlay code.
#include <algorithm>
#include <tuple>

#include "config/game_config.h"
#include "base/fnv1a.h"

namespace {

// Not the published offset basis: a cache built under another hashing scheme must never match.
constexpr uint32_t kIdentityBasis = 0x8FA669A6u;

// Splits the word low byte first by shifts, so the identity does not depend on the byte order of
// the host: 0x12345678 is hashed as 78 56 34 12.
void fold_u32(uint32_t& state, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  // The running state goes in as the starting value, which chains this call to all that was folded
  // before it.
  state = fnv1a32(bytes, sizeof bytes, state);
}

void fold_bool(uint32_t& state, bool b) { fold_u32(state, b ? 1u : 0u); }

// The zero byte marks where the name ends, so "cull_slti" plus its data cannot be taken for the
// start of "cull_slti_lower".
void fold_name(uint32_t& state, const char* name) {
  // The name and its terminating zero byte.
  state = fnv1a32(name, std::char_traits<char>::length(name) + 1, state);
}

// "table": the name, the entries sorted by `key`, their count (nothing removed), each entry's words.
template <typename T, typename Key, typename Words>
void fold_table(uint32_t& state, const char* name, std::vector<T> entries, Key key, Words words) {
  fold_name(state, name);
  // Sorts the by-value copy, so the caller's table keeps its order. Entries with equal keys come
  // out in an unspecified order; a key must therefore tell apart entries whose words differ,
  // unless the table's reader admits an address only once.
  std::sort(entries.begin(), entries.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  // The count goes ahead of the entries, so the end of one table cannot blend into the start of
  // the next.
  fold_u32(state, static_cast<uint32_t>(entries.size()));
  for (const T& e : entries) words(state, e);
}

// An empty list folds nothing, not even its name, and the identity is then the same as if the list
// were unknown here. A direct call to game_config_fingerprint_list folds the name and a count of 0
// instead.
void fold_list_if_any(uint32_t& state, const char* name, const std::vector<uint32_t>& list) {
  if (!list.empty()) game_config_fingerprint_list(state, name, list);
}

}  // namespace

// Takes the list by value because it sorts and shortens it. The sort must come before std::unique,
// which drops only neighbouring repeats: {8, 4, 8} becomes {4, 8} and folds as the count 2, then
// 4, then 8.
void game_config_fingerprint_list(uint32_t& state, const char* name, std::vector<uint32_t> list) {
  fold_name(state, name);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  fold_u32(state, static_cast<uint32_t>(list.size()));
  for (const uint32_t v : list) fold_u32(state, v);
}

// Folds the configuration in one fixed sequence. The names, the order of the steps and the choice
// between folding and skipping an empty table are all part of the result, so changing one of them
// changes the identity and parts a configuration from the cache already built for it.
uint32_t GameConfig::canonicalize() const {
  uint32_t h = kIdentityBasis;
  game_config_fingerprint_list(h, "sprite_tag_funcs", sprite_tag_funcs);
  game_config_fingerprint_list(h, "mod_function_entry_funcs", mod_function_entry_funcs);
  if (!masked_reject_sites.empty()) {
    fold_table(
        h, "cull_masked_reject", masked_reject_sites, [](const MaskedRejectSite& e) { return e.address & 0x1FFFFFFFu; },
        [](uint32_t& s, const MaskedRejectSite& e) {
          // Folds the same physical address that the sort key uses, so 0x80012340 and 0xA0012340
          // both count as 0x00012340 and give one identity.
          fold_u32(s, e.address & 0x1FFFFFFFu);
          fold_u32(s, e.expected);
          fold_u32(s, e.reject_mask);
        });
  }
  fold_list_if_any(h, "mod_instruction_sites", mod_instruction_sites);
  game_config_fingerprint_list(h, "cull_bias", bias_sites);
  fold_list_if_any(h, "cull_bias_lower", bias_lower_sites);
  // These lists are folded even when empty, each as its name and a 0 count. Moving one to
  // fold_list_if_any would change the identity of configurations that leave it empty.
  const std::pair<const char*, const std::vector<uint32_t>*> always[] = {
      {"cull_range", &range_sites},
      {"cull_a1", &a1_sites},
      {"cull_screen_x", &screen_x_sites},
      {"cull_slti", &slti_sites},
      {"cull_slti_lower", &slti_lower_sites},
      {"cull_bltz", &bltz_sites},
      {"cull_negsub", &negsub_sites},
      {"cull_vxrange", &vxrange_sites},
      {"cull_depth", &depth_sites},
      {"cull_plane_nx", &plane_nx_sites},
      {"cull_xclip_load", &xclip_load_sites},
      {"cull_nclip_keep", &nclip_keep_sites},
      {"cull_nclip_exact", &nclip_exact_sites},
      {"cull_branch_keep", &branch_keep_sites},
      {"cull_w_imms", &screen_w_imms},
      {"cull_h_imms", &screen_h_imms},
      {"backdrop_x", &backdrop_x_sites},
      {"backdrop_unsquash", &backdrop_unsquash_funcs},
  };
  for (const auto& [name, list] : always) game_config_fingerprint_list(h, name, *list);
  fold_list_if_any(h, "cull_bgez", bgez_sites);
  if (!clip_edge_x_load_sites.empty()) {
    game_config_fingerprint_list(h, "cull_clip_edge_x_load", clip_edge_x_load_sites);
    // The width matters only while there are sites to use it, hence its place inside the test. A
    // nonzero clip_edge_width wins, then the front of screen_w_imms, then 320: with width 0 and a
    // list holding only 384, 384 is folded.
    fold_u32(h, clip_edge_width != 0 ? clip_edge_width : !screen_w_imms.empty() ? screen_w_imms.front() : 320u);
  }
  fold_list_if_any(h, "local_viewport_width", local_viewport_width_sites);
  fold_name(h, "flags");
  fold_bool(h, auto_screen_x);
  fold_bool(h, auto_backdrop);
  fold_u32(h, init_func);
  fold_u32(h, guard_pixels);
  fold_u32(h, activation_guard_pixels);
  fold_table(
      h, "signed_x_bounds", signed_x_bounds,
      [](const SignedXBound& e) { return std::make_tuple(e.address, e.expected); },
      [](uint32_t& s, const SignedXBound& e) {
        fold_u32(s, e.address);
        fold_u32(s, e.expected);
      });
  fold_table(
      h, "cull_keep", keep_sites,
      [](const CullKeepSite& e) { return std::make_tuple(e.address, e.expected, e.result); },
      [](uint32_t& s, const CullKeepSite& e) {
        fold_u32(s, e.address);
        fold_u32(s, e.expected);
        fold_u32(s, e.result);
      });
  if (!scale_sites.empty()) {
    // The address alone is enough as a key, because scale_read refuses a second entry for the same
    // address.
    fold_table(
        h, "cull_scale", scale_sites, [](const CullScaleSite& e) { return e.address; },
        [](uint32_t& s, const CullScaleSite& e) {
          fold_u32(s, e.address);
          fold_u32(s, e.expected);
          fold_u32(s, e.operand);
          fold_u32(s, e.half_extent);
        });
  }
  fold_table(
      h, "cull_angle", angle_sites, [](const CullAngleSite& e) { return std::make_tuple(e.address, e.expected); },
      [](uint32_t& s, const CullAngleSite& e) {
        fold_u32(s, e.address);
        fold_u32(s, e.expected);
      });
  fold_table(
      h, "aspect_cone", aspect_cone_sites,
      [](const AspectConeSite& e) { return std::make_tuple(e.address, e.expected); },
      [](uint32_t& s, const AspectConeSite& e) {
        fold_u32(s, e.address);
        fold_u32(s, e.expected);
        for (const int32_t v : {e.cosine_threshold, e.object_reg, e.x_reg, e.z_reg, e.y_reg}) {
          // The cast keeps the bit pattern of a negative number, so -1 is folded as 0xFFFFFFFF.
          fold_u32(s, static_cast<uint32_t>(v));
        }
        fold_bool(s, e.queue_guard);
      });
  const AspectConeConfig& c = aspect_cone;
  // These values have no names of their own in the hash; only their position identifies them, so a
  // new field put in the middle shifts the meaning of those after it.
  for (const uint32_t v : {c.forward_addr, c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg,
                           c.hysteresis_pixels, c.queue_reserve}) {
    fold_u32(h, v);
  }
  for (const uint32_t v : c.queue_count_addrs) fold_u32(h, v);
  for (const int32_t v : c.queue_capacities) fold_u32(h, static_cast<uint32_t>(v));
  for (const uint32_t v : c.queue_type_masks) fold_u32(h, v);
  fold_table(
      h, "instruction_patches", patches, [](const RecompilerPatch& p) { return p.address & 0x1FFFFFFFu; },
      [](uint32_t& s, const RecompilerPatch& p) {
        fold_u32(s, p.address & 0x1FFFFFFFu);
        fold_u32(s, p.expected);
        fold_u32(s, p.replacement);
      });
  fold_name(h, "load_charge_batch");
  fold_bool(h, load_charge_batch);
  // Sorted in a copy, since this method is const. The table name went in ahead of the flag above,
  // so the list follows with just its count and values.
  std::vector<uint32_t> funcs = load_charge_batch_funcs;
  std::sort(funcs.begin(), funcs.end());
  fold_u32(h, static_cast<uint32_t>(funcs.size()));
  for (const uint32_t v : funcs) fold_u32(h, v);
  return h;
}
