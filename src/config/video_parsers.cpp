/*
 * Turns two kinds of user-written video settings into checked numbers. The resolution parser tries
 * the name table before reading digits, and the ratio parser splits at the first colon and bounds
 * both halves. Both write their outputs only once the checks have passed, so callers keep their
 * old values on failure.
 */
#include "config/video_parsers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "config/video_names.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// One side of "W:H" as the standard decimal conversion reads it: it must consume the whole side and fit an int.
bool parse_whole_int(const std::string& side, long& out) {
  if (side.empty()) return false;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(side.c_str(), &end, 10);
  if (end == side.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = v;
  return true;
}

}  // namespace

bool resolution_from_name(const char* text, int32_t& lines) {
  if (!text || !*text) return false;
  for (const VideoName& n : resolution_names) {
    if (equals_ignoring_case(text, n.text)) {
      lines = n.code;
      return true;
    }
  }
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 8640) v = 8641;  // stays out of range, never overflows
  }
  if (v < 2 || v > 8640) return false;
  lines = static_cast<int32_t>(v);
  return true;
}

bool aspect_ratio_parse(const std::string& text, int32_t& width, int32_t& height) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  long w = 0, h = 0;
  if (!parse_whole_int(text.substr(0, colon), w) || !parse_whole_int(text.substr(colon + 1), h)) return false;
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  // Cross-multiplied to avoid rounding: 4:3 compares 12 < 12 and passes, 5:4 compares 15 < 16 and
  // fails, 32:9 compares 288 > 288 and passes.
  if (w * 3 < h * 4 || w * 9 > h * 32) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}
