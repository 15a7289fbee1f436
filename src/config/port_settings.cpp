/*
 * Keeps the player's settings as text entries and publishes them as named variables. Loading fills
 * the process store, and exporting maps its entries to variables through one table and one shared
 * rule. The first export writes the real environment and captures it in a snapshot; later ones
 * copy the snapshot, change the copy and swap it in atomically. Lookups go to the snapshot once it
 * exists and to the environment before that. Loading has to come before exporting, because the
 * export reads both the entries and the stored path.
 */
#include "config/port_settings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "platform/env_switch.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBanner = "# Brindlecraft native port settings";

struct ExportPair {
  const char* key;
  const char* variable;
  bool original;  // also exported when only the original presentation is under test
};
constexpr ExportPair kExports[] = {
    {"fill", "PS1_TREVAND_FILL_SCREEN", true},   {"aspect", "PS1_TREVAND_OUTPUT_ASPECT", true},
    {"width", "PS1_TREVAND_WINDOW_WIDTH", true}, {"height", "PS1_TREVAND_WINDOW_HEIGHT", true},
    {"refresh", "PS1_TREVAND_REFRESH_HZ", true}, {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},                {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false}, {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},         {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},           {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},            {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};
// Kept out of the table because its value is a path built from the style entry, not an entry
// copied as it stands.
constexpr const char* kPostShader = "PSX_POST_SHADER";
constexpr const char* kFill = "PS1_TREVAND_FILL_SCREEN";

// Null means no export has happened since start-up or the last reset. A published snapshot is
// never modified, only replaced, so a reader holding the old pointer keeps a consistent set of
// values.
std::atomic<std::shared_ptr<const PortEnvSnapshot>> g_snapshot;

// Every variable the export may touch, as the environment holds it now.
std::shared_ptr<PortEnvSnapshot> snapshot_from_environment() {
  auto snap = std::make_shared<PortEnvSnapshot>();
  auto take = [&](const char* name) {
    // An unset variable gets no map entry, which keeps it distinct from one set to empty text.
    if (const char* v = std::getenv(name)) snap->values[name] = v;
  };
  for (const ExportPair& p : kExports) take(p.variable);
  take(kPostShader);
  return snap;
}

bool test_original() {
  return env_begins_with_one("PS1_TREVAND_TEST_ORIGINAL");
}

// The export rule over a setter and a presence test, shared by the environment and the snapshot.
template <class Set, class IsSet>
void export_into(const PortSettings& s, Set set, IsSet is_set) {
  const bool original = test_original();
  for (const ExportPair& p : kExports) {
    if (original && !p.original) continue;
    const std::string value = port_settings_get(s, p.key, "");
    // A missing or empty entry does not unset anything: without an "aa" entry PSX_AA_MODE keeps
    // the value it already had.
    if (!value.empty()) set(p.variable, value);
  }
  if (!original) {
    const std::string style = port_settings_get(s, "style", "");
    // Only these two names select a shader file. With the settings file in /game, "vibrant" gives
    // /game/trevand-postfx/vibrant.pfx.
    if (style == "vibrant" || style == "neutral") {
      set(kPostShader, (s.path.parent_path() / "trevand-postfx" / (style + ".pfx")).string());
    }
  }
  // The default comes last so that a "fill" entry or a value already present wins over it.
  if (!is_set(kFill)) set(kFill, "1");
}

}  // namespace

PortSettings& port_settings() {
  static PortSettings store;
  return store;
}

void port_settings_load(PortSettings& settings, const fs::path& path) {
  // The path is stored before the read, so a later save knows its target even when no file exists
  // yet.
  settings.path = path;
  settings.entries.clear();
  std::string text;
  if (!file_read_capped(path, FILE_READ_USER_TEXT_CAP, text).ok) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a newline, end is the text size, so start moves past it and the loop
    // stops.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines with no '='
    // or an empty key are dropped, and like comments they do not come back on save.
    if (eq == std::string::npos || eq == 0) continue;
    // For a repeated key the last line wins. Spaces around key and value are kept.
    settings.entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

std::string port_settings_get(const PortSettings& settings, const std::string& key, const std::string& fallback) {
  const auto it = settings.entries.find(key);
  return it == settings.entries.end() ? fallback : it->second;
}

int32_t port_settings_get_int(const PortSettings& settings, const std::string& key, int32_t fallback) {
  const std::string value = port_settings_get(settings, key, "");
  if (value.empty()) return fallback;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  // Refuses text without digits, text with anything after the number ("60hz" stops at 'h') and
  // numbers too large for long.
  if (end == value.c_str() || *end != '\0' || errno == ERANGE) return fallback;
  if (n < -1 || n > 32767) return fallback;
  return static_cast<int32_t>(n);
}

std::string port_settings_text(const PortSettings& settings) {
  // The banner starts with '#', so loading skips it and it never becomes an entry.
  std::string text = kBanner;
  text += '\n';
  for (const auto& [key, value] : settings.entries) {
    text += key;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

bool port_settings_save(const PortSettings& settings) {
  return atomic_file_replace(settings.path, port_settings_text(settings)).ok;
}

void port_settings_export_env() {
  const PortSettings& s = port_settings();
  std::shared_ptr<const PortEnvSnapshot> current = g_snapshot.load();
  if (!current) {
    export_into(
        s, [](const char* name, const std::string& v) { ::setenv(name, v.c_str(), 1); },
        [](const char* name) { return std::getenv(name) != nullptr; });
    // Captured after the export, so the snapshot also holds table variables that were set at
    // launch and not overridden.
    g_snapshot.store(snapshot_from_environment());
    return;
  }
  // Starting from a copy carries over the variables this export does not touch.
  auto next = std::make_shared<PortEnvSnapshot>(*current);
  export_into(
      s, [&](const char* name, const std::string& v) { next->values[name] = v; },
      [&](const char* name) { return next->values.count(name) != 0; });
  g_snapshot.store(std::move(next));
}

std::shared_ptr<const PortEnvSnapshot> port_settings_env_snapshot() { return g_snapshot.load(); }

bool port_settings_env_value(const char* name, std::string& out) {
  // One load keeps the same snapshot alive for the whole lookup, even if an export replaces it
  // meanwhile. When the result is false, out is unchanged.
  const std::shared_ptr<const PortEnvSnapshot> snap = g_snapshot.load();
  if (!snap) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    out = v;
    return true;
  }
  const auto it = snap->values.find(name);
  if (it == snap->values.end()) return false;
  out = it->second;
  return true;
}

void port_settings_reset() {
  // Assigns into the static object, so references returned earlier by port_settings() stay valid.
  port_settings() = PortSettings{};
  g_snapshot.store(nullptr);
}

PresentOutputSwitches present_output_switches_parse(const char* fill, const char* aspect) {
  PresentOutputSwitches p{env_text_begins_with_one(fill), 0, 0};
  if (aspect && std::strcmp(aspect, "16:9") == 0) p.output_aspect_num = 16, p.output_aspect_den = 9;
  else if (aspect && std::strcmp(aspect, "21:9") == 0) p.output_aspect_num = 21, p.output_aspect_den = 9;
  return p;
}

PresentOutputSwitches present_output_switches() {
  std::string fill, aspect;
  const bool has_fill = port_settings_env_value("PS1_TREVAND_FILL_SCREEN", fill);
  const bool has_aspect = port_settings_env_value("PS1_TREVAND_OUTPUT_ASPECT", aspect);
  return present_output_switches_parse(has_fill ? fill.c_str() : nullptr, has_aspect ? aspect.c_str() : nullptr);
}
