// A small read-only ISO9660 reader over a DiscImage: the root directory and the directories directly below
// it, found through directory records (no path table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/disc_image.h"

struct IsoDirEntry {
  std::string name;
  uint32_t lba = 0;
  uint32_t size = 0;
  uint8_t is_dir = 0;
};

// Directories larger than this are refused (an empty list): the size comes off the disc.
constexpr uint32_t kIsoMaxDirectoryBytes = 1024 * 1024;

std::vector<IsoDirEntry> iso9660_read_directory(DiscImage& image, int32_t lba, uint32_t size);
std::vector<IsoDirEntry> iso9660_list_directory(DiscImage& image, const std::string& name);
// Walks a directory already in memory (the parser behind iso9660_read_directory); damaged records are skipped.
std::vector<IsoDirEntry> iso9660_parse_directory(const uint8_t* data, size_t buffer_size, uint32_t size);
// The strict walk of one 2048-byte directory sector, for a caller that refuses a damaged directory instead of
// reading around it: false on a record of length 1..33, one that runs past the sector or an identifier past its
// record. A length byte 0 ends the sector. The entries before a fault are in `out` either way; the directory
// itself and its parent are left out.
bool iso9660_parse_sector_strict(const uint8_t* sector, std::vector<IsoDirEntry>& out);
