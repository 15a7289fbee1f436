// runtime_options_load and the [localization], [runtime] and [tamboro_timing] sections, with warm CD routes.
#include "config/runtime_options.h"

#include <cstdio>

#include "base/path_resolve.h"
#include "config/config_values.h"
#include "config/runtime_options_read.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPersistLabel = "runtime.overlay_capture_persist_dir";

// An empty text names the root itself.
fs::path resolve_against_root(const fs::path& root, const std::string& text) {
  if (text.empty()) {
    std::error_code ec;
    const fs::path abs = fs::absolute(root, ec);
    // If the absolute form cannot be obtained, the root is used as it was given instead of
    // failing.
    return ec ? root : abs;
  }
  return resolve_path(root, text);
}

// Checks the text alone, without touching the file system, and treats '/' and '\\' as separators
// on every platform.
void check_persist_dir(const std::string& dir) {
  if (dir.find('\0') != std::string::npos) {
    config_fail("{} must not contain a NUL byte", kPersistLabel);
  }
  if (!dir.empty()) {
    const char first = dir[0];
    const bool slash = first == '/' || first == '\\';
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    const bool drive = dir.size() > 1 && dir[1] == ':';
    // A drive letter is refused even without a slash after it, so "C:cache" fails just like
    // "C:\\cache".
    if (slash || (drive && letter)) {
      config_fail("{} must be project-relative", kPersistLabel);
    }
  }
  size_t start = 0;
  while (start <= dir.size()) {
    size_t end = dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = dir.size();
    // Compares whole components: "cache/../x" is refused, while "a..b" passes. Even a ".." that
    // would still end up inside the project is refused.
    if (dir.compare(start, end - start, "..") == 0) {
      config_fail("{} must stay inside the project", kPersistLabel);
    }
    start = end + 1;
  }
}

// Takes either a hex string or a plain integer. The result keeps its segment bits and low bits;
// only the check works on the physical page.
uint32_t read_region_floor(const toml::value& table) {
  const toml::value& v = config_at(table, "overlay_region_floor");
  uint32_t floor = 0;
  if (v.is_string()) {
    floor = config_hex_field(v, "runtime.overlay_region_floor");
  } else {
    const int64_t i = v.cast<toml::value_t::integer>();
    // Must come before the cast below, which would otherwise silently drop the upper 32 bits.
    if (!config_in_range_u64(i, 0, 0xFFFFFFFFull)) {
      config_fail(
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
          "allowed): {}",
          i);
    }
    floor = static_cast<uint32_t>(i);
  }
  // Drops the segment bits and the low 16 bits, so the limits are whole 64 KB pages. 0x807FFFFF
  // gives 0x7F0000 and passes, 0x8000FFFF gives 0 and fails, and 0x80800000 gives 0x800000 and
  // fails.
  const uint32_t physical_page = floor & 0x1FFF0000u;
  if (physical_page < 0x10000u || physical_page > 0x7F0000u) {
    config_fail(
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix "
        "allowed): 0x{:08X}",
        floor);
  }
  return floor;
}

void read_warm_routes(RuntimeOptions& o, const toml::value& rt) {
  if (config_has(rt, "warm_cd_route")) {
    std::fputs("corvaline: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
    // The old single table goes through the same parser into the same list, so an array entry
    // repeating it is reported as a duplicate.
    warm_cd_route_parse(o, config_at(rt, "warm_cd_route"), "[runtime.warm_cd_route]");
  }
  if (config_has(rt, "warm_cd_routes")) {
    const toml::value& routes = config_at(rt, "warm_cd_routes");
    // The array test comes first so that as_array is reached only for a real array.
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16) {
      config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    }
    const toml::array& items = routes.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_table()) {
        config_fail("[[runtime.warm_cd_routes]] entries must be tables");
      }
      warm_cd_route_parse(o, items[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
    }
  }
}

}  // namespace

void runtime_options_load(RuntimeOptions& options, const toml::value& root, const fs::path& project_root) {
  // Starting from defaults keeps values of an earlier load from leaking in. Without it, loading
  // the same routes twice would also trip the duplicate check.
  options = RuntimeOptions{};
  // Goes before the [runtime] table, whose own "language" key overrides the one read here.
  localization_options_read(options, root);
  runtime_table_read(options, root, project_root);
  tamboro_timing_read(options, root);
  timing_options_read(options, root);
  video_options_read(options, root, project_root);
  audio_options_read(options, root);
  controller_options_read(options, root);
}

