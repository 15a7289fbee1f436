// [audio] and [controller]: output buffering, the float shadow mixer switch, pad modes and devices, dead
// zones, the multitap and the direct shortcut button.
#include "config/config_values.h"
#include "config/runtime_options_read.h"

namespace {

// Copies the options present in the two tables into RuntimeOptions; an absent key leaves the
// earlier value in place. Several keys write the same pad mode, so the order of the reads decides
// which one wins. The "given" flags record that the file supplied a value, apart from what the
// value is. A bad value throws at once, with the options read before it already stored.
constexpr const char* kShortcuts[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};

void read_analog_switch(const toml::value& c, const char* key, bool port1, bool port2, RuntimeOptions& o) {
  if (!config_has(c, key)) return;
  // Uses the numbering of pad_mode_name: true gives 1, analog, and false gives 2, digital.
  const int32_t mode = config_bool(c, key) ? 1 : 2;
  if (port1) o.p1_mode = mode;
  if (port2) o.p2_mode = mode;
  o.pad_modes_given = true;
}

void read_mode_name(const toml::value& c, const char* key, bool port1, bool port2, RuntimeOptions& o) {
  if (!config_has(c, key)) return;
  // With fallback 1, an unknown name selects analog instead of failing; only "hybrid" throws.
  const int32_t mode = pad_mode_from_name(config_string(c, key), 1);
  if (port1) o.p1_mode = mode;
  if (port2) o.p2_mode = mode;
  o.pad_modes_given = true;
}

bool read_stick_range(const toml::value& c, const char* key, int32_t& out,
                      fmt::format_string<const char*&, int64_t&> message) {
  if (!config_has(c, key)) return false;
  int64_t v = config_int(c, key);
  // fmt::format deduces its argument types from the locals `name` and `v`, so both must stay
  // non-const variables to match the format string type in the signature.
  const char* name = key;
  // A negative number becomes huge when taken as unsigned and fails the same test, so the
  // narrowing below cannot lose bits.
  if (!config_in_range_u64(v, 0, 32767)) {
    throw ConfigError(fmt::format(message, name, v));
  }
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

// Ignores ASCII case, so "Digital" gives 2. Unrecognized text, the empty string included, gives
// the caller's fallback.
int32_t pad_mode_from_name(const std::string& text, int32_t fallback) {
  const std::string name = config_lower(text);
  if (name == "digital") return 2;
  if (name == "analog") return 1;
  if (name == "hybrid") {
    config_fail(
        "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
        "value. Use \"analog\" or \"digital\" here.");
  }
  return fallback;
}

// Modes other than 2 are all named "analog", 0 included.
const char* pad_mode_name(int32_t mode) { return mode == 2 ? "digital" : "analog"; }

void audio_options_read(RuntimeOptions& o, const toml::value& root) {
  if (!config_has(root, "audio")) return;
  const toml::value& a = config_at(root, "audio");
  if (config_has(a, "buffer_ms")) {
    const int64_t ms = config_int(a, "buffer_ms");
    if (!config_in_range_u64(ms, 30, 500)) {
      config_fail("[audio] buffer_ms out of range (30..500): {}", ms);
    }
    o.buffer_ms = static_cast<int32_t>(ms);
  }
  config_read_bool(a, "spu_hq", o.spu_hq);
}

void controller_options_read(RuntimeOptions& o, const toml::value& root) {
  if (!config_has(root, "controller")) return;
  const toml::value& c = config_at(root, "controller");
  // The last write wins: switches come before mode names, and within each group the default comes
  // before the single ports. So default_mode = "digital" with p2_mode = "analog" ends as 2 and 1,
  // but default_mode also overrides p1_analog, which is read earlier.
  read_analog_switch(c, "default_analog", true, true, o);
  read_analog_switch(c, "p1_analog", true, false, o);
  read_analog_switch(c, "p2_analog", false, true, o);
  read_mode_name(c, "default_mode", true, true, o);
  read_mode_name(c, "p1_mode", true, false, o);
  read_mode_name(c, "p2_mode", false, true, o);
  // An empty device name is stored but does not count as given, and it clears a flag set by an
  // earlier read.
  if (config_read_string(c, "p1_device", o.p1_device)) o.p1_device_given = !o.p1_device.empty();
  if (config_read_string(c, "p2_device", o.p2_device)) o.p2_device_given = !o.p2_device.empty();
  config_read_bool(c, "lock_mode", o.lock_mode);
  config_read_bool(c, "lock_device", o.lock_device);
  // The read stands to the left of || so that it runs even when the flag is already true; swapped,
  // a later value would be skipped.
  o.deadzone_given =
      read_stick_range(c, "deadzone", o.deadzone, "[controller] {} out of range (0..32767): {}") || o.deadzone_given;
  if (config_has(c, "multitap_port")) {
    const int64_t port = config_int(c, "multitap_port");
    // Tested on the full 64-bit value, because 4294967297 would turn into 1 after the cast.
    if (port != 1 && port != 2) {
      config_fail("[controller] multitap_port must be 1 or 2, got {}", port);
    }
    o.multitap_port = static_cast<int32_t>(port);
    o.multitap_port_given = true;
  }
  if (config_has(c, "multitap")) {
    o.multitap = config_bool(c, "multitap");
    // Marks presence, so multitap = false can be told from a missing key.
    o.multitap_given = true;
  }
  if (config_has(c, "multitap_analog")) {
    o.multitap_analog = config_bool(c, "multitap_analog");
    o.multitap_analog_given = true;
  }
  config_read_bool(c, "legacy_pad_config", o.legacy_pad_config);
  if (config_has(c, "direct_shortcut")) {
    const std::string shortcut = config_string(c, "direct_shortcut");
    bool known = false;
    // The match is exact and case-sensitive: "Rewind" is refused.
    for (const char* name : kShortcuts) known = known || shortcut == name;
    if (!known) {
      config_fail(
          "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
          "'{}'",
          shortcut);
    }
    // Checked before either option is stored, so a shortcut without a button changes nothing. A
    // button without a shortcut is not read at all.
    if (!config_has(c, "direct_shortcut_button")) {
      config_fail("[controller] direct_shortcut needs direct_shortcut_button");
    }
    o.direct_shortcut = shortcut;
    o.direct_shortcut_button = config_string(c, "direct_shortcut_button");
  }
  o.anti_deadzone_given =
      read_stick_range(c, "anti_deadzone", o.anti_deadzone, "[controller] {} out of range (0..32767): {}") ||
      o.anti_deadzone_given;
}
