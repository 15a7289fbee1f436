// Idle-loop skipping at the quiet interrupt checks.
#include "core/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/interrupts/idle_skip_internal.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"
#include "core/rollback_hooks.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "platform/env_switch.h"

namespace {

constexpr int32_t kNoCounter = -1;
constexpr int32_t kNoPattern = -2;
constexpr uint32_t kMaxPeriod = 0x8000;
constexpr uint64_t kMaxSkip = 1200000;
constexpr uint32_t kConfirmations = 3;

}  // namespace

IdleTracker idle_tracker = [] {
  IdleTracker t{};
  t.counter_reg = kNoPattern;
  return t;
}();

namespace {

void snapshot(const CpuContext* ctx) {
  std::memcpy(idle_tracker.regs, ctx->gpr + 1, 31 * sizeof(uint32_t));
  idle_tracker.regs[31] = ctx->hi;
  idle_tracker.regs[32] = ctx->lo;
  idle_tracker.last_cycle = cycle_clock.cycle;
  idle_tracker.stores = bus_counters.core_stores;
  idle_tracker.io = bus_counters.io_accesses;
}

void reset_pattern() {
  idle_tracker.confirmations = 0;
  idle_tracker.period = 0;
  idle_tracker.counter_reg = kNoPattern;
  idle_tracker.delta = 0;
}

}  // namespace

int idle_skip_switch = -1;

void idle_skip_set(bool on) { idle_skip_switch = on ? 1 : 0; }

bool idle_skip_enabled_first() {
  if (idle_skip_switch < 0) {
    idle_skip_switch = env_begins_with_one("PSX_IDLE_SKIP") ? 1 : 0;
  }
  return idle_skip_switch == 1 && !rbcheck_enabled();
}

void idle_skip_reread_env() { idle_skip_switch = -1; }
void idle_skip_suppress(bool on) { idle_tracker.suppress = on ? 1 : 0; }

void idle_skip_reset(uint64_t cycle) {
  idle_tracker.last_pc = 0;
  idle_tracker.confirmations = 0;
  idle_tracker.valid = false;
  idle_tracker.counter_reg = kNoPattern;
  idle_tracker.last_cycle = cycle;
}

IdleSkipStats idle_skip_stats() { return idle_tracker.stats; }
void idle_skip_clear_stats() { idle_tracker.stats = IdleSkipStats{}; }

bool idle_skip_check(CpuContext* ctx, uint32_t pc) { return idle_skip_enabled() && idle_skip_check_enabled(ctx, pc); }

namespace {

// The same loop head again with nothing written since the last pass (the record valid): compares the
// registers with the last iteration and skips when the loop has kept its period long enough.
bool judge_pass(CpuContext* ctx, uint32_t pc) {
  // Two differing registers already rule out a counter: the rest need not be compared.
  int differing = 0, first = 0;
  for (int i = 0; i < 31 && differing < 2; ++i) {
    if (ctx->gpr[i + 1] != idle_tracker.regs[i]) {
      if (differing++ == 0) first = i + 1;
    }
  }
  int32_t reg = kNoCounter, delta = 0;
  if (differing == 1) {
    delta = static_cast<int32_t>(ctx->gpr[first] - idle_tracker.regs[first - 1]);
    reg = ctx->gpr[first] == idle_tracker.regs[first - 1] - 1 ? first : kNoPattern;
  } else if (differing > 1) {
    reg = kNoPattern;
  }
  if (ctx->hi != idle_tracker.regs[31] || ctx->lo != idle_tracker.regs[32]) reg = kNoPattern;
  const uint32_t d = static_cast<uint32_t>(cycle_clock.cycle - idle_tracker.last_cycle);

  bool may_skip = false;
  if (reg == kNoPattern || d == 0 || d > kMaxPeriod) {
    reset_pattern();
  } else if (d == idle_tracker.period && reg == idle_tracker.counter_reg && delta == idle_tracker.delta) {
    const uint32_t c = idle_tracker.confirmations;
    if (c <= 999999) {
      idle_tracker.confirmations = c + 1;
      may_skip = c >= kConfirmations;
    } else {
      may_skip = true;
    }
  } else {
    idle_tracker.period = d;
    idle_tracker.counter_reg = reg;
    idle_tracker.delta = delta;
    idle_tracker.confirmations = 1;
  }
  snapshot(ctx);
  if (!may_skip) return false;

  // Device time lags the clock until the next event step; the event is that much nearer than they report.
  const uint64_t lag = cycle_clock.cycle - cycle_clock.last_processed;
  uint32_t e = timing_next_event_masked();
  e = e > lag ? static_cast<uint32_t>(e - lag) : 1;
  if (e <= d) return false;
  uint64_t n = (static_cast<uint64_t>(e) + d - 1) / d;
  if (reg > 0) {
    const int32_t v = static_cast<int32_t>(ctx->gpr[reg]);
    const uint64_t room = v > 1 ? static_cast<uint64_t>(v) - 1 : 0;  // the game's own exit test must run
    if (n > room) n = room;
    if (n == 0) return false;
  }
  const uint64_t s = static_cast<uint64_t>(d) * n;
  if (s > kMaxSkip) return false;
  if (reg > 0) ctx->gpr[reg] -= static_cast<uint32_t>(n);
  ++idle_tracker.stats.skips;
  idle_tracker.stats.cycles_skipped += s;
  idle_tracker.stats.last_pc = pc;
  idle_tracker.stats.last_period = d;
  timing_add_flushed(static_cast<uint32_t>(s));
  idle_tracker.confirmations = 0;
  snapshot(ctx);
  idle_tracker.valid = true;
  return true;
}

}  // namespace

bool idle_skip_check_same(CpuContext* ctx, uint32_t pc) {
  IdleTracker& t = idle_tracker;
  if (t.valid) return judge_pass(ctx, pc);
  snapshot(ctx);
  t.valid = true;
  reset_pattern();
  return false;
}

bool idle_skip_check_enabled(CpuContext* ctx, uint32_t pc) { return idle_skip_check_quick(ctx, pc); }
