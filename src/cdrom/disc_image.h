// One mounted CD image: a plain image file (BIN, IMG, ISO, CAR...), the files of a cue sheet, or a CHD.
// Maps LBAs onto the files, keeps the track table, and serves user-data, raw-sector and subchannel-Q reads.
// Used from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cue_sheet.h"

struct ChdReader;

struct DiscTrack {
  uint32_t number = 0;
  uint8_t audio = 0;
  uint32_t start_lba = 0;
  uint32_t pregap_lba = 0;
};

struct DiscSectorRange {
  uint32_t first_lba = 0;
  uint32_t count = 0;
  int32_t file_index = -1;
  uint32_t file_sector = 0;
};

struct DiscImageFile {
  std::string path;
  FILE* stream = nullptr;
  uint32_t first_lba = 0;
  uint32_t sector_count = 0;
  bool raw = false;
};

// Laid out in the order the drive reports position: control/ADR, track, index, relative MSF, absolute MSF,
// a zero byte, then the inverted CRC-16 low byte first.
struct SubchannelQ {
  uint8_t bytes[12];
};

struct IsoDirEntry;

// Largest LBA count an image may map: positions must stay representable as signed 32-bit LBAs.
constexpr uint64_t kDiscMaxSectors = 0x7FFFFFFF;

class DiscImage {
 public:
  DiscImage();
  ~DiscImage();
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  bool open(const std::string& path);
  // The cue sheet at `path` as already parsed (a mount reads its sheet once and passes it along).
  bool open(const std::string& path, const CueSheet& sheet);
  void close();
  bool is_open() const { return open_ != 0; }
  std::string volume_id() const { return volume_id_; }
  std::string image_path() const { return path_; }
  void root_directory(uint32_t& lba, uint32_t& size) const {
    lba = root_lba_;
    size = root_size_;
  }
  int32_t track_count() const { return int32_t(tracks_.size()); }
  uint32_t track_start_lba(int32_t track) const;
  uint32_t track_pregap_lba(int32_t track) const;
  uint8_t track_is_audio(int32_t track) const;
  uint32_t leadout_lba() const;
  const DiscSectorRange* find_range(uint32_t lba) const;
  bool read_user_sector(uint32_t lba, uint8_t* buffer);
  bool read_raw_sector(uint32_t lba, uint8_t* buffer);
  bool read_subq(uint32_t lba, SubchannelQ* q, uint8_t* valid) const;
  bool read_volume_descriptor();

  // ISO9660 file access (iso9660.cpp).
  bool find_file(const std::string& path, IsoDirEntry& entry);
  uint64_t read_file(const std::string& path, uint8_t* buffer, uint64_t max);
  uint32_t file_size(const std::string& path);

  // Why the last open failed, for the user ("cdrom: " is the caller's prefix). Empty after success.
  const std::string& last_error() const { return last_error_; }
  // What an open found wrong with an image it could still mount (a file cut short, a cut cue sheet), one
  // sentence each, for the player; empty for a whole image.
  const std::vector<std::string>& damage() const { return damage_; }
  // Whether the last sector read failed because the image's data are damaged there (a CHD hunk that fails its
  // CRC or does not decompress), as opposed to a sector the image does not have.
  bool last_read_damaged() const;
  // That damage in words ("<image> is damaged at hunk <n> (<why>)"); empty when the last read met none.
  std::string last_read_damage() const;
  // The volume space size of the ISO9660 primary volume descriptor in sectors; 0 without one.
  uint32_t volume_space() const { return volume_space_; }
  const std::vector<DiscTrack>& tracks() const { return tracks_; }
  const std::vector<DiscSectorRange>& ranges() const { return ranges_; }
  ChdReader* chd() const { return chd_.get(); }

 private:
  bool open_chd(const std::string& path);
  bool fail(const std::string& message);
  void check_volume_space();

  uint8_t open_ = 0;
  std::string volume_id_;
  std::string path_;
  uint32_t root_lba_ = 0;
  uint32_t root_size_ = 0;
  std::vector<DiscTrack> tracks_;
  std::vector<DiscImageFile> files_;
  std::vector<DiscSectorRange> ranges_;
  uint32_t total_sectors_ = 0;
  std::unique_ptr<ChdReader> chd_;
  std::string last_error_;
  std::vector<std::string> damage_;
  uint32_t volume_space_ = 0;
};

bool disc_detect_raw_sectors(FILE* stream, int64_t size, int32_t declared, bool* raw);
bool disc_image_is_raw(const std::string& path, bool* raw);
