// Semantic version texts, their order, and canonical integer text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CorvalineV4 {

struct SemanticVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};

// "M.m.p" of three decimal components that fit 64 bits, then optionally '-' and any prerelease text.
SemanticVersion parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` orders before, with, or after `b`; texts that are not both versions
// compare byte-wise.
int mod_compare_versions(std::string_view a, std::string_view b);

// True when `text` is exactly the decimal form of a signed 64-bit value (no '+', no leading zeros, no "-0").
bool mod_parse_integer_text(std::string_view text, int64_t& value);

}  // namespace CorvalineV4
