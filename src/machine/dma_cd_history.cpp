// History of channel-3 transfers: one record per transfer, opened at its start and closed at its end or stop.
#include "machine/dma_cd_history.h"

#include "base/trace_ring.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/dma_device_end.h"
#include "core/irq.h"
#include "core/trace_rings.h"

namespace {

using CdHistoryRecord = DmaCdHistoryRecord;
constexpr uint32_t kSlots = DMA_CD_HISTORY_SLOTS;
TraceRing<CdHistoryRecord, kSlots> g_ring;
// True only between an open and the next close or clear. Words and closes that come outside that
// span are dropped.
bool g_open = false;
CdHistoryRecord g_current;

}  // namespace

// Opening again before a close overwrites the unfinished record, which then never reaches the
// ring.
void dma_cd_history_open() {
  g_current = CdHistoryRecord{};
  g_current.seq = g_ring.total();
  g_current.frame_start = static_cast<uint32_t>(dbg_frame_counter);
  g_current.start_addr = dma_ctl.chan[3].madr;
  g_current.requested_words = dma_ctl.cd.total;
  g_current.bcr = dma_ctl.chan[3].bcr;
  g_current.chcr = dma_ctl.chan[3].chcr;
  g_current.dpcr = dma_ctl.dpcr;
  g_current.dicr_start = dma_dicr_value();
  g_current.i_stat_start = irq_ctl.i_stat;
  g_current.func = current_function;
  g_current.pc = last_store_pc;
  cdrom_status_snapshot(&g_current.cdrom);
  g_open = true;
}

void dma_cd_history_word(uint32_t word) {
  if (!g_open) return;
  if (g_current.moved_words < 16) g_current.first[g_current.moved_words] = word;
  // The slot wraps every 16 words, so this array ends up rotated, not in order. After 20 words,
  // slots 0 to 3 hold words 16 to 19 and slots 4 to 15 still hold words 4 to 15. The oldest is at
  // moved_words % 16 once 16 words have moved.
  g_current.last[g_current.moved_words % 16] = word;
  ++g_current.moved_words;
}

void dma_cd_history_close(uint32_t final_address) {
  if (!g_open) return;
  g_current.frame_end = static_cast<uint32_t>(dbg_frame_counter);
  g_current.final_addr = final_address;
  g_current.dicr_end = dma_dicr_value();
  g_current.i_stat_end = irq_ctl.i_stat;
  cdrom_status_snapshot(&g_current.cdrom_end);
  // Only closed records are pushed, so a reader of the ring does not see a transfer in progress.
  g_ring.push() = g_current;
  g_open = false;
}

void dma_cd_history_clear() {
  g_ring.reset();
  g_open = false;
}

uint64_t dma_cdrom_history_ring(const DmaCdHistoryRecord** out) {
  if (out) *out = g_ring.data();
  return g_ring.total();
}

void dma_cdrom_history_reset() { dma_cd_history_clear(); }
