#include "core/precise_slice.h"

#include <cstdlib>

#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/game_lookups.h"
#include "core/guest_dispatch.h"
#include "core/interpreter.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/vblank.h"
#include "platform/env_switch.h"

uint32_t precise_slice_armed = 0;
uint32_t lockstep_slow_loads = 0;
uint32_t precise_slice_active = 0;

namespace {

bool g_env_read = false;
bool g_always = false;
uint32_t g_margin = 0;
PreciseSliceStats g_stats{};

void read_env_once() {
  if (g_env_read) return;
  g_env_read = true;
  g_always = env_begins_with_one("PSX_PRECISE_ALWAYS");
  const char* m = std::getenv("PSX_PRECISE_MARGIN");
  const long long v = (m != nullptr && *m != '\0') ? std::strtoll(m, nullptr, 10) : 0;
  g_margin = v <= 0 ? 0u : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

bool deliverable(const CpuContext* ctx) {
  const uint32_t sr = ctx->cop0[COP0_SR];
  const uint32_t soft = sr & ctx->cop0[COP0_CAUSE] & 0x300u;
  const bool hard = (irq_ctl.i_stat & irq_ctl.i_mask) != 0;
  return (soft != 0 || hard) && (sr & 1u) != 0 && !irq_in_exception() && ((sr & 0x400u) != 0 || soft != 0);
}

// Where interpreting must stop: translated code or the dispatcher takes over there.
bool leaves_slice(uint32_t address) {
  return !game_image_contains(address) || code_interp_required(address) || game_is_entry(address);
}

// The interrupt check as the slice's own dispatch site; the continuation replaces `cur`. True when an
// interrupt was actually taken (admission may still hold it off).
bool deliver_at(CpuContext* ctx, uint32_t& cur, PreciseSliceRecord& rec) {
  rec.i_stat = irq_ctl.i_stat;
  rec.i_mask = irq_ctl.i_mask;
  rec.sr = ctx->cop0[COP0_SR];
  const uint64_t before = irq_delivery_count();
  const uint32_t kind = dispatch_site;
  dispatch_site = 7;
  dispatch_site_pc = cur;
  ctx->pc = cur;
  irq_check(ctx, cur);
  dispatch_site_pc = 0;
  dispatch_site = kind;
  if (ctx->pc != 0) cur = ctx->pc;
  if (irq_delivery_count() == before) return false;
  ++g_stats.interrupts;
  return true;
}

}  // namespace

void precise_slice_configure() {
  precise_slice_armed = env_begins_with_one("PSX_PRECISE_SLICE") ? 1u : 0u;
}

const PreciseSliceStats& precise_slice_stats() { return g_stats; }

void precise_slice_unwind_reset() { precise_slice_active = 0; }

void precise_slice_reset() {
  g_env_read = false;
  g_always = false;
  g_margin = 0;
  g_stats = PreciseSliceStats{};
  precise_slice_active = 0;
}

int precise_slice_run(CpuContext* ctx, uint32_t block_address, uint32_t instruction_count, uint32_t force) {
  if (precise_slice_armed == 0 || precise_slice_active != 0 || irq_in_exception()) return 0;
  read_env_once();
  const bool pending = deliverable(ctx);
  if (!pending && !g_always && force == 0) {
    const uint64_t need = static_cast<uint64_t>(instruction_count) + g_margin;
    if ((need > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(need)) < irq_cycles_to_next_event()) return 0;
  }

  ++g_stats.slices;
  PreciseSliceRecord& rec = g_stats.last;
  rec = PreciseSliceRecord{};
  rec.entry = block_address;
  rec.entry_word = interp_fetch(ctx, block_address);
  rec.pending_at_entry = pending;
  precise_slice_active = 1;
  // A slice may run inside an interpreted call (translated code entered from the interpreter): that call's
  // abort state and delay-slot count must survive it.
  const InterpStepStateSave saved;
  const uint32_t mode = dispatch_exec_mode, in_dispatch = dispatch_in_dispatch;
  dispatch_exec_mode = 1;
  dispatch_in_dispatch = 1;
  ctx->pc = block_address;

  uint32_t cur = block_address;
  bool delivered = false;
  uint32_t reason = PRECISE_STOP_LIMIT;
  uint32_t it = 0;
  while (it < PRECISE_SLICE_ITERATIONS) {
    if (!delivered && deliverable(ctx) && deliver_at(ctx, cur, rec)) {
      delivered = true;
      if (leaves_slice(cur)) {
        reason = PRECISE_STOP_TRANSLATED;
        break;
      }
      ++it;
      continue;
    }
    const uint32_t insn = interp_fetch(ctx, cur);
    interp_abort_clear();
    interp_delay_slots_run = 0;
    ctx->pc = 0;
    uint32_t next = cur + 4;
    const int r = interp_execute(ctx, cur, insn, &next);
    if (interp_abort.set) {
      reason = PRECISE_STOP_ABORT;
      break;
    }
    ++it;
    interp_instruction_count += 1 + interp_delay_slots_run;
    // Once an interrupt was taken every step counts as a transfer: the handler may have moved anything.
    bool transfer = r != 0 || delivered;
    cur = r == 0 ? next : ctx->pc;
    if (!delivered && deliverable(ctx) && deliver_at(ctx, cur, rec)) {
      delivered = true;
      transfer = true;
    }
    ctx->pc = cur;
    if (bail_pending != 0) {
      reason = PRECISE_STOP_BAIL;
      break;
    }
    if (!transfer || !leaves_slice(cur)) continue;
    reason = PRECISE_STOP_TRANSLATED;
    break;
  }

  interp_pending_load_settle(ctx);
  rec.exit = cur;
  rec.reason = reason;
  rec.iterations = it;
  rec.exit_dispatchable = game_entry_intact(cur);
  rec.exit_needs_interp = code_interp_required(cur);
  rec.exit_in_image = game_image_contains(cur);
  dispatch_exec_mode = mode;
  dispatch_in_dispatch = in_dispatch;
  precise_slice_active = 0;
  // An instruction the interpreter cannot run at the block's very entry: the translated block runs it, or
  // the dispatcher would come straight back here.
  if (reason == PRECISE_STOP_ABORT && it == 0 && !delivered) {
    ctx->pc = 0;
    return 0;
  }
  ctx->pc = cur;
  return 1;
}
