// The widescreen engine's view for DMA command lists and the GTE. Nothing is widened until the engine is
// built: no frame counts as 2D, no projection is counted, precise NCLIP is off.
#pragma once

#include <cstdint>

inline void ws_note_dma_packet(uint32_t /*node*/, uint32_t /*header*/) {}
inline void ws_note_dma_packet_words(uint32_t /*node*/, uint32_t /*count*/) {}
inline void ws_scan_ordering_table(uint32_t /*head*/) {}
inline int ws_extra_per_side() { return 0; }

// Adds n perspective projections to the current frame's count.
inline void ws_count_gte_projections(uint32_t /*n*/) {}
// Non-zero when the current frame counts as a 2D screen (no widening).
inline int ws_frame_is_2d() { return 0; }
// Non-zero when precise NCLIP is on and the current frame is widened.
inline int ws_precise_nclip_active() { return 0; }
