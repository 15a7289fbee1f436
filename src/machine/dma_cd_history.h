// The history of DMA channel 3's transfers, each with the CD-ROM controller's status at its start and end, as
// the diagnostics list it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cdrom/controller.h"

struct DmaCdHistoryRecord {
  uint64_t seq;
  uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words;
  uint32_t bcr, chcr, dpcr, dicr_start, dicr_end, i_stat_start, i_stat_end, func, pc;
  CdromStatusSnapshot cdrom;      // the controller when the transfer started
  CdromStatusSnapshot cdrom_end;  // and when it ended or stopped
  uint32_t first[16];
  uint32_t last[16];
};
constexpr size_t DMA_CD_HISTORY_SLOTS = 8192;
uint64_t dma_cdrom_history_ring(const DmaCdHistoryRecord** out);
void dma_cdrom_history_reset();
