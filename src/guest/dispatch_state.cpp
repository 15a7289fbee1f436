// The state the BIOS unit's dispatch loop shares with the runtime: its bail and static-call counters, and
// the defaults of the hooks whose owners may not be linked. The hook defaults are weak: the owner's own
// definition (the kernel-call hook, the segment-alias log, the vsync-query shortcut) replaces them.
#include <cstdint>

#include "guest/game_tables.h"
#include "guest/runtime_interface.h"

uint64_t bail_first_count = 0;
uint64_t bail_resolved_count = 0;
uint64_t bios_static_hits = 0;
uint32_t bios_last_static_key = 0;
uint64_t game_static_hits = 0;

__attribute__((weak)) int (*hle_override_callback)(CpuContext* ctx, uint32_t physical_pc) = nullptr;

__attribute__((weak)) void segment_miss_note(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

__attribute__((weak)) int vsync_hle_try_skip(CpuContext*, uint32_t) { return 0; }
