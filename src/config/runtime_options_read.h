// The readers of the runtime sections of a parsed "game.toml" into RuntimeOptions (config/runtime_options.h),
// apart from that header so that the units that only use the options do not parse the TOML library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <toml.hpp>

#include "config/runtime_options.h"

// Fills `options` from the root table of a parsed "game.toml": defaults first, then every key present.
// Raises ConfigError (or the TOML library's error) at the first bad value. Writes nothing but the record,
// apart from the deprecation warning of the single warm CD route.
void runtime_options_load(RuntimeOptions& options, const toml::value& root, const std::filesystem::path& project_root);

// Section readers, in the loader's order.
void localization_options_read(RuntimeOptions& options, const toml::value& root);
void runtime_table_read(RuntimeOptions& options, const toml::value& root, const std::filesystem::path& project_root);
void tamboro_timing_read(RuntimeOptions& options, const toml::value& root);
void timing_options_read(RuntimeOptions& options, const toml::value& root);
void video_options_read(RuntimeOptions& options, const toml::value& root, const std::filesystem::path& project_root);
void audio_options_read(RuntimeOptions& options, const toml::value& root);
void controller_options_read(RuntimeOptions& options, const toml::value& root);

// One warm CD route table, validated and appended; `context` names it in messages.
void warm_cd_route_parse(RuntimeOptions& options, const toml::value& table, const std::string& context);

// A [tamboro_timing] integer in 0..60.
int32_t tamboro_timing_value(const toml::value& table, const char* key);

// A [timing] condition word in 0..0xFFFFFFFF.
uint32_t cycle_scale_condition_field(const toml::value& table, const char* key);
