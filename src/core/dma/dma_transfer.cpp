// Channel starts, paced transfers (MDEC, CD-ROM), timed completions, stops and CD block delivery.
#include <algorithm>
#include <cstdio>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/bus_ram_store.h"
#include "core/capture_hooks.h"
#include "core/code_validity.h"
#include "core/dma/dma_internal.h"
#include "core/fatal_halt.h"
#include "core/irq.h"
#include "core/render_pass_guard.h"
#include "core/timing.h"
#include "core/trace_rings.h"

namespace {

// Counted in words: 0x80000 words are 2 MiB. The test in dma_channel_start is strict, so exactly
// this many still pass.
constexpr uint32_t kInsaneWords = 0x80000;
// Both bounds are inclusive. A CD load that begins in this range is kept out of the overlay
// capture and, with that, out of the read log.
constexpr uint32_t kLoaderRegionLo = 0x1C0000, kLoaderRegionHi = 0x1FFFFF;

struct CdReadLogEntry {
  int32_t lba;
  uint32_t dest;
  uint32_t size;
};
TraceRing<CdReadLogEntry, 65536> g_cd_log;

// Drops the segment bits, wraps to RAM and clears the low two bits, so the result can be used
// directly as a word-aligned RAM offset.
uint32_t ram_word_address(uint32_t madr) { return madr & bus_ram_mask() & 0x7FFFFCu; }
// Wraps at both ends of RAM: a backward step from 0 lands on the last word, a forward step from
// the last word on 0.
uint32_t step_address(uint32_t a, uint32_t chcr) {
  return ((chcr & DMA_CHCR_BACKWARD) ? a - 4 : a + 4) & bus_ram_mask() & 0x7FFFFCu;
}
bool in_loader_region(uint32_t a) { return a >= kLoaderRegionLo && a <= kLoaderRegionHi; }

// For transfers whose words have already moved: just the completion waits. The third field counts
// cycles, not words, and dma_advance runs it down.
void set_timed(uint32_t n, uint32_t words, uint32_t cycles) {
  dma_ctl.timed[n] = DmaTimedCompletion{1, words, cycles};
  event_ring_record(8, n, dma_ctl.chan[n].chcr);
}

// Moves the whole block inside the register write that starts it, then delays the completion by
// one cycle a word. In sync mode 1 the length is block count times block size; otherwise it is the
// low half of bcr, where 0 means 0x10000.
void gpu_block(uint32_t chcr) {
  DmaChannelRegs& c = dma_ctl.chan[2];
  const uint32_t sync = dma_sync_mode(chcr);
  uint32_t a = ram_word_address(c.madr);
  uint32_t n = 0;
  if (chcr & DMA_CHCR_FROM_RAM) {
    n = sync == 1 ? (c.bcr >> 16) * (c.bcr & 0xFFFFu) : ((c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = bus_read32(a);
      dma_end_gpu_write_word(a, v);
      a = step_address(a, chcr);
    }
  } else if (sync == 1) {
    n = (c.bcr >> 16) * (c.bcr & 0xFFFFu);
    for (uint32_t i = 0; i < n; ++i) {
      bus_write32(a, dma_end_gpu_read_word());
      a = step_address(a, chcr);
    }
  }
  // Reached when a sync mode 1 count or size is 0, or when a read from the GPU uses another sync
  // mode. The channel completes at once and madr keeps its value.
  if (n == 0) {
    dma_complete(2);
    return;
  }
  c.madr = a;
  // A render pass gets its completion immediately instead of waiting for dma_advance to count the
  // cycles down.
  if (render_pass_active) dma_complete(2);
  else set_timed(2, n, n);
}

void spu_block(uint32_t chcr) {
  DmaChannelRegs& c = dma_ctl.chan[4];
  const uint32_t n = dma_total_words(c.bcr, chcr);
  const uint32_t start = ram_word_address(c.madr);
  uint32_t a = start;
  for (uint32_t i = 0; i < n; ++i) {
    if (chcr & DMA_CHCR_FROM_RAM) dma_end_spu_write_word(bus_read32(a));
    else bus_write32(a, dma_end_spu_read_word());
    a = step_address(a, chcr);
  }
  audio_event_record((chcr & DMA_CHCR_FROM_RAM) ? 8 : 11, n, start);
  c.madr = a;
  // 48 cycles a word, held at the 32-bit maximum: 89478485 * 48 = 4294967280 still fits, one word
  // more would wrap to a tiny delay.
  if (render_pass_active) dma_complete(4);
  else set_timed(4, n, n >= 89478486u ? 0xFFFFFFFFu : n * 48u);
}

// No device is behind this channel here: words from RAM are read and dropped, words to RAM are
// zeros. The address still advances and the completion is immediate.
void parallel_block(uint32_t chcr) {
  DmaChannelRegs& c = dma_ctl.chan[5];
  const uint32_t n = dma_total_words(c.bcr, chcr);
  uint32_t a = ram_word_address(c.madr);
  for (uint32_t i = 0; i < n; ++i) {
    if (chcr & DMA_CHCR_FROM_RAM) (void)bus_read32(a);
    else bus_write32(a, 0);
    a = step_address(a, chcr);
  }
  c.madr = a;
  dma_complete(5);
}

// Builds a linked list downwards whatever the direction bit says, and leaves madr alone. With madr
// 0x1000 and bcr 4 it writes 0xFFC at 0x1000, 0xFF8 at 0xFFC, 0xFF4 at 0xFF8, then the end marker
// at 0xFF4. A count of 0 gives 0xFFFF links and the marker.
void ordering_table_clear() {
  const DmaChannelRegs& c = dma_ctl.chan[6];
  const uint32_t entries = (c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) - 1 : 0xFFFFu;
  uint32_t a = c.madr & bus_ram_mask() & 0x7FFFFFu;
  for (uint32_t i = 0; i < entries; ++i) {
    bus_write32(a & 0x7FFFFCu, (a - 4) & 0xFFFFFCu);
    a = (a - 4) & bus_ram_mask() & 0x7FFFFCu;
  }
  bus_write32(a & 0x7FFFFCu, 0x00FFFFFFu);
  dma_complete(6);
}

// Sets up the transfer without moving a word; cd_advance moves them as the drive has data and
// cycles pass.
void cd_start(uint32_t chcr, uint32_t length) {
  DmaChannelRegs& c = dma_ctl.chan[3];
  // RAM to drive is not carried out: the busy bit drops without dma_complete, so no interrupt flag
  // is set.
  if (chcr & DMA_CHCR_FROM_RAM) {
    c.chcr &= ~(DMA_CHCR_BUSY | DMA_CHCR_TRIGGER);
    return;
  }
  // A second start during a transfer must not reset its counters or open another history record.
  if (dma_ctl.cd.active) return;
  dma_ctl.cd = DmaCdTransfer{1, 0, length, length, 0, ram_word_address(c.madr)};
  dma_cd_history_open();
  if (length == 0) {
    dma_cd_history_close(c.madr);
    dma_ctl.cd = DmaCdTransfer{};
    dma_complete(3);
  }
}

// Turns elapsed cycles into words, at 1 cycle a word into the MDEC and 14 out of it. Cycles not
// spent stay in t.cycles: 30 cycles of output allow 2 words and carry 2 cycles over.
void mdec_advance(uint32_t n, uint32_t c) {
  DmaMdecTransfer& t = dma_ctl.mdec[n];
  DmaChannelRegs& r = dma_ctl.chan[n];
  if (!t.active || !(r.chcr & DMA_CHCR_BUSY) || !dma_enabled(n)) return;
  const bool from_ram = (r.chcr & DMA_CHCR_FROM_RAM) != 0;
  // A direction the channel cannot serve ends the transfer with nothing moved, but still completes
  // it, so a program waiting on the busy bit goes on.
  if ((n == 0 && !from_ram) || (n == 1 && from_ram)) {
    t = DmaMdecTransfer{};
    if (n == 0) dma_end_mdec_in_complete(0, r.bcr);
    dma_complete(n);
    return;
  }
  // Returns before the cycles are counted, so time spent waiting for the MDEC earns no burst of
  // words later.
  if (n == 0 ? !dma_end_mdec_in_ready() : !dma_end_mdec_out_ready()) return;
  t.cycles = t.cycles + c < t.cycles ? 0xFFFFFFFFu : t.cycles + c;
  const uint32_t cost = n == 0 ? 1 : 14;
  const uint32_t k = t.cycles / cost;
  if (k == 0) return;
  uint32_t a = ram_word_address(r.madr);
  uint32_t moved = 0;
  // Forward input hands the MDEC a run of words straight from RAM. The run is cut at the end of
  // RAM, since the pointer cannot wrap; the address wraps afterwards and the loop offers the rest.
  if (n == 0 && !(r.chcr & DMA_CHCR_BACKWARD)) {
    while (t.remaining > 0 && moved < k && dma_end_mdec_in_ready()) {
      const uint32_t left_in_ram = (bus_ram_size() - a) / 4;
      const uint32_t offer = std::min({t.remaining, k - moved, left_in_ram});
      if (offer == 0) break;
      const uint32_t taken = std::min(offer, dma_end_mdec_write_block(
                                                 reinterpret_cast<const uint32_t*>(bus_ram_base() + a), offer));
      if (taken == 0) break;
      moved += taken;
      t.remaining -= taken;
      a = (a + 4 * taken) & bus_ram_mask() & 0x7FFFFCu;
    }
  } else if (n == 0) {
    while (t.remaining > 0 && moved < k && dma_end_mdec_in_ready()) {
      dma_end_mdec_write_word(bus_read32(a));
      a = step_address(a, r.chcr);
      --t.remaining;
      ++moved;
    }
  } else {
    while (t.remaining > 0 && moved < k && dma_end_mdec_out_ready()) {
      // The store context names the channel, address and starting instruction for whatever
      // observes the RAM write, so it must be set before the store.
      bus_store_ctx.device_kind = 1;
      bus_store_ctx.device_addr = a;
      bus_store_ctx.device_len = r.bcr;
      bus_store_ctx.device_source_pc = dma_ctl.chan_start_pc[1];
      const uint32_t word = dma_end_mdec_read_word();
      if (!bus_device_ram_store_inline(a, word)) bus_write32(a, word);
      a = step_address(a, r.chcr);
      --t.remaining;
      ++moved;
    }
  }
  if (moved == 0) return;
  // Cannot underflow: moved is at most k, which is t.cycles / cost.
  t.cycles -= moved * cost;
  r.madr = a;
  if (t.remaining == 0) {
    // The transfer is cleared before dma_complete, and any leftover cycles go with it, so the next
    // start begins from zero.
    t = DmaMdecTransfer{};
    dma_ctl.timed[n] = DmaTimedCompletion{};
    if (n == 0) dma_end_mdec_in_complete(0, r.bcr);
    dma_complete(n);
  }
}

void note_cd_load(uint32_t start, uint32_t length, int32_t lba) {
  if (lba >= 0) dma_cd_read_log_append(lba, start, length);
  overlay_capture_note_load(start, length, bus_ram_base() + start);
}

// Moves one word a cycle while the drive has data, and on the last word records the load and
// completes the channel. As in mdec_advance, cycles during which the drive has nothing ready are
// not counted.
void cd_advance(uint32_t c) {
  DmaCdTransfer& t = dma_ctl.cd;
  DmaChannelRegs& r = dma_ctl.chan[3];
  if (!t.active || !(r.chcr & DMA_CHCR_BUSY) || (r.chcr & DMA_CHCR_FROM_RAM) || !dma_enabled(3) ||
      !dma_end_cd_data_ready()) {
    return;
  }
  t.progress = t.progress + c < t.progress ? 0xFFFFFFFFu : t.progress + c;
  const uint32_t budget = t.progress;
  bus_store_ctx.device_kind = 3;
  bus_store_ctx.device_len = r.bcr;
  bus_store_ctx.device_source_pc = dma_ctl.chan_start_pc[3];
  uint32_t a = ram_word_address(r.madr);
  // Nothing has landed yet, so this is the last chance to keep what the load will overwrite. The
  // 64-bit product keeps a large word count from wrapping before it is cut to the end of RAM.
  if (t.remaining == t.total && !in_loader_region(a)) {
    overlay_capture_preserve_outgoing(a, static_cast<uint32_t>(std::min<uint64_t>(4ull * t.total, bus_ram_size() - a)));
  }
  uint32_t moved = 0;
  // Each word landed marks its code changed. The first word on a page marks it at once (that forgets the page's
  // decoded code, so the page's later words store plainly, as they did); the marks of the words after it on the
  // page would find nothing more to forget and are made as one, when the words leave the page.
  uint32_t later = 0, later_bytes = 0, next = 0xFFFFFFFFu;
  while (dma_end_cd_data_ready() && t.remaining > 0 && moved < budget) {
    const uint32_t w = dma_end_cd_read_word();
    bus_store_ctx.device_addr = a;
    if (!bus_device_ram_store_inline(a, w)) bus_write32(a, w);
    dma_cd_history_word(w);
    // With four words from 0xFF8, 0xFF8 is marked at once and 0xFFC deferred; 0x1000 opens a new
    // page, so 0xFFC is marked, then 0x1000 itself. A backward transfer never matches `next`, so
    // its words are marked singly.
    if (a == next && (a & 0xFFFu) != 0) {  // the word after the last, on its page
      if (later_bytes == 0) later = a;
      later_bytes += 4;
    } else {
      code_dirty_mark(later, later_bytes);
      later_bytes = 0;
      code_dirty_mark(a, 4);
    }
    next = a + 4;
    --t.remaining;
    ++moved;
    a = step_address(a, r.chcr);
  }
  // Marks the deferred words of the last page. It must come before the returns below, because
  // `later` does not survive to the next call.
  code_dirty_mark(later, later_bytes);
  if (moved == 0) return;
  t.progress -= moved;
  r.madr = a;
  if (t.remaining != 0) return;
  dma_cd_history_close(r.madr);
  // Uses t.start because madr has moved on by now. Backward loads are left out: their words lie
  // below the start, not in the range that start and length describe.
  if (t.total != 0 && !(r.chcr & DMA_CHCR_BACKWARD) && !in_loader_region(t.start)) {
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(4ull * t.total, bus_ram_size() - t.start));
    note_cd_load(t.start, length, dma_end_cd_setloc_lba());
  }
  t = DmaCdTransfer{};
  dma_ctl.timed[3] = DmaTimedCompletion{};
  dma_complete(3);
}

}  // namespace

