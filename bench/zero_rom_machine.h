// A machine powered on from an all-zero ROM image (written to a temporary file and loaded through the real BIOS
// loader), with the clock reset: the benchmarks that need memory and devices but no guest program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/bios_image.h"
#include "core/bus.h"
#include "core/timing.h"

inline void bench_power_on_zero_rom(const char* name) {
  const std::string path = std::string("/tmp/cv_bench_") + name + "_zero.rom";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> zeros(BUS_ROM_SIZE);
  if (f != nullptr) {
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  bios_load(path.c_str());
  std::remove(path.c_str());
  timing_reset();
}
