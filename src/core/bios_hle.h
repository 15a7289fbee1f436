// Kernel-call shortcuts inside the BIOS dispatch loop's hook: six B0 event functions carried out natively
// on the kernel's event control block table, and the skip of the BIOS shell (boot intro) until the game
// starts. Every A0/B0/C0 kernel call is recorded in a ring for diagnostics.
#pragma once

#include <cstdint>

struct CpuContext;

struct BiosHlePolicyIn {
  bool native_bios;
  bool keep_intro;
  bool boot_skip;
  bool deliver_anchor;
  bool shell_anchor;
  bool game_known;
};
struct BiosHlePolicyOut {
  bool tier_on;
  bool skip_on;
  bool tier_unavailable;
  bool skip_unavailable;
};
void bios_hle_policy(BiosHlePolicyOut* out, const BiosHlePolicyIn& in);

// Sets the two shortcuts (each only when the active BIOS image has its anchor) and installs
// `bios_hle_kernel_hook` as the dispatch loop's hook while either is on, else clears the hook.
void bios_hle_configure(bool kernel_calls, bool shell_skip);
// The hook the BIOS dispatch loop calls with the physical address before it runs a BIOS address. True: the
// call was handled and the loop continues at the context's ra.
using BiosKernelHook = bool (*)(CpuContext* ctx, uint32_t physical_pc);
// The installed hook; null while no shortcut is on.
extern BiosKernelHook hle_override_callback;
bool bios_hle_kernel_hook(CpuContext* ctx, uint32_t physical_pc);
bool bios_shell_skip_enabled();
bool bios_shell_skip_pending();
bool bios_hle_kernel_calls();
const char* bios_backend_label();

struct HleCallRecord {
  uint64_t seq;
  uint64_t cycle;
  uint64_t cycle_last;
  uint32_t vec, fn, a0, a1, a2, a3, ra, v0, repeat, tcb;
  uint8_t route;  // 0 left to the BIOS code, 1 handled natively, 2 shell skipped
  uint8_t exc;
};
constexpr uint32_t HLE_CALL_RING = 16384;
uint64_t hle_call_ring_count();
const HleCallRecord* hle_call_ring_entry(uint64_t seq);
