// Semantic version texts, version order, canonical integer text.
#include "mods/manifest/mod_versions.h"

#include <cerrno>
#include <cstdlib>

namespace CorvalineV4 {

namespace {

// Takes digits only, so a sign, a space or an empty part (the middle of "1..2") fails; `out` is
// written only on success.
bool parse_component(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot pass INT64_MAX: after 922337203685477580 a
    // digit 7 gives exactly the maximum, while 8 lowers the limit to 922337203685477579 and is
    // refused.
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = static_cast<int64_t>(value);
  return true;
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare works on unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The first dash ends the core, so later dots and dashes stay in the prerelease: "1.0.0-rc-1.2"
  // gives "1.0.0" and "rc-1.2".
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    core = text.substr(0, dash);
    v.prerelease = std::string(text.substr(dash + 1));
  }
  const size_t first = core.find('.');
  if (first == std::string_view::npos) return v;
  const size_t second = core.find('.', first + 1);
  if (second == std::string_view::npos) return v;
  if (core.find('.', second + 1) != std::string_view::npos) return v;
  // Stops at the first bad component and leaves the later ones 0, so the numbers count only when
  // `valid` is set.
  v.valid = parse_component(core.substr(0, first), v.major) &&
            parse_component(core.substr(first + 1, second - first - 1), v.minor) &&
            parse_component(core.substr(second + 1), v.patch);
  return v;
}

int mod_compare_versions(std::string_view a, std::string_view b) {
  const SemanticVersion va = parse_semantic_version(a);
  const SemanticVersion vb = parse_semantic_version(b);
  if (!va.valid || !vb.valid) return compare_bytes(a, b);
  if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
  if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
  if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
  if (va.prerelease.empty() && vb.prerelease.empty()) return 0;
  // With equal numbers a release orders after its prereleases: "1.0.0-rc" comes before "1.0.0".
  if (va.prerelease.empty()) return 1;
  if (vb.prerelease.empty()) return -1;
  return compare_bytes(va.prerelease, vb.prerelease);
}

bool mod_parse_integer_text(std::string_view text, int64_t& value) {
  const std::string copy(text);  // strtoll needs a terminated text
  // strtoll leaves errno alone on success, so a stale ERANGE would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(copy.c_str(), &end, 10);
  if (end == copy.c_str() || errno == ERANGE) return false;
  if (static_cast<size_t>(end - copy.c_str()) != copy.size()) return false;
  // strtoll also takes " 7", "+7", "007" and "-0"; printing the number back and comparing refuses
  // them.
  if (std::to_string(n) != copy) return false;
  value = static_cast<int64_t>(n);
  return true;
}

}  // namespace CorvalineV4
