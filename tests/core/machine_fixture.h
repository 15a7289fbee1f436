// A freshly powered-on guest machine for each test: a BIOS image written at test time, loaded through the
// real loader, and every device reset.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "param_case_name.h"

#include "core/vblank.h"
#include "spu/spu_ports.h"
#include "core/bios_active.h"
#include "core/bios_image.h"
#include "core/bus.h"
#include "core/cycle_scale.h"
#include "core/dma.h"
#include "core/game_entry.h"
#include "core/interpreter.h"
#include "core/irq.h"
#include "core/mod_ram.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"

inline std::string write_temp_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = testing::TempDir() + "/cv_" + std::to_string(getpid()) + "_" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// A ROM image whose word i is `fill(i)`.
template <class Fill> std::vector<uint8_t> rom_image(Fill fill) {
  std::vector<uint8_t> rom(BUS_ROM_SIZE);
  for (uint32_t i = 0; i < BUS_ROM_SIZE / 4; ++i) {
    const uint32_t w = fill(i);
    for (int b = 0; b < 4; ++b) rom[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return rom;
}

inline void power_on_machine(bool ram_8mb = false, const std::vector<uint8_t>& rom = {}) {
  // A context bound by an earlier test may be gone: nothing may write through its pointers.
  irq_bind_cause(nullptr);
  bus_bind_status_word(nullptr);
  static const std::string zero_rom = write_temp_file("zero.rom", std::vector<uint8_t>(BUS_ROM_SIZE));
  if (ram_8mb) bus_request_8mb(true);
  else bus_request_2mb();
  if (rom.empty()) {
    bios_load(zero_rom.c_str());
  } else {
    const std::string path = write_temp_file("custom.rom", rom);
    bios_load(path.c_str());
    std::remove(path.c_str());
  }
  bus_bind_status_word(nullptr);
  bus_set_store_observer(nullptr);
  bus_store_ctx = BusStoreContext{};
  bus_counters = BusCounters{};
  last_store_pc = 0;
  game_entry_set_reached(false);
  title_set_original(false);
  bios_active_clear();
  bus_write32(BUS_CACHE_CONTROL_ADDR, 0);
  mod_ram_reset();
  timing_reset();
  cycle_scale_reset();
  irq_bind_cause(nullptr);
  irq_reset();
  timing_set_pal(false);
  timers_reset();
  dma_reset();
  core_host = CoreHost{};
  spu_host = SpuHost{};
  timing_set_periodic(0, nullptr);
  // State an earlier test may leave: a latched interpreter stop and the GPU's registers.
  interp_abort_clear();
  gpu_reset(1);
}

class Machine : public testing::Test {
 protected:
  void SetUp() override { power_on_machine(); }
};

// Names parameterised cases after their `what` text, so failures and ctest list them readably.
struct NameByWhat {
  template <class P> std::string operator()(const testing::TestParamInfo<P>& info) const {
    return case_name(info) + "_" + std::to_string(info.index);
  }
};
