/*
 * Builds a linear map from disc LBAs to sectors in one or more files, then answers sector and
 * position reads from that map. An open discards the previous image, measures each file, walks the
 * cue tracks to append ranges and track rows, and finally reads the ISO9660 descriptor to see
 * whether the data track is shorter than its volume. A read looks up the range holding its LBA and
 * turns it into a byte offset, or yields zeros where the range has no file behind it. CHD images
 * skip the map and are read through their own reader.
 */
#include "cdrom/disc_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/le_bytes.h"
#include "cdrom/chd_reader.h"
#include "cdrom/disc_mount.h"
#include "cdrom/sector.h"

namespace {

// Clears the stream's end-of-file and error flags before and after, so a failed access leaves
// nothing behind for the next one. An offset above INT64_MAX is refused because it would turn
// negative as a signed file offset.
bool stream_seek(FILE* f, uint64_t offset) {
  clearerr(f);
  if (offset > uint64_t(INT64_MAX)) return false;
  const bool ok = fseeko(f, off_t(offset), SEEK_SET) == 0;
  clearerr(f);
  return ok;
}

bool stream_read(FILE* f, uint64_t offset, uint8_t* out, size_t n) {
  if (!stream_seek(f, offset)) return false;
  // A short read counts as failure, although the start of the buffer may already have been
  // overwritten.
  const size_t got = fread(out, 1, n, f);
  clearerr(f);
  return got == n;
}

// Common nonzero declared sector size of the cue tracks of one file: 0 if none, -1 when they disagree.
int32_t declared_sector_size(const CueSheet& sheet, uint64_t file_index) {
  // Tracks declaring 2352, 0 and 2352 give 2352, since zero is skipped; 2352 and 2048 in the same
  // file give -1.
  int32_t size = 0;
  for (const CueTrack& t : sheet.tracks) {
    if (t.file_index != file_index || t.sector_size == 0) continue;
    if (size == 0)
      size = int32_t(t.sector_size);
    else if (size != int32_t(t.sector_size))
      return -1;
  }
  return size;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

DiscImage::DiscImage() = default;

DiscImage::~DiscImage() { close(); }

// Closing first releases the streams of a half-finished open. The message survives because close()
// leaves last_error_ alone.
bool DiscImage::fail(const std::string& message) {
  close();
  last_error_ = message;
  return false;
}

// Also runs at the start of each open, so it must work on an image that is already closed. It
// keeps last_error_ and damage_, which open() clears itself.
void DiscImage::close() {
  chd_.reset();
  for (DiscImageFile& f : files_)
    if (f.stream) fclose(f.stream);
  files_.clear();
  ranges_.clear();
  tracks_.clear();
  total_sectors_ = 0;
  path_.clear();
  volume_id_.clear();
  root_lba_ = 0;
  root_size_ = 0;
  volume_space_ = 0;
  open_ = 0;
}

bool DiscImage::open(const std::string& path) {
  if (path_has_extension(path, ".cue")) return open(path, cue_sheet_parse(path));
  return open(path, CueSheet{});
}

bool DiscImage::open(const std::string& path, const CueSheet& sheet) {
  close();
  last_error_.clear();
  damage_.clear();
  // A folder opens for reading on some systems and then reads as nothing; it is never a disc.
  if (is_folder(path)) return fail(path + " is a folder, not a disc image");
  if (path_has_extension(path, ".chd")) return open_chd(path);

  std::vector<std::string> paths;
  const bool is_cue = path_has_extension(path, ".cue");
  if (is_cue) {
    if (!sheet.opened)
      return fail(sheet.read_failure == FileReadFailure::TooLarge ? "the cue sheet " + sheet.message
                                                                  : "cannot read the cue sheet " + path);
    if (sheet.files.empty()) return fail("the cue sheet " + path + " names no FILE");
    if (cue_sheet_has_non_binary_file(sheet))
      return fail("the cue sheet " + path + " names a file that is not BINARY");
    for (const CueFile& f : sheet.files) paths.push_back(f.path.string());
  } else {
    paths.push_back(path);
  }

  for (size_t i = 0; i < paths.size(); ++i) {
    DiscImageFile file;
    file.path = paths[i];
    if (is_folder(file.path)) return fail("the image file " + file.path + " is a folder, not a disc image");
    file.stream = fopen(file.path.c_str(), "rb");
    if (!file.stream) return fail("cannot open " + file.path);
    // The stream goes into files_ before any further check, so that each later fail() closes it
    // through close().
    files_.push_back(file);
    DiscImageFile& f = files_.back();
    int64_t size = -1;
    if (fseeko(f.stream, 0, SEEK_END) == 0) size = int64_t(ftello(f.stream));
    clearerr(f.stream);
    if (size == 0) return fail("the image file " + f.path + " is empty (0 bytes)");
    if (size < 1) return fail("the image file " + f.path + " cannot be read");
    // A plain image has no declared size, so 0 makes the detection look at the file's first bytes
    // instead.
    const int32_t declared = is_cue ? declared_sector_size(sheet, i) : 0;
    bool raw = false;
    if (!disc_detect_raw_sectors(f.stream, size, declared, &raw))
      return fail("the image file " + f.path + " has a sector size this drive cannot read (2336 or mixed)");
    f.raw = raw;
    // The division drops an incomplete last sector: a raw file of 10 sectors plus 100 bytes counts
    // as 10.
    const uint64_t count = uint64_t(size) / (raw ? kRawSectorBytes : kUserSectorBytes);
    if (count > kDiscMaxSectors) return fail("the image file " + f.path + " is too large for a CD");
    f.sector_count = uint32_t(count);
  }

  // The cursor is 64-bit so that hostile gap lengths cannot wrap it; the map may not pass the LBA range.
  uint64_t cursor = 0;
  // Appends the next stretch of the disc. File -1 marks a gap that reads as zeros, and a count of
  // zero succeeds without adding a range. Because the sum is checked against kDiscMaxSectors
  // first, the narrowing casts lose nothing.
  auto add_range = [&](uint64_t count, int32_t file, uint32_t file_sector) -> bool {
    if (count == 0) return true;
    if (cursor + count > kDiscMaxSectors) return false;
    ranges_.push_back(DiscSectorRange{uint32_t(cursor), uint32_t(count), file, file_sector});
    cursor += count;
    return true;
  };
  const char* too_long = "the cue sheet maps more sectors than a disc can hold";
  // Within one file, o is its sector count and t the first file sector not yet mapped, while
  // cursor is the next free LBA across all files. An image without cue tracks skips the inner loop
  // and is mapped whole by the final add_range.
  for (size_t i = 0; i < files_.size(); ++i) {
    DiscImageFile& f = files_[i];
    f.first_lba = uint32_t(cursor);
    const uint64_t o = f.sector_count;
    uint64_t t = 0;
    std::vector<size_t> own;
    for (size_t k = 0; k < sheet.tracks.size(); ++k)
      if (sheet.tracks[k].file_index == i) own.push_back(k);
    for (size_t n = 0; n < own.size(); ++n) {
      const CueTrack& ct = sheet.tracks[own[n]];
      if (ct.index1 >= o)
        damage_.push_back("Track " + std::to_string(ct.number) + " starts at sector " + std::to_string(ct.index1) +
                          " of " + f.path + ", at or past the end of that file (" + std::to_string(o) +
                          " sectors): the file is cut short.");
      // With index 0 at 600 and index 1 at 750, the sectors before 600 are mapped first, the
      // pregap begins at LBA 600 and the track starts at 750. With no index 0, index 1 at 600 and
      // a declared pregap of 150, the result is the same, but those 150 sectors have no file
      // behind them.
      const uint64_t index_pos = ct.has_index0 ? ct.index0 : ct.index1;
      // Taking the maximum with t stops out-of-order indexes from mapping a file sector twice, and
      // the minimum with o keeps the walk inside the file.
      const uint64_t p = std::max<uint64_t>(t, index_pos);
      const uint64_t m = std::min<uint64_t>(o, p);
      if (t < m && !add_range(m - t, int32_t(i), uint32_t(t))) return fail(too_long);
      DiscTrack track;
      track.number = uint32_t(ct.number);
      track.audio = ct.audio;
      track.pregap_lba = uint32_t(cursor);
      if (ct.pregap > 0 && !add_range(uint64_t(ct.pregap), -1, 0)) return fail(too_long);
      const uint64_t start = ct.index1 >= m ? cursor + (ct.index1 - m) : cursor;
      if (start > kDiscMaxSectors) return fail(too_long);
      track.start_lba = uint32_t(start);
      tracks_.push_back(track);
      // A postgap follows the track's own sectors, so these must be mapped now, up to the next
      // track's first index or the file's end. Without a postgap they wait for the next track or
      // the tail step. With a track at 0, the next at 600 and a postgap of 150, the gap covers LBA
      // 600 to 749 and the next track begins at 750.
      if (ct.postgap > 0) {
        uint64_t e = o;
        if (n + 1 < own.size()) {
          const CueTrack& nt = sheet.tracks[own[n + 1]];
          const uint64_t next_pos = nt.has_index0 ? nt.index0 : nt.index1;
          e = std::min<uint64_t>(o, std::max<uint64_t>(m, next_pos));
        }
        if (p < e && !add_range(e - m, int32_t(i), uint32_t(m))) return fail(too_long);
        if (!add_range(uint64_t(ct.postgap), -1, 0)) return fail(too_long);
        t = std::max(e, m);
      } else {
        t = m;
      }
    }
    if (t < o && !add_range(o - t, int32_t(i), uint32_t(t))) return fail(too_long);
  }
  total_sectors_ = uint32_t(cursor);
  // Without cue tracks the whole image becomes data track 1, starting at LBA 0.
  if (tracks_.empty()) tracks_.push_back(DiscTrack{1, 0, 0, 0});
  // For a cue sheet this is the first file it names, not the sheet itself.
  path_ = files_.front().path;
  open_ = 1;
  if (is_cue) {
    const std::string cut = cue_sheet_cut_notice(sheet, path);
    if (!cut.empty()) damage_.push_back(cut);
  }
  // Must come after open_, the ranges and the tracks are set, since it reads sector 16 and asks
  // for the lead-out, and both refuse a closed image.
  check_volume_space();
  return true;
}

// Reads the volume descriptor; an image whose data track ends before the volume it carries lost its tail.
void DiscImage::check_volume_space() {
  if (!read_volume_descriptor()) {
    volume_id_.clear();
    root_lba_ = 0;
    root_size_ = 0;
    volume_space_ = 0;
    return;
  }
  // Picks the latest-starting track at or before LBA 16, where the descriptor was read. If no
  // track starts that early, there is nothing to compare.
  const DiscTrack* data = nullptr;
  size_t next = 0;
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i].start_lba <= 16 && (!data || tracks_[i].start_lba >= data->start_lba)) {
      data = &tracks_[i];
      next = i + 1;
    }
  if (!data) return;
  uint32_t end = leadout_lba();
  // The data track ends where the first later track's pregap begins, or at the lead-out. If it
  // starts at 0 and the next pregap is at 600, it holds 600 sectors; a volume declaring 650 is
  // reported, one declaring 600 is not.
  for (size_t i = next; i < tracks_.size(); ++i)
    if (tracks_[i].pregap_lba > data->start_lba) {
      end = std::min(end, tracks_[i].pregap_lba);
      break;
    }
  const uint32_t held = end > data->start_lba ? end - data->start_lba : 0;
  if (volume_space_ > held)
    damage_.push_back("The data track of " + path_ + " holds " + std::to_string(held) + " sectors, fewer than the " +
                      std::to_string(volume_space_) + " its ISO9660 volume declares: the image is cut short.");
}

