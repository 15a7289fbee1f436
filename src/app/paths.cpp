// Path helpers shared by start-up and the configuration readers.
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

#include "config/atomic_file.h"
#include "config/relative_path.h"

namespace fs = std::filesystem;

namespace {

fs::path g_exe_dir_override;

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

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void paths_set_executable_dir(const fs::path& dir) { g_exe_dir_override = dir; }

fs::path executable_dir(const char* argv0) {
  if (!g_exe_dir_override.empty()) return g_exe_dir_override;
  // The kernel names the running image (links resolved) even when argv[0] is a bare name found through PATH.
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0 && static_cast<size_t>(n) < buf.size() - 1) {
    return fs::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
  }
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && *appimage != '\0') return absolute_parent(appimage);
  if (argv0 != nullptr && *argv0 != '\0') return absolute_parent(argv0);
  return fs::path(".");
}

fs::path app_file_path(const char* argv0, const fs::path& name) { return executable_dir(argv0) / name; }

fs::path resolve_path(const fs::path& base, const fs::path& path) {
  const fs::path joined = path.is_absolute() ? path : base / path;
  return fs::absolute(joined).lexically_normal();
}

fs::path resolve_from_exe_dir(const char* argv0, const fs::path& path) {
  if (path.empty()) return {};
  return resolve_path(executable_dir(argv0), path);
}

bool folder_trusted(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

fs::path find_ancestor_containing(const fs::path& start, const fs::path& rel) {
  std::error_code ec;
  fs::path dir = start.is_absolute() ? start : fs::absolute(start, ec);
  if (ec) dir = fs::current_path(ec);
  if (ec) return {};
  dir = dir.lexically_normal();
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (;;) {
    if (!dir.empty() && folder_trusted(dir) && path_exists(dir / rel)) return dir;
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return {};
    dir = parent;
  }
}

fs::path find_existing_path(const std::string& name, const char* argv0) {
  if (name.empty()) return {};
  const fs::path given(name);
  std::error_code ec;
  if (path_exists(given)) {
    const fs::path abs = fs::absolute(given, ec);
    return ec ? given : abs;
  }
  if (given.is_absolute()) return {};
  const fs::path d = executable_dir(argv0);
  if (path_exists(d / given)) {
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

const char* cli_path_value(CliPathValues& values, int& index) {
  const int i = index;
  int j = i + 1;
  std::string candidate;
  std::string joined = values.argv[j];
  if (path_exists(fs::path(joined))) candidate = joined;
  for (int k = i + 2; k < values.argc; ++k) {
    const char* arg = values.argv[k];
    if (arg[0] == '-' && arg[1] == '-') break;
    if (!joined.empty()) joined += ' ';
    joined += arg;
    if (path_exists(fs::path(joined))) {
      candidate = joined;
      j = k;
    }
  }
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
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = (*p == '-' || *p == '+') ? 0 : std::strtoull(p, &end, 0);
  if (end != nullptr && end != p) {
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  }
  if (end == nullptr || end == p || *end != '\0' || errno == ERANGE || n > 0xFFFFFFFFull) {
    std::fprintf(stderr, "corvaline: %s=\"%s\" ignored (not an unsigned number of at most 32 bits)\n", name, v);
    return fallback;
  }
  return static_cast<uint32_t>(n);
}

FrontendFlags& frontend_flags() {
  static FrontendFlags flags;
  return flags;
}

fs::path remembered_path_load(const char* argv0, const char* name) {
  std::ifstream in(app_file_path(argv0, name), std::ios::binary);
  if (!in) return {};
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {};
  try {
    return resolve_from_exe_dir(argv0, fs::path(line));
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

void remembered_path_save(const char* argv0, const char* name, const fs::path& path) {
  std::string text = config_relative_path(path, executable_dir(argv0)).string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  text += '\n';
  (void)atomic_file_replace(app_file_path(argv0, name), text);
}

std::string bios_image_key(const fs::path& path) {
  std::string stem = path.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

bool bios_name_matches(const fs::path& path, const std::string& key) {
  if (key.empty()) return false;
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".bin" && ext != ".rom") return false;
  return bios_image_key(path) == key;
}

fs::path bios_find_in_dir(const std::string& key, const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    if (fs::is_regular_file(it->path(), fec) && bios_name_matches(it->path(), key)) return it->path();
  }
  return {};
}

fs::path bios_resolve_image_path(const fs::path& path) {
  std::error_code ec;
  if (path.empty()) return path;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
  const std::string key = bios_image_key(path);
  // A bare name is looked for in the working directory and keeps its relative spelling.
  const fs::path parent = path.parent_path();
  const fs::path base = parent.empty() ? fs::path(".") : parent;
  for (const fs::path& dir : {base, base / "bios"}) {
    const fs::path found = bios_find_in_dir(key, dir);
    if (found.empty()) continue;
    return parent.empty() ? found.lexically_relative(".") : found;
  }
  return path;
}
