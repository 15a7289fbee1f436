// Code-validity bookkeeping (dirty pages, text guard, kernel bless): the entry points the bus store path, the
// BIOS load and the DMA controller feed. The bookkeeping is not built yet; until then nothing is tracked.
#pragma once

#include <cstdint>

// End of the game's compiled text and start of its compiled image (RAM offsets); start-up sets both from the
// game configuration before the guest runs.
inline uint32_t overlay_region_floor = 0x98000u;
inline uint32_t text_image_lo = 0x10000u;

// Clears dirty pages, text-guard bitmaps, watches, generations and execution bitmaps, and unconfigures the
// kernel bless (the BIOS load runs it before reading the image).
inline void code_validity_reset() {}
// The RAM store steps: low-page dirtying and bless invalidation, text-guard divergence, page watch.
inline void code_validity_note_store(uint32_t /*ram_offset*/, uint32_t /*width*/, uint32_t /*value*/) {}
inline void code_dirty_mark(uint32_t /*address*/, uint32_t /*length*/) {}