// Looks up by track number, not by position in the table. An unknown number gives 0, which is also
// a valid start, so callers cannot tell the two apart.
uint32_t DiscImage::track_start_lba(int32_t track) const {
  for (const DiscTrack& t : tracks_)
    if (int64_t(t.number) == track) return t.start_lba;
  return 0;
}

uint32_t DiscImage::track_pregap_lba(int32_t track) const {
  for (const DiscTrack& t : tracks_)
    if (int64_t(t.number) == track) return t.pregap_lba;
  return 0;
}

uint8_t DiscImage::track_is_audio(int32_t track) const {
  for (const DiscTrack& t : tracks_)
    if (int64_t(t.number) == track) return t.audio;
  return 0;
}

uint32_t DiscImage::leadout_lba() const {
  if (!open_) return 0;
  if (chd_) return chd_->total_frames;
  return total_sectors_;
}

// Only a CHD can report damage here; a failed read from a plain file leaves this false.
bool DiscImage::last_read_damaged() const { return chd_ && chd_->failed_hunk >= 0; }

std::string DiscImage::last_read_damage() const {
  if (!last_read_damaged()) return {};
  return path_ + " is damaged at hunk " + std::to_string(chd_->failed_hunk) + " (" + chd_->error + ")";
}

// The returned pointer refers into ranges_, so it is good only until the next open or close.
const DiscSectorRange* DiscImage::find_range(uint32_t lba) const {
  for (const DiscSectorRange& r : ranges_)
    if (lba >= r.first_lba && uint64_t(lba) < uint64_t(r.first_lba) + r.count) return &r;
  return nullptr;
}

