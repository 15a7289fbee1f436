// Id form, web links, digest text and channel names of manifests.
#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

// Matches the exact lower-case names; on failure `out` keeps its former value.
bool mod_parse_channel(std::string_view name, ModChannel& out) {
  if (name == "stable") {
    out = kModChannelStable;
  } else if (name == "experimental") {
    out = kModChannelExperimental;
  } else if (name == "developer") {
    out = kModChannelDeveloper;
  } else {
    return false;
  }
  return true;
}

// An unknown number falls to "stable", so turning a name into a number and back is exact only for
// the three known channels.
const char* mod_channel_name(uint32_t channel) {
  switch (channel) {
    case kModChannelExperimental:
      return "experimental";
    case kModChannelDeveloper:
      return "developer";
    default:
      return "stable";
  }
}

// Dots may stand inside but not at either end: "a.b" passes, ".a" does not. The empty test must
// precede front() and back().
bool mod_is_id(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool mod_is_http_url(std::string_view text) {
  // substr clips to the length of the text, so a short text simply compares unequal. Only the
  // prefix is examined.
  return text.substr(0, 8) == "https://" || text.substr(0, 7) == "http://";
}

bool mod_is_lower_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace CorvalineV4
