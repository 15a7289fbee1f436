// The widescreen engine's view of DMA command lists. Nothing is widened until the engine is built.
#pragma once

#include <cstdint>

inline void ws_note_dma_packet(uint32_t /*node*/, uint32_t /*header*/) {}
inline void ws_note_dma_packet_words(uint32_t /*node*/, uint32_t /*count*/) {}
inline void ws_scan_ordering_table(uint32_t /*head*/) {}
inline int ws_extra_per_side() { return 0; }
