// Debug commands for chasing hangs: the one-shot freeze check, the interrupt-context ring and the per-source
// interrupt statistics, the DMA hold totals, the rings this build does not keep (stores to the tracked word, DMA
// holds, stack-pointer changes, dispatches: each answers with its full shape and nothing in it) and the
// freeze-capture frame.
#include <cstdlib>

#include "core/bus.h"
#include "core/dma.h"
#include "core/irq_delivery.h"
#include "core/precise_slice.h"
#include "core/timing.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/watchdog.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"

namespace {

using ull = unsigned long long;

uint32_t g_freeze_frame = 0;

int32_t clamp_count(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// A ring nothing records into in this build: its header, no entries, and its close.
void reply_unrecorded_ring(int32_t id, const char* close) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[%s", id, 0ull, close);
}

bool frame_in(uint32_t frame, int32_t low, int32_t high) {
  return (low < 0 || frame >= static_cast<uint32_t>(low)) && (high < 0 || frame <= static_cast<uint32_t>(high));
}

}  // namespace

// The values the freeze watchdog reads, with the slice record and the controller port's counters; the values
// this build keeps no source for (asynchronous RFE, pc-zero and nest-gate records, run control, the recent
// functions) read 0 and the history list is empty.
void dbg_cmd_freeze_check(int32_t id, const char* line) {
  const int32_t window = clamp_count(dbg_json_int(line, "window", 256), 1, 65536);
  static WatchdogPass p;
  watchdog_read_pass(&p);
  const HeartbeatSample& s = p.sample;
  const PreciseSliceStats& slice = precise_slice_stats();
  const uint64_t sio_total = sio_irq_ring(nullptr, nullptr);
  char buffer[8192];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(
      text,
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
      "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
      "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
      "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
      id, s.cur_fn, s.store_pc, static_cast<ull>(p.total_checks), p.dispatch_count, p.in_exception,
      static_cast<int>(p.cooldown), static_cast<ull>(p.exception_entries), static_cast<ull>(s.exc_re),
      p.sio_irq_pending, p.sio_irq_countdown, s.sio_stat, s.sio_ctrl, p.sio_card_active, s.i_stat, p.i_mask);
  text_printf(
      text,
      "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
      "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
      0u, 0u, 0ull, 0ull, 0ull, 0ull, 0u, static_cast<ull>(p.dirty.blocks_run), static_cast<ull>(p.dirty.insns_run),
      0ull, 0ull);
  const PreciseSliceRecord& last = slice.last;
  text_printf(
      text,
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
      "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
      "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,",
      static_cast<ull>(slice.slices), static_cast<ull>(slice.interrupts), last.entry, last.entry, last.entry_word,
      last.exit, last.i_stat, last.i_mask, last.sr, last.pending_at_entry ? 1u : 0u, 0ull);
  text_printf(
      text,
      "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
      "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
      "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
      "\"recent_total\":%u,",
      static_cast<uint32_t>(sio_total), sio_byte_seq(), p.mc_max_state, static_cast<int>(sio_mc_aborts()),
      static_cast<int>(sio_mc_read_done()), p.tx_writes, static_cast<ull>(s.cyc), static_cast<ull>(s.frame), 0, 0, 0u,
      0, window, 0u, 0u, 0u);
  text_printf(text,
              "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
              "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
              "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
              0ull, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, 0ull);
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

// Stores to the tracked guest word: not recorded in this build.
void dbg_cmd_d44_ring(int32_t id, const char*) { reply_unrecorded_ring(id, "]}"); }

// The newest deliveries, oldest first, within the frame bounds; a listing stops once its text reaches n x 480
// bytes (the closing text has room of its own).
void dbg_cmd_irqctx_ring(int32_t id, const char* line) {
  const int32_t lo = dbg_json_int(line, "frame_lo", -1);
  const int32_t hi = dbg_json_int(line, "frame_hi", -1);
  const int32_t count = clamp_count(dbg_json_int(line, "count", 128), 1, 4096);
  uint64_t total = 0;
  const IrqCtxRecord* ring = irq_ctx_ring(&total);
  const uint64_t held = total < IRQ_CTX_RING ? total : IRQ_CTX_RING;
  const uint64_t n = static_cast<uint64_t>(count) < held ? static_cast<uint64_t>(count) : held;
  const size_t budget = static_cast<size_t>(n) * 480;
  DbgHeap<char> buffer = dbg_heap<char>(budget + 1024);
  if (!buffer) {
    dbg_reply_error(id, "oom");
    return;
  }
  FixedText text = fixed_text(buffer.get(), budget + 1024);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
  int emitted = 0;
  for (uint64_t seq = total - n; seq < total && text.length < budget; ++seq) {
    const IrqCtxRecord& r = ring[seq & (IRQ_CTX_RING - 1)];
    if (!frame_in(r.frame, lo, hi)) continue;
    text_printf(
        text,
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
        "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
        "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
        "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
        "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
        "\"exit_cycle\":%llu}",
        emitted == 0 ? "" : ",", static_cast<ull>(r.sequence), static_cast<ull>(r.entry_cycle), r.frame, r.vblank,
        r.watch_word, r.cdrom_dma, static_cast<int32_t>(r.device_store_depth), r.sr, r.i_stat, r.i_mask, r.offered,
        r.epc, r.exit_pc, r.exit_state, r.same_thread, r.restored, r.r2_exit, r.r2_saved, r.r3_exit, r.r3_saved,
        r.r31_exit, r.r31_saved, r.handler_exits, r.r29, r.site_kind, static_cast<ull>(r.exit_cycle));
    ++emitted;
  }
  text_printf(text, "],\"emitted\":%d}", emitted);
  dbg_reply_text(buffer.get());
}

// Deliveries, handler exits and handler cycles, then per source (the handler's I_STAT bits, "sw" for a delivery
// with none of them) a count and a cycle total.
void dbg_cmd_irq_exc_stats(int32_t id, const char*) {
  static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  const IrqDelivery& d = irq_delivery;
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
              "\"exc_cycles\":%llu,\"src\":{",
              id, static_cast<ull>(timing_now()), static_cast<ull>(dbg_frame_counter), static_cast<ull>(d.deliveries),
              static_cast<ull>(d.handler_exits), static_cast<ull>(d.handler_cycles));
  for (int i = 0; i < 12; ++i) {
    text_printf(text, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i == 0 ? "" : ",", kSources[i],
                static_cast<ull>(d.source_handlers[i]), static_cast<ull>(d.source_cycles[i]));
  }
  text_printf(text, "}}");
  dbg_reply_text(buffer);
}

void dbg_cmd_dma_hold_stats(int32_t id, const char*) {
  DmaStats stats{};
  dma_stats(&stats);
  const DmaHoldTotals& h = stats.hold;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
      "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
      id, static_cast<ull>(dbg_frame_counter), static_cast<ull>(h.count), static_cast<ull>(h.held_cycles),
      static_cast<ull>(h.host_us), static_cast<ull>(h.words), static_cast<ull>(h.steps), static_cast<ull>(h.exc_count),
      static_cast<ull>(h.exc_held_cycles), static_cast<ull>(h.exc_host_us));
}

// Single holds are counted into the totals above but not kept one by one in this build.
void dbg_cmd_dma_hold_ring(int32_t id, const char*) { reply_unrecorded_ring(id, "],\"emitted\":0}"); }

// Stack-pointer changes and dispatches: not recorded in this build.
void dbg_cmd_sp_ring(int32_t id, const char*) { reply_unrecorded_ring(id, "]}"); }
void dbg_cmd_disp_ring(int32_t id, const char*) { reply_unrecorded_ring(id, "]}"); }

// "frozen" compares in unsigned 32-bit arithmetic, so a stored frame of 0 never reads as frozen.
void dbg_cmd_capture_freeze(int32_t id, const char* line) {
  const int32_t frame = dbg_json_int(line, "frame", -1);
  if (frame >= 0) g_freeze_frame = static_cast<uint32_t>(frame);
  const uint32_t current = static_cast<uint32_t>(dbg_frame_counter);
  dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id, g_freeze_frame, current,
            g_freeze_frame - 1u < current ? 1 : 0);
}
