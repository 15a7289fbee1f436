// What the overlay system asks of the host and of the mod runtime above it: the host frame count its records
// stamp, and the mods' counters, guest reads, plan name and disc files that the resident disc-content cache
// uses. Start-up fills the record; until then no frame has run, nothing is counted, there is no plan and no disc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/host_record.h"

struct OverlayHost {
  // Host frames run so far (0 before the first).
  uint64_t (*frame_count)() = host_unavailable<uint64_t>;
  // Adds to one of the mods' named counters.
  void (*mod_counter_add)(const char* name, uint32_t amount) = host_unavailable<void, const char*, uint32_t>;
  // A byte of guest memory as the mods read it. Null: no guest memory to compare against (a range check refuses).
  uint32_t (*mod_read8)(uint32_t address) = nullptr;
  // The active mod plan's name (null: none).
  const char* (*mod_plan_name)() = host_unavailable<const char*>;
  // A named file of the mods' disc: where it lies (first LBA, size in bytes); its whole sectors, into the buffer
  // that `grow` hands out for the given length (false with the reason in `error`). Null read: no disc mounted.
  bool (*mod_disc_file_locate)(const char* path, uint32_t* lba, uint32_t* size) =
      host_unavailable<bool, const char*, uint32_t*, uint32_t*>;
  bool (*mod_disc_file_read)(const char* path, uint32_t max_size, uint8_t* (*grow)(void* user, size_t length),
                             void* user, uint32_t* lba, uint32_t* size, char* error,
                             size_t error_capacity) = nullptr;
};
extern OverlayHost overlay_host;
