/*
 * Turns a parsed settings file into a UserSettings that starts from the defaults, replacing a
 * field only when the file holds a usable value. user_settings_load checks the path, has the file
 * parsed, and read_sections then hands each table found to the code for that section. Small typed
 * helpers look a key up, check it and store it with its set flag, which is how a given value is
 * told from a default. A separate function renames a broken file to a numbered copy and prunes old
 * copies, taking the numbers from the names in the folder.
 */
#include "config/user_settings.h"

#include <algorithm>
#include <string_view>
#include <vector>
#include <system_error>
#include <toml.hpp>

#include "config/video_names.h"
#include "config/config_values.h"
#include "config/runtime_options.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace {

using TomlValue = toml::value;

// A section is read only when the file binds its name to a table; anything else there is skipped whole.
const TomlValue* section_of(const TomlValue& root, const char* name) {
  // as_table on a value of another type would throw, so the type is tested first, here for the
  // root and below for the section.
  if (!root.is_table()) return nullptr;
  const auto& table = root.as_table();
  const auto it = table.find(name);
  return it != table.end() && it->second.is_table() ? &it->second : nullptr;
}

// The section must already be known to be a table, which section_of ensures. The pointer refers
// into the parsed tree and is valid only while that tree lives; null means the key is absent.
const TomlValue* key_of(const TomlValue& section, const std::string& key) {
  const auto& table = section.as_table();
  const auto it = table.find(key);
  return it != table.end() ? &it->second : nullptr;
}

// Keeps the low 32 bits and reads them as signed: 4294967386 (2^32 + 90) becomes 90 and 4294967295
// becomes -1. Going through unsigned types makes the wrap well defined.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Value and flag change together here, so a reader that skips a key leaves both the default and a
// 0 flag in place.
template <class T>
void store(SetValue<T>& field, T value) {
  field.value = std::move(value);
  field.set = 1;
}

void read_bool(const TomlValue& sec, const char* key, SetValue<bool>& field) {
  const TomlValue* v = key_of(sec, key);
  if (v && v->is_boolean()) store(field, v->as_boolean());
}

// Ranges apply to the whole 64-bit value.
void read_int_range(const TomlValue& sec, const char* key, int64_t lo, int64_t hi, SetValue<int32_t>& field) {
  // The comparison comes before the narrowing. With a range of 1 to 32, 4294967297 is skipped,
  // whereas its low word alone would pass as 1.
  const TomlValue* v = key_of(sec, key);
  if (!v || !v->is_integer()) return;
  const int64_t i = v->as_integer();
  if (i >= lo && i <= hi) store(field, static_cast<int32_t>(i));
}

// Words match exactly, letter case included.
template <size_t N, class Code>
void read_word(const TomlValue& sec, const char* key, const VideoName (&words)[N], SetValue<Code>& field) {
  // The first match ends the search, and several words may share a code, as "off" and "immediate"
  // do for vsync. An unknown word leaves the field unset.
  const TomlValue* v = key_of(sec, key);
  if (!v || !v->is_string()) return;
  for (const VideoName& w : words) {
    if (v->as_string().str == w.text) {
      store(field, static_cast<Code>(w.code));
      return;
    }
  }
}

// Takes a line count or a name. The integers 1 and -1 fall outside the limits, so those two codes
// are reached only through the words "native" and "display". A quoted number such as "1080" also
// works, because resolution_from_name accepts plain digits.
void read_resolution(const TomlValue& sec, const char* key, SetValue<int32_t>& field) {
  const TomlValue* v = key_of(sec, key);
  if (!v) return;
  if (v->is_integer()) {
    const int64_t i = v->as_integer();
    if (i >= RESOLUTION_LINES_MIN && i <= RESOLUTION_LINES_MAX) store(field, static_cast<int32_t>(i));
  } else if (v->is_string()) {
    int32_t lines = 0;
    if (resolution_from_name(v->as_string().str.c_str(), lines)) store(field, lines);
  }
}

// A TOML float, or an integer taken as a double; any other type is skipped.
bool float_of(const TomlValue& sec, const char* key, double& out) {
  // `out` is written only on success, so callers must test the result before using it.
  const TomlValue* v = key_of(sec, key);
  if (!v || !(v->is_floating() || v->is_integer())) return false;
  out = toml_float(sec, key);
  return true;
}

