// The overlay set-up: capture store, durable history, native start-up over the library cache, the native
// block list and the background compiler, settled once at start-up on a worker thread when the game turns the
// overlay cache on. Also the toolchain folder's layout and the default compile command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What start-up hands the overlay set-up (read only).
struct OverlaySetupRequest {
  bool configured = false;
  std::string exe_dir;
  std::string project_root;
  std::string game_id;
  bool capture_history = false;
  std::string capture_persist_dir;
  uint32_t config_identity = 0;
  std::vector<uint32_t> native_block;
  std::string backend;  // empty: automatic
  std::string config_path;  // empty: none
  bool autocompile_cmd_given = false;
  std::string autocompile_cmd;
  bool autocompile_cmd_tcc_given = false;
  std::string autocompile_cmd_tcc;
};
inline OverlaySetupRequest overlay_setup_request_value;
// Start-up's game-configuration push keeps the request until the overlay step runs.
inline void overlay_setup_configure(const OverlaySetupRequest& request) {
  overlay_setup_request_value = request;
  overlay_setup_request_value.configured = true;
}
inline const OverlaySetupRequest& overlay_setup_request() { return overlay_setup_request_value; }

// The default compile command's inputs: the toolchain folder ("overlay_toolchain" beside the executable).
struct AutocompileToolchain {
  std::string interpreter;  // folder/python/python3
  std::string folder;
  std::string capture_path;
  std::string config_path;  // empty: "game.toml"
  std::string recompiler_name = "corvaline-game";
  std::string exe_dir;
  std::string gcc_path;  // from compiler.txt, may be empty
  std::string tcc_name = "tcc";
};

// Runs the whole set-up sequence. Throws std::runtime_error when the capture store path cannot be set.
void overlay_compile_setup(const OverlaySetupRequest& request);
// The default command for "gcc" or "tcc": its text (for messages and the check) and its argument vector
// (what the runner starts).
std::string overlay_autocompile_command_line(const AutocompileToolchain& tools, const char* compiler);
std::vector<std::string> overlay_autocompile_command_argv(const AutocompileToolchain& tools, const char* compiler);
// `path` when absolute, else `base` / `path`.
std::string overlay_path_resolve(const std::string& base, const std::string& path);
// The text between two double quotes; nothing inside is escaped (the text is for display and the check).
std::string overlay_quote_arg(const std::string& text);

// The capture location that environment files give: the two values and the folder of the file that set them.
struct OverlayCaptureEnv {
  std::string captures;
  std::string capture_root;
  std::string base_dir;
};
// Searches project root/".corvaline.env", project root/".env", then ".corvaline.env" in the executable folder
// and up to 7 of its parents. A file counts only when owned by this user or root and not group- or
// world-writable.
OverlayCaptureEnv overlay_capture_env_search(const std::string& project_root, const std::string& exe_dir);
