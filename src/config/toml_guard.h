// A pass over TOML text before the library parses it. The library recurses once per nested array or inline
// table and per dotted-key part, slows sharply with many values on one line and takes about 120 bytes of
// memory per byte of text, so text from other people (mod manifests, "state.toml") is bounded first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TomlGuardLimits {
  size_t max_bytes = 256u << 10;     // whole text (the library slows with the square of its size)
  size_t max_nesting = 64;           // open '[' and '{' at once
  size_t max_key_parts = 64;         // parts of one dotted key
  size_t max_values_per_line = 1024;  // values (',' separators + 1) on one line
};

// True when the text stays within the limits. Otherwise false with `message` naming the exceeded limit
// ("TOML text is larger than 262144 bytes", "TOML nesting is deeper than 64 levels", "TOML key has more than 64
// dotted parts", "TOML line holds more than 1024 values"). Strings and comments are skipped.
bool toml_guard_check(std::string_view text, std::string& message, const TomlGuardLimits& limits = {});

// The check's message for text over the size limit: "TOML text is larger than <max_bytes> bytes".
std::string toml_guard_too_large_message(const TomlGuardLimits& limits);