// An empty string counts as not given: the default stays and the flag remains 0.
void read_text(const TomlValue& sec, const char* key, SetValue<std::string>& field) {
  const TomlValue* v = key_of(sec, key);
  if (v && v->is_string() && !v->as_string().str.empty()) store(field, v->as_string().str);
}

// Paths keep the file's UTF-8 bytes; on this platform a path is those bytes.
void read_path(const TomlValue& sec, const char* key, SetValue<fs::path>& field) {
  const TomlValue* v = key_of(sec, key);
  if (v && v->is_string() && !v->as_string().str.empty()) store(field, fs::path(v->as_string().str));
}

// The nearest candidate (ascending list); a tie goes to the smaller one.
template <size_t N>
int32_t snap_to_nearest(int32_t value, const int32_t (&candidates)[N]) {
  // The difference is taken in 64 bits because a value near the int32_t limits minus a candidate
  // could overflow 32.
  auto distance = [value](int32_t c) {
    const int64_t d = static_cast<int64_t>(value) - c;
    return d < 0 ? -d : d;
  };
  // The strict comparison, together with the ascending order, settles ties downwards. For 10 among
  // 1, 4, 8, 12 and 15, both 8 and 12 are 2 away, and 8 is kept because it came first.
  int32_t best = candidates[0];
  for (size_t i = 1; i < N; ++i) {
    if (distance(candidates[i]) < distance(best)) best = candidates[i];
  }
  return best;
}

// Unlike the range readers, this accepts any integer and moves it to a listed value: a
// rewind_depth of 75 becomes 50 and one of 1000 becomes 200.
void read_snapped(const TomlValue& sec, const char* key, const auto& candidates, SetValue<int32_t>& field) {
  const TomlValue* v = key_of(sec, key);
  if (v && v->is_integer()) store(field, snap_to_nearest(low32(v->as_integer()), candidates));
}

// Both rewind lists must stay in ascending order and hold at least one entry, since
// snap_to_nearest starts from the first and breaks ties by position.
constexpr int32_t REWIND_DEPTHS[] = {50, 100, 150, 200};
constexpr int32_t REWIND_INTERVALS[] = {1, 4, 8, 12, 15};
constexpr int32_t AUDIO_RATES[] = {32000, 32040, 44100, 48000};
// Entries must be in lower case, because read_tamboro lowers the file's word before comparing it
// with them.
constexpr std::string_view TAMBORO_MODES[] = {"off", "easy", "stock", "medium", "custom", "permissive"};

