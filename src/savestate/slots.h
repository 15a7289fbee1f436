// Save-state requests served at guest block boundaries. No slot exists yet, so nothing is ever pending.
#pragma once

#include <cstdint>

struct CpuContext;

inline void savestate_execute_pending(CpuContext*, uint32_t /*address*/) {}
inline void savestate_request_save_to_path(CpuContext*) {}
inline void rewind_boundary(CpuContext*, uint32_t /*address*/) {}
