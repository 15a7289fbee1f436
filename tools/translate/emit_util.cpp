/*
 * Formats and escapes text in memory, and writes files under a temporary name first, so a failed
 * write leaves the previous file untouched.
 */
#include "emit_util.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

std::string emit_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Measuring the length uses up an argument list, so that pass takes a copy.
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  va_end(ap);
  return out;
}

std::string emit_c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // Without the cast, bytes from 0x80 up would be negative where char is signed and land here.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += emit_format("\\x%02X", static_cast<unsigned char>(c));
      continue;
    }
    out += c;
  }
  return out + "\"";
}

bool emit_write_file(const std::string& path, const std::string& text, std::string& message) {
  namespace fs = std::filesystem;
  const fs::path tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << text;
    // Flushing now lets the test below see a failure in buffered output.
    o.flush();
    if (!o) {
      message = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    message = "cannot move " + tmp.string() + " into place: " + ec.message();
    return false;
  }
  return true;
}
