// Reading a whole file into memory, no larger than the caller allows. The path is opened here and kept only
// when it names a regular file: a folder, a pipe or a device is refused at once, never waited on (the open does
// not block) and never read without end.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// Walks `text` as fgets with a buffer of `piece + 1` bytes reads a stream: each line with its '\n', a longer line
// in pieces of at most `piece` bytes. Line readers that kept fgets's pieces keep them when they read from memory.
template <class Each> void text_pieces(std::string_view text, size_t piece, Each&& each) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;
    const size_t end = line_end - at > piece ? at + piece : line_end;
    each(std::string(text.substr(at, end - at)));
    at = end;
  }
}

// Whether a failed read is only a missing file (which callers treat as "no file" without a word).
inline bool file_read_missing(const FileReadResult& r) {
  return r.failure == FileReadFailure::Open && r.error == ENOENT;
}