void localization_options_read(RuntimeOptions& o, const toml::value& root) {
  if (!config_has(root, "localization")) return;
  const toml::value& loc = config_at(root, "localization");
  config_read_string(loc, "language", o.language);
  // Read into the same field after "language", so "default" wins when both are present.
  config_read_string(loc, "default", o.language);
  // A "languages" value that is not an array is ignored rather than reported.
  if (config_has(loc, "languages") && config_at(loc, "languages").is_array()) {
    for (const toml::value& item : config_at(loc, "languages").as_array()) {
      std::string code;
      // An entry without a usable code is skipped, and the remaining entries are still read.
      if (!config_read_string(item, "code", code) || code.empty()) continue;
      // The code serves as the label unless the entry supplies its own.
      std::string label = code;
      config_read_string(item, "label", label);
      o.languages.push_back({code, label});
    }
  }
}

// The _given flags record that the file set a value, which the value alone cannot show when it
// equals the default. Numbers are range-checked as 64-bit integers before they are narrowed.
void runtime_table_read(RuntimeOptions& o, const toml::value& root, const fs::path& project_root) {
  if (!config_has(root, "runtime")) return;
  const toml::value& rt = config_at(root, "runtime");
  config_read_string(rt, "language", o.language);
  if (config_has(rt, "debug_port")) {
    const int64_t port = config_int(rt, "debug_port");
    // Without this check the cast to 16 bits would turn 65536 into port 0.
    if (!config_in_range_u64(port, 0, 65535)) {
      config_fail("[runtime] debug_port out of range (0..65535): {}", port);
    }
    o.debug_port = static_cast<uint16_t>(port);
    o.debug_port_given = true;
  }
  o.window_title_given = config_read_string(rt, "window_title", o.window_title);
  if (config_read_string(rt, "controller", o.controller)) {
    o.controller = config_lower(o.controller);
    if (o.controller != "digital" && o.controller != "dualshock") {
      config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", o.controller);
    }
    o.controller_given = true;
  }
  std::string text;
  if (config_read_string(rt, "memcard_dir", text)) {
    // The text goes through a temporary because the field holds a resolved path. An empty text
    // selects the project root.
    o.memcard_dir = resolve_against_root(project_root, text);
    o.memcard_dir_given = true;
  }
  o.disc_speed_given = config_read_string(rt, "disc_speed", o.disc_speed);
  if (config_has(rt, "instant_max_per_frame")) {
    const int64_t v = config_int(rt, "instant_max_per_frame");
    if (!config_in_range_u64(v, 1, 4096)) {
      config_fail("[runtime] instant_max_per_frame out of range (1..4096): {}", v);
    }
    o.instant_max_per_frame = static_cast<uint32_t>(v);
    o.instant_max_per_frame_given = true;
  }
  read_warm_routes(o, rt);
  config_read_bool(rt, "fast_boot", o.fast_boot);
  config_read_bool(rt, "openbios", o.openbios);
  config_read_bool(rt, "bios_hle", o.bios_hle);
  config_read_bool(rt, "bios_hle_keep_intro", o.bios_hle_keep_intro);
  config_read_bool(rt, "hide_hidden_mod_features", o.hide_hidden_mod_features);
  config_read_bool(rt, "hle_scheduler", o.hle_scheduler);
  config_read_bool(rt, "overlay_cache", o.overlay_cache);
  config_read_bool(rt, "overlay_capture_history", o.overlay_capture_history);
  if (config_read_string(rt, "overlay_capture_persist_dir", o.overlay_capture_persist_dir)) {
    // The option keeps the relative text as written; it is checked here but not resolved.
    check_persist_dir(o.overlay_capture_persist_dir);
  }
  if (config_has(rt, "turbo_loads")) {
    o.turbo_loads = config_bool(rt, "turbo_loads");
    o.turbo_loads_given = true;
  }
  if (config_has(rt, "offer_turbo_loads")) {
    o.offer_turbo_loads = config_bool(rt, "offer_turbo_loads");
    o.offer_turbo_loads_given = true;
  }
  config_read_bool(rt, "turbo_audio_sink", o.turbo_audio_sink);
  config_read_bool(rt, "idle_skip", o.idle_skip);
  if (config_read_string(rt, "overlay_autocompile_cmd", o.overlay_autocompile_cmd)) {
    // An empty command is stored but does not count as given, and the tcc variant below follows
    // the same rule.
    o.overlay_autocompile_cmd_given = !o.overlay_autocompile_cmd.empty();
  }
  if (config_read_string(rt, "overlay_autocompile_cmd_tcc", o.overlay_autocompile_cmd_tcc)) {
    o.overlay_autocompile_cmd_tcc_given = !o.overlay_autocompile_cmd_tcc.empty();
  }
  config_read_string(rt, "overlay_backend", o.overlay_backend);
  if (config_has(rt, "overlay_region_floor")) {
    o.overlay_region_floor = read_region_floor(rt);
    o.overlay_region_floor_given = true;
  }
  if (config_has(rt, "overlay_native_block")) {
    o.overlay_native_block = config_hex_list(config_at(rt, "overlay_native_block"), "runtime.overlay_native_block");
  }
}

