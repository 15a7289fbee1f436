// Channel 2 linked-list walk: hands every list word to the GPU one cycle at a time. The CHCR write that starts
// a list holds the guest CPU and drives the clock until the list is done (the DMA hold), so device timing
// stays exact during long lists.
#include <algorithm>

#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/dma/dma_internal.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mod_ram.h"
#include "core/render_pass_guard.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "platform/host_clock.h"

namespace {

// One record per completed hold() call. words counts walk steps, so headers as well as payload,
// while steps counts clock iterations. madr is read after the loop, so a list that ended normally
// shows 0x00FFFFFF here rather than its head.
struct HoldRecord {
  uint64_t seq, cycle;
  uint32_t held_cycles, words, steps, host_us, frame, kick_pc, madr;
  uint8_t in_exc, still_active;
};
TraceRing<HoldRecord, 4096> g_hold_ring;

TraceRing<DmaListCancel, 8> g_cancels;

uint32_t op_translate(uint32_t a, void*) { return bus_dma_word_offset(a); }
uint32_t op_read(uint32_t a, void*) { return bus_read32(a); }
void op_header(uint32_t node, uint32_t h, void*) { dma_end_gpu_list_header(node, h); }
bool op_accept(uint32_t node, uint32_t words, void*) {
  dma_end_gpu_list_words(node, words);
  return true;
}
void op_deliver(uint32_t a, uint32_t w, void*) { dma_end_gpu_write_word(a, w); }
// Called from end_walk with active already cleared but nodes, steps and current still holding
// their final values. A normal end leaves the end marker in MADR; an aborted one leaves the node
// address where the walk stopped.
void op_done(bool aborted, void*) {
  DmaListStats& s = dma_stats_state.list;
  const GpuListWalk& w = dma_ctl.walk;
  ++s.completes;
  s.nodes_last = w.nodes;
  s.nodes_max = std::max(s.nodes_max, w.nodes);
  s.words_last = w.steps;
  s.words_max = std::max(s.words_max, w.steps);
  s.cycles_last = timing_now() - s.walk_start_cycle;
  s.cycles_max = std::max(s.cycles_max, s.cycles_last);
  gpu_timeline_record(5, w.nodes, w.steps);
  dma_ctl.chan[2].madr = aborted ? w.current : 0x00FFFFFFu;
  dma_complete(2);
}

const GpuListPortOps kPortOps = {op_translate, op_read, op_header, op_accept, op_deliver, op_done};

uint32_t translate(const GpuListPortOps* ops, uint32_t a, void* ctx) { return ops->translate ? ops->translate(a, ctx) : a; }

// Clears the activity fields before the callback, so done sees a finished walk. The counters stay
// for it to read.
void end_walk(GpuListWalk* w, const GpuListPortOps* ops, void* ctx) {
  w->active = 0;
  w->phase = 0;
  w->wait = 0;
  if (ops->done) ops->done(w->aborted != 0, ctx);
}

// One step; returns its cost in cycles.
uint32_t step(GpuListWalk* w, const GpuListPortOps* ops, void* ctx) {
  // A cost of 0 lets the next phase run in the same cycle. A node with 3 payload words costs 0 for
  // the header, 1 for acceptance and 3 for the words, 4 cycles in all; an empty node costs 1.
  switch (w->phase) {
    case 1: {
      // Bounds a list that links back on itself: with the limit of 0x40000, that many headers are
      // read and the next attempt aborts.
      if (w->nodes >= w->node_limit) {
        w->aborted = 1;
        end_walk(w, ops, ctx);
        return 0;
      }
      w->current = translate(ops, w->current, ctx);
      const uint32_t h = ops->read(w->current, ctx);
      if (ops->header) ops->header(w->current, h, ctx);
      // The top byte is the payload length and the low 24 bits the link: 0x03001234 means 3 words,
      // then the node at 0x001234.
      w->count = h >> 24;
      w->index = 0;
      w->next = h & 0xFFFFFFu;
      ++w->nodes;
      ++w->steps;
      if (w->count > 0) {
        w->phase = 2;
        w->accept = 1;
        return 0;
      }
      ++w->empty_packets;
      w->accept = ops->accept ? (ops->accept(w->current, 0, ctx) ? 1 : 0) : 1;
      if (w->next == 0xFFFFFFu) {
        end_walk(w, ops, ctx);
        return 1;
      }
      w->current = translate(ops, w->next, ctx);
      return 1;
    }
    case 2:
      w->accept = ops->accept ? (ops->accept(w->current, w->count, ctx) ? 1 : 0) : 1;
      w->phase = 3;
      return 1;
    case 3: {
      // Payload follows the header word: for a node at 0x1000, index 2 reads 0x100C. Each address
      // is translated separately.
      const uint32_t a = translate(ops, w->current + 4 * w->index + 4, ctx);
      // A refused packet still spends a cycle per word, but its words are not read.
      if (w->accept) ops->deliver ? ops->deliver(a, ops->read(a, ctx), ctx) : (void)ops->read(a, ctx);
      ++w->index;
      ++w->steps;
      if (w->index >= w->count) {
        if (w->next == 0xFFFFFFu) {
          end_walk(w, ops, ctx);
        } else {
          w->phase = 1;
          w->current = translate(ops, w->next, ctx);
        }
      }
      return 1;
    }
    default:
      // A phase no walk can be in: end it rather than spin.
      w->aborted = 1;
      end_walk(w, ops, ctx);
      return 0;
  }
}

// A walk whose busy bit or channel enable is cleared stays active but paused, keeping its position
// and wait.
bool walk_runs() {
  return dma_ctl.walk.active && (dma_ctl.chan[2].chcr & DMA_CHCR_BUSY) && dma_enabled(2);
}

void hold() {
  const CycleClock& c = cycle_clock;
  // In these states the clock is not driven from here; the list stays active and moves through
  // dma_list_advance.
  if (c.events_running || lockstep_replay_active() || c.budget_active) return;
  const uint64_t start_cycle = timing_now();
  const uint64_t start_us = host_time_us();
  // A start dropped because a list was already active also reaches this point, so steps may not
  // begin at 0.
  const uint32_t steps_before = dma_ctl.walk.steps;
  uint32_t iterations = 0;
  while (walk_runs()) {
    const GpuListWalk before = dma_ctl.walk;
    timing_add_flushed(std::max<uint32_t>(dma_ctl.walk.wait, 1));
    // The addition runs the event step itself where it reaches the deadline (the walk's wait places it there);
    // otherwise the devices are brought up to the clock here.
    if (c.last_processed != c.cycle) timing_run_events();
    ++iterations;
    const GpuListWalk& after = dma_ctl.walk;
    // An iteration that changed none of these fields would repeat forever, so the hold gives up
    // and records the walk as still active.
    if (after.active == before.active && after.steps == before.steps && after.phase == before.phase &&
        after.wait == before.wait) {
      break;
    }
  }
  DmaHoldTotals& t = dma_stats_state.hold;
  const uint64_t held = timing_now() - start_cycle;
  const uint64_t us = host_time_us() - start_us;
  const bool exc = irq_in_exception();
  HoldRecord& r = g_hold_ring.push();
  r = HoldRecord{t.count,
                 start_cycle,
                 static_cast<uint32_t>(std::min<uint64_t>(held, 0xFFFFFFFFu)),
                 dma_ctl.walk.steps - steps_before,
                 iterations,
                 static_cast<uint32_t>(std::min<uint64_t>(us, 0xFFFFFFFFu)),
                 static_cast<uint32_t>(dbg_frame_counter),
                 last_store_pc,
                 dma_ctl.chan[2].madr,
                 static_cast<uint8_t>(exc),
                 static_cast<uint8_t>(dma_ctl.walk.active)};
  ++t.count;
  t.held_cycles += held;
  t.host_us += us;
  t.words += r.words;
  t.steps += iterations;
  if (exc) {
    ++t.exc_count;
    t.exc_held_cycles += held;
    t.exc_host_us += us;
  }
}

}  // namespace