// Runs a channel whose busy and enable bits are both set. GPU blocks, SPU, channel 5 and the table
// clear move their words here; MDEC and CD transfers are only set up and move in dma_advance.
void dma_channel_start(uint32_t n) {
  if (n > 6) return;
  DmaChannelRegs& c = dma_ctl.chan[n];
  if (!(c.chcr & DMA_CHCR_BUSY) || !dma_enabled(n)) return;
  c.chcr &= ~DMA_CHCR_TRIGGER;
  const uint32_t chcr = c.chcr;
  // Sync mode 2 with the from-RAM bit set: a linked list, whose length comes from its nodes and
  // not from bcr, hence no length check.
  const bool list = n == 2 && (chcr & 0x601u) == 0x401u;
  const bool sector_length = n == 3 && (c.bcr & 0xFFFFu) == 0;
  const uint32_t length = sector_length ? dma_end_cd_sector_words() : dma_total_words(c.bcr, chcr);
  dma_trace(DMA_TRACE_START, n, length, dma_dicr_value(), irq_ctl.i_stat);
  event_ring_record(5, n, chcr);
  event_ring_record(9, n + 1, length);
  if (!list) {
    // A zero block count is taken as 1 and a zero size as 0x10000, so 8 blocks of size 0 make
    // 0x80000 and pass, while 9 halt the run.
    const uint64_t sync1_words = static_cast<uint64_t>(std::max<uint32_t>(c.bcr >> 16, 1)) *
                                 ((c.bcr & 0xFFFFu) ? (c.bcr & 0xFFFFu) : 0x10000u);
    if ((sector_length && length > kInsaneWords) || (dma_sync_mode(chcr) == 1 && sync1_words > kInsaneWords)) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "DMA ch%u insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                    n, static_cast<unsigned>(sector_length ? length : sync1_words), c.madr, c.bcr, c.chcr);
      fatal_halt(msg);
    }
  }
  // Kept per channel because MDEC and CD words are stored later, when last_store_pc may belong to
  // other code.
  dma_ctl.chan_start_pc[n] = last_store_pc;
  bus_device_store_begin(static_cast<int32_t>(n), c.madr, c.bcr, last_store_pc);
  switch (n) {
    case 0:
    case 1: {
      DmaMdecTransfer& t = dma_ctl.mdec[n];
      if (!t.active) t = DmaMdecTransfer{1, 1, length, length, 0, 0};
      break;
    }
    case 2:
      if (list) dma_list_start();
      else gpu_block(chcr);
      break;
    case 3: cd_start(chcr, length); break;
    case 4: spu_block(chcr); break;
    case 5: parallel_block(chcr); break;
    case 6: ordering_table_clear(); break;
  }
  bus_device_store_end();
}

