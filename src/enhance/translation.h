// In-game text translation. No translation files are loaded yet: the hook leaves guest text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CpuContext;

inline void xlate_init(const std::string& /*directory*/, const std::string& /*language*/) {}
inline void xlate_set_language(const std::string& /*language*/) {}
inline void xlate_on_text_call(CpuContext*, uint32_t /*target*/) {}
// Re-applies translated text images over a VRAM rectangle that a CPU-to-VRAM transfer just replaced.
inline void xlate_apply_vram_patches(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}
// The debug command's answer for a sub-command (null: "stats"): one JSON value into the buffer and its length (0
// without a buffer). With no translation files loaded the statistics are empty, a reload finds no entries and
// every listing is an empty array.
size_t xlate_debug_json(const char* action, char* out, size_t capacity);
