// In-game text translation. No translation files are loaded yet: the hook leaves guest text alone.
#pragma once

#include <cstdint>
#include <string>

struct CpuContext;

inline void xlate_init(const std::string& /*directory*/, const std::string& /*language*/) {}
inline void xlate_set_language(const std::string& /*language*/) {}
inline void xlate_on_text_call(CpuContext*, uint32_t /*target*/) {}
// Re-applies translated text images over a VRAM rectangle that a CPU-to-VRAM transfer just replaced.
inline void xlate_apply_vram_patches(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}
