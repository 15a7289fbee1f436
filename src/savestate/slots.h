// Save-state requests served at guest block boundaries. No slot exists yet, so nothing is ever pending.
#pragma once

#include <cstdint>

struct CpuContext;

inline void savestate_execute_pending(CpuContext*, uint32_t /*address*/) {}
inline void savestate_request_save_to_path(CpuContext*) {}
inline void rewind_boundary(CpuContext*, uint32_t /*address*/) {}
// The disc token of the slot file names (1-based disc number of a multi-disc set, 0 for none); slot files
// do not exist yet, so it is dropped.
inline void savestate_set_disc_suffix(int32_t /*disc_number*/) {}