// Abandons a transfer without completing it: no interrupt flag is set, words already moved stay,
// and chcr is left as it is.
void dma_channel_stop(uint32_t n) {
  if (n > 6) return;
  if (n <= 1) dma_ctl.mdec[n] = DmaMdecTransfer{};
  if (n == 3) {
    dma_cd_history_close(dma_ctl.chan[3].madr);
    dma_ctl.cd = DmaCdTransfer{};
  }
  if (n == 2 && dma_ctl.walk.active) dma_list_cancel();
  dma_ctl.timed[n] = DmaTimedCompletion{};
}

// Ends a transfer: for channel 3, enable bit 19 together with master bit 23 sets flag bit 27. The
// interrupt is raised only if bit 31 was clear beforehand, so a second completion before the flags
// are acknowledged adds its flag without a new interrupt.
void dma_complete(uint32_t n) {
  // Must be read before the flag is set, or the edge test below would see this completion's own
  // state.
  const uint32_t dicr_before = dma_dicr_value();
  const uint32_t i_stat_before = irq_ctl.i_stat;
  dma_ctl.chan[n].chcr &= ~(DMA_CHCR_BUSY | DMA_CHCR_TRIGGER);
  if (((dma_ctl.dicr >> (16 + n)) & 1u) && (dma_ctl.dicr & 0x800000u)) {
    dma_ctl.dicr |= 1u << (24 + n);
    if (!(dicr_before & 0x80000000u)) irq_raise(3, (dma_ctl.dicr >> 24) & 0x7Fu);
  }
  dma_trace(DMA_TRACE_COMPLETE, n, 0, dicr_before, i_stat_before);
  event_ring_record(6, n, dma_ctl.chan[n].chcr);
  event_ring_record(10, n + 1, dma_ctl.chan[n].chcr);
}

