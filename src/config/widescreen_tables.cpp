// [widescreen]: top-level switches, [widescreen.cull] site lists and scalars, [[widescreen.signed_x_bound]],
// [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome]; and [[draw_distance.clamp]].
#include "config/code_sites.h"
#include "config/config_values.h"
#include "config/game_config_sections.h"

namespace {

// Builds the dotted name, such as widescreen.signed_x_bound.address, that identifies the field to
// the hex parser. The key is fetched without a presence test, so callers with optional keys test
// first.
uint32_t hex_key(const toml::value& t, const char* key, const std::string& section) {
  return config_hex_field(config_at(t, key), section + "." + key);
}

// Appends to out and leaves it alone when the key is absent. A caller that wants the configured
// list to replace an existing one must clear it first, as cull_read does for screen_w_imms and
// screen_h_imms.
void hex_list_key(const toml::value& t, const char* key, const std::string& section, std::vector<uint32_t>& out) {
  if (config_has(t, key)) {
    const std::vector<uint32_t> values = config_hex_list(config_at(t, key), section + "." + key);
    out.insert(out.end(), values.begin(), values.end());
  }
}

// Reads each bound as an address plus the instruction word expected there, and accepts only words
// that load a constant. For instance 0x24020140 has opcode 0x09, rs 0, rt 2 and immediate 0x140,
// so it is ADDIU $v0, $zero, 320 and passes the instruction checks.
void signed_x_bounds_read(GameConfig& gc, const toml::value& ws) {
  if (!config_has(ws, "signed_x_bound")) return;
  CodeSiteSet sites;
  for (const toml::value& e : config_array(ws, "signed_x_bound")) {
    SignedXBound b;
    b.address = hex_key(e, "address", "widescreen.signed_x_bound");
    b.expected = hex_key(e, "expected", "widescreen.signed_x_bound");
    const uint32_t op = mips_op(b.expected);
    if (op != 0x09 && op != 0x0D && op != 0x0F) {
      config_fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", gc.config_path);
    }
    // ADDIU and ORI give a plain constant only when rs is $zero; LUI has no source register and
    // skips these checks.
    if (op != 0x0F) {
      if (mips_rs(b.expected) != 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", gc.config_path);
      }
      // Register 0 discards writes, so such an instruction would load nothing.
      if (mips_rt(b.expected) == 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", gc.config_path);
      }
      if (mips_imm(b.expected) == 0) {
        config_fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    gc.config_path);
      }
    }
    if (!sites.add(code_site_key(b.address, false))) {
      config_fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", gc.config_path, b.address);
    }
    gc.signed_x_bounds.push_back(b);
  }
}