// Spends budget cycles on the walk. wait carries the cycles still owed before the next step from
// one call to the next.
void gpu_list_advance(GpuListWalk* w, uint32_t budget, const GpuListPortOps* ops, void* ctx) {
  if (!ops || !ops->read || budget == 0 || !w || !w->active) return;
  uint32_t pending = std::max<uint32_t>(w->wait, 1);
  // Too little budget for a step: wait 5 with budget 2 becomes wait 3. A wait of 0 counts as 1 and
  // budget is nonzero here, so the subtraction cannot wrap.
  if (budget < pending) {
    w->wait -= budget;
    return;
  }
  // Each pass pays for the previous step, then runs the next. With wait 1 and budget 3, a two-word
  // node gets its header, acceptance and both words, leaving wait 1 before the next header.
  for (;;) {
    budget -= pending;
    const uint32_t cost = step(w, ops, ctx);
    if (!w->active) return;
    w->wait = cost;
    pending = cost;
    // Tested before the budget check, so a free step is followed by its successor even when the
    // budget has just reached 0.
    if (cost == 0) continue;
    if (budget == 0) return;
    if (budget < pending) {
      w->wait = pending - budget;
      return;
    }
  }
}

void dma_list_start() {
  DmaListStats& s = dma_stats_state.list;
  if (dma_ctl.walk.active) {
    ++s.starts_dropped;
  } else {
    const uint32_t head = bus_dma_word_offset(dma_ctl.chan[2].madr);
    dma_end_gpu_list_scan(head);
    GpuListWalk& w = dma_ctl.walk;
    w = GpuListWalk{};
    w.active = 1;
    w.phase = 1;
    w.start = w.current = head;
    w.wait = 1;
    w.node_limit = 0x40000;
    // The first empty packet wraps this to 0, so the field reads one less than the number of empty
    // packets seen.
    w.empty_packets = 0xFFFFFFFFu;
    gpu_timeline_record(4, head, 0);
    event_ring_record(8, 2, dma_ctl.chan[2].chcr);
    ++s.starts;
    s.walk_start_cycle = timing_now();
    s.polls = 0;
  }
  // Here the list is drained in place with a maximal budget instead of through hold(), so the loop
  // itself adds no cycles to the clock.
  if (render_pass_active) {
    while (dma_ctl.walk.active && render_pass_active) gpu_list_advance(&dma_ctl.walk, 0xFFFFFFFFu, &kPortOps, nullptr);
    return;
  }
  hold();
}

