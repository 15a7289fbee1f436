// Idle-loop skipping at the quiet interrupt checks.
#include "core/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "overlay/native_dispatch.h"
#include "platform/env_switch.h"
#include "savestate/rollback_check.h"

namespace {

constexpr int32_t kNoCounter = -1;
constexpr int32_t kNoPattern = -2;
constexpr uint32_t kMaxPeriod = 0x8000;
constexpr uint64_t kMaxSkip = 1200000;
constexpr uint32_t kConfirmations = 3;

struct Tracker {
  uint32_t last_pc;
  bool valid;
  uint32_t regs[33];  // r1..r31, HI, LO at indexes 0..32 (r1 at 0)
  uint64_t last_cycle;
  uint64_t stores, io;
  uint32_t period;
  int32_t counter_reg;
  int32_t delta;
  uint32_t confirmations;
  uint32_t suppress;
  IdleSkipStats stats;
};

Tracker g_t = [] {
  Tracker t{};
  t.counter_reg = kNoPattern;
  return t;
}();

void snapshot(const CpuContext* ctx) {
  std::memcpy(g_t.regs, ctx->gpr + 1, 31 * sizeof(uint32_t));
  g_t.regs[31] = ctx->hi;
  g_t.regs[32] = ctx->lo;
  g_t.last_cycle = cycle_clock.cycle;
  g_t.stores = bus_counters.core_stores;
  g_t.io = bus_counters.io_accesses;
}

void reset_pattern() {
  g_t.confirmations = 0;
  g_t.period = 0;
  g_t.counter_reg = kNoPattern;
  g_t.delta = 0;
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
void idle_skip_suppress(bool on) { g_t.suppress = on ? 1 : 0; }

void idle_skip_reset(uint64_t cycle) {
  g_t.last_pc = 0;
  g_t.confirmations = 0;
  g_t.valid = false;
  g_t.counter_reg = kNoPattern;
  g_t.last_cycle = cycle;
}

IdleSkipStats idle_skip_stats() { return g_t.stats; }
void idle_skip_clear_stats() { g_t.stats = IdleSkipStats{}; }

bool idle_skip_check(CpuContext* ctx, uint32_t pc) { return idle_skip_enabled() && idle_skip_check_enabled(ctx, pc); }

namespace {

// The same loop head again with nothing written since the last pass (the tracker valid): compares the
// registers with the last iteration and skips when the loop has kept its period long enough. Out of line, so
// that the commonest checks (another address, or something written) pay for none of its registers.
__attribute__((noinline)) bool judge_pass(CpuContext* ctx, uint32_t pc) {
  // Two differing registers already rule out a counter: the rest need not be compared.
  int differing = 0, first = 0;
  for (int i = 0; i < 31 && differing < 2; ++i) {
    if (ctx->gpr[i + 1] != g_t.regs[i]) {
      if (differing++ == 0) first = i + 1;
    }
  }
  int32_t reg = kNoCounter, delta = 0;
  if (differing == 1) {
    delta = static_cast<int32_t>(ctx->gpr[first] - g_t.regs[first - 1]);
    reg = ctx->gpr[first] == g_t.regs[first - 1] - 1 ? first : kNoPattern;
  } else if (differing > 1) {
    reg = kNoPattern;
  }
  if (ctx->hi != g_t.regs[31] || ctx->lo != g_t.regs[32]) reg = kNoPattern;
  const uint32_t d = static_cast<uint32_t>(cycle_clock.cycle - g_t.last_cycle);

  bool may_skip = false;
  if (reg == kNoPattern || d == 0 || d > kMaxPeriod) {
    reset_pattern();
  } else if (d == g_t.period && reg == g_t.counter_reg && delta == g_t.delta) {
    const uint32_t c = g_t.confirmations;
    if (c <= 999999) {
      g_t.confirmations = c + 1;
      may_skip = c >= kConfirmations;
    } else {
      may_skip = true;
    }
  } else {
    g_t.period = d;
    g_t.counter_reg = reg;
    g_t.delta = delta;
    g_t.confirmations = 1;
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
  ++g_t.stats.skips;
  g_t.stats.cycles_skipped += s;
  g_t.stats.last_pc = pc;
  g_t.stats.last_period = d;
  timing_add_flushed(static_cast<uint32_t>(s));
  g_t.confirmations = 0;
  snapshot(ctx);
  g_t.valid = true;
  return true;
}

}  // namespace

bool idle_skip_check_enabled(CpuContext* ctx, uint32_t pc) {
  if (lockstep_replay_active() || g_t.suppress) return false;
  if (pc == 0 || irq_in_exception() || overlay_escape_flag || precise_slice_running() || lockstep_record_active()) {
    g_t.last_pc = 0;
    g_t.confirmations = 0;
    g_t.valid = false;
    return false;
  }
  const uint64_t stores = bus_counters.core_stores, io = bus_counters.io_accesses;
  const bool quiet = stores == g_t.stores && io == g_t.io;
  if (__builtin_expect(pc == g_t.last_pc && quiet && g_t.valid, 0)) return judge_pass(ctx, pc);
  if (pc == g_t.last_pc && quiet) {
    snapshot(ctx);
    g_t.valid = true;
  } else {
    g_t.last_pc = pc;
    g_t.valid = false;
  }
  reset_pattern();
  g_t.last_cycle = cycle_clock.cycle;
  g_t.stores = stores;
  g_t.io = io;
  return false;
}
