#include "config/quoted_text.h"

#include <cstdint>

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

void append_u_escape(std::string& out, unsigned c) {
  out += "\\u00";
  out += HEX_DIGITS[(c >> 4) & 0xF];
  out += HEX_DIGITS[c & 0xF];
}

// Short escapes common to TOML and JSON; 0 when the byte has none.
char short_escape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
  }
}

// Length of the well-formed UTF-8 sequence starting at `p` (1..4), or 0 when it is not well formed.
size_t utf8_sequence_length(const unsigned char* p, size_t avail) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;      // overlong
    if (c == 0xED) hi = 0x9F;      // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;      // overlong
    if (c == 0xF4) hi = 0x8F;      // above U+10FFFF
  } else {
    return 0;
  }
  // Checked before the later bytes are read, so a sequence cut off at the end of the text is not
  // read past.
  if (avail < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string toml_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const char e = short_escape(c)) {
      out += '\\';
      out += e;
    } else if (c < 0x20 || c == 0x7F) {
      append_u_escape(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

void json_escape_append(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char c = p[i];
    if (const char e = short_escape(c)) {
      out += '\\';
      out += e;
      ++i;
    } else if (c < 0x20) {
      append_u_escape(out, c);
      ++i;
    } else if (const size_t n = utf8_sequence_length(p + i, size - i)) {
      out.append(text.data() + i, n);
      i += n;
    } else {
      out += "\\uFFFD";
      ++i;
    }
  }
}
