/*
 * Turns ISO9660 directory sectors into entries and finds and reads files through them. Lookups
 * start at the root directory whose position the image took from its volume descriptor, and
 * descend at most one folder. Directory data are loaded whole before parsing, while file contents
 * are copied sector by sector.
 */
#include "cdrom/iso9660.h"

#include <algorithm>
#include <cstring>

#include "base/le_bytes.h"
#include "cdrom/sector.h"

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// One record whose identifier fits it; false for the directory itself and its parent.
bool decode_record(const uint8_t* rec, IsoDirEntry& e) {
  const uint32_t id_len = rec[32];
  const uint8_t* id = rec + 33;
  // One-byte identifiers 0 and 1 stand for the directory itself and its parent.
  if (id_len == 1 && (id[0] == 0x00 || id[0] == 0x01)) return false;
  e.name.clear();
  // The version suffix is cut off, so "README.TXT;1" is stored as "README.TXT".
  for (uint32_t i = 0; i < id_len && id[i] != ';'; ++i) e.name.push_back(char(id[i]));
  e.lba = le32(rec + 2);
  e.size = le32(rec + 10);
  e.is_dir = (rec[25] & 0x02) ? 1 : 0;
  return true;
}

}  // namespace

// Rejects the sector at the first malformed record, though entries decoded before it stay in out.
// A zero length ends the sector successfully.
bool iso9660_parse_sector_strict(const uint8_t* sector, std::vector<IsoDirEntry>& out) {
  uint32_t p = 0;
  while (p < kUserSectorBytes) {
    const uint32_t n = sector[p];
    if (n == 0) return true;
    if (n <= 33 || p + n > kUserSectorBytes || n < 33 + uint32_t(sector[p + 32])) return false;
    IsoDirEntry e;
    if (decode_record(sector + p, e)) out.push_back(std::move(e));
    p += n;
  }
  return true;
}

std::vector<IsoDirEntry> iso9660_parse_directory(const uint8_t* data, size_t buffer_size, uint32_t size) {
  std::vector<IsoDirEntry> out;
  size_t p = 0;
  while (p < size && p < buffer_size) {
    const uint32_t n = data[p];
    if (n == 0) {
      if (p % kUserSectorBytes == 0) break;
      // Records do not cross sectors, so a zero length means padding up to the next boundary: from
      // 2000 the walk goes on at 2048. A zero right at a boundary ends the directory.
      p = (p / kUserSectorBytes + 1) * kUserSectorBytes;
      continue;
    }
    const size_t rec = p;
    // Advancing before the checks lets a skipped record lead on to the next one, and the bounds
    // test ensures that the whole record lies in the buffer before more of it is read.
    p += n;
    if (p > buffer_size) break;
    if (n <= 32) continue;
    const uint32_t id_len = data[rec + 32];
    // An identifier that does not fit its record is corrupt: skip the record rather than read past it.
    if (id_len == 0 || 33 + id_len > n) continue;
    IsoDirEntry e;
    if (decode_record(data + rec, e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<IsoDirEntry> iso9660_read_directory(DiscImage& image, int32_t lba, uint32_t size) {
  if (size == 0 || lba == 0 || !image.is_open() || size > kIsoMaxDirectoryBytes) return {};
  // Rounds up, so 2049 bytes take two sectors. If one of them cannot be read, the result is empty
  // rather than partial.
  const uint32_t sectors = (size + kUserSectorBytes - 1) / kUserSectorBytes;
  std::vector<uint8_t> buf(size_t(sectors) * kUserSectorBytes, 0);
  for (uint32_t i = 0; i < sectors; ++i)
    if (!image.read_user_sector(uint32_t(lba) + i, buf.data() + size_t(i) * kUserSectorBytes)) return {};
  return iso9660_parse_directory(buf.data(), buf.size(), size);
}

std::vector<IsoDirEntry> iso9660_list_directory(DiscImage& image, const std::string& name) {
  if (!image.is_open()) return {};
  uint32_t root_lba = 0, root_size = 0;
  image.root_directory(root_lba, root_size);
  std::vector<IsoDirEntry> root = iso9660_read_directory(image, int32_t(root_lba), root_size);
  if (name.empty()) return root;
  const std::string want = upper_ascii(name);
  for (const IsoDirEntry& e : root)
    if (e.is_dir && upper_ascii(e.name) == want)
      return iso9660_read_directory(image, int32_t(e.lba), e.size ? e.size : kUserSectorBytes);
  return {};
}

bool DiscImage::find_file(const std::string& path, IsoDirEntry& entry) {
  if (!is_open()) return false;
  // Splits at the first slash, or at the first backslash if there is no slash. "DATA/A.BIN" looks
  // for A.BIN in DATA; further separators stay in the file name.
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  std::string dir, file = path;
  if (sep != std::string::npos) {
    dir = path.substr(0, sep);
    file = path.substr(sep + 1);
  }
  const std::string want = upper_ascii(file);
  for (const IsoDirEntry& e : iso9660_list_directory(*this, dir))
    if (upper_ascii(e.name) == want) {
      entry = e;
      return true;
    }
  return false;
}

// Returns the bytes copied, which fall short of the file size if max is smaller or a sector fails.
// A 3000-byte file copies 2048 and then 952, so the buffer is not written past the limit.
uint64_t DiscImage::read_file(const std::string& path, uint8_t* buffer, uint64_t max) {
  IsoDirEntry e;
  if (!buffer || !find_file(path, e)) return 0;
  const uint64_t n = std::min<uint64_t>(max, e.size);
  uint64_t done = 0;
  uint8_t sector[kUserSectorBytes];
  for (uint64_t i = 0; done < n; ++i) {
    if (uint64_t(e.lba) + i > 0xFFFFFFFFull || !read_user_sector(uint32_t(e.lba + i), sector)) break;
    const uint64_t take = std::min<uint64_t>(kUserSectorBytes, n - done);
    std::memcpy(buffer + done, sector, size_t(take));
    done += take;
  }
  return done;
}

// A missing file and an empty one both give 0.
uint32_t DiscImage::file_size(const std::string& path) {
  IsoDirEntry e;
  return find_file(path, e) ? e.size : 0;
}