void dma_advance(uint32_t c) {
  const DmaController& d = dma_ctl;
  if (!dma_in_flight()) {
    dma_advance_idle();
    return;
  }
  bus_device_store_begin(-1, 0, 0, 0);
  // Each advance below returns at once for a transfer that is not active: test that here, without the calls.
  if (d.mdec[0].active) mdec_advance(0, c);
  if (d.mdec[1].active) mdec_advance(1, c);
  if (d.walk.active) dma_list_advance(c);
  if (d.cd.active) cd_advance(c);
  for (uint32_t n = 0; n < 7; ++n) {
    DmaTimedCompletion& t = dma_ctl.timed[n];
    if (!t.busy) continue;
    if (t.remaining > c) {
      t.remaining -= c;
    } else {
      // Freed before dma_complete. A countdown equal to c ends in this advance, and cycles beyond
      // it are not carried over.
      t = DmaTimedCompletion{};
      dma_complete(n);
    }
  }
  bus_device_store_end();
  bus_store_ctx.device_kind = -1;
}

namespace {

// Only an MDEC output transfer is in flight. With no output pending it moves nothing (mdec_advance returns before
// it counts), and only the MDEC's input, which another transfer or a register write brings, gives it some.
inline bool only_mdec_output() {
  const DmaController& d = dma_ctl;
  const uint32_t chcr = d.chan[1].chcr;
  return !d.mdec[0].active && !d.walk.active && !d.cd.active && !dma_timed_busy() && (chcr & DMA_CHCR_BUSY) &&
         !(chcr & DMA_CHCR_FROM_RAM) && dma_enabled(1);
}

// With output pending the words of that transfer flow one per 14 cycles and its service falls on the last
// pending word (or the transfer's last), as dma_next_service_cycles reckons it when the CD-ROM's ticks do not
// ask for word steps: an advance short of that moves words without changing the MDEC, and the service stays on
// its cycle. The cycles from the transfer's own count to there; 0 when that reckoning does not hold.
inline uint64_t output_flow_due() {
  const DmaMdecTransfer& m1 = dma_ctl.mdec[1];
  if (m1.remaining == 0 || dma_end_cd_timing_sensitive()) return 0;
  // With 32 words pending and 100 remaining, the service falls at 14 * 32 = 448 counted cycles.
  return 14ull * std::min(dma_end_mdec_out_words_pending(), m1.remaining);
}

}  // namespace