void read_video(const TomlValue& sec, UserSettings& s) {
  read_word(sec, "renderer", renderer_names, s.renderer);
  read_int_range(sec, "supersampling", 1, 32, s.supersampling);
  read_resolution(sec, "internal_resolution", s.internal_resolution);
  read_bool(sec, "dynamic_resolution", s.dynamic_resolution);
  read_resolution(sec, "dynamic_resolution_min", s.dynamic_resolution_min);
  read_int_range(sec, "window_width", 640, 7680, s.window_width);
  read_bool(sec, "antialiasing", s.antialiasing);
  read_word(sec, "texture_filtering", texture_filtering_names, s.texture_filtering);
  read_word(sec, "fmv_filter", fmv_filter_names, s.fmv_filter);
  read_bool(sec, "geometry_correction", s.geometry_correction);
  read_bool(sec, "perspective_texturing", s.perspective_texturing);
  read_word(sec, "crt_filter", crt_filter_names, s.crt_filter);
  read_bool(sec, "scanlines", s.scanlines);
  double d = 0;
  // A NaN strength is no strength at all: it is skipped rather than handed to the renderer.
  if (float_of(sec, "scanline_strength", d) && d == d) {
    // Out-of-range strengths are pulled to the nearer end, so 1.7 is stored as 1.0 and infinities
    // end at 0.0 or 1.0.
    store(s.scanline_strength, d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d));
  }
  if (float_of(sec, "fov_scale", d)) store(s.fov_scale, d);
  read_bool(sec, "auto_skip_fmv", s.auto_skip_fmv);
  read_bool(sec, "turbo_loads", s.turbo_loads);
  read_bool(sec, "fast_boot", s.fast_boot);
  read_bool(sec, "bios_hle", s.bios_hle);
  // Accepts the mode number or a boolean, where true means 1. Any integer sets the flag: one whose
  // low word is not 0, 1 or 2 is stored as 0 instead of being skipped. The unsigned type lets one
  // comparison cover negatives, as -1 becomes 4294967295 and fails `mode <= 2`.
  if (const TomlValue* v = key_of(sec, "fullscreen"); v && (v->is_integer() || v->is_boolean())) {
    const uint32_t mode = v->is_integer() ? static_cast<uint32_t>(v->as_integer()) : (v->as_boolean() ? 1u : 0u);
    store(s.fullscreen, static_cast<int32_t>(mode <= 2 ? mode : 0));
  }
  read_bool(sec, "low_latency_input", s.low_latency_input);
  read_bool(sec, "render_thread", s.render_thread);
  read_bool(sec, "present_thread", s.present_thread);
  read_bool(sec, "frame_generation", s.frame_generation);
  read_word(sec, "vsync", vsync_names, s.vsync);
  read_bool(sec, "frame_interpolation", s.frame_interpolation);
  if (const TomlValue* v = key_of(sec, "frame_interpolation_fps"); v && v->is_integer()) {
    // Only 0 and rates from 90 up are stored; 60 or -1 leaves the default and an unset flag.
    const int32_t fps = low32(v->as_integer());
    if (fps == 0 || fps >= 90) store(s.frame_interpolation_fps, fps);
  }
  if (const TomlValue* v = key_of(sec, "aspect_ratio"); v && v->is_string()) {
    int32_t w = 0, h = 0;
    // Width and height share one flag, so they are stored only after the whole ratio has been
    // accepted.
    if (aspect_ratio_parse(v->as_string().str, w, h)) {
      s.aspect_width = w;
      s.aspect_height = h;
      s.aspect_ratio_set = 1;
    }
  }
  read_bool(sec, "adaptive_view", s.adaptive_view);
  read_bool(sec, "rewind", s.rewind);
  read_snapped(sec, "rewind_depth", REWIND_DEPTHS, s.rewind_depth);
  read_snapped(sec, "rewind_interval", REWIND_INTERVALS, s.rewind_interval);
}

void read_audio(const TomlValue& sec, UserSettings& s) {
  if (const TomlValue* v = key_of(sec, "frequency"); v && v->is_integer()) {
    const int32_t rate = low32(v->as_integer());
    // The rate must equal a listed one; it is not snapped as the rewind values are. 22050 is
    // skipped and 44100 stays in force.
    for (int32_t r : AUDIO_RATES) {
      if (rate == r) store(s.frequency, rate);
    }
  }
  read_bool(sec, "spu_hq", s.spu_hq);
}

void read_hotkeys(const TomlValue& sec, UserSettings& s) {
  // The four pad keys are checked only against the overall range. Zero is accepted and marks the
  // key as given.
  read_int_range(sec, "rewind_pad", 0, PAD_CHORD_CODE_MAX, s.rewind_pad);
  read_int_range(sec, "save_state_menu_pad", 0, PAD_CHORD_CODE_MAX, s.save_state_menu_pad);
  read_int_range(sec, "fast_forward_pad", 0, PAD_CHORD_CODE_MAX, s.fast_forward_pad);
  read_int_range(sec, "fast_forward_toggle_pad", 0, PAD_CHORD_CODE_MAX, s.fast_forward_toggle_pad);
}

void read_disc(const TomlValue& sec, UserSettings& s) {
  read_path(sec, "path", s.disc_path);
  if (const TomlValue* v = key_of(sec, "selected"); v && v->is_integer()) {
    const int32_t disc = low32(v->as_integer());
    // Anything below 2, negatives included, selects disc 1, and the flag is still set. No upper
    // limit is applied here, so the number may exceed the discs that exist.
    store(s.disc_selected, disc < 2 ? 1 : disc);
  }
}

void read_memcard(const TomlValue& sec, UserSettings& s) {
  read_path(sec, "dir", s.memcard_dir);
  read_path(sec, "card1", s.memcard_card1);
  read_path(sec, "card2", s.memcard_card2);
  read_bool(sec, "enable1", s.memcard_enable1);
  read_bool(sec, "enable2", s.memcard_enable2);
}

