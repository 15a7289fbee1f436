// A CD held in a CHD container: the track table built from the container's CD track metadata, the map
// from disc LBAs to container frames (with inserted, unstored pregaps), and a small cache of recently decoded hunks
// (a game seeks between files and interleaves streams; each miss costs a whole hunk's decode).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/chd_file.h"

enum ChdTrackType : uint32_t {
  kChdMode1 = 0,
  kChdMode1Raw = 1,
  kChdMode2 = 2,
  kChdMode2Form1 = 3,
  kChdMode2Form2 = 4,
  kChdMode2FormMix = 5,
  kChdMode2Raw = 6,
  kChdAudio = 7,
};

struct ChdTrackRange {
  uint32_t start_lba = 0;
  uint32_t frames = 0;
  uint64_t chd_frame = 0;
  uint32_t type = 0;
  uint8_t present = 0;
};

struct ChdReader {
  ChdFile chd;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  uint32_t total_frames = 0;
  static constexpr int kCachedHunks = 8;
  struct CachedHunk {
    int64_t hunk = -1;  // -1: slot empty
    uint64_t last_use = 0;
    std::vector<uint8_t> data;  // allocated at the slot's first use
  };
  CachedHunk cache[kCachedHunks];
  uint64_t use_clock = 0;
  std::vector<ChdTrackRange> ranges;
  std::string error;  // why the last read failed
  // The hunk whose decode failed the last read (its data are damaged), -1 when the last read met none.
  int64_t failed_hunk = -1;

  // The stored 2352-byte frame of `lba` (audio byte-swapped to little-endian samples) and its track type.
  bool read_frame(uint32_t lba, uint8_t* frame, uint32_t* type);
  // Hunk `h` decoded, from the cache or by replacing its least recently used slot; null with `error` set.
  const uint8_t* hunk_data(uint32_t h);
  bool hunk_cached(uint32_t h) const;
};

// Where the 2048 user bytes sit in a stored frame of each track type.
uint32_t chd_user_data_offset(uint32_t type);
// Track type of a metadata TYPE word; false for an unknown one.
bool chd_track_type_from_name(const std::string& name, uint32_t& type);

bool chd_reader_read_user(ChdReader& reader, uint32_t lba, uint8_t* buffer);
bool chd_reader_read_raw(ChdReader& reader, uint32_t lba, uint8_t* buffer);