// Advances like dma_advance and tells the caller whether its reckoned service cycle still stands:
// nothing in flight, kept, or possibly changed (RAN).
DmaQuietAdvance dma_advance_quiet(uint32_t c) {
  if (!dma_in_flight()) {
    dma_advance_idle();
    return DMA_ADVANCE_IDLE;
  }
  if (only_mdec_output()) {
    if (!dma_end_mdec_out_ready()) {
      dma_advance_idle();  // what the empty store bracket of dma_advance leaves
      return DMA_ADVANCE_KEPT;
    }
    // With 448 due and 30 counted, an advance of 417 is kept; 418 reaches the service word and
    // must report RAN.
    if (output_flow_due() > static_cast<uint64_t>(dma_ctl.mdec[1].cycles) + c) {
      dma_advance(c);
      return DMA_ADVANCE_KEPT;
    }
  }
  dma_advance(c);
  return DMA_ADVANCE_RAN;
}

// How far time may run before dma_advance_quiet would report RAN; an advance must stay shorter
// than the result. 0xFFFFFFFF means no limit, 0 means no quiet stretch.
uint32_t dma_quiet_span() {
  if (!dma_in_flight()) return 0xFFFFFFFFu;
  if (!only_mdec_output()) return 0;
  if (!dma_end_mdec_out_ready()) return 0xFFFFFFFFu;
  const uint64_t due = output_flow_due(), counted = dma_ctl.mdec[1].cycles;
  // Capped one below 0xFFFFFFFF so that a long finite span is not read as no limit.
  return due > counted ? static_cast<uint32_t>(std::min<uint64_t>(due - counted, 0xFFFFFFFEu)) : 0;
}

