// Cue sheet reader: the files a ".cue" names (resolved next to it) and its tracks with their index
// positions, gaps and sector sizes. Forgiving by design: unknown and malformed lines are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_read.h"

struct CueFile {
  std::string name;
  std::filesystem::path path;
  uint8_t binary = 0;
  uint8_t exists = 0;
  // Where the sheet names it, for writers that rewrite a sheet line by line: the line (counted from 0) and the
  // bytes of the name field in it (its quotes included when quoted).
  uint64_t line = 0;
  size_t name_begin = 0;
  size_t name_end = 0;
};

struct CueTrack {
  int32_t number = 0;
  uint8_t audio = 0;
  uint64_t file_index = 0;
  uint32_t index1 = 0;
  uint32_t index0 = 0;
  uint8_t has_index0 = 0;
  int32_t pregap = 0;
  int32_t postgap = 0;
  uint32_t sector_size = 0;
};

struct CueSheet {
  uint8_t opened = 0;
  FileReadFailure read_failure = FileReadFailure::None;  // why the file was not read, when not opened
  std::string message;  // the reader's words for it ("cannot open <path>", "<path> is larger than <n> bytes")
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
  // Signs of a sheet cut short (a copy that stopped early): the last line when it has no newline and its keyword
  // cannot be read whole (counted from 1; 0 when none), with its text; and a track whose INDEX 01 never came.
  uint64_t cut_line = 0;
  std::string cut_text;  // its first kCueCutTextShown bytes
  int32_t unindexed_track = 0;
};

// What a cut sheet lost, in words for the player; empty when the sheet is whole.
std::string cue_sheet_cut_notice(const CueSheet& sheet, const std::string& sheet_name);

// How much of a cut line a message quotes.
constexpr size_t kCueCutTextShown = 80;

// A cue sheet is small: a larger file is refused unread.
constexpr uint64_t CUE_SHEET_CAP = 1u << 20;

// The sheet in the regular file at `path` of at most CUE_SHEET_CAP bytes; not `opened` (with the reader's
// failure and message) otherwise.
CueSheet cue_sheet_parse(const std::filesystem::path& path);
// Parses sheet text as if read from a file in `directory` (the reader behind cue_sheet_parse).
CueSheet cue_sheet_parse_text(const std::string& text, const std::filesystem::path& directory);
std::filesystem::path cue_resolve_file_path(const std::string& name, const std::filesystem::path& directory);
bool cue_sheet_all_files_usable(const CueSheet& sheet);
bool cue_sheet_has_non_binary_file(const CueSheet& sheet);
uint64_t cue_sheet_first_data_file_index(const CueSheet& sheet);

// Largest time in frames a sheet may state; larger ones make the line malformed.
constexpr int64_t kCueMaxFrames = 0x7FFFFFFF;
// Largest track number; a TRACK line outside 1..99 starts no track.
constexpr int64_t kCueMaxTrack = 99;
