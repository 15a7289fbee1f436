/*
 * Resolves paths, climbs folders in search of a file, and finds BIOS images stored under another
 * name. The climb accepts a folder only if it passes the owner and mode test. The BIOS lookup
 * reduces the wanted path to a key, then compares that key with each candidate's until one
 * matches. Most file system queries use error codes, so a failed query reads as not found.
 */
#include "base/path_resolve.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

bool path_exists_quiet(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path resolve_path(const fs::path& base, const fs::path& path) {
  const fs::path joined = path.is_absolute() ? path : base / path;
  return fs::absolute(joined).lexically_normal();
}

bool folder_trusted(const fs::path& dir) {
  struct stat st {};
  // stat follows symbolic links, so the owner and mode tested are those of the target.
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
  // A start that is a file or does not exist hands the search to its parent.
  if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
  for (;;) {
    if (!dir.empty() && folder_trusted(dir) && path_exists_quiet(dir / rel)) return dir;
    const fs::path parent = dir.parent_path();
    // The root is its own parent, which ends the climb.
    if (parent.empty() || parent == dir) return {};
    dir = parent;
  }
}

std::string bios_image_key(const fs::path& path) {
  std::string stem = path.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

bool bios_name_matches(const fs::path& path, const std::string& key) {
  // A stem ending in "-" has an empty key, so an empty key would otherwise match such a file.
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
  // Directory order is unspecified, so which of several matching files is returned is not fixed.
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
    // The search went through ".", and this turns "./bios/X.bin" back into "bios/X.bin".
    return parent.empty() ? found.lexically_relative(".") : found;
  }
  return path;
}
