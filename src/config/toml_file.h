// The one way TOML text reaches the library: the file is opened here (a regular file only, never waited on),
// read within the limits' size, passed through the guard (UTF-8, nesting, dotted keys, values per line) and
// only then parsed. The library's exceptions stop here and come back as a message.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <toml.hpp>

#include "base/file_read.h"
#include "config/toml_guard.h"

// Limits for files this project writes itself ("game.toml", BIOS profiles, the options schema): larger than
// text from other people (long address lists on one line included), still bounded: the library takes about
// 120 bytes of memory per byte of text, so 2 MiB costs at most about 240 MiB.
constexpr TomlGuardLimits TOML_OWN_FILE_LIMITS{2u << 20, 64, 64, 1u << 16};
// Limits for the user's settings: the guard's defaults.
constexpr TomlGuardLimits TOML_USER_FILE_LIMITS{};

// Which step refused the text.
enum class TomlFileFailure { None, Read, Guard, Syntax };

struct TomlFileResult {
  bool ok = false;
  TomlFileFailure failure = TomlFileFailure::None;
  FileReadFailure read_failure = FileReadFailure::None;  // set when failure is Read
  // Empty when ok. Read: the capped reader's words ("cannot open <path>", "cannot read <path>"), or for a file
  // over the size limit the guard's "TOML text is larger than <n> bytes". Guard: the guard's message. Syntax:
  // the library's exception text as it stands (its location names the file).
  std::string message;
  toml::value root;  // the document when ok
};

// The document in the file at `path`, within `limits` (max_bytes is also the read cap).
TomlFileResult toml_file_parse(const std::filesystem::path& path, const TomlGuardLimits& limits);

// The document in `text`, already in memory; `name` is the file name the library's messages show.
TomlFileResult toml_text_parse(std::string_view text, const std::string& name, const TomlGuardLimits& limits);

// The refusal's message naming the file: the reader's and the library's messages already do; the guard's and
// the size limit's get "<path>: " in front.
std::string toml_file_message(const TomlFileResult& result, const std::filesystem::path& path);
