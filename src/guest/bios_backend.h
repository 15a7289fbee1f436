// The records through which the runtime finds a BIOS implementation: the generated BIOS unit (or a BIOS
// module) describes its image, its two dispatch functions and the tables the kernel-code checks need.
#pragma once

#include <cstdint>

#include "core/code_ranges.h"

struct CpuContext;

using GuestFunctionPtr = void (*)(CpuContext* ctx);

struct BiosImageDescriptor {
  uint32_t kbless_ram_lo;      // first RAM address of the kernel copy
  uint32_t kbless_ram_hi;      // end of the kernel copy (exclusive)
  uint32_t kbless_rom_off;     // offset of the kernel's source within the ROM image
  uint32_t shell_entry_phys;   // physical entry of the BIOS shell (0 = none)
  uint32_t deliver_event_ret;  // return address of the kernel's event delivery (0 = none)
  uint32_t size;               // size of the image in bytes
  uint32_t crc32;              // CRC-32 of the image
  uint32_t image_wordsum;      // 32-bit sum of the image's little-endian words
  const char* sha256;          // 64 lower-case hexadecimal digits
  const char* image_id;        // image name
  uint32_t bundled;            // 1 for the backend built into the executable, 0 for a module
};

// One row of the BIOS function table: sorted by lookup key, keys unique.
struct BiosFunctionEntry {
  uint32_t key;
  uint32_t reserved;  // always 0
  GuestFunctionPtr fn;
};

struct BiosBackend {
  const BiosImageDescriptor* image;
  void (*dispatch_from)(CpuContext* ctx, uint32_t address);
  void (*dispatch_until)(CpuContext* ctx, uint32_t address, uint32_t expected_return);
  const KernelSpan* kernel_spans;
  uint32_t kernel_span_count;
  const PatchRange* patch_ranges;
  uint32_t patch_range_count;
};

// The BIOS unit's dispatch functions.
void bios_dispatch(CpuContext* ctx, uint32_t address);
void bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t expected_return);
