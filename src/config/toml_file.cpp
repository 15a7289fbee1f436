// Reading, guarding and parsing TOML text in one place.
#include "config/toml_file.h"

#include <exception>
#include <sstream>

// Turns TOML text or a file into a TomlFileResult, reporting each refusal as a failure kind and
// message. A file is read under the size cap, then takes the same path as in-memory text: guard
// first, library parser second. The failure kind later decides how toml_file_message words the
// refusal.
TomlFileResult toml_text_parse(std::string_view text, const std::string& name, const TomlGuardLimits& limits) {
  TomlFileResult result;
  if (!toml_guard_check(text, result.message, limits)) {
    result.failure = TomlFileFailure::Guard;
    return result;
  }
  try {
    // The braces matter: with parentheses this line would declare a function.
    std::istringstream in{std::string(text)};
    result.root = toml::parse(in, name);
  } catch (const std::exception& e) {
    result.failure = TomlFileFailure::Syntax;
    result.message = e.what();
    return result;
  }
  result.ok = true;
  return result;
}

TomlFileResult toml_file_parse(const std::filesystem::path& path, const TomlGuardLimits& limits) {
  std::string text;
  const FileReadResult read = file_read_capped(path, limits.max_bytes, text);
  if (!read.ok) {
    TomlFileResult result;
    result.failure = TomlFileFailure::Read;
    result.read_failure = read.failure;
    // A larger file is refused in the guard's own words.
    result.message = read.failure == FileReadFailure::TooLarge ? toml_guard_too_large_message(limits) : read.message;
    return result;
  }
  return toml_text_parse(text, path.string(), limits);
}

std::string toml_file_message(const TomlFileResult& result, const std::filesystem::path& path) {
  // An oversized file fails as Read, yet its message lacks the path, hence the TooLarge exception.
  const bool named = result.failure == TomlFileFailure::Syntax ||
                     (result.failure == TomlFileFailure::Read && result.read_failure != FileReadFailure::TooLarge);
  return named ? result.message : path.string() + ": " + result.message;
}
