/*
 * Loads the BIOS ROM file into the emulated bus and keeps a 32-bit sum of its words for later
 * queries. Memory, I/O mapping and code-validity state are reset before the file is opened, and a
 * missing or short file ends the process.
 */
#include "core/bios_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/io_map.h"

namespace {
uint32_t g_wordsum = 0;
}

void bios_load(const char* path) {
  bus_power_on_memory();
  io_map_power_on();
  code_validity_reset();

  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "");
    std::exit(1);
  }
  // Read into a staging buffer so that a short or unreadable file leaves the ROM image as it was.
  static uint8_t staging[BUS_ROM_SIZE];
  size_t got = 0;
  // fread may deliver less than asked, so reading continues until the buffer is full or a call
  // yields nothing; bytes beyond BUS_ROM_SIZE are ignored.
  while (got < BUS_ROM_SIZE) {
    const size_t n = std::fread(staging + got, 1, BUS_ROM_SIZE - got, f);
    if (n == 0) break;
    got += n;
  }
  std::fclose(f);
  if (got < BUS_ROM_SIZE) {
    std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, static_cast<int>(BUS_ROM_SIZE));
    std::exit(1);
  }
  std::memcpy(bus_rom_base(), staging, BUS_ROM_SIZE);

  uint32_t sum = 0;
  for (uint32_t off = 0; off < BUS_ROM_SIZE; off += 4) {
    uint32_t w;
    std::memcpy(&w, bus_rom_base() + off, 4);
    sum += w;
  }
  g_wordsum = sum;
}

uint32_t bios_loaded_wordsum() { return g_wordsum; }
