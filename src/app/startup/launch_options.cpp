/*
 * Walks argv and sorts what it finds into the launch record, the front-end flags and the path
 * values, without acting on them. Options match by exact text, and the order of the branches
 * matters: known options come first, then other words that start with a dash, then bare arguments.
 * The plugin audit is a command of its own, which takes its folder list from argv, prints a report
 * and returns an exit code.
 */
#include "app/startup/launch_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/mod_hook_registry.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "platform/env_switch.h"

namespace {

bool is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

}  // namespace

// Compares each word without skipping option values, so a match also counts where the option loop
// would read that word as another option's value.
bool launch_has_argument(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], option)) return true;
  }
  return false;
}

void launch_options_parse(LaunchOptions& o, CliPathValues& values) {
  const int argc = values.argc;
  char** argv = values.argv;
  FrontendFlags& flags = frontend_flags();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A value option that stands last in argv fails its own test, falls through to the dash branch
    // and is ignored.
    const bool has_value = i + 1 < argc;
    if (is(a, "--bios") && has_value) {
      o.bios_path = cli_path_value(values, i);
      // Marking the positional slot as used means a bare path after "--bios" is reported and not
      // taken.
      o.bios_given = o.positional_seen = true;
    } else if (is(a, "--game") && has_value) {
      o.game_path = cli_path_value(values, i);
    } else if (is(a, "--disc") && has_value) {
      o.disc_path = cli_path_value(values, i);
    } else if (is(a, "--debug-port") && has_value) {
      // The value is stepped over so that a bare number after the option is not taken for the BIOS
      // path.
      ++i;
    } else if (is(a, "--memcard-dir") && has_value) {
      o.memcard_dir = cli_path_value(values, i);
    } else if (is(a, "--renderer") && has_value) {
      const char* v = argv[++i];
      // An unrecognised word matches none of the three tests and leaves the earlier choice, or the
      // empty optional, in place.
      if (is(v, "software")) o.renderer = RendererKind::software;
      if (is(v, "opengl")) o.renderer = RendererKind::opengl;
      if (is(v, "vulkan")) o.renderer = RendererKind::vulkan;
    } else if (is(a, "--window-title") && has_value) {
      o.window_title = argv[++i];
    } else if (is(a, "--netplay-query") && has_value) {
      ++i;
    } else if (is(a, "--launcher") || is(a, "--no-launcher")) {
    } else if (is(a, "--headless-opengl")) {
      flags.headless = flags.hidden_opengl = true;
    } else if (is(a, "--headless")) {
      flags.headless = true;
    } else if (is(a, "--hidden-window")) {
      flags.hidden_window = true;
    } else if (is(a, "--netplay")) {
      o.netplay.enabled = 1;
    } else if (is(a, "--net-slot") && has_value) {
      // A slot, player, address, delay or session id turns netplay on by itself, without
      // "--netplay".
      o.netplay.enabled = 1;
      o.netplay.slot = std::atoi(argv[++i]);
    } else if (is(a, "--net-input-player") && has_value) {
      o.netplay.enabled = 1;
      o.netplay.input_player = std::atoi(argv[++i]);
    } else if (is(a, "--net-bind") && has_value) {
      o.netplay.enabled = 1;
      netplay_copy_text(o.netplay.bind, argv[++i]);
    } else if (is(a, "--net-peer") && has_value) {
      o.netplay.enabled = 1;
      netplay_copy_text(o.netplay.peer, argv[++i]);
    } else if (is(a, "--net-delay") && has_value) {
      o.netplay.enabled = 1;
      o.netplay.delay = std::atoi(argv[++i]);
    } else if (is(a, "--net-session-id") && has_value) {
      o.netplay.enabled = 1;
      o.netplay.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a[0] == '-') {
      // Unknown options are ignored without a message.
    } else if (!o.positional_seen) {
      o.bios_path = a;
      o.bios_given = o.positional_seen = true;
    } else {
      std::fprintf(stderr, "corvaline: ignoring unexpected positional argument after BIOS selection: %s\n", a);
    }
  }
  // The variable can switch headless on but not off: a flag from the command line stays set.
  if (env_set_not_zero("PSX_HEADLESS")) flags.headless = true;
}

int launch_mod_plugin_audit(int argc, char** argv) {
  int at = -1;
  for (int i = 1; i < argc; ++i) {
    if (is(argv[i], "--audit-mod-plugins")) {
      at = i;
      break;
    }
  }
  if (at < 0) return -1;
  std::vector<std::string> folders;
  // Folders run up to the next word starting with "--": "--audit-mod-plugins a b --headless c"
  // scans a and b.
  for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) folders.emplace_back(argv[i]);
  const CorvalineV4::ModPluginAudit audit = CorvalineV4::mod_scan_manifests(folders);
  const std::vector<std::string> registered = mod_hook_ids();
  std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", size_t(audit.manifests),
              audit.declared.size(), registered.size());
  for (const std::string& e : audit.errors) std::printf("  manifest error: %s\n", e.c_str());
  for (const std::string& id : audit.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
  // An empty folder list fails, so an audit that scanned nothing cannot report PASS.
  const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty();
  std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
  std::fflush(stdout);
  return pass ? 0 : 1;
}