// Builds the route in a local and appends it only after every check, so a refused route never
// enters the list. The context text names the source table in each message.
void warm_cd_route_parse(RuntimeOptions& o, const toml::value& table, const std::string& context) {
  (void)table.as_table();
  if (!config_has(table, "arm_lba") || !config_has(table, "lbas")) {
    config_fail("{} arm_lba and lbas are required", context);
  }
  WarmCdRoute route;
  const int64_t arm = config_int(table, "arm_lba");
  if (!config_in_range_u64(arm, 0, 0x7FFFFFFF)) {
    config_fail("{} arm_lba out of range: {}", context, arm);
  }
  route.arm_lba = static_cast<uint32_t>(arm);
  const toml::array& lbas = config_array(table, "lbas");
  // The lower limit matters beyond the message: the duplicate check calls front() on this list and
  // on those of the stored routes, which needs at least one element.
  if (lbas.empty() || lbas.size() > 64) {
    config_fail("{} lbas must contain 1..64 entries", context);
  }
  for (const toml::value& item : lbas) {
    const int64_t lba = item.cast<toml::value_t::integer>();
    if (!config_in_range_u64(lba, 0, 0x7FFFFFFF)) {
      config_fail("{} LBA out of range: {}", context, lba);
    }
    route.lbas.push_back(static_cast<uint32_t>(lba));
  }
  // The per-route budget is optional; without the key the route keeps the default of WarmCdRoute.
  if (config_has(table, "instant_max_per_frame")) {
    const int64_t budget = config_int(table, "instant_max_per_frame");
    if (!config_in_range_u64(budget, 1, 4096)) {
      config_fail("{} instant_max_per_frame out of range (1..4096): {}", context, budget);
    }
    route.instant_max_per_frame = static_cast<uint32_t>(budget);
  }
  for (const WarmCdRoute& other : o.warm_cd_routes) {
    // A route is identified by its arm LBA and first LBA alone. With arm 100, the lists [200, 201]
    // and [200, 300] clash, while [201] is a separate route.
    if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front()) {
      config_fail("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front());
    }
  }
  o.warm_cd_routes.push_back(std::move(route));
}

// The key must be present, so callers test for it first.
int32_t tamboro_timing_value(const toml::value& table, const char* key) {
  const int64_t v = config_int(table, key);
  if (!config_in_range_u64(v, 0, 60)) {
    config_fail("[tamboro_timing] {} out of range (0..60): {}", key, v);
  }
  return static_cast<int32_t>(v);
}

void tamboro_timing_read(RuntimeOptions& o, const toml::value& root) {
  if (!config_has(root, "tamboro_timing")) return;
  const toml::value& t = config_at(root, "tamboro_timing");
  // Set by the presence of the table itself, even if it holds no keys.
  o.tamboro_timing_given = true;
  if (config_read_string(t, "mode", o.tamboro_mode)) {
    o.tamboro_mode = config_lower(o.tamboro_mode);
  }
  // Each offset is independent, and an absent key leaves the default in place.
  if (config_has(t, "extra_early")) o.extra_early = tamboro_timing_value(t, "extra_early");
  if (config_has(t, "extra_late")) o.extra_late = tamboro_timing_value(t, "extra_late");
}