void read_tamboro(const TomlValue& sec, UserSettings& s) {
  if (const TomlValue* v = key_of(sec, "mode"); v && v->is_string()) {
    std::string mode = config_lower(v->as_string().str);
    for (std::string_view m : TAMBORO_MODES) {
      if (mode == m) {
        // The lowered word is what gets stored, so "Medium" in the file becomes "medium". The
        // break that follows is needed because `mode` has been moved from and must not be compared
        // again.
        store(s.tamboro_mode, std::move(mode));
        break;
      }
    }
  }
  // The extra margins are read whatever the mode is, so they can be set even when the mode is
  // missing or unknown.
  read_int_range(sec, "extra_early", 0, 60, s.extra_early);
  read_int_range(sec, "extra_late", 0, 60, s.extra_late);
}

void read_controller(const TomlValue& sec, UserSettings& s) {
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    // Keys count players from 1 while the arrays count from 0: index 0 reads "p1_device" and index
    // 4 reads "p5_device".
    const std::string prefix = "p" + std::to_string(p + 1) + "_";
    if (const TomlValue* v = key_of(sec, prefix + "device"); v && v->is_string() && !v->as_string().str.empty()) {
      s.player_device[p] = v->as_string().str;
      s.player_device_set[p] = 1;
    }
    if (const TomlValue* v = key_of(sec, prefix + "analog"); v && v->is_boolean()) {
      s.player_mode[p] = v->as_boolean() ? 1 : 2;
      s.player_mode_set[p] = 1;
    }
    // Read after the boolean "analog" key so that the word wins when both are present: p1_analog =
    // false with p1_mode = "hybrid" ends as 1. An unknown word also overrides it, as the fallback
    // passed here is 1.
    if (const TomlValue* v = key_of(sec, prefix + "mode"); v && v->is_string()) {
      s.player_mode[p] = settings_pad_mode_from_name(v->as_string().str, 1);
      s.player_mode_set[p] = 1;
    }
    if (const TomlValue* v = key_of(sec, prefix + "deadzone"); v && v->is_integer()) {
      const int64_t dz = v->as_integer();
      if (dz >= 0 && dz <= 32767) {
        s.player_deadzone[p] = static_cast<int32_t>(dz);
        s.player_deadzone_set[p] = 1;
      }
    }
  }
  read_bool(sec, "multitap", s.multitap);
  read_bool(sec, "multitap_analog", s.multitap_analog);
  read_int_range(sec, "deadzone", 0, 32767, s.deadzone);
  // This must run after the loop above, since it fills only players whose flag is still 0. With
  // deadzone = 1000 and p2_deadzone = 5000, player 2 keeps 5000 and the other four get 1000.
  // Afterwards a player's flag can also mean that the common value was applied.
  if (s.deadzone.set) {
    // A player's own dead zone wins over the common one.
    for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
      if (!s.player_deadzone_set[p]) {
        s.player_deadzone[p] = s.deadzone.value;
        s.player_deadzone_set[p] = 1;
      }
    }
  }
}

// The sections write to separate fields, so their order does not affect the result. It matters
// only if something throws, when the sections after that point keep their defaults.
void read_sections(const TomlValue& root, UserSettings& s) {
  if (const TomlValue* sec = section_of(root, "video")) read_video(*sec, s);
  if (const TomlValue* sec = section_of(root, "audio")) read_audio(*sec, s);
  if (const TomlValue* sec = section_of(root, "hotkeys")) read_hotkeys(*sec, s);
  if (const TomlValue* sec = section_of(root, "launcher")) read_bool(*sec, "skip_launcher", s.skip_launcher);
  if (const TomlValue* sec = section_of(root, "netplay")) {
    read_text(*sec, "player_name", s.player_name);
    read_text(*sec, "lobby_url", s.lobby_url);
  }
  if (const TomlValue* sec = section_of(root, "bios")) read_path(*sec, "path", s.bios_path);
  if (const TomlValue* sec = section_of(root, "disc")) read_disc(*sec, s);
  if (const TomlValue* sec = section_of(root, "memcard")) read_memcard(*sec, s);
  if (const TomlValue* sec = section_of(root, "localization")) read_text(*sec, "language", s.language);
  if (const TomlValue* sec = section_of(root, "tamboro_timing")) read_tamboro(*sec, s);
  if (const TomlValue* sec = section_of(root, "controller")) read_controller(*sec, s);
}

}  // namespace

