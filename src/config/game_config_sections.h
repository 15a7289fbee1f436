// The section readers of game_config_load, in the order the loader calls them. Internal to the
// configuration folder.
#pragma once

#include <string>
#include <toml.hpp>

#include "config/game_config.h"

// [game] or [program]; `exe_text` receives the exe (or rom) string as written, for the default out_stem.
void game_table_read(GameConfig& gc, const toml::value& root, std::string& exe_text);
void netplay_table_read(GameConfig& gc, const toml::value& root);
// [recompiler] seeds .. patch.
void recompiler_table_read(GameConfig& gc, const toml::value& root, const std::string& exe_text);
// [video] offer_vulkan and [data_shards].
void video_offer_and_data_shards_read(GameConfig& gc, const toml::value& root);
// [recompiler] mod_instruction_sites .. load_charge_batch_funcs.
void recompiler_site_lists_read(GameConfig& gc, const toml::value& root);
void load_accel_read(GameConfig& gc, const toml::value& root);
// [widescreen] with its sub-tables.
void widescreen_tables_read(GameConfig& gc, const toml::value& root);
// Inside [widescreen.cull]: masked_reject, keep, scale, angle; then aspect_cone.
void cull_patch_tables_read(GameConfig& gc, const toml::value& cull);
void aspect_cone_read(GameConfig& gc, const toml::value& cull);
// [[draw_distance.clamp]], the last table read.
void draw_distance_read(GameConfig& gc, const toml::value& root);
