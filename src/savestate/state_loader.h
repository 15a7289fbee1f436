// Reading a save state back: the header check with its reasons, the two-pass load (decode and check every
// chunk, then apply them) and `boot_state`, which loads a state file from a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CpuContext;

// True when every header check passes. With a buffer, it receives the failed checks joined by "," (empty on
// success).
bool savestate_validate(const uint8_t* data, uint64_t size, uint32_t bios, uint32_t entry, char* reason,
                        size_t reason_size);
// True when the state was validated, decoded and applied in full. A header failure prints its reasons; a
// decode failure leaves the machine untouched. The caller resets timing and interrupt delivery and resumes.
// On refusal `refusal` (when given) says why in words the user can act on, so that the caller's failure line
// names it.
bool savestate_load(const uint8_t* data, uint64_t size, uint32_t bios, uint32_t entry, CpuContext* ctx,
                    std::string* refusal = nullptr);
// Reads the file at `path` (36 bytes to 64 MiB) and loads it.
bool boot_state(const char* path, uint32_t bios, uint32_t entry, CpuContext* ctx, std::string* refusal = nullptr);
// Milliseconds of the monotonic clock.
double perf_now_ms();

// Test seam: told the tag and size of every buffer the decode pass is about to allocate (null: nothing).
using SaveStateAllocHook = void (*)(uint32_t tag, uint64_t bytes);
void savestate_set_alloc_hook(SaveStateAllocHook hook);
// Whether the last savestate_load failed inside its apply pass, with part of the state applied (a device refused
// a blob that its own check had accepted). The caller must restore the machine from a backup.
bool savestate_load_left_partial();
