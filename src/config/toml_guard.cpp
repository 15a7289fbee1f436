// TOML text bounds checked before parsing: size, nesting, dotted-key parts and values per line.
#include "config/toml_guard.h"

#include <cstdint>
#include <fmt/format.h>

namespace {

// Index just past the string that starts at `i` (a quote character), or the text's end when it never closes.
size_t skip_string(std::string_view text, size_t i) {
  const char quote = text[i];
  const bool multi = text.compare(i, 3, std::string(3, quote)) == 0;
  const bool basic = quote == '"';
  size_t j = i + (multi ? 3 : 1);
  while (j < text.size()) {
    const char c = text[j];
    if (basic && c == '\\') {
      j += 2;
      continue;
    }
    if (!multi && c == '\n') return j;  // unterminated: the parser reports it
    if (c == quote) {
      if (!multi) return j + 1;
      if (text.compare(j, 3, std::string(3, quote)) == 0) {
        j += 3;
        // A closing run may carry up to two more quotes that belong to the content.
        for (int extra = 0; extra < 2 && j < text.size() && text[j] == quote; ++extra) ++j;
        return j;
      }
    }
    ++j;
  }
  return text.size();
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF), as a
// TOML document must be: the parser reads a malformed sequence past the end of the text.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string toml_guard_too_large_message(const TomlGuardLimits& limits) {
  return fmt::format("TOML text is larger than {} bytes", limits.max_bytes);
}

bool toml_guard_check(std::string_view text, std::string& message, const TomlGuardLimits& limits) {
  if (text.size() > limits.max_bytes) {
    message = toml_guard_too_large_message(limits);
    return false;
  }
  if (!valid_utf8(text)) {
    message = "TOML text is not valid UTF-8";
    return false;
  }
  size_t depth = 0;
  size_t dots = 0;    // dots since the last separator: parts of one dotted key, less one
  size_t commas = 0;  // commas on this line
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '"':
      case '\'':
        i = skip_string(text, i);
        continue;
      case '#':
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      case '\n':
        commas = 0;
        dots = 0;
        break;
      case '[':
      case '{':
        if (++depth > limits.max_nesting) {
          message = fmt::format("TOML nesting is deeper than {} levels", limits.max_nesting);
          return false;
        }
        dots = 0;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        dots = 0;
        break;
      case ',':
        if (++commas >= limits.max_values_per_line) {  // commas + 1 values
          message = fmt::format("TOML line holds more than {} values", limits.max_values_per_line);
          return false;
        }
        dots = 0;
        break;
      case '=':
        dots = 0;
        break;
      case '.':
        if (++dots >= limits.max_key_parts) {
          message = fmt::format("TOML key has more than {} dotted parts", limits.max_key_parts);
          return false;
        }
        break;
      default:
        break;
    }
    ++i;
  }
  return true;
}
