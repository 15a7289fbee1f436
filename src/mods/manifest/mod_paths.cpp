// Package-relative paths, the capped whole-file read and digest text.
#include "mods/manifest/mod_paths.h"

#include "base/file_read.h"
#include "base/hash.h"

namespace CorvalineV4 {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool mod_is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.size() > 512) return false;
  if (is_separator(text[0])) return false;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return false;
  // A NUL would cut the name short in every file call, naming another file than the one checked.
  if (text.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view element = text.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
    while (start < text.size() && is_separator(text[start])) ++start;
    if (start == text.size()) return false;  // trailing separator: empty last element
  }
}

std::filesystem::path mod_join_relative(const std::filesystem::path& root, std::string_view text) {
  std::string relative(text);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return root / relative;
}

bool mod_read_file_capped(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  // A folder, a pipe or a device named by a package is no payload: the reader refuses it without blocking.
  const FileReadResult read = file_read_capped(path, kModFileCap, bytes);
  if (!read.ok && error) *error = read.failure == FileReadFailure::TooLarge ? "archive is too large" : read.message;
  return read.ok;
}

std::string mod_sha256_hex(const void* data, size_t size) {
  uint8_t digest[32];
  sha256_digest(data, size, digest);
  return hex_lower(digest, sizeof(digest));
}

std::string mod_sha256_hex(const std::vector<uint8_t>& bytes) { return mod_sha256_hex(bytes.data(), bytes.size()); }

}  // namespace CorvalineV4
