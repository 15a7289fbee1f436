// Reading a whole file into memory, no larger than the caller allows. The path is opened here and kept only
// when it names a regular file: a folder, a pipe or a device is refused at once, never waited on (the open does
// not block) and never read without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The cap for text files that a user keeps (settings, port settings, game files): far above any real one, low
// enough that a wrong path cannot fill memory.
constexpr uint64_t FILE_READ_USER_TEXT_CAP = 64u << 20;

// Why a read failed.
enum class FileReadFailure { None, Open, NotRegular, TooLarge, Read };

struct FileReadResult {
  bool ok = false;
  std::string message;  // empty when ok
  FileReadFailure failure = FileReadFailure::None;
  int error = 0;  // the errno value of a failed open or read (0 when none)
};

// The whole content of the regular file at `path` when it holds at most `cap` bytes; `out` is left alone on a
// failure. Messages: "cannot open <path>" (missing, unreadable, or not a regular file), "<path> is larger than
// <cap> bytes", "cannot read <path>".
FileReadResult file_read_capped(const std::filesystem::path& path, uint64_t cap, std::string& out);
FileReadResult file_read_capped(const std::filesystem::path& path, uint64_t cap, std::vector<uint8_t>& out);
