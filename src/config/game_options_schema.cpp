// "game_options.toml": the in-game options a port declares, one [[option]] table each.
#include <system_error>

#include "config/config_values.h"
#include "config/game_options.h"

namespace fs = std::filesystem;

namespace {

GameOptionField option_field(const toml::value& option) {
  option.as_table();  // an element that is not a table raises the library's type error
  GameOptionField f;
  f.name = config_string(option, "name");
  f.addr = config_hex_field(config_at(option, "addr"), fmt::format("game_options [[option]] '{}' addr", f.name));
  const int64_t size = config_int(option, "size");
  const auto size32 = static_cast<int32_t>(static_cast<uint32_t>(size));
  if (size32 != 1 && size32 != 2) config_fail("game_options [[option]] '{}' size must be 1 or 2: {}", f.name, size);
  f.size = size32;
  if (config_has(option, "init_store_pc")) {
    f.init_store_pc = config_hex_field(config_at(option, "init_store_pc"),
                                       fmt::format("game_options '{}' init_store_pc", f.name));
  }
  // A minimum alone declares no range: min is read only together with max.
  if (config_has(option, "max")) {
    f.max = config_int(option, "max");
    f.min = config_has(option, "min") ? config_int(option, "min") : 0;
    if (f.max < f.min) config_fail("game_options '{}' max ({}) < min ({})", f.name, f.max, f.min);
    f.has_range = true;
  }
  return f;
}

}  // namespace

std::vector<GameOptionField> game_options_schema_load(const fs::path& path) {
  std::vector<GameOptionField> fields;
  if (path.empty()) return fields;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return fields;
  const toml::value root = config_parse_toml_file(path.string());
  if (!config_has(root, "option")) return fields;
  for (const toml::value& option : root.at("option").as_array()) fields.push_back(option_field(option));
  return fields;
}
