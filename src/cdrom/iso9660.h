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
// Walks a directory already in memory (the parser behind iso9660_read_directory).
std::vector<IsoDirEntry> iso9660_parse_directory(const uint8_t* data, size_t buffer_size, uint32_t size);
