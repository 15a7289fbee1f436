// In-game text translation. Guest dispatch and the GPU reach it through core's hooks (core/translation_hooks.h),
// whose slots enhance_install_faces points at the bodies here. No translation files are loaded yet: the hooks'
// flag stays clear and guest text is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/translation_hooks.h"

inline void xlate_init(const std::string& /*directory*/, const std::string& /*language*/) {}
inline void xlate_set_language(const std::string& /*language*/) {}
// Swaps the string of a text routine entered at `target` for its translation; no table, no routine.
void xlate_text_call(CpuContext* ctx, uint32_t target);
// Lays the translated text images that overlap an uploaded VRAM rectangle back over it; none are kept yet.
void xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
// The debug command's answer for a sub-command (null: "stats"): one JSON value into the buffer and its length (0
// without a buffer). With no translation files loaded the statistics are empty, a reload finds no entries and
// every listing is an empty array.
size_t xlate_debug_json(const char* action, char* out, size_t capacity);