bool DiscImage::read_user_sector(uint32_t lba, uint8_t* buffer) {
  if (!buffer || !open_) return false;
  if (chd_) return chd_reader_read_user(*chd_, lba, buffer);
  const DiscSectorRange* r = find_range(lba);
  if (!r) return false;
  if (r->file_index < 0) {
    std::memset(buffer, 0, kUserSectorBytes);
    return true;
  }
  const DiscImageFile& f = files_[size_t(r->file_index)];
  // LBA 800 in a range that starts at LBA 750 and file sector 600 is file sector 650. In a raw
  // file the user data follow 12 sync, 4 header and 8 subheader bytes, hence the 24.
  const uint64_t sector = uint64_t(lba - r->first_lba) + r->file_sector;
  const uint64_t offset = f.raw ? sector * kRawSectorBytes + 24 : sector * kUserSectorBytes;
  return stream_read(f.stream, offset, buffer, kUserSectorBytes);
}

bool DiscImage::read_raw_sector(uint32_t lba, uint8_t* buffer) {
  if (!buffer || !open_) return false;
  if (chd_) return chd_reader_read_raw(*chd_, lba, buffer);
  const DiscSectorRange* r = find_range(lba);
  if (!r) return false;
  if (r->file_index < 0) {
    std::memset(buffer, 0, kRawSectorBytes);
    return true;
  }
  const DiscImageFile& f = files_[size_t(r->file_index)];
  // A file holding only user data has no sync or header bytes to return, so raw reads fail there,
  // while gaps still succeed with zeros.
  if (!f.raw) return false;
  const uint64_t sector = uint64_t(lba - r->first_lba) + r->file_sector;
  return stream_read(f.stream, sector * kRawSectorBytes, buffer, kRawSectorBytes);
}

