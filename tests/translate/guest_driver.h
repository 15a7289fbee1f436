// What the guest test drivers share: the PS-X EXE loaded as start-up would load it (payload in RAM, the text
// guard armed over it), run_tests(a0 = output) run through the guest-call dispatcher, and the result lines
// every driver writes (end pc, registers, HI/LO, cycles, a hash of RAM, static hits, interpreted
// instructions).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine_fixture.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "base/fnv1a.h"
#include "core/guest_dispatch.h"
#include "core/psx_exe.h"
#include "guest/game_tables.h"

constexpr uint32_t kDriverOut = 0x80180000u;
constexpr uint32_t kDriverReturn = 0x80001000u;
constexpr uint32_t kDriverStack = 0x801FFF00u;

// Loads the EXE into RAM and arms the text guard; the entry address, or 0 with a message on standard error.
inline uint32_t driver_load_exe(const char* path) {
  PsxExeImage image;
  std::string message;
  if (!psx_exe_load_file(path, image, message)) {
    std::fprintf(stderr, "%s: %s\n", path, message.c_str());
    return 0;
  }
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD) & 0x1FFFFFu;
  const uint32_t size = static_cast<uint32_t>(image.data.size());
  std::memcpy(bus_ram_base() + load, image.data.data(), size);
  code_dirty_mark(load, size);
  static std::vector<uint8_t> reference;
  reference = image.data;
  text_guard_arm(load, reference.data(), size);
  return psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
}

// A context for run_tests(output): interrupts off, a stack, and the return address the run ends at.
inline void driver_context(CpuContext& ctx) {
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  ctx.gpr[4] = kDriverOut;
  ctx.gpr[29] = kDriverStack;
  ctx.gpr[31] = kDriverReturn;
}

// Runs from `entry` until the program returns; the pc it ended at.
inline uint32_t driver_run(CpuContext& ctx, uint32_t entry) {
  uint32_t pc = entry;
  for (uint32_t i = 0; i < 100000 && pc != kDriverReturn && pc != 0; ++i) {
    if (!dispatch_guest_call(&ctx, pc, kDriverReturn)) break;
    pc = ctx.pc;
  }
  timing_flush_pending();
  return pc;
}

inline void driver_write_state(std::FILE* f, const CpuContext& ctx, uint32_t pc) {
  std::fprintf(f, "pc %08X\n", pc);
  for (int r = 0; r < 32; ++r) std::fprintf(f, "r%d %08X\n", r, ctx.gpr[r]);
  std::fprintf(f, "hi %08X\nlo %08X\n", ctx.hi, ctx.lo);
  std::fprintf(f, "cycles %llu\n", static_cast<unsigned long long>(cycle_clock.cycle));
  std::fprintf(f, "ram %016llX\n", static_cast<unsigned long long>(fnv1a64(bus_ram_base(), bus_ram_size())));
  std::fprintf(f, "static_hits %llu\n", static_cast<unsigned long long>(game_static_hits));
  std::fprintf(f, "interpreted %llu\n", static_cast<unsigned long long>(interp_instruction_count));
}