// Reads the switches and scalars held directly in [widescreen]. Keys that only make sense as a
// pair are checked for presence on both sides before either is read.
void top_level_read(GameConfig& gc, const toml::value& ws) {
  const std::string s = "widescreen";
  hex_list_key(ws, "sprite_tag_funcs", s, gc.sprite_tag_funcs);
  if (config_has(ws, "sprite_anchor_addr")) gc.sprite_anchor_addr = hex_key(ws, "sprite_anchor_addr", s);
  // Tested against the merged configuration, so an anchor already in gc satisfies it, while an
  // explicit address of 0 counts as none.
  if (gc.sprite_anchor_addr == 0 && !gc.sprite_tag_funcs.empty()) {
    config_fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", gc.config_path);
  }
  config_read_bool(ws, "hud_sprt_squash", gc.hud_sprt_squash);
  config_read_bool(ws, "auto_ui_squash", gc.auto_ui_squash);
  std::string word;
  if (config_read_string(ws, "auto_ui_anchor", word)) {
    if (word != "edges" && word != "in_place") {
      config_fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", gc.config_path,
                  word);
    }
    gc.auto_ui_anchor = word == "in_place" ? 1 : 0;
  }
  if (config_read_string(ws, "auto_ui_size", word)) {
    if (word != "original" && word != "proportional") {
      config_fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", gc.config_path,
                  word);
    }
    gc.auto_ui_size = word == "proportional" ? 1 : 0;
  }
  config_read_bool(ws, "full_2d", gc.full_2d);
  config_read_bool(ws, "gte_game_mode", gc.gte_game_mode);
  config_read_bool(ws, "precise_nclip", gc.precise_nclip);
  const bool has_state = config_has(ws, "gameplay_state_addr");
  if (has_state != config_has(ws, "gameplay_state_values")) {
    config_fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", gc.config_path);
  }
  if (has_state) {
    gc.gameplay_state_addr = hex_key(ws, "gameplay_state_addr", s);
    hex_list_key(ws, "gameplay_state_values", s, gc.gameplay_state_values);
    if (gc.gameplay_state_values.empty()) {
      config_fail("{}: [widescreen] gameplay_state_values must not be empty", gc.config_path);
    }
  }
  config_read_bool(ws, "native_wide", gc.native_wide);
  config_read_bool(ws, "nw_hud_corners", gc.nw_hud_corners);
  const bool has_lo = config_has(ws, "nw_left_hud_packet_lo");
  if (has_lo != config_has(ws, "nw_left_hud_packet_hi")) {
    config_fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                gc.config_path);
  }
  if (has_lo) {
    gc.nw_left_hud_packet_lo = hex_key(ws, "nw_left_hud_packet_lo", s);
    gc.nw_left_hud_packet_hi = hex_key(ws, "nw_left_hud_packet_hi", s);
    if (gc.nw_left_hud_packet_lo >= gc.nw_left_hud_packet_hi) {
      config_fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", gc.config_path);
    }
  }
  config_read_bool(ws, "nw_backdrop", gc.nw_backdrop);
  config_read_bool(ws, "clear_reveal", gc.clear_reveal);
  config_read_bool(ws, "nw_flat_backdrop", gc.nw_flat_backdrop);
  config_read_bool(ws, "nw_phase_backdrop", gc.nw_phase_backdrop);
  config_read_bool(ws, "nw_textured_edges", gc.nw_textured_edges);
  if (config_has(ws, "nw_textured_edge_scale")) {
    const int32_t scale = config_int32(ws, "nw_textured_edge_scale");
    // 0 is allowed next to 100..400. A negative value is non-zero and below 100, so it is refused
    // before the unsigned cast, where -1 would become 4294967295.
    if (scale != 0 && (scale < 100 || scale > 400)) {
      config_fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", gc.config_path);
    }
    gc.nw_textured_edge_scale = static_cast<uint32_t>(scale);
  }
  config_read_bool(ws, "nw_full_mirror", gc.nw_full_mirror);
  signed_x_bounds_read(gc, ws);
  config_read_bool(ws, "offer", gc.offer);
  config_read_bool(ws, "offer_ultrawide", gc.offer_ultrawide);
  config_read_bool(ws, "adaptive_view", gc.adaptive_view);
}

// Returns 0 for an absent key, and cull_read assigns the result unconditionally, so leaving the
// key out resets any guard value gc already held.
uint32_t guard_read(const GameConfig& gc, const toml::value& cull, const char* key) {
  if (!config_has(cull, key)) return 0;
  const int32_t v = config_int32(cull, key);
  if (v < 0 || v > 256) {
    config_fail("{}: [widescreen.cull] {} must be in [0, 256]", gc.config_path, key);
  }
  return static_cast<uint32_t>(v);
}

