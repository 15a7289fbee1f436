// Reading a package's ZIP archive held whole in memory: the end record, the central directory and the data of
// one entry. One disk, entries stored or DEFLATE-compressed, no encryption, 32-bit sizes and offsets; every
// offset and size is checked against the archive's length before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CorvalineV4 {

// Largest number of central directory entries, and largest sum of the entries' uncompressed sizes.
inline constexpr uint32_t kZipMaxEntries = 4096;
inline constexpr uint64_t kZipMaxExpanded = 0x10000000;

// One accepted central directory entry. `name` has every '\' replaced by '/'; `directory` when it ends in '/'.
struct ZipEntry {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 DEFLATE
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
  bool directory = false;
};

// Checks the whole archive and lists its entries in central directory order; the archive must hold a file
// "manifest.toml" at its root. False with one message on the first problem.
bool mod_zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string& error);

// The uncompressed bytes of a file entry, checked against its sizes and CRC-32. False with one message.
bool mod_zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                        std::string& error);

}  // namespace CorvalineV4