// Stores a block without using channel 3's registers or timing. The length is in bytes; a
// misaligned, null or overlong request returns false before anything is written.
bool dma_deliver_cd_block(uint32_t address, const uint32_t* words, uint32_t length, int32_t lba) {
  if ((address & 3u) || (length & 3u) || (!words && length != 0)) return false;
  const uint32_t p = address & bus_ram_mask() & 0x7FFFFCu;
  // Subtracting from the RAM size avoids the wrap that p + length could have.
  if (p >= bus_ram_size() || length > bus_ram_size() - p) return false;
  if (length == 0) return true;
  // The whole context is put back at the end, so a delivery in the middle of another device's
  // stores does not disturb it.
  const BusStoreContext saved = bus_store_ctx;
  bus_device_store_begin(3, p, length / 4, last_store_pc);
  if (!in_loader_region(p)) overlay_capture_preserve_outgoing(p, length);
  for (uint32_t i = 0; i < length / 4; ++i) {
    bus_store_ctx.device_addr = p + 4 * i;
    bus_write32(p + 4 * i, words[i]);
  }
  code_dirty_mark(p, length);
  if (!in_loader_region(p)) note_cd_load(p, length, lba);
  bus_store_ctx = saved;
  return true;
}

void dma_cd_read_log_append(int32_t lba, uint32_t dest, uint32_t size) {
  g_cd_log.push() = CdReadLogEntry{lba, dest, size};
}

uint32_t dma_cd_read_log_count() { return static_cast<uint32_t>(g_cd_log.total()); }

// The result has two meanings: the size of a held entry, or, with lba set to -1 and the other
// outputs untouched, the index of the oldest entry still held. Check lba to tell them apart.
uint32_t dma_cd_read_log_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size) {
  const CdReadLogEntry* held = g_cd_log.at(index);
  if (held == nullptr) {
    if (lba) *lba = -1;
    return static_cast<uint32_t>(g_cd_log.oldest());
  }
  const CdReadLogEntry& e = *held;
  if (lba) *lba = e.lba;
  if (dest) *dest = e.dest;
  if (size) *size = e.size;
  return e.size;
}
