// Runs a cross-built guest program in the interpreter: the PS-X EXE is placed in RAM the way the BIOS would
// copy it, and its run_tests(a0 = output) is called through the guest-call dispatcher until it returns.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/psx_exe.h"
#include "core/machine_fixture.h"

constexpr uint32_t kGuestOut = 0x80180000u;     // output words
constexpr uint32_t kGuestReturn = 0x80001000u;  // where run_tests returns to
constexpr uint32_t kGuestStack = 0x801FFF00u;

inline std::string guest_program(const std::string& name) {
  return std::string(CV_GUEST_PROGRAMS) + "/guest_" + name + ".exe";
}

// Copies the EXE's payload to its load address and marks it as loaded code. Returns the entry point.
inline uint32_t load_guest_exe(const std::string& path) {
  PsxExeImage image;
  std::string message;
  if (!psx_exe_load_file(path, image, message)) {
    ADD_FAILURE() << path << ": " << message;
    return 0;
  }
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD) & 0x1FFFFFu;
  std::memcpy(bus_ram_base() + load, image.data.data(), image.data.size());
  code_dirty_mark(load, static_cast<uint32_t>(image.data.size()));
  return psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
}

inline void guest_context(CpuContext& ctx) {
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;  // kernel mode, vectors in RAM
}

// Dispatches from `entry` until control reaches `stop`; false when it ends anywhere else.
inline bool run_guest_calls(CpuContext& ctx, uint32_t entry, uint32_t stop, uint32_t max_calls = 100000) {
  uint32_t pc = entry;
  for (uint32_t i = 0; i < max_calls && pc != stop; ++i) {
    if (pc == 0 || !dispatch_guest_call(&ctx, pc, stop)) return false;
    pc = ctx.pc;
  }
  return pc == stop;
}

// Runs run_tests and returns the words it wrote.
inline std::vector<uint32_t> run_guest_program(CpuContext& ctx, const std::string& name) {
  const uint32_t entry = load_guest_exe(guest_program(name));
  ctx.gpr[4] = kGuestOut;
  ctx.gpr[29] = kGuestStack;
  ctx.gpr[31] = kGuestReturn;
  std::vector<uint32_t> out;
  if (entry == 0 || !run_guest_calls(ctx, entry, kGuestReturn)) {
    ADD_FAILURE() << name << " did not return (pc 0x" << std::hex << ctx.pc << ")";
    return out;
  }
  const uint32_t bytes = ctx.gpr[2];
  for (uint32_t i = 0; i < bytes / 4 && i < 8192; ++i) out.push_back(bus_read32(kGuestOut + 4 * i));
  return out;
}

// The Linux twin's words, as qemu-mipsel prints them.
inline std::vector<uint32_t> run_twin(const std::string& name) {
  std::vector<uint32_t> out;
  const std::string cmd = std::string(CV_QEMU_MIPSEL) + " " + CV_GUEST_PROGRAMS + "/twin_" + name;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  unsigned v = 0;
  while (std::fscanf(p, "%x", &v) == 1) out.push_back(v);
  pclose(p);
  return out;
}
