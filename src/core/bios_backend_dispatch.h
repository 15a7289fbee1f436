// Dispatch through the active BIOS backend: the generated BIOS unit or a loaded BIOS module runs guest code
// from an address until it returns to the top. With no backend activated, guest code runs interpreted
// through the guest-call dispatch, one call at a time.
#pragma once

#include <cstdint>

struct CpuContext;

struct BiosDispatchEntries {
  void (*dispatch_from)(CpuContext* ctx, uint32_t address);
  void (*dispatch_until)(CpuContext* ctx, uint32_t address, uint32_t expected_return);
};
// Installs the active backend's dispatchers (null entries fall back to interpretation).
void bios_backend_set_dispatch(const BiosDispatchEntries& entries);

void bios_backend_dispatch(CpuContext* ctx, uint32_t address);
void bios_backend_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t expected_return);
