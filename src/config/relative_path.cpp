/*
 * Shortens an absolute path to one relative to a base folder, comparing canonical forms and
 * returning the input on failure.
 */
#include "config/relative_path.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path config_relative_path(const fs::path& path, const fs::path& base) {
  if (path.empty() || base.empty() || !path.is_absolute()) return path;
  std::error_code ec;
  const fs::path canonical_base = fs::weakly_canonical(base, ec);
  if (ec) return path;
  const fs::path canonical_path = fs::weakly_canonical(path, ec);
  if (ec) return path;
  const fs::path rel = canonical_path.lexically_relative(canonical_base);
  // A leading ".." means the path lies outside base.
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path;
  return rel;
}
