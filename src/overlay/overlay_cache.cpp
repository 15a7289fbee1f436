/*
 * Settles where overlay captures are stored, starts the native overlay side and picks the command
 * that compiles captures in the background. The capture location comes from the process
 * environment, then from environment files, then from a default beside the executable, and the
 * chosen store path is carried on into the compile command. The default command is built as an
 * argument vector, and its display text is joined from that vector. Order matters in the set-up:
 * the store is fixed before capture is enabled, and automatic capture stays off until the paths
 * and the command have been handed over.
 */
#include "overlay/overlay_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "overlay/autocompile.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"
#include "overlay/native_dispatch.h"

namespace fs = std::filesystem;

namespace {

// An environment variable with a non-empty value, else empty.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Whitespace alone gives an empty string through the early return. For "  a b " a is 2 and b is 4,
// so the 3 characters "a b" are kept, inner space included.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

// Reads one environment file when it is safe to trust; true when it was read.
bool read_env_file(const std::string& path, OverlayCaptureEnv& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st {};
  // The checks run on the open descriptor, not on the path, so they describe the same file that
  // the reads below use even if the path is replaced meanwhile.
  const bool trusted = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!trusted) {
    std::fclose(f);
    std::fprintf(stderr, "corvaline: ignoring %s: not owned by this user or writable by others\n", path.c_str());
    return false;
  }
  std::string text;
  char buf[4096];
  size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    // A NUL byte is no part of a text line; what follows it cannot be read as the user meant it.
    if (line.find('\0') != std::string::npos) {
      std::fprintf(stderr, "corvaline: %s line %zu holds a NUL byte; skipped\n", path.c_str(), number);
      continue;
    }
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(t.substr(0, eq));
    std::string value = trim(t.substr(eq + 1));
    // Quotes go only as a matching pair, and after the outer trim, so spaces inside them are kept.
    // A value that is one lone quote character stays as it is.
    if (value.size() >= 2 && ((value.front() == '\'' && value.back() == '\'') ||
                              (value.front() == '"' && value.back() == '"'))) {
      value = value.substr(1, value.size() - 2);
    }
    // A later line for the same key replaces an earlier one. The file's own folder is kept with
    // the value so that a relative path is taken from where the file lies, not from the working
    // directory.
    if (key == "PSX_OVERLAY_CAPTURES" || key == "PSX_OVERLAY_CAPTURE_ROOT") {
      (key == "PSX_OVERLAY_CAPTURES" ? out.captures : out.capture_root) = value;
      out.base_dir = fs::path(path).parent_path().string();
    }
  }
  std::fclose(f);
  return true;
}

