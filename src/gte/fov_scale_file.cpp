/*
 * Reads fov_scale from the [video] table of a TOML file and falls back to 1.0 whenever it gets no
 * usable number: an absent key does so silently, a bad one with its reason on stderr.
 */
#include "gte/fov_scale_file.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "config/toml_file.h"

namespace {

// The scale, or the reason it cannot be used. A missing table or key is not a failure.
bool read_scale(const std::string& path, double* scale, std::string* why) {
  const TomlFileResult parsed = toml_file_parse(path, TOML_OWN_FILE_LIMITS);
  if (!parsed.ok) {
    *why = toml_file_message(parsed, path);
    return false;
  }
  try {
    const toml::value& root = parsed.root;
    // Success with *scale untouched, so the caller's 1.0 stands and nothing is printed.
    if (!root.is_table() || !root.contains("video")) return true;
    const toml::value& video = root.at("video");
    if (!video.is_table() || !video.contains("fov_scale")) return true;
    const toml::value& v = video.at("fov_scale");
    double d = 0.0;
    if (v.is_integer()) {
      d = static_cast<double>(v.as_integer());
    } else if (v.is_floating()) {
      d = v.as_floating();
    } else {
      *why = "must be a number";
      return false;
    }
    // The finite test is needed for NaN, which would pass both comparisons. 8.0 is accepted; 0 and
    // 8.5 are refused.
    if (!std::isfinite(d) || d <= 0.0 || d > 8.0) {
      *why = "must be > 0 and <= 8";
      return false;
    }
    *scale = d;
    return true;
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
}

}  // namespace

double gte_read_fov_scale(const std::string& game_path) {
  if (game_path.empty()) return 1.0;
  double scale = 1.0;
  std::string why;
  if (read_scale(game_path, &scale, &why)) return scale;
  std::fprintf(stderr, "corvaline: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
  return 1.0;
}