void dma_list_advance(uint32_t c) {
  if (!walk_runs()) return;
  // Describes channel 2 as the source of stores made while the walk advances; the length field
  // carries the raw BCR value.
  bus_store_ctx.device_kind = 2;
  bus_store_ctx.device_addr = dma_ctl.walk.current;
  bus_store_ctx.device_len = dma_ctl.chan[2].bcr;
  bus_store_ctx.device_source_pc = dma_ctl.chan_start_pc[2];
  gpu_list_advance(&dma_ctl.walk, c, &kPortOps, nullptr);
}

// Drops the walk without going through end_walk, so no completion is signalled or counted. The
// record must be pushed before the walk is cleared, since w refers to the live state.
void dma_list_cancel() {
  DmaListStats& s = dma_stats_state.list;
  const GpuListWalk& w = dma_ctl.walk;
  g_cancels.push() = DmaListCancel{
      last_store_pc, dma_ctl.chan[2].chcr, w.nodes, w.steps,
      static_cast<uint32_t>(std::min<uint64_t>(timing_now() - s.walk_start_cycle, 0xFFFFFFFFu)), s.polls};
  ++s.cancels;
  dma_ctl.walk = GpuListWalk{};
}

void dma_state_snapshot(DmaStateSnapshot* out) {
  if (!out) return;
  out->list = dma_stats_state.list;
  out->initiator_pc = dma_ctl.chan_start_pc[2];
  out->walk_active = dma_ctl.walk.active != 0;
  // The bound must match both the capacity of g_cancels and the size of the snapshot's array.
  for (int i = 0; i < 8; ++i) out->cancels[i] = g_cancels.data()[i];
  out->cancel_ring_count = g_cancels.total();
}
