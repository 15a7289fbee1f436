// Named files of the disc: the ISO 9660 lookup over guarded user-data reads.
#include "mods/mod_disc_files.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/le_bytes.h"
#include "cdrom/disc_image.h"
#include "cdrom/iso9660.h"
#include "cdrom/sector.h"
#include "mods/mod_plan_apply.h"
#include "mods/mod_runtime_state.h"

namespace {

// Finds a file by walking the directory tree from the volume descriptor, one path component at a
// time, and then reads its sectors in sequence. Directory and file sectors alike pass through
// disc_read_user_guarded, which reports them to the plan check and refuses everything once the
// disc is marked as tripped. Each public call opens its own image, so no reader state is shared
// between calls. The readers differ in who owns the memory: a vector, a caller's buffer or a block
// from the caller's grow function.
constexpr uint32_t kMaxFileBytes = 737280000;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Both slashes separate and empty parts vanish, so "\data\\a.bin" gives "DATA" and "A.BIN". A path
// with no parts leads to the root directory.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.push_back(upper(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) out.push_back(upper(part));
  return out;
}

// The file (not a directory) at `path` of a size the readers take; false silently.
bool locate_file(DiscImage& disc, const std::string& path, uint32_t* lba, uint32_t* size) {
  bool is_dir = false;
  return disc_iso_lookup(disc, path, lba, size, &is_dir) && !is_dir && *size >= 1 && *size <= kMaxFileBytes;
}

}  // namespace

std::unique_ptr<DiscImage> mod_disc_open() {
  const ModRuntimeState& s = mod_runtime_state();
  // The private disc takes precedence over the stock image when both are set.
  const std::filesystem::path& path = !s.private_disc.empty() ? s.private_disc : s.stock_image;
  if (path.empty()) return nullptr;
  auto disc = std::make_unique<DiscImage>();
  if (!disc->open(path.string())) return nullptr;
  return disc;
}

bool disc_read_user_guarded(DiscImage& disc, uint32_t lba, uint8_t* buffer) {
  uint8_t raw[kRawSectorBytes];
  bool ok = false;
  if (disc.read_raw_sector(lba, raw)) {
    const uint8_t mode = raw[15];
    // Bit 0x20 of the submode byte marks Form 2, which has no standard user-data area, so such a
    // sector is refused. The user-data read below is tried only when the raw read itself fails.
    if (mode == 1 || (mode == 2 && (raw[18] & 0x20) == 0)) {
      mod_disc_plan_check(lba, true, raw, kRawSectorBytes);
      // User data follows 12 sync and 4 header bytes in Mode 1; Mode 2 adds 8 subheader bytes,
      // giving 24.
      uint8_t* user = raw + (mode == 1 ? 16 : 24);
      if (mode == 1) mod_disc_plan_check(lba, false, user, kUserSectorBytes);
      std::memcpy(buffer, user, kUserSectorBytes);
      ok = true;
    }
  } else if (disc.read_user_sector(lba, buffer)) {
    mod_disc_plan_check(lba, false, buffer, kUserSectorBytes);
    ok = true;
  }
  // Tested after the checks, so a sector that trips the disc fails its own read as well as later
  // ones.
  return ok && !mod_runtime_state().disc_tripped;
}

