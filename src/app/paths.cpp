// Path helpers shared by start-up and the configuration readers.
#include "app/paths.h"

#include <unistd.h>

#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

fs::path absolute_quiet(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs.lexically_normal();
}

}  // namespace

fs::path executable_dir(const char* argv0) {
  // The kernel names the running image even when argv[0] is a bare name found through PATH.
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) {
    return fs::path(std::string(buf.data(), static_cast<size_t>(n))).parent_path();
  }
  if (argv0 == nullptr || *argv0 == '\0') {
    return absolute_quiet(fs::path("."));
  }
  return absolute_quiet(fs::path(argv0)).parent_path();
}

fs::path resolve_path(const fs::path& base, const fs::path& path) {
  if (path.is_absolute()) {
    return path;
  }
  return absolute_quiet(base / path);
}

fs::path data_file_find(const std::string& name, const char* argv0) {
  if (name.empty()) {
    return {};
  }
  const fs::path given(name);
  if (exists_quiet(given)) {
    return absolute_quiet(given);
  }
  if (given.is_absolute()) {
    return {};
  }
  // Walk from the executable's folder up to the file-system root: a build tree keeps the program a few
  // levels below the files it ships with.
  fs::path dir = executable_dir(argv0);
  while (!dir.empty()) {
    fs::path candidate = dir / given;
    if (exists_quiet(candidate)) {
      return absolute_quiet(candidate);
    }
    fs::path parent = dir.parent_path();
    if (parent == dir) {
      break;
    }
    dir = parent;
  }
  return {};
}

fs::path bios_resolve_image_path(const fs::path& path) {
  if (path.empty() || exists_quiet(path)) {
    return path;
  }
  // Dumps come as .bin or .rom in either case; a case-sensitive file system must try each spelling.
  static constexpr std::array<const char*, 4> kEndings = {".bin", ".rom", ".BIN", ".ROM"};
  const fs::path folder = path.parent_path();
  const fs::path stem = path.stem();
  const std::array<fs::path, 2> folders = {folder, folder / "bios"};
  for (const fs::path& dir : folders) {
    for (const char* ending : kEndings) {
      fs::path candidate = dir / stem;
      candidate += ending;
      if (candidate != path && exists_quiet(candidate)) {
        return candidate;
      }
    }
  }
  return path;
}
