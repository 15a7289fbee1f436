#include "config/settings_writer.h"

#include <cerrno>
#include <locale>
#include <sys/stat.h>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "config/quoted_text.h"
#include "config/relative_path.h"
#include "config/toml_file.h"
#include "config/video_names.h"

namespace fs = std::filesystem;

namespace {

constexpr char SETTINGS_HEADER[] =
    "# corvaline user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n";

// One "key<spaces>= value" line at a time. Keys are padded so the file lines up when read by hand.
class SettingsText {
 public:
  SettingsText() { out_.imbue(std::locale::classic()); }

  void section(const char* header, bool first = false) { out_ << (first ? "" : "\n") << header << '\n'; }

  void line(const char* key, int spaces, std::string_view value) {
    out_ << key << std::string(static_cast<size_t>(spaces), ' ') << "= " << value << '\n';
  }
  void boolean(const char* key, int spaces, bool v) { line(key, spaces, v ? "true" : "false"); }
  void integer(const char* key, int spaces, int64_t v) { line(key, spaces, std::to_string(v)); }
  void text(const char* key, int spaces, std::string_view v) { line(key, spaces, toml_quoted(v)); }
  // Six significant digits, as a stream prints a double by default: 1.0 comes out as 1, which reads back
  // as an integer that the reader takes as a float again.
  void floating(const char* key, int spaces, double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    line(key, spaces, s.str());
  }

  template <class T>
  void boolean(const char* key, int spaces, const SetValue<T>& f) {
    if (f.set) boolean(key, spaces, f.value);
  }
  void integer(const char* key, int spaces, const SetValue<int32_t>& f) {
    if (f.set) integer(key, spaces, f.value);
  }

  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// A resolution as its preset key, else as a plain line count; a value no reader would take is left out.
void resolution_line(SettingsText& t, const char* key, int spaces, const SetValue<int32_t>& f) {
  if (!f.set) return;
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (p.lines == f.value) {
      t.text(key, spaces, p.word);
      return;
    }
  }
  if (f.value >= RESOLUTION_LINES_MIN && f.value <= RESOLUTION_LINES_MAX) t.integer(key, spaces, f.value);
}

// The first word of `words` for the value's code, or `fallback` for any other code.
template <size_t N, class Code>
void word_line(SettingsText& t, const char* key, int spaces, const SetValue<Code>& f,
               const VideoName (&words)[N], std::string_view fallback) {
  if (!f.set) return;
  for (const VideoName& w : words) {
    if (w.code == static_cast<int>(f.value)) {
      t.text(key, spaces, w.text);
      return;
    }
  }
  t.text(key, spaces, fallback);
}

// vsync has two words for 0 and two for 1; the file gets "immediate" and "on".
std::string_view vsync_word(int32_t code) {
  if (code < 0) return "adaptive";
  if (code == 0) return "immediate";
  if (code == 2) return "vrr";
  return "on";
}

void write_video(SettingsText& t, const UserSettings& s) {
  t.section("[video]", true);
  word_line(t, "renderer", 10, s.renderer, renderer_names, "software");
  t.integer("supersampling", 5, s.supersampling);
  resolution_line(t, "internal_resolution", 1, s.internal_resolution);
  t.boolean("dynamic_resolution", 1, s.dynamic_resolution);
  resolution_line(t, "dynamic_resolution_min", 1, s.dynamic_resolution_min);
  t.integer("window_width", 6, s.window_width);
  t.boolean("antialiasing", 6, s.antialiasing);
  word_line(t, "texture_filtering", 1, s.texture_filtering, texture_filtering_names, "bilinear");
  word_line(t, "fmv_filter", 8, s.fmv_filter, fmv_filter_names, "bicubic");
  t.boolean("geometry_correction", 3, s.geometry_correction);
  t.boolean("perspective_texturing", 1, s.perspective_texturing);
  word_line(t, "crt_filter", 8, s.crt_filter, crt_filter_names, "raw");
  t.boolean("scanlines", 9, s.scanlines);
  if (s.scanline_strength.set) t.floating("scanline_strength", 1, s.scanline_strength.value);
  if (s.fov_scale.set) t.floating("fov_scale", 9, s.fov_scale.value);
  t.boolean("auto_skip_fmv", 5, s.auto_skip_fmv);
  // turbo_loads is retired: never written, so a stale key disappears on the next save.
  t.boolean("fast_boot", 9, s.fast_boot);
  t.boolean("bios_hle", 10, s.bios_hle);
  t.integer("fullscreen", 8, s.fullscreen);
  t.boolean("low_latency_input", 1, s.low_latency_input);
  t.boolean("render_thread", 1, s.render_thread);
  t.boolean("present_thread", 1, s.present_thread);
  t.boolean("frame_generation", 1, s.frame_generation);
  if (s.vsync.set) {
    t.text("vsync", 13, vsync_word(s.vsync.value));
  }
  t.boolean("frame_interpolation", 1, s.frame_interpolation);
  t.integer("frame_interpolation_fps", 1, s.frame_interpolation_fps);
  if (s.aspect_ratio_set) {
    t.text("aspect_ratio", 6, std::to_string(s.aspect_width) + ":" + std::to_string(s.aspect_height));
  }
  t.boolean("adaptive_view", 5, s.adaptive_view);
  t.boolean("rewind", 12, s.rewind);
  t.integer("rewind_depth", 6, s.rewind_depth);
  t.integer("rewind_interval", 3, s.rewind_interval);
}

void path_line(SettingsText& t, const fs::path& settings_path, const char* key, int spaces,
               const SetValue<fs::path>& f) {
  if (f.set) t.text(key, spaces, user_settings_path_text(settings_path, f.value));
}

void write_controller(SettingsText& t, const UserSettings& s) {
  bool any = s.deadzone.set || s.multitap.set || s.multitap_analog.set;
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    any = any || s.player_device_set[p] || s.player_mode_set[p] || s.player_deadzone_set[p];
  }
  if (!any) return;
  t.section("[controller]");
  for (int p = 0; p < SETTINGS_PLAYERS; ++p) {
    const std::string n = "p" + std::to_string(p + 1);
    if (s.player_device_set[p]) t.text((n + "_device").c_str(), 1, s.player_device[p]);
    if (s.player_mode_set[p]) t.text((n + "_mode").c_str(), 3, s.player_mode[p] == 2 ? "digital" : "analog");
    if (s.player_deadzone_set[p]) t.integer((n + "_deadzone").c_str(), 1, s.player_deadzone[p]);
  }
  t.boolean("multitap", 2, s.multitap);
  t.boolean("multitap_analog", 1, s.multitap_analog);
  // The common dead zone is its own value: writing player 1's here would hand it to every player without a
  // key of their own on the next read.
  if (s.deadzone.set) t.integer("deadzone", 2, s.deadzone.value);
}

