// Value rules shared by the readers of "game.toml": hex strings, typed keys with the TOML library's own
// errors, ranges, lower-casing and project-relative paths. Every failure raises ConfigError (a standard
// runtime error whose text is the message); the game configuration reader turns library exceptions into it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <toml.hpp>
#include <vector>

#include "config/toml_file.h"

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename... Args>
[[noreturn]] void config_fail(fmt::format_string<Args...> fmt_text, Args&&... args) {
  throw ConfigError(fmt::format(fmt_text, std::forward<Args>(args)...));
}

// The TOML document in the file at `path`, read through toml_file_parse within `limits`. A refusal raises
// ConfigError: "toml::parse: file open error -> <path>" when the path names no readable regular file,
// "<path>: <guard message>" when the guard refuses the text (a file over the size limit included) and
// "TOML syntax error in <path>: <library text>" when the library does.
toml::value config_parse_toml_file(const std::string& path, const TomlGuardLimits& limits = TOML_OWN_FILE_LIMITS);

// Hex text as a 32-bit unsigned-long conversion in base 16 reads it: leading blanks, optional sign, optional
// 0x, digits up to the first non-digit. False with `why` set when no digit is found or the value is too big.
bool hex_text_to_u32(std::string_view text, uint32_t& out, std::string& why);

// A TOML string converted by the hex rule; a bad text raises
// "config field '{label}': expected hex string, got '{text}' ({why})". A non-string is a TOML type error.
uint32_t config_hex_field(const toml::value& value, const std::string& label);

// A TOML array of hex strings, each converted in order.
std::vector<uint32_t> config_hex_list(const toml::value& value, const std::string& label);

// Presence of `key` in `table`; a `table` that is not a table raises the library's contains() error.
bool config_has(const toml::value& table, const char* key);

// Typed reads of a present key (the library's own type errors; a missing key is its key-not-found error).
const toml::value& config_at(const toml::value& table, const char* key);
std::string config_string(const toml::value& table, const char* key);
int64_t config_int(const toml::value& table, const char* key);
bool config_bool(const toml::value& table, const char* key);
const toml::array& config_array(const toml::value& table, const char* key);

// An integer key taken as 32 bits: the low word read as a signed value.
int32_t config_int32(const toml::value& table, const char* key);

// A float key: a TOML float as is, an integer converted; anything else the library's as_floating() error.
double toml_float(const toml::value& table, const char* key);

// Optional keys: assign only when present.
void config_read_bool(const toml::value& table, const char* key, bool& out);
bool config_read_string(const toml::value& table, const char* key, std::string& out);

// ASCII letters lower-cased byte by byte.
std::string config_lower(std::string text);

// An integer range test on the full 64-bit value taken as unsigned: negative values are out of range.
inline bool config_in_range_u64(int64_t v, uint64_t lo, uint64_t hi) {
  const auto u = static_cast<uint64_t>(v);
  return u >= lo && u <= hi;
}

// The text of a TOML library exception with its "[error] " banner dropped, so that it begins with the
// failing accessor.
std::string config_library_text(const std::exception& e);
std::string config_library_text(std::string text);
