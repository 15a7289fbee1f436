// ZIP structures of a package archive: end record search, central directory walk, local header and payload.
#include "mods/install/mod_zip_archive.h"

#include <cstring>

#include "base/hash.h"
#include "base/le_bytes.h"
#include "mods/manifest/mod_paths.h"
#include "mods/mod_inflate.h"

namespace CorvalineV4 {
namespace {

// Lists the entries of a ZIP archive in memory and unpacks them one at a time.
// mod_zip_read_directory finds the end record, follows it to the central directory and turns each
// record into a ZipEntry, stopping at the first one it refuses. mod_zip_entry_data then takes such
// an entry with the same archive bytes, locates the payload through the local header, and copies
// or inflates it. Offsets are added in 64 bits, so sums of 32-bit fields cannot wrap before they
// are compared with the size.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndBytes = 22;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;
constexpr size_t kEndSearch = kEndBytes + 65535;

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Position of the end record, or -1: the last 22 bytes, else the nearest match searching backwards from 23
// bytes before the end to 65557 bytes before it.
int64_t find_end_record(const std::vector<uint8_t>& a) {
  // The caller has made sure of at least 22 bytes, or this subtraction would wrap.
  const size_t size = a.size();
  if (le32(a.data() + size - kEndBytes) == kEndSignature) return int64_t(size - kEndBytes);
  if (size < kEndBytes + 1) return -1;
  const size_t lowest = size > kEndSearch ? size - kEndSearch : 0;
  // p is unsigned, so the loop leaves by the break at lowest instead of testing for a value below
  // zero. For 100 bytes it runs from 77 down to 0.
  for (size_t p = size - kEndBytes - 1;; --p) {
    if (le32(a.data() + p) == kEndSignature) return int64_t(p);
    if (p == lowest) break;
  }
  return -1;
}

}  // namespace

bool mod_zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string& error) {
  entries.clear();
  const uint64_t size = archive.size();
  if (size < kEndBytes) return fail(error, "not a ZIP archive");
  const int64_t end = find_end_record(archive);
  if (end < 0) return fail(error, "ZIP end record is missing");
  const uint8_t* e = archive.data() + end;
  const uint32_t total = le16(e + 10);
  const uint64_t directory_size = le32(e + 12);
  const uint64_t directory_offset = le32(e + 16);
  // Caps the count before reserve() uses it.
  if (total > kZipMaxEntries || directory_offset + directory_size > size) {
    return fail(error, "ZIP central directory is invalid");
  }
  if (total == 0) return fail(error, "archive root does not contain manifest.toml");
  uint64_t at = directory_offset;
  uint64_t expanded = 0;
  entries.reserve(total);
  for (uint32_t i = 0; i < total; ++i) {
    if (at + kCentralBytes > size || le32(archive.data() + at) != kCentralSignature) {
      return fail(error, "ZIP entry record is invalid");
    }
    const uint8_t* c = archive.data() + at;
    if (le16(c + 8) & 1u) return fail(error, "encrypted ZIP entries are not supported");
    const uint16_t method = le16(c + 10);
    if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
    const uint64_t name_length = le16(c + 28);
    // The next record follows the fixed part, name, extra field and comment. For manifest.toml
    // without the last two that is 46 + 13 = 59 bytes further on.
    const uint64_t next = at + kCentralBytes + name_length + le16(c + 30) + le16(c + 32);
    if (next > size) return fail(error, "ZIP entry name is truncated");
    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(c + kCentralBytes), size_t(name_length));
    // Must precede the path check, so that ..\x is judged as ../x.
    for (char& ch : entry.name) {
      if (ch == '\\') ch = '/';
    }
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    // The path check gets a folder name without its closing slash: textures/ is tested as
    // textures.
    const std::string_view path =
        entry.directory ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : std::string_view(entry.name);
    if (!mod_is_safe_relative_path(path)) return fail(error, "unsafe ZIP path: " + entry.name);
    entry.method = method;
    entry.crc = le32(c + 16);
    entry.compressed_size = le32(c + 20);
    entry.uncompressed_size = le32(c + 24);
    entry.local_offset = le32(c + 42);
    // Sums the declared sizes. The limit also holds for the real output, since mod_zip_entry_data
    // accepts an entry only when its data has exactly the declared size.
    expanded += entry.uncompressed_size;
    if (expanded > kZipMaxExpanded) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(entry));
    at = next;
  }
  for (const ZipEntry& entry : entries) {
    if (!entry.directory && entry.name == "manifest.toml") return true;
  }
  return fail(error, "archive root does not contain manifest.toml");
}

// Leaves data empty on each failure, so the caller never receives unverified bytes.
bool mod_zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                        std::string& error) {
  data.clear();
  const uint64_t size = archive.size();
  const uint64_t local = entry.local_offset;
  if (local + kLocalBytes > size || le32(archive.data() + local) != kLocalSignature) {
    return fail(error, "ZIP local entry is invalid");
  }
  const uint8_t* h = archive.data() + local;
  // The name and extra lengths come from the local header because they may differ from the central
  // ones. With a header at 0, a 13-byte name and no extra field, the payload starts at 43. Sizes
  // and CRC come from the central entry, since a local header may leave them zero.
  const uint64_t start = local + kLocalBytes + le16(h + 26) + le16(h + 28);
  if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
  const uint8_t* payload = archive.data() + start;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
    data.assign(payload, payload + entry.compressed_size);
  } else if (!mod_inflate(payload, entry.compressed_size, entry.uncompressed_size, data)) {
    return fail(error, "cannot inflate ZIP entry: " + entry.name);
  }
  // The checksum covers the uncompressed bytes, so it is tested after inflating.
  if (crc32(data.data(), data.size()) != entry.crc) {
    data.clear();
    return fail(error, "ZIP entry checksum failed: " + entry.name);
  }
  return true;
}

}  // namespace CorvalineV4
