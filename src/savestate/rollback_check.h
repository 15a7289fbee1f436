// The determinism self-check (snapshot, re-run, compare). It is off until save states exist.
#pragma once

#include <cstdint>

struct CpuContext;

inline bool rbcheck_enabled() { return false; }
inline void rbcheck_configure(CpuContext*, uint32_t /*bios_wordsum*/, int /*option*/) {}
inline void rbcheck_boundary(CpuContext*, uint32_t /*address*/) {}