bool DiscImage::read_subq(uint32_t lba, SubchannelQ* q, uint8_t* valid) const {
  if (!q || !valid || !open_) return false;
  // A track counts from its start, not its pregap: LBA 700 before a track starting at 750 still
  // reports the preceding track, with its relative time running on. Positions before the first
  // start report track 1.
  uint32_t number = 1;
  if (!tracks_.empty() && lba >= tracks_.front().start_lba) {
    for (const DiscTrack& t : tracks_)
      if (t.start_lba <= lba) number = t.number;
  }
  const DiscTrack* row = nullptr;
  for (const DiscTrack& t : tracks_)
    if (t.number == number) {
      row = &t;
      break;
    }
  uint32_t rel = lba;
  // Relative time never goes below zero: before the start it stays 0. For a track starting at 750,
  // LBA 825 gives 75 frames, or one second.
  if (row) rel = lba >= row->start_lba ? lba - row->start_lba : 0;
  uint8_t* b = q->bytes;
  std::memset(b, 0, 12);
  b[0] = (row && row->audio) ? 0x01 : 0x41;
  b[1] = bcd_from_u8(number % 100);
  b[2] = 1;
  sector_msf_bcd(rel, b + 3);
  sector_msf_bcd(lba + kLbaTimeOffset, b + 6);
  b[9] = 0;
  // The checksum covers the ten bytes before it, so it has to be computed after all of them are
  // filled in.
  const uint16_t crc = uint16_t(~sector_crc16_q(b, 10));
  b[10] = uint8_t(crc);
  b[11] = uint8_t(crc >> 8);
  *valid = 1;
  return true;
}

// Accepts only a primary descriptor (type 1, "CD001") in sector 16, and changes no field unless it
// finds one. Spaces and zeros are dropped anywhere in the volume id, so "MY DISC" becomes
// "MYDISC".
bool DiscImage::read_volume_descriptor() {
  uint8_t pvd[kUserSectorBytes];
  if (!read_user_sector(16, pvd)) return false;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
  volume_id_.clear();
  for (int i = 40; i < 72; ++i)
    if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id_.push_back(char(pvd[i]));
  root_lba_ = le32(pvd + 158);
  root_size_ = le32(pvd + 166);
  volume_space_ = le32(pvd + 80);
  return true;
}

// A nonzero declared size is taken at its word; otherwise the sync pattern at the start of the
// file decides, and the file size only if those 12 bytes cannot be read. On refusal *raw is left
// as it was. The stream position moves.
bool disc_detect_raw_sectors(FILE* stream, int64_t size, int32_t declared, bool* raw) {
  if (!stream || !raw) return false;
  if (declared == 0) {
    uint8_t head[12];
    size_t got = 0;
    clearerr(stream);
    if (fseeko(stream, 0, SEEK_SET) == 0) got = fread(head, 1, sizeof(head), stream);
    clearerr(stream);
    if (got == sizeof(head))
      *raw = std::memcmp(head, kCdSyncPattern, 12) == 0;
    else
      *raw = size % int64_t(kRawSectorBytes) == 0;
    return true;
  }
  if (declared == 2336 || declared == -1) return false;
  *raw = declared == 2352;
  return true;
}

// For a cue sheet only the first file is examined, together with the sizes declared by that file's
// tracks.
bool disc_image_is_raw(const std::string& path, bool* raw) {
  if (!raw) return false;
  std::string file = path;
  int32_t declared = 0;
  if (path_has_extension(path, ".cue")) {
    const CueSheet sheet = cue_sheet_parse(path);
    if (!sheet.opened || sheet.files.empty()) return false;
    file = sheet.files.front().path.string();
    declared = declared_sector_size(sheet, 0);
  }
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return false;
  int64_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = int64_t(ftello(f));
  bool ok = size >= 1 && disc_detect_raw_sectors(f, size, declared, raw);
  fclose(f);
  return ok;
}
