// Builds raw disc-image files for the cdrom tests from an ISO: Mode 2 Form 1 sectors (plus a tail of
// Form 2 sectors), Mode 1 sectors, or a run of CD-DA frames of a known pattern.
//   wrap_sectors mode2 <iso> <out.bin> <form2 sectors>
//   wrap_sectors mode1 <iso> <out.bin>
//   wrap_sectors audio <out.bin> <sectors> <seed>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/sector.h"

namespace {

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

int usage() {
  std::fprintf(stderr, "usage: wrap_sectors mode2|mode1 <iso> <out> [form2] | audio <out> <sectors> <seed>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  std::vector<uint8_t> out;
  uint8_t sector[2352];
  if (mode == "audio") {
    if (argc < 5) return usage();
    const uint32_t sectors = uint32_t(std::strtoul(argv[3], nullptr, 10));
    uint32_t x = uint32_t(std::strtoul(argv[4], nullptr, 10)) | 1;
    for (uint32_t s = 0; s < sectors; ++s)
      for (int i = 0; i < 2352; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // A slowly moving tone with a little noise, so FLAC has real work but stays lossless.
        const int16_t l = int16_t((int32_t(s * 588 + uint32_t(i / 4)) % 200 - 100) * 120 + int32_t(x & 63));
        const int16_t r = int16_t(-l / 2 + int32_t((x >> 8) & 31));
        out.push_back(uint8_t(l));
        out.push_back(uint8_t(uint16_t(l) >> 8));
        out.push_back(uint8_t(r));
        out.push_back(uint8_t(uint16_t(r) >> 8));
      }
    argv[3] = argv[2];
  } else {
    const std::vector<uint8_t> iso = read_all(argv[2]);
    if (iso.empty() || iso.size() % 2048 != 0) {
      std::fprintf(stderr, "wrap_sectors: cannot use %s\n", argv[2]);
      return 1;
    }
    const uint32_t sectors = uint32_t(iso.size() / 2048);
    for (uint32_t lba = 0; lba < sectors; ++lba) {
      const uint8_t* user = iso.data() + size_t(lba) * 2048;
      if (mode == "mode1") {
        sector_build_mode1(sector, lba, user);
      } else {
        const uint8_t sub[4] = {0, 0, uint8_t(lba + 1 == sectors ? 0x89 : 0x08), 0};
        sector_build_mode2_form1(sector, lba, sub, user);
      }
      out.insert(out.end(), sector, sector + 2352);
    }
    if (mode == "mode2" && argc > 4) {
      const uint32_t form2 = uint32_t(std::strtoul(argv[4], nullptr, 10));
      uint8_t data[2324];
      for (uint32_t k = 0; k < form2; ++k) {
        for (int i = 0; i < 2324; ++i) data[i] = uint8_t(k * 7 + i * 13);
        const uint8_t sub[4] = {1, 1, 0x64, 0};
        sector_build_mode2_form2(sector, sectors + k, sub, data);
        out.insert(out.end(), sector, sector + 2352);
      }
    }
  }
  FILE* f = std::fopen(argv[3], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "wrap_sectors: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