// Reads [widescreen.cull]: the plain site lists through one table, then the scalars, with the
// patch tables and the aspect cone handed to their own readers. The plain site lists accumulate,
// whereas the two screen-size immediate lists are replaced.
void cull_read(GameConfig& gc, const toml::value& cull) {
  const std::string s = "widescreen.cull";
  // Pairs each key with the gc vector it fills, so a new plain list needs one row here. The
  // pointers refer into the caller's gc and are used only within this call.
  const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
      {"bias_sites", &gc.bias_sites},
      {"bias_lower_sites", &gc.bias_lower_sites},
      {"range_sites", &gc.range_sites},
      {"a1_sites", &gc.a1_sites},
      {"screen_x_sites", &gc.screen_x_sites},
      {"slti_sites", &gc.slti_sites},
      {"slti_lower_sites", &gc.slti_lower_sites},
      {"bltz_sites", &gc.bltz_sites},
      {"negsub_sites", &gc.negsub_sites},
      {"vxrange_sites", &gc.vxrange_sites},
      {"depth_sites", &gc.depth_sites},
      {"plane_nx_sites", &gc.plane_nx_sites},
      {"xclip_load_sites", &gc.xclip_load_sites},
      {"nclip_keep_sites", &gc.nclip_keep_sites},
      {"nclip_exact_sites", &gc.nclip_exact_sites},
      {"branch_keep_sites", &gc.branch_keep_sites},
      {"bgez_sites", &gc.bgez_sites},
      {"clip_edge_x_load_sites", &gc.clip_edge_x_load_sites},
  };
  for (const auto& [key, list] : lists) hex_list_key(cull, key, s, *list);
  if (config_has(cull, "clip_edge_width")) {
    const int64_t width = config_int(cull, "clip_edge_width");
    // Checked as a 64-bit value so that a large number is refused instead of wrapping: 4294967297
    // would narrow to 1.
    if (!config_in_range_u64(width, 1, 1024)) {
      config_fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", gc.config_path);
    }
    gc.clip_edge_width = static_cast<uint32_t>(width);
  }
  cull_patch_tables_read(gc, cull);
  aspect_cone_read(gc, cull);
  gc.guard_pixels = guard_read(gc, cull, "guard_pixels");
  gc.activation_guard_pixels = guard_read(gc, cull, "activation_guard_pixels");
  if (config_has(cull, "screen_w_imms")) {
    // Drops the values already in gc, so the configured list replaces them instead of extending
    // them. Without the key the existing list stays.
    gc.screen_w_imms.clear();
    hex_list_key(cull, "screen_w_imms", s, gc.screen_w_imms);
  }
  if (config_has(cull, "screen_h_imms")) {
    gc.screen_h_imms.clear();
    hex_list_key(cull, "screen_h_imms", s, gc.screen_h_imms);
  }
  config_read_bool(cull, "auto_screen_x", gc.auto_screen_x);
  config_read_bool(cull, "auto_backdrop", gc.auto_backdrop);
}

// The fallback decides what an absent key means: 0 clears the field, while passing the current gc
// value keeps it.
uint32_t bg2d_address_read(const toml::value& bg, const char* key, uint32_t fallback) {
  return config_has(bg, key) ? hex_key(bg, key, "widescreen.bg2d") : fallback;
}

uint32_t bg2d_positive_read(const toml::value& bg, const char* key, uint32_t fallback) {
  if (!config_has(bg, key)) return fallback;
  const int64_t v = config_int(bg, key);
  if (!config_in_range_u64(v, 1, 0xFFFFFFFFull)) {
    config_fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
  }
  return static_cast<uint32_t>(v);
}

