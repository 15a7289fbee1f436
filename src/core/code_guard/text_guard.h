// The text guard's steps that the code-dirty bookkeeping runs from the store path and its resets; the guard's
// public operations are in core/code_validity.h.
#pragma once

#include <cstdint>

void text_guard_note_store(uint32_t ram_offset, uint32_t width, uint32_t value);
void text_guard_clear_bitmaps();
bool text_guard_covers_page(uint32_t page);
