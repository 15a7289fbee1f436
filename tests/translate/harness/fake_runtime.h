// The stand-in runtime of the boot test (see fake_runtime.cpp).
#pragma once

#include <csetjmp>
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
  uint64_t interrupts = 0;
  bool vblank_pending_on_unmask = true;  // the first write of I_MASK bit 0 raises VBlank once
  bool in_handler = false;
  std::jmp_buf top;     // interrupt delivery restarts the dispatch here, at resume_at
  uint32_t resume_at = 0;
  std::string fault;
  uint32_t fault_address = 0;
};
extern FakeMachine fake;

void fake_bind(CpuContext* ctx);
// Power-on of the stand-in: RAM, registers, counters and the clock cleared, ROM and the staged EXE loaded.
void fake_power_on(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe);
uint32_t fake_word(uint32_t address);
