// Start-up: the game file, the user's settings, the writable-state folder, the in-game
// options and the disc.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/paths.h"
#include "app/startup/disc_choice.h"
#include "app/startup/frontend_config.h"
#include "app/startup/frontend_defaults.h"
#include "app/startup/startup_state.h"
#include "config/game_options.h"

namespace fs = std::filesystem;

// Returns 0 both for a loaded game and for a missing default "game.toml"; `have_game` tells the
// two apart. `s.game` is allocated in either case, so later steps may read its defaults without a
// null check. A file named with --game must exist and load, otherwise start-up ends with 1.
int startup_game_config(StartupState& s) {
  s.game = std::make_unique<GameConfig>();
  frontend_config_reset();
  // Seeds the configuration from a default GameConfig, so the early return below still leaves it
  // filled in.
  frontend_config_from_game(frontend_config(), *s.game);
  const std::string name = s.options.game_path ? *s.options.game_path : std::string("game.toml");
  const fs::path found = find_existing_path(name, s.argv0);
  if (found.empty()) {
    if (!s.options.game_path) return 0;  // no game file: the built-in defaults
    std::fprintf(stderr, "corvaline: failed to load --game %s: %s\n", name.c_str(), "no such file");
    return 1;
  }
  try {
    *s.game = game_config_load(found);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline: failed to load --game %s: %s\n", found.c_str(), e.what());
    return 1;
  }
  s.have_game = true;
  s.game_path = found;
  if (!s.game->name.empty()) frontend_game_title() = s.game->name;
  try {
    // Filled a second time because the first pass saw only defaults; the values now come from the
    // loaded file.
    frontend_config_from_game(frontend_config(), *s.game);
    startup_push_core(*s.game, found.string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline: failed to load --game %s: %s\n", found.c_str(), e.what());
    return 1;
  }
  std::printf("corvaline: loaded game config %s (%s, %s)\n", found.c_str(), s.game->name.c_str(),
              s.game->id.c_str());
  return 0;
}

// The settings over the game, then the clamps of mod-owned features, then the environment.
static void layer_settings(StartupState& s) {
  FrontendConfig& fc = frontend_config();
  frontend_config_apply_settings(fc, s.settings, *s.game);
  frontend_config_mod_clamps(fc);
  frontend_config_env_overrides(fc);
}

// The settings file is read from the executable's folder, not the writable one. On either path the
// layers are applied exactly once, after `s.settings` has its final content.
void startup_user_settings(StartupState& s) {
  const fs::path path = s.exe_dir / "settings.toml";
  s.settings = user_settings_load(path);
  if (!s.settings.parse_failed) {
    layer_settings(s);
    return;
  }
  // A broken file is set aside whole, so the launcher writes a fresh one and nothing in it is half-applied.
  // Earlier broken copies stay: each is a user's file that a later break must not overwrite.
  fs::path bad;
  std::string why;
  const bool moved = user_settings_set_aside(path, bad, why);
  std::string text =
      "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
      "paths, everything).\n\n";
  text += moved ? "The broken file was preserved as:\n" + bad.string()
                : "The broken file was left at:\n" + path.string() + "\n(" + why + ")";
  text += "\n\n" + s.settings.parse_message;
  text +=
      "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
      "settings.toml will be written).";
  show_user_error("Settings file ignored", text);
  // Dropping the parsed object makes the layering below run with no user choices. It has to follow
  // the message text, which still needs `parse_message` from the old object.
  s.settings = UserSettings{};
  layer_settings(s);
}

int startup_writable_dir(StartupState& s) {
  if (!s.options.memcard_dir) {
    s.writable_dir = s.exe_dir;
    return 0;
  }
  const std::string& given = *s.options.memcard_dir;
  std::error_code ec;
  // A relative folder is taken from the executable's folder, not the working directory: with the
  // executable in /opt/game, "../cards" becomes /opt/cards after normalising.
  fs::path dir = fs::path(given).is_absolute() ? fs::path(given) : s.exe_dir / given;
  dir = fs::absolute(dir, ec).lexically_normal();
  std::error_code probe;
  // Sampled before the folder is created, since afterwards it would always exist and the notice
  // could not be chosen. The separate error code keeps a failed probe from blocking the creation,
  // which depends on `ec`.
  const bool existed = fs::exists(dir, probe);
  if (!ec) fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    std::fprintf(stderr, "corvaline: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  if (!existed) {
    // A mistyped folder would otherwise start a fresh, empty set of cards as if the user's saves were gone.
    show_user_notice("Memory card folder created",
                     "--memcard-dir names " + dir.string() +
                         ", which did not exist, so it was created: new, empty memory cards are used there. If your "
                         "saves are in another folder, check the path.");
  }
  s.writable_dir = dir;
  std::printf("corvaline: CLI writable-state directory = %s\n", dir.c_str());
  return 0;
}

// Needs `writable_dir` to be settled first. The schema sits beside the game file while the saved
// values go to the writable folder under a name made from the game's id. A missing game or an
// empty schema arms nothing, and an exception is only reported, so start-up goes on without saved
// options.
void startup_game_options(StartupState& s) {
  if (!s.have_game) return;
  try {
    const std::vector<GameOptionField> fields = game_options_schema_load(s.game_path.parent_path() / "game_options.toml");
    if (fields.empty()) return;
    const fs::path file = s.writable_dir / game_options_file_name(s.game->id);
    game_options_arm(file.string(), fields);
    std::printf("corvaline: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(fields.size()),
                file.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvaline: game_options.toml ignored: %s\n", e.what());
  }
}

int startup_disc_choice(StartupState& s) {
  DiscChoiceInput in;
  in.argv0 = s.argv0;
  // Null means no disc was named on the command line; otherwise the pointer borrows the string
  // held in `s.options`.
  in.disc_option = s.options.disc_path ? &*s.options.disc_path : nullptr;
  in.game = s.have_game ? s.game.get() : nullptr;
  in.settings = &s.settings;
  in.exe_dir = s.exe_dir;
  in.title = frontend_game_title();
  if (s.have_game) disc_tables_build(*s.game);
  const DiscChoice choice = disc_choose(in);
  s.disc = choice.path;
  s.disc_index = choice.number;
  // Counts the discs the game file lists, not the one chosen. `startup_cpu_context` passes the
  // disc number as the save-state suffix only when this is at least 2.
  s.disc_count = s.have_game ? static_cast<int>(s.game->discs.size()) : 0;
  // An empty choice ends start-up only when a game was loaded; without one, start-up continues
  // with no disc.
  if (s.have_game && s.disc.empty()) {
    std::fprintf(stderr, "corvaline: no disc image selected; exiting.\n");
    return 1;
  }
  return 0;
}