// A missing or empty file gives an empty string. The carriage return of a CRLF file is dropped
// along with trailing blanks, because a path ending in it would not be found; leading blanks stay.
std::string first_line_trimmed(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  return line;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

bool create_dirs(const std::string& dir, std::string& error) {
  std::error_code ec;
  // The call returns false for a folder that is already there, so success is judged by ec alone.
  fs::create_directories(dir, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string overlay_path_resolve(const std::string& base, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return (fs::path(base) / path).string();
}

std::string overlay_quote_arg(const std::string& text) { return "\"" + text + "\""; }

// The output folder is the cache folder beside the executable, the same one overlay_compile_setup
// gives to native start-up. overlay_autocompile_command_line joins this vector, so a change here
// shows in both forms.
std::vector<std::string> overlay_autocompile_command_argv(const AutocompileToolchain& t, const char* compiler) {
  const fs::path folder = t.folder;
  std::vector<std::string> argv = {t.interpreter,
                                   (folder / "compile_overlays.py").string(),
                                   "--captures",
                                   t.capture_path,
                                   "--game-toml",
                                   t.config_path.empty() ? "game.toml" : t.config_path,
                                   "--recompiler",
                                   (folder / t.recompiler_name).string(),
                                   "--runtime-include",
                                   (folder / "include").string(),
                                   "--project-root",
                                   t.folder,
                                   "--out-dir",
                                   (fs::path(t.exe_dir) / "cache").string()};
  if (overlay_cps_mode() != 0) argv.emplace_back("--cps");
  argv.emplace_back("--compiler");
  argv.emplace_back(compiler);
  const std::string name = compiler;
  if (name == "gcc" && !t.gcc_path.empty()) {
    argv.emplace_back("--gcc");
    argv.push_back(t.gcc_path);
  } else if (name == "tcc") {
    argv.emplace_back("--tcc");
    argv.push_back((folder / "tcc" / t.tcc_name).string());
  }
  return argv;
}

std::string overlay_autocompile_command_line(const AutocompileToolchain& t, const char* compiler) {
  const std::vector<std::string> argv = overlay_autocompile_command_argv(t, compiler);
  std::string text;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) text += ' ';
    const bool bare = argv[i].rfind("--", 0) == 0 || (i > 0 && argv[i - 1] == "--compiler");
    text += bare ? argv[i] : overlay_quote_arg(argv[i]);
  }
  return text;
}

OverlayCaptureEnv overlay_capture_env_search(const std::string& project_root, const std::string& exe_dir) {
  std::vector<std::string> files = {(fs::path(project_root) / ".corvaline.env").string(),
                                    (fs::path(project_root) / ".env").string()};
  fs::path dir = exe_dir;
  // Eight rounds cover the executable's folder and seven parents. The root is its own parent and a
  // single relative name has none, so either ends the climb early.
  for (int i = 0; i < 8; ++i) {
    files.push_back((dir / ".corvaline.env").string());
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  OverlayCaptureEnv env;
  for (const std::string& file : files) {
    // A file that was read but gives neither value does not end the search. The first that gives
    // one does, so values from two files are not combined.
    if (read_env_file(file, env) && (!env.captures.empty() || !env.capture_root.empty())) break;
  }
  return env;
}

void overlay_compile_setup(const OverlaySetupRequest& q) {
  const std::string cache_dir = (fs::path(q.exe_dir) / "cache").string();
  const std::string fallback = (fs::path(q.exe_dir) / "overlay_captures.json").string();
  // Relative values from the process environment are taken from the project root. One value set
  // there is enough to skip the files altogether.
  OverlayCaptureEnv env{env_value("PSX_OVERLAY_CAPTURES"), env_value("PSX_OVERLAY_CAPTURE_ROOT"), q.project_root};
  if (env.captures.empty() && env.capture_root.empty()) env = overlay_capture_env_search(q.project_root, q.exe_dir);
  std::string store = fallback;
  // captures names the store file itself and wins over capture_root, which names a folder with one
  // subfolder per game id: "caps" under "/srv/game" with id "demo" gives
  // "/srv/game/caps/demo/overlay_captures.json".
  if (!env.captures.empty()) {
    store = overlay_path_resolve(env.base_dir, env.captures);
  } else if (!env.capture_root.empty()) {
    store = (fs::path(overlay_path_resolve(env.base_dir, env.capture_root)) / q.game_id / "overlay_captures.json")
                .string();
  }
  std::string error;
  const std::string store_dir = fs::path(store).parent_path().string();
  if (!store_dir.empty() && !create_dirs(store_dir, error)) {
    std::fprintf(stderr, "corvaline: cannot create overlay capture store %s: %s\n", store_dir.c_str(), error.c_str());
    store = fallback;
  }
  // A refused path gets one more try with the default. If that is refused too, the set-up ends
  // here, before capture is enabled.
  if (!overlay_capture_set_path(store.c_str())) {
    store = fallback;
    if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(true);
  std::printf("corvaline: additive overlay capture store = %s (+ .d history)\n", store.c_str());
  std::string immutable;
  if (q.capture_history && !q.capture_persist_dir.empty()) {
    immutable = overlay_path_resolve(q.project_root, q.capture_persist_dir);
    if (!create_dirs(immutable, error)) {
      std::fprintf(stderr, "corvaline: cannot create overlay capture history %s: %s\n", immutable.c_str(),
                   error.c_str());
      immutable.clear();
    }
  }
  overlay_capture_history_init(q.capture_history, immutable.empty() ? nullptr : immutable.c_str(), q.game_id.c_str());
  overlay_native_startup(cache_dir.c_str(), q.game_id.c_str(), q.config_identity);
  for (uint32_t address : q.native_block) overlay_native_block_add(address);
  if (!q.native_block.empty()) {
    std::printf("corvaline: overlay native blocklist seeded with %zu entr%s\n", q.native_block.size(),
                q.native_block.size() == 1 ? "y" : "ies");
  }
  overlay_autocapture_reset();
  // Off from here on, so the early returns below leave automatic capture disabled; it comes on at
  // the end, once paths and command are in place.
  overlay_autocapture_set_enabled(false);

  AutocompileToolchain tools;
  tools.folder = (fs::path(q.exe_dir) / "overlay_toolchain").string();
  tools.interpreter = (fs::path(tools.folder) / "python" / "python3").string();
  tools.capture_path = store;
  tools.config_path = q.config_path;
  tools.exe_dir = q.exe_dir;
  const std::string named_gcc = first_line_trimmed(fs::path(tools.folder) / "compiler.txt");
  if (exists(named_gcc)) tools.gcc_path = named_gcc;
  const bool interpreter = exists(tools.interpreter);
  // gcc needs both a way to run the compile, which is the bundled interpreter or a configured
  // command, and a compiler, found by the toolchain search or named in compiler.txt by a path that
  // exists.
  const bool gcc_available =
      (interpreter || q.autocompile_cmd_given) && (overlay_toolchain_find_gcc() || !tools.gcc_path.empty());
  const int backend = overlay_backend_select(q.backend.empty() ? nullptr : q.backend.c_str(), gcc_available);
  std::string command;
  std::vector<std::string> argv;
  const char* tier = backend == OVERLAY_BACKEND_TCC ? "tcc" : "gcc";
  const bool configured = backend == OVERLAY_BACKEND_TCC ? q.autocompile_cmd_tcc_given : q.autocompile_cmd_given;
  // A configured command exists as text alone, so argv stays empty and the check below gets null
  // for it. The default fills both forms.
  if (configured) {
    command = backend == OVERLAY_BACKEND_TCC ? q.autocompile_cmd_tcc : q.autocompile_cmd;
  } else if (interpreter) {
    command = overlay_autocompile_command_line(tools, tier);
    argv = overlay_autocompile_command_argv(tools, tier);
    if (backend == OVERLAY_BACKEND_TCC) {
      std::printf("corvaline: tcc tier using bundled toolchain (%s)\n", tools.folder.c_str());
    } else {
      std::printf("corvaline: gcc tier using bundled toolchain (%s) with %s\n", tools.folder.c_str(),
                  tools.gcc_path.empty() ? "gcc from PATH" : tools.gcc_path.c_str());
    }
  } else if (backend == OVERLAY_BACKEND_TCC) {
    std::printf("corvaline: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                tools.folder.c_str());
  }
  const std::string env_command = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD");
  if (!env_command.empty()) {
    command = env_command;
    // Without this the default's arguments would still go along with the replaced text.
    argv.clear();
    std::printf("corvaline: overlay autocompile command overridden by environment\n");
  }
  const std::string off = env_value("PSX_OVERLAY_AUTOCOMPILE_OFF");
  // A value whose first character is not 0 switches it off: "1" does, "0" and an empty value do
  // not.
  if (!off.empty() && off[0] != '0') {
    std::printf("corvaline: overlay autocompile disabled by environment\n");
    return;
  }
  // Reached with nothing to run, for example with no configured command, no bundled interpreter
  // and no override; capture itself stays enabled.
  if (command.empty()) return;
  overlay_autocompile_set_paths(cache_dir.c_str(), store.c_str());
  std::string cwd = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD");
  if (cwd.empty()) cwd = q.project_root;
  overlay_autocompile_check_command(command.c_str(), cwd.c_str(), argv.empty() ? nullptr : &argv);
  overlay_autocapture_set_enabled(true);
  std::printf("corvaline: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
              cache_dir.c_str(), store.c_str());
}