bool is_bare_key(const char* key) {
  if (!key || !*key) return false;
  for (const char* p = key; *p; ++p) {
    const char c = *p;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

size_t indent_end(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool is_blank(const std::string& line) { return indent_end(line) == line.size(); }

bool opens_section(const std::string& line) {
  const size_t i = indent_end(line);
  return i < line.size() && line[i] == '[';
}

// A header whose text between its first "[" and first "]" is exactly "controller" (a comment may follow).
bool is_controller_header(const std::string& line) {
  if (!opens_section(line)) return false;
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  return close != std::string::npos && close > open && line.compare(open + 1, close - open - 1, "controller") == 0;
}

bool assigns_key(const std::string& line, std::string_view key) {
  const size_t i = indent_end(line);
  if (line.compare(i, key.size(), key) != 0) return false;
  size_t j = i + key.size();
  while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
  return j < line.size() && line[j] == '=';
}

bool parses_as_toml(const std::string& text) {
  return toml_text_parse(text, "settings.toml", TOML_USER_FILE_LIMITS).ok;
}

std::string controller_edit(const std::string& text, const std::string& key, const std::string& new_line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
    start = nl + 1;
  }
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_controller_header(lines[i])) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) {
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + "\n[controller]\n" + new_line + "\n";
  }
  size_t end = header + 1;
  while (end < lines.size() && !opens_section(lines[end])) ++end;
  bool replaced = false;
  size_t last_filled = header;
  for (size_t i = header + 1; i < end; ++i) {
    if (is_blank(lines[i])) continue;
    last_filled = i;
    if (replaced || lines[i][indent_end(lines[i])] == '#') continue;
    if (assigns_key(lines[i], key)) {
      lines[i] = new_line;
      replaced = true;
    }
  }
  if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), new_line);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (!text.empty() && text.back() == '\n') out += '\n';
  return out;
}

}  // namespace