int32_t settings_pad_mode_from_name(const std::string& text, int32_t fallback) {
  const std::string word = config_lower(text);
  if (word == "digital") return 2;
  if (word == "analog" || word == "hybrid") return 1;
  return fallback;
}

UserSettings user_settings_load(const fs::path& path) {
  UserSettings s;
  if (path.empty()) return s;
  std::error_code ec;
  // The error-code form of status does not throw on a file system error. Returning here leaves
  // parse_failed at 0, which keeps an absent file distinct from a broken one.
  if (!fs::exists(fs::status(path, ec)) || ec) return s;
  // Something other than a plain file (a folder, a pipe) cannot hold settings: the reader refuses it without
  // waiting on it, as it refuses text it cannot parse.
  const TomlFileResult parsed = toml_file_parse(path, TOML_USER_FILE_LIMITS);
  if (!parsed.ok) {
    s.parse_failed = 1;
    s.parse_message = toml_file_message(parsed, path);
    return s;
  }
  try {
    read_sections(parsed.root, s);
  } catch (const std::exception&) {
    // Every key is type-checked before it is read, so nothing should throw here; if the library still
    // does, the values read so far stand and the rest keep their defaults.
  }
  return s;
}

namespace {

// The copy number of a set-aside name of `base` ("<base>.bad" is 1, "<base>.bad.<n>" is n for n of 2 and up);
// 0 for any other name.
uint64_t set_aside_number(const std::string& name, const std::string& base) {
  const std::string stem = base + ".bad";
  if (name == stem) return 1;
  // Requires at least one character after "<base>.bad.", which also makes the index used in the
  // final return valid.
  if (name.size() <= stem.size() + 1 || name.compare(0, stem.size() + 1, stem + ".") != 0) return 0;
  uint64_t n = 0;
  for (size_t i = stem.size() + 1; i < name.size(); ++i) {
    const char c = name[i];
    // The bound is tested before each multiplication, so n stays far below the 64-bit limit
    // however many digits the name has.
    if (c < '0' || c > '9' || n > 100000000) return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  // ".bad.1" and names with a leading zero such as ".bad.02" give 0. Each number thus matches
  // exactly one name, the one name_of builds when a copy is to be removed.
  return n >= 2 && name[stem.size() + 1] != '0' ? n : 0;
}

}  // namespace

bool user_settings_set_aside(const std::filesystem::path& path, std::filesystem::path& kept, std::string& error) {
  namespace fs = std::filesystem;
  const std::string base = path.filename().string();
  // A bare file name has an empty parent, which cannot be listed, so the current folder is used.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::vector<uint64_t> present;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (const uint64_t n = set_aside_number(it->path().filename().string(), base); n != 0) present.push_back(n);
  // A failed listing stops here before anything is renamed, because an incomplete list could lead
  // to a number already in use.
  if (ec) {
    error = "cannot list " + folder.string() + ": " + ec.message();
    return false;
  }
  // Ascending order puts the highest number at the back and the oldest copy at the front. With
  // copies 1 and 4 present the next is 5, and the gap is not reused, so a higher number means a
  // later copy. With ten present, the new one makes eleven and the removal loop drops the lowest.
  std::sort(present.begin(), present.end());
  const uint64_t next = present.empty() ? 1 : present.back() + 1;
  const auto name_of = [&](uint64_t n) {
    fs::path p = path;
    // `+=` appends to the file name itself, where `/=` would add a new path component.
    p += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    return p;
  };
  kept = name_of(next);
  fs::rename(path, kept, ec);
  if (ec) {
    error = "cannot rename " + path.string() + " to " + kept.string() + ": " + ec.message();
    // Cleared so that a failed call does not return the name of a copy that was never made.
    kept.clear();
    return false;
  }
  // The new copy counts among those kept; the oldest go first.
  for (size_t i = 0; present.size() - i + 1 > size_t(kSettingsBadKept) && i < present.size(); ++i)
    fs::remove(name_of(present[i]), ec);
  // Removal errors are ignored: by now the broken file has been moved, and a leftover old copy
  // does not undo that.
  return true;
}