// Site addresses and init_func fall back to 0, so a present [widescreen.bg2d] without them clears
// earlier values. The layout addresses and sizes fall back to what gc holds and can be overridden
// one at a time.
void bg2d_read(GameConfig& gc, const toml::value& bg) {
  gc.count_site = bg2d_address_read(bg, "count_site", 0);
  gc.startcol_site = bg2d_address_read(bg, "startcol_site", 0);
  gc.startx_site = bg2d_address_read(bg, "startx_site", 0);
  gc.stream_left_site = bg2d_address_read(bg, "stream_left_site", 0);
  gc.stream_right_site = bg2d_address_read(bg, "stream_right_site", 0);
  gc.bufbase_site = bg2d_address_read(bg, "bufbase_site", 0);
  gc.cap_site = bg2d_address_read(bg, "cap_site", 0);
  gc.layer_base = bg2d_address_read(bg, "layer_base", gc.layer_base);
  gc.ring_base = bg2d_address_read(bg, "ring_base", gc.ring_base);
  gc.map_size_addr = bg2d_address_read(bg, "map_size_addr", gc.map_size_addr);
  gc.layer_stride_addr = bg2d_address_read(bg, "layer_stride_addr", gc.layer_stride_addr);
  gc.ring_cols = bg2d_positive_read(bg, "ring_cols", gc.ring_cols);
  gc.layer_count = bg2d_positive_read(bg, "layer_count", gc.layer_count);
  gc.layer_struct_stride = bg2d_positive_read(bg, "layer_struct_stride", gc.layer_struct_stride);
  gc.packet_cap = bg2d_positive_read(bg, "packet_cap", gc.packet_cap);
  // A power of two shares no bits with its predecessor: 64 & 63 is 0, but 48 & 47 is 32. Zero
  // would also pass this test, which is why a configured 0 has to be refused by bg2d_positive_read
  // first.
  if ((gc.ring_cols & (gc.ring_cols - 1)) != 0) {
    config_fail("widescreen.bg2d.ring_cols must be a power of two");
  }
  gc.init_func = bg2d_address_read(bg, "init_func", 0);
}

}  // namespace

// Each table is optional. Without [widescreen] gc is untouched, and a missing sub-table leaves its
// own fields as they were, including the bg2d sites that a present but partial table would clear.
void widescreen_tables_read(GameConfig& gc, const toml::value& root) {
  if (!config_has(root, "widescreen")) return;
  const toml::value& ws = config_at(root, "widescreen");
  top_level_read(gc, ws);
  if (config_has(ws, "cull")) cull_read(gc, config_at(ws, "cull"));
  if (config_has(ws, "bg2d")) bg2d_read(gc, config_at(ws, "bg2d"));
  if (config_has(ws, "backdrop")) {
    const toml::value& bd = config_at(ws, "backdrop");
    hex_list_key(bd, "x_sites", "widescreen.backdrop", gc.backdrop_x_sites);
    hex_list_key(bd, "unsquash_funcs", "widescreen.backdrop", gc.backdrop_unsquash_funcs);
  }
  if (config_has(ws, "dome")) {
    hex_list_key(config_at(ws, "dome"), "call_sites", "widescreen.dome", gc.dome_call_sites);
  }
}

// Reads each clamp as address, expected instruction, register and maximum, validates it and
// appends it in file order. The address is checked first, and the later messages use it to name
// the entry.
void draw_distance_read(GameConfig& gc, const toml::value& root) {
  if (!config_has(root, "draw_distance")) return;
  const toml::value& dd = config_at(root, "draw_distance");
  if (!config_has(dd, "clamp")) return;
  CodeSiteSet sites;
  for (const toml::value& e : config_array(dd, "clamp")) {
    DrawClampSite c;
    c.address = hex_key(e, "address", "draw_distance.clamp");
    c.expected = hex_key(e, "expected", "draw_distance.clamp");
    const int64_t reg = config_int(e, "reg");
    const int64_t max = config_int(e, "max");
    // MIPS instructions are 4 bytes long, so the low two bits must be 0; 0x80012346 leaves 2 and
    // is refused.
    if ((c.address & 3u) != 0) {
      config_fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", gc.config_path, c.address);
    }
    if (!sites.add(code_site_key(c.address, true))) {
      config_fail("{}: duplicate draw-distance clamp address 0x{:08X}", gc.config_path, c.address);
    }
    // Register 0 is hardwired to zero, so there is nothing to clamp in it. The range also has to
    // hold before the cast, since reg is read as 64 bits.
    if (reg < 1 || reg > 31) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", gc.config_path, c.address);
    }
    if (max < INT32_MIN || max > INT32_MAX) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", gc.config_path, c.address);
    }
    c.reg = static_cast<uint32_t>(reg);
    c.max = static_cast<int32_t>(max);
    if (!reads_register_alu(c.expected, c.reg)) {
      config_fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                  gc.config_path, c.address, c.expected, c.reg);
    }
    gc.draw_clamp_sites.push_back(c);
  }
}