std::string user_settings_path_text(const fs::path& settings_path, const fs::path& value) {
  // Backslashes are ordinary file-name characters here and stay as they are.
  return config_relative_path(value, settings_path.parent_path()).string();
}

std::string user_settings_text(const fs::path& path, const UserSettings& s) {
  SettingsText t;
  write_video(t, s);

  t.section("[audio]");
  t.integer("frequency", 1, s.frequency);
  t.boolean("spu_hq", 1, s.spu_hq);

  if (s.rewind_pad.set || s.save_state_menu_pad.set || s.fast_forward_pad.set || s.fast_forward_toggle_pad.set) {
    t.section("[hotkeys]");
    t.integer("rewind_pad", 1, s.rewind_pad);
    t.integer("save_state_menu_pad", 1, s.save_state_menu_pad);
    t.integer("fast_forward_pad", 1, s.fast_forward_pad);
    t.integer("fast_forward_toggle_pad", 1, s.fast_forward_toggle_pad);
  }
  if (s.skip_launcher.set) {
    t.section("[launcher]");
    t.boolean("skip_launcher", 1, s.skip_launcher.value);
  }
  const bool name = s.player_name.set && !s.player_name.value.empty();
  const bool lobby = s.lobby_url.set && !s.lobby_url.value.empty();
  if (name || lobby) {
    t.section("[netplay]");
    if (name) t.text("player_name", 1, s.player_name.value);
    if (lobby) t.text("lobby_url", 1, s.lobby_url.value);
  }
  if (s.bios_path.set) {
    t.section("[bios]");
    path_line(t, path, "path", 1, s.bios_path);
  }
  if (s.disc_path.set || s.disc_selected.set) {
    t.section("[disc]");
    path_line(t, path, "path", 1, s.disc_path);
    t.integer("selected", 1, s.disc_selected);
  }
  if (s.memcard_dir.set || s.memcard_card1.set || s.memcard_card2.set || s.memcard_enable1.set ||
      s.memcard_enable2.set) {
    t.section("[memcard]");
    path_line(t, path, "dir", 5, s.memcard_dir);
    path_line(t, path, "card1", 3, s.memcard_card1);
    path_line(t, path, "card2", 3, s.memcard_card2);
    t.boolean("enable1", 1, s.memcard_enable1);
    t.boolean("enable2", 1, s.memcard_enable2);
  }
  write_controller(t, s);
  if (s.language.set) {
    t.section("[localization]");
    t.text("language", 1, s.language.value);
  }
  if (s.tamboro_mode.set || s.extra_early.set || s.extra_late.set) {
    t.section("[tamboro_timing]");
    if (s.tamboro_mode.set) t.text("mode", 1, s.tamboro_mode.value);
    t.integer("extra_early", 1, s.extra_early);
    t.integer("extra_late", 1, s.extra_late);
  }
  return SETTINGS_HEADER + t.str();
}

bool user_settings_save(const fs::path& path, const UserSettings& settings) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  return atomic_file_replace(path, user_settings_text(path, settings)).ok;
}

bool user_settings_update_controller(const fs::path& path, const char* key, bool value) {
  // The key is written as it stands, so only a bare key can be trusted not to change the file's meaning.
  if (!is_bare_key(key)) return false;
  // A file that is there but cannot be read is left alone: writing only the new key would lose the rest.
  std::string text;
  if (!file_read_capped(path, FILE_READ_USER_TEXT_CAP, text).ok) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");
  const std::string edited = controller_edit(text, key, new_line);
  // A file the reader takes today must still be one it takes after the edit (a key already set in a form
  // this edit does not recognise would otherwise end up defined twice).
  if (parses_as_toml(text) && !parses_as_toml(edited)) return false;
  return atomic_file_replace(path, edited).ok;
}
