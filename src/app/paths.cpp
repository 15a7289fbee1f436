// Path helpers of start-up: the executable's folder, command-line paths, remembered choices and user messages.
#include "app/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "config/relative_path.h"

namespace fs = std::filesystem;

namespace {

// Empty means no override. The path helpers here reach the folder through executable_dir, so
// setting this moves them all together.
fs::path g_exe_dir_override;

// A remembered path is one line; a file far larger is not one this program wrote.
constexpr uint64_t REMEMBERED_PATH_CAP = 64u << 10;

// Uses the error_code form so that a failure gives an empty path instead of an exception.
fs::path absolute_quiet(const fs::path& p, std::error_code& ec) {
  fs::path abs = fs::absolute(p, ec);
  return ec ? fs::path() : abs;
}

// Parent of `p` made absolute; empty when that fails.
fs::path absolute_parent(const char* text) {
  std::error_code ec;
  const fs::path abs = absolute_quiet(fs::path(text), ec);
  return ec ? fs::path() : abs.parent_path();
}

}  // namespace

void paths_set_executable_dir(const fs::path& dir) { g_exe_dir_override = dir; }

fs::path executable_dir(const char* argv0) {
  if (!g_exe_dir_override.empty()) return g_exe_dir_override;
  // The kernel names the running image (links resolved) even when argv[0] is a bare name found through PATH.
  std::array<char, 4096> buf{};
  // readlink adds no terminator, so the length comes from its result.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  // A result that fills the 4095 bytes offered may have been cut short, so it is not used and the
  // next source is tried.
  if (n > 0 && static_cast<size_t>(n) < buf.size() - 1) {
    return fs::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
  }
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && *appimage != '\0') return absolute_parent(appimage);
  // For a bare name without a folder this gives the working directory, which is why it comes last
  // before ".".
  if (argv0 != nullptr && *argv0 != '\0') return absolute_parent(argv0);
  return fs::path(".");
}

fs::path app_file_path(const char* argv0, const fs::path& name) { return executable_dir(argv0) / name; }

fs::path resolve_from_exe_dir(const char* argv0, const fs::path& path) {
  if (path.empty()) return {};
  return resolve_path(executable_dir(argv0), path);
}

fs::path find_existing_path(const std::string& name, const char* argv0) {
  if (name.empty()) return {};
  const fs::path given(name);
  std::error_code ec;
  // Tried first, so a file in the working directory wins over one of the same name beside the
  // executable.
  if (path_exists_quiet(given)) {
    const fs::path abs = fs::absolute(given, ec);
    // If the path cannot be made absolute the existing one is still returned, since empty means
    // not found.
    return ec ? given : abs;
  }
  // An absolute name has only one place to be, so the folder searches are skipped.
  if (given.is_absolute()) return {};
  const fs::path d = executable_dir(argv0);
  if (path_exists_quiet(d / given)) {
    const fs::path abs = fs::absolute(d / given, ec);
    return ec ? d / given : abs;
  }
  const fs::path a = find_ancestor_containing(d, given);
  if (a.empty()) return {};
  fs::path found = fs::absolute(a / given, ec);
  if (ec) found = a / given;
  std::printf("corvaline: using %s (found above the executable's folder)\n", found.c_str());
  return found;
}

// Undoes a shell's splitting of an unquoted path. For "--disc My Game.cue" the join "My" names
// nothing but "My Game.cue" does, so that text is returned and index ends on "Game.cue". The
// caller must guarantee a following argument, because argv[index + 1] is read unchecked.
const char* cli_path_value(CliPathValues& values, int& index) {
  const int i = index;
  int j = i + 1;
  std::string candidate;
  std::string joined = values.argv[j];
  if (path_exists_quiet(fs::path(joined))) candidate = joined;
  for (int k = i + 2; k < values.argc; ++k) {
    const char* arg = values.argv[k];
    // Only a double dash ends the path, so a word like "-" inside a file name is still joined. The
    // first word is taken without this test.
    if (arg[0] == '-' && arg[1] == '-') break;
    if (!joined.empty()) joined += ' ';
    joined += arg;
    // The scan goes on after a hit, so a longer existing path replaces a shorter one.
    if (path_exists_quiet(fs::path(joined))) {
      candidate = joined;
      j = k;
    }
  }
  // When no join exists, only one argument is used up, and the words after it stay for the option
  // reader.
  if (candidate.empty()) {
    candidate = values.argv[i + 1];
    j = i + 1;
  }
  index = j;
  values.owned.push_back(std::move(candidate));
  return values.owned.back().c_str();
}

uint32_t env_uint(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  // A value that is not one whole unsigned number of at most 32 bits is refused, not wrapped or cut short.
  const char* p = v;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull sets errno only on failure, so an old ERANGE would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  // strtoull would accept "-1" and wrap it to a huge value. A sign therefore skips the call, and
  // the null end is refused below.
  const unsigned long long n = (*p == '-' || *p == '+') ? 0 : std::strtoull(p, &end, 0);
  if (end != nullptr && end != p) {
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  }
  // Blanks after the number are already skipped, so "0x10 " gives 16, while "12abc" stops at the
  // "a" and is refused. 4294967296 fits 64 bits without ERANGE and is caught by the last test.
  if (end == nullptr || end == p || *end != '\0' || errno == ERANGE || n > 0xFFFFFFFFull) {
    std::fprintf(stderr, "corvaline: %s=\"%s\" ignored (not an unsigned number of at most 32 bits)\n", name, v);
    return fallback;
  }
  return static_cast<uint32_t>(n);
}

// One record for all callers, built at the first call, so it can be used before main.
FrontendFlags& frontend_flags() {
  static FrontendFlags flags;
  return flags;
}

fs::path remembered_path_load(const char* argv0, const char* name) {
  const fs::path file = app_file_path(argv0, name);
  std::string text;
  const FileReadResult read = file_read_capped(file, REMEMBERED_PATH_CAP, text);
  if (!read.ok) {
    // Only a missing file goes unmentioned: nothing was remembered.
    if (read.error != ENOENT) std::fprintf(stderr, "corvaline: %s ignored: %s\n", file.c_str(), read.message.c_str());
    return {};
  }
  // Only the first line counts; without a newline the whole text is taken. The loop below drops
  // the carriage return of a CRLF ending.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  // A stored path that cannot be resolved counts as nothing remembered, so it does not stop
  // start-up.
  try {
    return resolve_from_exe_dir(argv0, fs::path(line));
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

void remembered_path_save(const char* argv0, const char* name, const fs::path& path) {
  // Made relative to the same folder that remembered_path_load resolves against, so a path inside
  // it still works after the whole folder has moved.
  std::string text = config_relative_path(path, executable_dir(argv0)).string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  text += '\n';
  (void)atomic_file_replace(app_file_path(argv0, name), text);
}

