// The stand-in runtime of the boot test (see fake_runtime.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/timing.h"
#include "guest/runtime_interface.h"

struct FakeMachine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x80000);
  uint32_t i_stat = 0, i_mask = 0;
  uint64_t fetches = 0, game_calls = 0, exceptions = 0;
  std::string fault;
  uint32_t fault_address = 0;
};
extern FakeMachine fake;

void fake_bind(CpuContext* ctx);
uint32_t fake_word(uint32_t address);
