// Idle-loop skipping: a loop that waits for an interrupt (a spin that changes nothing, or a countdown of one
// register) is recognised at the quiet interrupt checks and the clock is moved forward to the iteration that
// reaches the next event able to raise an enabled interrupt. Off unless configured.
#pragma once

#include <cstdint>

#include "core/rollback_hooks.h"

struct CpuContext;

struct IdleSkipStats {
  uint64_t skips;
  uint64_t cycles_skipped;
  uint32_t last_pc;
  uint32_t last_period;
};

// The detector's record: the loop head it watches and what it saw there (the interrupt check's inline part reads
// and moves it on).
struct IdleTracker {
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
extern IdleTracker idle_tracker;

// Start-up's decision (configuration or "PSX_IDLE_SKIP"); before it, the first use reads the environment.
void idle_skip_set(bool on);
// The switch as decided so far: -1 not yet, 0 off, 1 on (before any self-check veto).
extern int idle_skip_switch;
// The switch on and no determinism check running (it vetoes skipping); the first use reads the environment.
bool idle_skip_enabled_first();
inline bool idle_skip_enabled() {
  if (idle_skip_switch < 0) return idle_skip_enabled_first();
  return idle_skip_switch == 1 && !rbcheck_enabled();
}
// True when it skipped (moved the clock); false when it only kept its own record of the loop.
bool idle_skip_check(CpuContext* ctx, uint32_t pc);
// The same for a caller that has just found idle_skip_enabled() true.
bool idle_skip_check_enabled(CpuContext* ctx, uint32_t pc);
// Overlay dispatch runs its own checks: no skipping while suppressed.
void idle_skip_suppress(bool on);
// Forgets the watched loop (timing_reset_context).
void idle_skip_reset(uint64_t cycle);
IdleSkipStats idle_skip_stats();
void idle_skip_clear_stats();
// Tests: forget the switch.
void idle_skip_reread_env();
