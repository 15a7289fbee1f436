// The CD-ROM controller and MDEC as the execution core reaches them (registers, DMA words, event timing).
// The drive is not built yet: no disc, nothing due, no data ready, registers read 0. The MDEC is real.
#pragma once

#include <cstdint>

#include "cdrom/mdec.h"

inline bool cdrom_data_loading_active() { return false; }
// Data read in progress (no XA streaming); XA-ADPCM audio streaming; the post-load command-delay clamp.
inline bool cdrom_data_read_active() { return false; }
inline bool cdrom_xa_stream_active() { return false; }
inline bool cdrom_savestate_boost_busy() { return false; }
inline void cdrom_savestate_boost_tick() {}
inline bool cdrom_dma_data_ready() { return false; }
inline uint32_t cdrom_dma_read_word() { return 0; }
inline uint32_t cdrom_dma_sector_words() { return 0; }
inline uint32_t cdrom_next_event_cycles(uint32_t /*interrupt_mask*/) { return 0xFFFFFFFFu; }
inline uint32_t cdrom_read_register(uint32_t /*address*/) { return 0; }
inline void cdrom_write_register(uint32_t /*address*/, uint32_t /*value*/) {}
inline int cdrom_restore_speed_divisor() { return 1; }
inline int32_t cdrom_setloc_lba() { return -1; }
inline void cdrom_tick(uint32_t /*cycles*/) {}
inline void cdrom_warm_route_add(int32_t, const uint32_t*, uint32_t, uint32_t) {}

struct CdromStatusSnapshot {
  uint8_t status;
  uint8_t mode;
  uint8_t index;
  uint8_t reading;
  int32_t lba;
};
inline void cdrom_status_snapshot(CdromStatusSnapshot* out) { if (out) *out = CdromStatusSnapshot{0, 0, 0, 0, -1}; }