bool disc_iso_lookup(DiscImage& disc, const std::string& path, uint32_t* lba, uint32_t* size, bool* is_dir) {
  uint8_t sector[kUserSectorBytes];
  // ISO 9660 keeps its primary volume descriptor in sector 16, with type 1 and the mark "CD001".
  if (!disc_read_user_guarded(disc, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) {
    return false;
  }
  // The root directory record starts at byte 156; its extent address lies 2 bytes in and its size
  // 10 bytes in.
  uint32_t at = le32(sector + 158), bytes = le32(sector + 166);
  bool dir = true;
  for (const std::string& want : components(path)) {
    // A directory larger than the readers take is as damaged as one whose records break the rules.
    if (!dir || bytes > kIsoMaxDirectoryBytes) return false;
    bool found = false;
    // Rounded up to whole sectors: with 2048-byte sectors, 2049 bytes need two.
    const uint32_t sectors = (bytes + kUserSectorBytes - 1) / kUserSectorBytes;
    for (uint32_t i = 0; i < sectors && !found; ++i) {
      if (uint64_t(at) + i > 0xFFFFFFFFull || !disc_read_user_guarded(disc, at + i, sector)) return false;
      std::vector<IsoDirEntry> entries;
      // One malformed directory sector ends the lookup, even if an earlier entry in it would have
      // matched.
      if (!iso9660_parse_sector_strict(sector, entries)) return false;
      for (const IsoDirEntry& e : entries) {
        if (upper(e.name) != want) continue;
        // The match becomes the directory for the next component. If it is a file and components
        // remain, the test at the top of the loop refuses the path.
        at = e.lba;
        bytes = e.size;
        dir = e.is_dir != 0;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  *lba = at;
  *size = bytes;
  *is_dir = dir;
  return true;
}

bool mod_disc_file_locate(const char* path, uint32_t* lba, uint32_t* size) {
  if (path == nullptr || lba == nullptr || size == nullptr) return false;
  std::unique_ptr<DiscImage> disc = mod_disc_open();
  uint32_t at = 0, bytes = 0;
  if (disc == nullptr || !locate_file(*disc, path, &at, &bytes)) return false;
  *lba = at;
  *size = bytes;
  return true;
}

bool mod_disc_file_read(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out, uint32_t* lba,
                        uint32_t* size, std::string* error) {
  out.clear();
  if (lba != nullptr) *lba = 0;
  if (size != nullptr) *size = 0;
  std::string message;
  try {
    const ModRuntimeState& s = mod_runtime_state();
    std::unique_ptr<DiscImage> disc;
    uint32_t at = 0, bytes = 0;
    bool is_dir = false;
    if (s.private_disc.empty() && s.stock_image.empty()) {
      message = "no disc mounted";
    } else if ((disc = mod_disc_open()) == nullptr) {
      message = "cannot open disc";
    } else if (!disc_iso_lookup(*disc, path, &at, &bytes, &is_dir) || is_dir) {
      // A directory gets the same message as a missing name.
      message = "not found on the disc";
    } else if (bytes == 0 || bytes > kMaxFileBytes || (max_size != 0 && bytes > max_size)) {
      message = "unsupported size " + std::to_string(bytes);
    } else {
      const uint32_t sectors = (bytes + kUserSectorBytes - 1) / kUserSectorBytes;
      // The vector keeps whole sectors, while size reports the file's own length: 3000 bytes fill
      // two sectors, so out holds 4096.
      out.assign(size_t(sectors) * kUserSectorBytes, 0);
      for (uint32_t i = 0; i < sectors && message.empty(); ++i) {
        if (uint64_t(at) + i > 0xFFFFFFFFull ||
            !disc_read_user_guarded(*disc, at + i, out.data() + size_t(i) * kUserSectorBytes)) {
          message = "unreadable sector " + std::to_string(uint64_t(at) + i);
        }
      }
    }
    if (message.empty()) {
      if (lba != nullptr) *lba = at;
      if (size != nullptr) *size = bytes;
      return true;
    }
  } catch (const std::exception& e) {
    message = e.what();
  }
  // A failure part of the way through must not leave half a file behind.
  out.clear();
  if (error != nullptr) *error = path + ": " + message;
  return false;
}

bool mod_disc_file_read_into(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size) {
  if (path == nullptr || size == nullptr) return false;
  std::unique_ptr<DiscImage> disc = mod_disc_open();
  uint32_t at = 0, bytes = 0;
  if (disc == nullptr || !locate_file(*disc, path, &at, &bytes)) return false;
  *size = bytes;
  // A null buffer with capacity 0 asks for the size alone. A buffer that is too small fails, but
  // size is already set for a second call.
  if (buffer == nullptr && capacity == 0) return true;
  if (buffer == nullptr || capacity < bytes) return false;
  uint8_t sector[kUserSectorBytes];
  for (uint32_t done = 0, i = 0; done < bytes; ++i) {
    if (uint64_t(at) + i > 0xFFFFFFFFull || !disc_read_user_guarded(*disc, at + i, sector)) return false;
    // The last sector is copied in part, so nothing is written past the file's length: 3000 bytes
    // are copied as 2048 and 952.
    const uint32_t take = bytes - done < kUserSectorBytes ? bytes - done : kUserSectorBytes;
    std::memcpy(buffer + done, sector, take);
    done += take;
  }
  return true;
}

bool mod_disc_file_read_grow(const char* path, uint32_t max_size, uint8_t* (*grow)(void* user, size_t length),
                             void* user, uint32_t* lba, uint32_t* size, char* error, size_t error_capacity) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (path == nullptr || grow == nullptr || !mod_disc_file_read(path, max_size, bytes, lba, size, &why)) {
    if (error != nullptr && error_capacity > 0) std::snprintf(error, error_capacity, "%s", why.c_str());
    return false;
  }
  // Called once the whole file has been read, so a failed read never makes the caller allocate.
  // The length passed covers whole sectors and can exceed size.
  uint8_t* out = grow(user, bytes.size());
  if (out == nullptr && !bytes.empty()) return false;
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return true;
}
