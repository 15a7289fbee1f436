// The command line: the build probes, the mod-plugin audit and the option loop. The loop only records
// values; start-up applies them later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/netplay/netplay_launch.h"
#include "app/paths.h"
#include "base/renderer_kind.h"

struct LaunchOptions {
  std::string bios_path = "bios/OpenBIOS.BIN";
  bool bios_given = false;
  bool positional_seen = false;
  std::optional<std::string> game_path;
  std::optional<std::string> disc_path;
  std::optional<std::string> memcard_dir;
  std::optional<RendererKind> renderer;  // empty when not given
  std::optional<std::string> window_title;
  NetplayLaunch netplay;
};

// Whether any argument after the program name equals `option`.
bool launch_has_argument(int argc, char** argv, const char* option);

// The option loop over argv[1..]: fills `options` and the front-end flags; `values` owns the path texts.
// "PSX_HEADLESS" also sets headless.
void launch_options_parse(LaunchOptions& options, CliPathValues& values);

// "--audit-mod-plugins": the audit's exit code, or -1 when the option is absent.
int launch_mod_plugin_audit(int argc, char** argv);
