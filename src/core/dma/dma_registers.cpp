#include <algorithm>
#include <cstring>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/dma/dma_internal.h"
#include "core/irq.h"
#include "core/trace_rings.h"

DmaController dma_ctl{};
DmaStats dma_stats_state{};

namespace {
TraceRing<DmaTraceRecord, DMA_TRACE_SLOTS> g_trace;

uint32_t dicr_read() {
  const uint32_t d = dma_ctl.dicr;
  const bool line = (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
  return d | (line ? 0x80000000u : 0u);
}

DmaTraceRecord& next_trace() {
  const uint64_t seq = g_trace.total();
  DmaTraceRecord& r = g_trace.push();
  r = DmaTraceRecord{};
  r.seq = seq;
  r.frame = static_cast<uint32_t>(dbg_frame_counter);
  r.func = current_function;
  r.pc = last_store_pc;
  r.dpcr = dma_ctl.dpcr;
  r.dicr_after = dicr_read();
  r.i_stat_after = irq_ctl.i_stat;
  return r;
}

uint32_t clamp_min1(uint32_t v) { return v ? v : 1u; }
}  // namespace

uint32_t dma_total_words(uint32_t bcr, uint32_t chcr) {
  const uint32_t size = (bcr & 0xFFFFu) ? (bcr & 0xFFFFu) : 0x10000u;
  const uint32_t blocks = dma_sync_mode(chcr) == 1 ? clamp_min1(bcr >> 16) : 1u;
  const uint64_t total = static_cast<uint64_t>(size) * blocks;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

void dma_trace(uint32_t kind, uint32_t channel, uint32_t words, uint32_t dicr_before, uint32_t i_stat_before) {
  DmaTraceRecord& r = next_trace();
  r.kind = kind;
  r.ch = channel;
  r.words = words;
  r.madr = dma_ctl.chan[channel].madr;
  r.bcr = dma_ctl.chan[channel].bcr;
  r.chcr = dma_ctl.chan[channel].chcr;
  r.dicr_before = dicr_before;
  r.i_stat_before = i_stat_before;
}

void dma_trace_dicr_write(uint32_t value, uint32_t lane, uint32_t dicr_before, uint32_t i_stat_before) {
  DmaTraceRecord& r = next_trace();
  r.kind = DMA_TRACE_WRITE;
  r.ch = 0xFFFFFFFFu;
  r.reg = 0x1F8010F4u;
  r.value = value;
  r.lane = lane;
  r.dicr_before = dicr_before;
  r.i_stat_before = i_stat_before;
}

uint64_t dma_trace_ring(const DmaTraceRecord** out) {
  if (out) *out = g_trace.data();
  return g_trace.total();
}

void dma_trace_reset() {
  g_trace.clear();
}

uint32_t dma_dicr_value() { return dicr_read(); }
uint32_t dma_dpcr_value() { return dma_ctl.dpcr; }

uint32_t dma_read(uint32_t address) {
  if (address == 0x1F8010F4u) return dicr_read();
  if (address == 0x1F8010F0u) return dma_ctl.dpcr;
  if (address >= 0x1F801080u && address <= 0x1F8010EFu) {
    if (address & 3u) {
      ++bus_counters.io_unmapped_reads;
      return 0;
    }
    const uint32_t n = (address - 0x1F801080u) / 16;
    switch ((address / 4) & 3u) {
      case 0: return dma_ctl.chan[n].madr;
      case 1: return dma_ctl.chan[n].bcr;
      case 2: return dma_chcr_read(n);
      default: return 0;
    }
  }
  ++bus_counters.io_unmapped_reads;
  return 0;
}

void dma_write(uint32_t address, uint32_t v, uint32_t m) {
  if (address == 0x1F8010F4u) {
    const uint32_t old_read = dicr_read();
    const uint32_t i_stat_before = irq_ctl.i_stat;
    const uint32_t w = m & 0x00FF807Fu;
    uint32_t d = (dma_ctl.dicr & ~w) | (v & w);
    d &= ~(v & m) | 0x80FFFFFFu;
    dma_ctl.dicr = d;
    if (!(old_read & 0x80000000u)) {
      if ((d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u))) irq_raise(3, (d >> 24) & 0x7Fu);
    }
    dma_trace_dicr_write(v, m, old_read, i_stat_before);
    return;
  }
  if (address == 0x1F8010F0u) {
    dma_ctl.dpcr = (dma_ctl.dpcr & ~m) | (v & m);
    return;
  }
  if (address >= 0x1F801080u && address <= 0x1F8010EFu && (address & 3u) == 0) {
    const uint32_t n = (address - 0x1F801080u) / 16;
    DmaChannelRegs& c = dma_ctl.chan[n];
    switch ((address / 4) & 3u) {
      case 0: c.madr = (c.madr & ~m) | (v & m); return;
      case 1: c.bcr = (c.bcr & ~m) | (v & m); return;
      case 2:
        c.chcr = (c.chcr & ~m) | (v & m);
        if (!(m & DMA_CHCR_BUSY)) return;
        if (v & DMA_CHCR_BUSY) dma_channel_start(n);
        else dma_channel_stop(n);
        return;
      default: return;
    }
  }
  ++bus_counters.io_unmapped_writes;
}

void dma_write32(uint32_t address, uint32_t value) { dma_write(address, value, 0xFFFFFFFFu); }

void dma_reset() {
  dma_ctl = DmaController{};
  dma_ctl.dpcr = 0x07654321u;
  dma_trace_reset();
  dma_cd_history_clear();
}

bool dma_gpu_list_active() { return dma_ctl.walk.active != 0; }

bool dma_cdrom_active() {
  return dma_ctl.cd.active && (dma_ctl.chan[3].chcr & DMA_CHCR_BUSY) && !(dma_ctl.chan[3].chcr & DMA_CHCR_FROM_RAM) &&
         dma_enabled(3);
}

uint32_t dma_next_service_cycles() {
  uint32_t best = 0xFFFFFFFFu;
  const DmaController& d = dma_ctl;
  // Every source below needs a transfer in flight; the scheduler asks often while none is.
  if (!dma_in_flight()) return best;
  // The MDEC transfers move a word per 1 (in) or 14 (out) cycles and change nothing else on the way, so an advance
  // by many cycles moves what as many one-word advances would: they are due when the MDEC changes (the word that
  // runs a command, the last output word) or the transfer ends. Only while the CD-ROM's ticks depend on when
  // they run do they come a word at a time, as those ticks would then.
  // A transfer the MDEC holds (no input taken, no output pending) has no words to move and asks nothing more.
  const DmaMdecTransfer& m0 = d.mdec[0];
  if (m0.active && m0.remaining && (d.chan[0].chcr & DMA_CHCR_BUSY) && dma_enabled(0)) {
    if (!(d.chan[0].chcr & DMA_CHCR_FROM_RAM)) return 1;
    const uint32_t until = dma_end_mdec_in_words_until_change();
    if (until != 0) {
      const uint32_t words = std::min(until, dma_end_cd_timing_sensitive() ? 1u : m0.remaining);
      best = words > m0.cycles ? words - m0.cycles : 1u;
    }
  }
  const DmaMdecTransfer& m1 = d.mdec[1];
  if (m1.active && m1.remaining && (d.chan[1].chcr & DMA_CHCR_BUSY) && dma_enabled(1)) {
    if (d.chan[1].chcr & DMA_CHCR_FROM_RAM) return 1;
    const uint32_t pending = dma_end_mdec_out_words_pending();
    if (pending != 0) {
      const uint32_t words = std::min(pending, dma_end_cd_timing_sensitive() ? 1u : m1.remaining);
      const uint64_t due = 14ull * words;
      best = std::min<uint64_t>(best, due > m1.cycles ? due - m1.cycles : 1u);
    }
  }
  // A CD-ROM transfer takes a word a cycle while the drive holds one ready and changes nothing else on the way:
  // it is due at its last word or the drive's last ready one, whichever comes first (where the drive's ticks
  // depend on when they run, a word at a time, as those ticks then come).
  if (d.cd.active && d.cd.remaining && (d.chan[3].chcr & DMA_CHCR_BUSY) && dma_enabled(3)) {
    if (d.chan[3].chcr & DMA_CHCR_FROM_RAM) return 1;
    const uint32_t ready = dma_end_cd_words_ready();
    if (ready != 0) {
      const uint32_t words = dma_end_cd_timing_sensitive() ? 1u : std::min(ready, d.cd.remaining);
      best = std::min(best, words > d.cd.progress ? words - d.cd.progress : 1u);
    }
  }
  if (d.walk.active && (d.chan[2].chcr & DMA_CHCR_BUSY) && dma_enabled(2)) {
    best = std::min(best, std::max<uint32_t>(d.walk.wait, 1));
  }
  if (dma_timed_busy()) {
    for (const DmaTimedCompletion& t : d.timed) {
      if (t.busy) best = std::min(best, t.remaining);
    }
  }
  return best;
}

namespace {
uint32_t cycles_to_completion(uint32_t i_mask, bool irq_only) {
  if (!(i_mask & 8u)) return 0xFFFFFFFFu;
  const DmaController& d = dma_ctl;
  auto counts = [&](uint32_t n) {
    return !irq_only || (((d.dicr >> (16 + n)) & 1u) && (d.dicr & 0x800000u));
  };
  uint32_t best = 0xFFFFFFFFu;
  for (uint32_t n = 0; n < 2; ++n) {
    const DmaMdecTransfer& m = d.mdec[n];
    if (m.active && counts(n)) best = std::min(best, m.remaining > m.cycles ? m.remaining - m.cycles : 0u);
  }
  if (d.cd.active && counts(3)) best = std::min(best, d.cd.remaining > d.cd.progress ? d.cd.remaining - d.cd.progress : 0u);
  if (d.walk.active && counts(2)) best = std::min(best, std::max<uint32_t>(d.walk.wait, 1));
  for (uint32_t n = 0; n < 7; ++n) {
    if (d.timed[n].busy && counts(n)) best = std::min(best, d.timed[n].remaining);
  }
  return best;
}
}  // namespace

uint32_t dma_cycles_to_next_event(uint32_t i_mask) { return cycles_to_completion(i_mask, false); }
uint32_t dma_cycles_to_next_irq(uint32_t i_mask) { return cycles_to_completion(i_mask, true); }

void dma_stats(DmaStats* out) {
  if (out) *out = dma_stats_state;
}

void dma_state_report(DmaStateReport* out) {
  if (!out) return;
  const DmaController& d = dma_ctl;
  out->dpcr = d.dpcr;
  out->dicr = dicr_read();
  for (uint32_t n = 0; n < 7; ++n) {
    DmaChannelReport& r = out->chan[n];
    r.madr = d.chan[n].madr;
    r.bcr = d.chan[n].bcr;
    r.chcr = d.chan[n].chcr;
    if (n <= 1 && d.mdec[n].active) {
      r.active = true;
      r.remaining_words = d.mdec[n].remaining;
      r.cycles_accum = d.mdec[n].cycles;
    } else if (n == 2 && d.walk.active) {
      r.active = true;
      r.remaining_words = d.walk.count - d.walk.index;
      r.cycles_accum = d.walk.wait;
    } else if (n == 3 && d.cd.active) {
      r.active = true;
      r.remaining_words = d.cd.remaining;
      r.cycles_accum = d.cd.progress;
    } else {
      r.active = d.timed[n].busy != 0;
      r.remaining_words = d.timed[n].busy ? d.timed[n].words : 0;
      r.cycles_accum = d.timed[n].remaining;
    }
  }
}
