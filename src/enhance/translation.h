// In-game text translation. No translation files are loaded yet: the hook leaves guest text alone.
#pragma once

#include <cstdint>
#include <string>

struct CpuContext;

inline void xlate_init(const std::string& /*language*/) {}
inline void xlate_on_text_call(CpuContext*, uint32_t /*target*/) {}
