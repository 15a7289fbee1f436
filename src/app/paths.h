// Where corvaline finds its files: the executable's folder, paths relative to a base, files searched upwards
// from the executable, command-line paths that a shell split at their blanks, remembered choices beside the
// executable, and BIOS images under their other usual names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_resolve.h"

// Folder of the running program: /proc/self/exe with its links resolved, else "APPIMAGE", else `argv0`, else
// ".". Never fails.
std::filesystem::path executable_dir(const char* argv0);

// Test seam: a non-empty folder replaces the rule above for every caller until cleared with an empty path.
// In-process tests run start-up as if the program lived in a folder of their own; the program never calls it.
void paths_set_executable_dir(const std::filesystem::path& dir);

// executable_dir(argv0) joined with `name`.
std::filesystem::path app_file_path(const char* argv0, const std::filesystem::path& name);

// Empty for an empty `path`, else resolve_path(executable_dir(argv0), path).
std::filesystem::path resolve_from_exe_dir(const char* argv0, const std::filesystem::path& path);

// Absolute path of an existing entry named by `name`: as given (against the working directory), else beside
// the executable, else in the nearest trusted folder above it; empty when nothing exists. A file found by
// the upward walk is announced on standard output, so the user always sees which one was taken.
std::filesystem::path find_existing_path(const std::string& name, const char* argv0);

// The argument vector while options are read, and the texts of the path values taken from it (they stay
// valid as long as this record lives).
struct CliPathValues {
  int argc = 0;
  char** argv = nullptr;
  std::vector<std::string> owned;
};

// The value of the path option at `index` (the caller makes sure an argument follows it): the longest join
// of the following arguments (up to the next "--" option) with single blanks that names an existing entry,
// else the one next argument. `index` moves to the last argument used.
const char* cli_path_value(CliPathValues& values, int& index);

// An environment variable as an unsigned 32-bit number (base 0: "0x" hexadecimal, leading-zero octal) when set
// and non-empty, else `fallback`. A value that is not one such number (text, a sign, more than 32 bits) is
// refused with a message and gives `fallback`.
uint32_t env_uint(const char* name, uint32_t fallback);

// Whether start-up may open windows and dialogs. Set from the command line; read by the reports below.
struct FrontendFlags {
  bool headless = false;
  bool hidden_opengl = false;
  bool hidden_window = false;
  // "PSX_GL_FORCE_CPU_PRESENT": presentation copies the software VRAM even with the OpenGL renderer.
  bool cpu_present_forced = false;
};
FrontendFlags& frontend_flags();

// "title: text" on standard error and, unless headless or hidden, a message box with one OK button.
void show_user_error(const std::string& title, const std::string& text);
// The same with the information icon.
void show_user_notice(const std::string& title, const std::string& text);

// One description and pattern list ("*.cue;*.bin") of an open-file dialog.
struct FileFilter {
  const char* description;
  const char* patterns;
};
// Asks for one existing file. Headless or hidden: a two-line hint naming `option` on standard error and
// false. Otherwise the desktop's file chooser; true with `out` set when the user picked a file.
bool prompt_open_file(const std::string& title, const std::vector<FileFilter>& filter, std::filesystem::path& out,
                      const char* option);

// The path remembered in `name` ("disc.cfg", "bios.cfg") beside the executable, resolved against the
// executable's folder; empty when there is none.
std::filesystem::path remembered_path_load(const char* argv0, const char* name);
// Remembers `path` (relative to the executable's folder when inside it, forward slashes). Replaces the file
// safely; failures are not reported.
void remembered_path_save(const char* argv0, const char* name, const std::filesystem::path& path);
