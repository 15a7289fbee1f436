#include "app/startup/disc_choice.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <system_error>

#include "app/paths.h"
#include "cdrom/disc_mount.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "mods/mod_launch.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> g_disc_ids;  // stem key to game ID
std::map<std::string, std::string> g_disc_fps;  // stem key to TOC fingerprint
// What the mapping of a choice said when a cue sheet fell back to its data file alone (by the file mounted), so
// the choice's check can tell the player which tracks are gone. Cleared at each choice.
std::map<std::string, std::string> g_fallback_notices;

const std::vector<FileFilter> kDiscFilter = {
    {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
    {"All Files (*.*)", "*.*"}};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Absolute: a root name with a root directory, or a path that begins with two slashes.
bool counts_as_absolute(const fs::path& p) {
  const std::string s = p.string();
  return p.is_absolute() || (s.size() >= 2 && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\'));
}

}  // namespace

fs::path disc_mount_file(const fs::path& path) {
  if (path.empty()) return path;
  const DiscMountPlan plan = disc_resolve_mount(path);
  if (plan.fell_back && !plan.notice.empty()) g_fallback_notices[plan.mount_path.string()] = plan.notice;
  return plan.mount_path.empty() ? path : plan.mount_path;
}

std::string disc_stem_key(const fs::path& path) { return upper(path.stem().string()); }

fs::path multidisc_pick(const std::vector<fs::path>& list, int n, const fs::path& current) {
  if (list.size() < 2 || n < 1 || static_cast<size_t>(n) > list.size()) return current;
  const fs::path& entry = list[static_cast<size_t>(n - 1)];
  if (!current.empty() && disc_stem_key(current) == disc_stem_key(entry)) return current;
  return entry;
}

int multidisc_index_of(const std::vector<fs::path>& list, const fs::path& path) {
  if (path.empty()) return -1;
  const std::string key = disc_stem_key(path);
  for (size_t i = 0; i < list.size(); ++i) {
    if (disc_stem_key(list[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

void disc_tables_clear() {
  g_disc_ids.clear();
  g_disc_fps.clear();
}

void disc_tables_build(const GameConfig& game) {
  disc_tables_clear();
  for (size_t i = 0; i < game.discs.size(); ++i) {
    const std::string key = disc_stem_key(game.discs[i]);
    if (i < game.disc_serials.size()) g_disc_ids[key] = game.disc_serials[i];
    if (i < game.required_disc_fps.size()) g_disc_fps[key] = game.required_disc_fps[i];
  }
}

std::string disc_expected_game_id(const fs::path& path, const std::string& default_id) {
  if (g_disc_ids.empty()) return default_id;
  const auto it = g_disc_ids.find(disc_stem_key(path));
  return it == g_disc_ids.end() ? std::string() : it->second;
}

DiscNetplayRequirements disc_netplay_requirements(const GameConfig& game, const fs::path& path) {
  DiscNetplayRequirements r;
  r.require_full_cue = game.require_cue ? 1 : 0;
  r.track_count = game.required_tracks;
  r.check_leadout = game.has_required_leadout_lba ? 1 : 0;
  r.leadout_lba = static_cast<uint32_t>(game.required_leadout_lba);
  r.toc_fingerprint = game.required_disc_fp;
  const auto it = g_disc_fps.find(disc_stem_key(path));
  if (it != g_disc_fps.end()) r.toc_fingerprint = it->second;
  return r;
}

bool disc_verify(const fs::path& path, const std::string& default_id) {
  const std::string expected = disc_expected_game_id(path, default_id);
  const DiscInspection ins = disc_inspect(path.string(), expected, 0, false, false, nullptr);
  const bool id_ok = expected.empty() || ins.serial_matched;
  std::string message = ins.error;
  if (ins.image_opened && ins.iso_found && !id_ok && message.empty()) {
    message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
              " in the early disc metadata.";
  }
  if (!ins.image_opened) {
    show_user_error("Disc Image Not Found", message + "\n\nSelected path:\n" + path.string());
    return false;
  }
  // Everything wrong is said in one report: the damage the mount found, then the identity.
  std::string text;
  // A sheet that lost a track file mounts its data alone: the player hears of the tracks that are gone.
  if (const auto it = g_fallback_notices.find(path.string()); it != g_fallback_notices.end()) text = it->second;
  for (const std::string& d : ins.damage) text += (text.empty() ? "" : "\n\n") + d;
  const bool damaged = !text.empty();
  if (!ins.iso_found || !id_ok) text += (text.empty() ? "" : "\n\n") + message;
  if (text.empty()) return true;
  if (ins.scan_failed) {
    // A data track that cannot be read through is not something to promise a run of.
    text += "\n\nThe game will meet read errors where the image is damaged, and may stop there.";
  } else if (damaged) {
    text += "\n\nThe game may stop, or lose movies, sound or CD audio, where the image is damaged. The runtime will "
            "try to run it anyway.";
  } else {
    text += "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
  }
  show_user_error("Disc Image Warning", text);
  return true;
}

std::string disc_mount_path_for_mods(const fs::path& path) {
  const std::string priv = mod_private_disc_path();
  if (!priv.empty()) {
    std::printf("corvaline: stock disc remains %s; mounting private mod cache %s\n", path.c_str(), priv.c_str());
    // The cached image mounts as a chosen one would: through the cue sheet beside it, with the disc's other tracks.
    return disc_mount_file(priv).string();
  }
  return path.string();
}

void disc_damage_report(const char* text) { show_user_error("Disc Read Error", text); }

DiscChoice disc_choose(const DiscChoiceInput& in) {
  DiscChoice out;
  g_fallback_notices.clear();
  const std::string game_id = in.game ? in.game->id : std::string();
  // The command line, alone.
  if (in.disc_option != nullptr && !in.disc_option->empty()) {
    const fs::path candidate = disc_mount_file(*in.disc_option);
    if (disc_verify(candidate, game_id)) out.path = candidate;
    return out;
  }
  // The configured disc.
  const bool settings_disc = in.settings != nullptr && in.settings->disc_path.set && !in.settings->disc_path.value.empty();
  if (in.game == nullptr && !settings_disc) return out;
  static const std::vector<fs::path> kNoDiscs;
  const std::vector<fs::path>& list = in.game ? in.game->discs : kNoDiscs;
  fs::path configured;
  if (settings_disc) {
    try {
      configured = disc_mount_file(resolve_path(in.exe_dir, in.settings->disc_path.value));
    } catch (const fs::filesystem_error&) {
    }
  }
  const bool selected = in.settings != nullptr && in.settings->disc_selected.set;
  if (!list.empty() && selected) {
    const int n = in.settings->disc_selected.value;
    const int size = static_cast<int>(list.size());
    out.number = n < 1 ? 1 : (n > size ? size : n);
  }
  if (list.size() >= 2) {
    if (selected) {
      configured = disc_mount_file(multidisc_pick(list, out.number, configured));
    } else {
      const int idx = multidisc_index_of(list, configured);
      if (idx != -1) out.number = idx + 1;
    }
  }
  if (!configured.empty()) {
    if (!counts_as_absolute(configured)) {
      const fs::path found = find_existing_path(configured.string(), in.argv0);
      if (!found.empty()) configured = found;
    }
    configured = disc_mount_file(configured);
    if (path_exists_quiet(configured) && disc_verify(configured, game_id)) {
      out.path = configured;
      return out;
    }
  }
  // The remembered disc.
  const fs::path remembered = remembered_path_load(in.argv0, "disc.cfg");
  if (!remembered.empty()) {
    const fs::path candidate = disc_mount_file(remembered);
    if (path_exists_quiet(candidate) && disc_verify(candidate, game_id)) {
      out.path = candidate;
      return out;
    }
  }
  // The dialog, until the user picks a usable image or cancels.
  const std::string title = "Select " + in.title + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
  for (;;) {
    fs::path picked;
    if (!prompt_open_file(title, kDiscFilter, picked, "--disc")) return out;
    const fs::path candidate = disc_mount_file(picked);
    if (!disc_verify(candidate, game_id)) continue;
    remembered_path_save(in.argv0, "disc.cfg", picked);
    out.path = candidate;
    return out;
  }
}
