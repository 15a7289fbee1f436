// GameConfig: everything "game.toml" tells the runtime about its one title, read once at start-up by
// game_config_load. Addresses are kept exactly as written (KUSEG, KSEG0 or KSEG1 form); consumers reduce
// them to their physical form where they need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_options.h"
#include "config/title_profile.h"
#include "core/draw_clamp.h"

struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

struct MaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};

struct CullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;
};

struct CullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t operand = 0;  // 0 rs, 1 rt
  uint32_t half_extent = 0;
};

struct CullAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

struct AspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t cosine_threshold = 0;
  int32_t object_reg = 0;
  int32_t x_reg = 0;
  int32_t z_reg = 0;
  int32_t y_reg = 0;
  bool queue_guard = true;
};

struct AspectConeConfig {
  uint32_t forward_addr = 0;
  uint32_t object_type_offset = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  uint32_t hysteresis_pixels = 0;
  uint32_t queue_reserve = 0;
  uint32_t queue_count_addrs[3] = {0, 0, 0};
  int32_t queue_capacities[3] = {0, 0, 0};
  uint32_t queue_type_masks[3] = {0, 0, 0};
};

struct SignedXBound {
  uint32_t address = 0;
  uint32_t expected = 0;
};

struct GameConfig {
  std::string config_path;
  std::filesystem::path project_root;
  // [game]
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  // [netplay]
  bool require_cue = false;
  int32_t required_tracks = 0;
  bool has_required_leadout_lba = false;
  int32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  std::vector<uint32_t> local_viewport_width_sites;
  uint32_t local_viewport_state_addr = 0;
  std::vector<uint32_t> local_viewport_state_values;
  bool content_negotiation = false;
  // [recompiler]
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;
  RuntimeOptions runtime;
  // [widescreen], first part
  std::vector<uint32_t> sprite_tag_funcs;
  uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  bool auto_ui_squash = false;
  uint8_t auto_ui_anchor = 0;  // 0 "edges", 1 "in_place"
  uint8_t auto_ui_size = 0;    // 0 "original", 1 "proportional"
  // [data_shards], [recompiler] site lists, [load_accel.vsync_query]
  std::vector<uint32_t> data_shards_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;
  // [widescreen.cull] site lists
  std::vector<uint32_t> bias_sites;
  std::vector<uint32_t> bias_lower_sites;
  std::vector<uint32_t> range_sites;
  std::vector<uint32_t> a1_sites;
  std::vector<uint32_t> screen_x_sites;
  std::vector<uint32_t> slti_sites;
  std::vector<uint32_t> slti_lower_sites;
  std::vector<uint32_t> bltz_sites;
  std::vector<uint32_t> negsub_sites;
  std::vector<uint32_t> vxrange_sites;
  std::vector<uint32_t> depth_sites;
  std::vector<uint32_t> plane_nx_sites;
  std::vector<uint32_t> xclip_load_sites;
  std::vector<uint32_t> nclip_keep_sites;
  std::vector<uint32_t> nclip_exact_sites;
  std::vector<uint32_t> branch_keep_sites;
  std::vector<CullKeepSite> keep_sites;
  std::vector<CullScaleSite> scale_sites;
  std::vector<CullAngleSite> angle_sites;
  std::vector<AspectConeSite> aspect_cone_sites;
  AspectConeConfig aspect_cone;
  uint32_t guard_pixels = 0;
  uint32_t activation_guard_pixels = 0;
  std::vector<uint32_t> screen_w_imms = {320, 321};
  std::vector<uint32_t> screen_h_imms = {224, 241};
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> backdrop_unsquash_funcs;
  std::vector<uint32_t> dome_call_sites;
  bool auto_screen_x = false;
  bool auto_backdrop = false;
  // [widescreen] switches
  bool full_2d = false;
  bool gte_game_mode = false;
  bool precise_nclip = false;
  uint32_t gameplay_state_addr = 0;
  std::vector<uint32_t> gameplay_state_values;
  bool native_wide = true;
  bool nw_hud_corners = false;
  uint32_t nw_left_hud_packet_lo = 0;
  uint32_t nw_left_hud_packet_hi = 0;
  bool nw_backdrop = false;
  bool clear_reveal = false;
  bool nw_flat_backdrop = false;
  bool nw_phase_backdrop = false;
  bool nw_textured_edges = false;
  uint32_t nw_textured_edge_scale = 0;
  bool nw_full_mirror = false;
  std::vector<SignedXBound> signed_x_bounds;
  bool offer = true;
  bool offer_vulkan = false;
  bool adaptive_view = false;
  bool offer_ultrawide = false;
  // [widescreen.bg2d]
  uint32_t count_site = 0;
  uint32_t startcol_site = 0;
  uint32_t startx_site = 0;
  uint32_t stream_left_site = 0;
  uint32_t stream_right_site = 0;
  uint32_t bufbase_site = 0;
  uint32_t cap_site = 0;
  uint32_t layer_base = kConfigTitleProfile.bg2d_layer_base;
  uint32_t ring_base = kConfigTitleProfile.bg2d_ring_base;
  uint32_t map_size_addr = kConfigTitleProfile.bg2d_map_size_addr;
  uint32_t layer_stride_addr = kConfigTitleProfile.bg2d_layer_stride_addr;
  uint32_t ring_cols = kConfigTitleProfile.bg2d_ring_cols;
  uint32_t layer_count = kConfigTitleProfile.bg2d_layer_count;
  uint32_t layer_struct_stride = kConfigTitleProfile.bg2d_layer_struct_stride;
  uint32_t init_func = 0;
  uint32_t packet_cap = 1000;
  // [widescreen.cull], rest
  std::vector<uint32_t> bgez_sites;
  std::vector<uint32_t> clip_edge_x_load_sites;
  uint32_t clip_edge_width = 0;
  std::vector<MaskedRejectSite> masked_reject_sites;
  // [[draw_distance.clamp]]
  std::vector<DrawClampSite> draw_clamp_sites;

  // The configuration identity over the code-site lists and tables; the record is only read.
  uint32_t canonicalize() const;
};

// Reads "game.toml" at `path` (relative to the working directory when not absolute). Raises a standard
// runtime error whose text is the one message of the first failure; no partial record survives.
GameConfig game_config_load(const std::filesystem::path& path);

// The project root of a file: its folder when that holds "licenses/corvaline-LICENSE", else the nearest of
// that folder and 7 above it holding ".gitignore", ".git" or "CMakeLists.txt", else the file's folder.
std::filesystem::path project_root_find(const std::filesystem::path& file);

// A file name without a trailing ".bin" or ".exe" (any case); shorter names and other endings unchanged.
std::string image_stem(const std::string& name);

// Folds one list into the identity state: name, then the sorted, de-duplicated copy's count and values.
void game_config_fingerprint_list(uint32_t& state, const char* name, std::vector<uint32_t> list);
