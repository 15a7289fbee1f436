// The runtime's side of a BIOS module's recompiled code: the records a module hands over checked against the
// runtime's own at compile time, the BIOS unit's dispatch loop run over a module's table, and the one service
// generated code inlines that a module reaches out of line (the interrupt check before control leaves).
#include <cstddef>

#include "guest/bios_backend.h"
#include "guest/bios_dispatch_loop.h"
#include "guest/overlay_abi.h"
#include "overlay/bios_modules.h"

// Connects a BIOS module's recompiled code to the runtime's dispatch loop and interrupt check. The
// assertions compare the sizes and chosen field offsets of the module's records with the runtime's
// own, so that a pointer to one can be read as the other, and a mismatch stops the build. The
// dispatch loop function depends on this for its function table and copies the other layout values
// one by one.
#define CV_SAME_FIELD(c_type, cpp_type, field) \
  static_assert(offsetof(c_type, field) == offsetof(cpp_type, field), #c_type "." #field)

// A function table is an array: equal sizes keep the step from entry to entry, and equal offsets
// keep the fields in place, so both checks are needed.
static_assert(sizeof(BiosModuleFunction) == sizeof(BiosFunctionEntry));
CV_SAME_FIELD(BiosModuleFunction, BiosFunctionEntry, key);
CV_SAME_FIELD(BiosModuleFunction, BiosFunctionEntry, fn);
static_assert(sizeof(BiosModuleKernelSpan) == sizeof(KernelSpan));
CV_SAME_FIELD(BiosModuleKernelSpan, KernelSpan, end);
static_assert(sizeof(BiosModulePatchRange) == sizeof(PatchRange));
CV_SAME_FIELD(BiosModulePatchRange, PatchRange, end);
static_assert(sizeof(BiosModuleImage) == sizeof(BiosImageDescriptor));
CV_SAME_FIELD(BiosModuleImage, BiosImageDescriptor, image_wordsum);
CV_SAME_FIELD(BiosModuleImage, BiosImageDescriptor, sha256);
CV_SAME_FIELD(BiosModuleImage, BiosImageDescriptor, image_id);
CV_SAME_FIELD(BiosModuleImage, BiosImageDescriptor, bundled);
static_assert(sizeof(BiosModuleBackend) == sizeof(BiosBackend));
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, dispatch_from);
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, dispatch_until);
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_spans);
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_span_count);
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, patch_ranges);
CV_SAME_FIELD(BiosModuleBackend, BiosBackend, patch_range_count);
static_assert(sizeof(BiosModuleLayout) == sizeof(BiosDispatchLayout));
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, table);
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, count);
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, kernel_rom_key);
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, kernel_ram_key);
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, shell_ram_key);
CV_SAME_FIELD(BiosModuleLayout, BiosDispatchLayout, shell_run_base);
// The hook mode value is defined on both sides as well, and a module tests the runtime's modes
// with its own.
static_assert(BIOS_MODE_HOOKS == gen::MODE_HOOKS);
#undef CV_SAME_FIELD

void bios_module_dispatch_loop(CpuContext* ctx, uint32_t address, uint32_t expected_return,
                               const BiosModuleLayout* layout) {
  // The values are matched by position, so their order must follow the members of
  // BiosDispatchLayout. The table is passed by address and not copied, so the module must stay
  // loaded while the loop runs, and layout must not be null.
  const BiosDispatchLayout L = {reinterpret_cast<const BiosFunctionEntry*>(layout->table),
                                layout->count,
                                layout->kernel_rom_key,
                                layout->kernel_rom_size,
                                layout->kernel_ram_key,
                                layout->shell_ram_key,
                                layout->shell_size,
                                layout->shell_rom_key,
                                layout->shell_run_base};
  gen::bios_dispatch_loop(ctx, address, expected_return, L);
}

// A real function has an address, which the host table needs for its slot.
void bios_module_check_irq(CpuContext* ctx, uint32_t resume_address) { gen::check_irq(ctx, resume_address); }
