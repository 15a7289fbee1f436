// The idle detector's record, and the quick part of its check for the interrupt check that runs it at every
// quiet pass.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/native_overlay.h"
#include "core/precise_slice.h"

// The same loop head again with nothing written since the last check: the record's first snapshot, or the
// judgement of the pass (which may skip).
bool idle_skip_check_same(CpuContext* ctx, uint32_t pc);

// The check's guards and its commonest outcome: at another address, or with something written or read from a
// device since, the record only moves on. The loop's pattern and its cycle stay as they were: they are read only
// while the record is valid, and a record turns valid only through a snapshot, which sets them afresh. True when
// the check ends there (the record moved on, or a guard declined it); false, with nothing changed, when the
// record sees the same loop head with nothing written since (idle_skip_check_same's case).
__attribute__((always_inline)) inline bool idle_skip_moves_on(uint32_t pc) {
  IdleTracker& t = idle_tracker;
  if (lockstep_replay_active() || t.suppress) return true;
  if (pc == 0 || irq_in_exception() || overlay_escape_flag || precise_slice_running() || lockstep_record_active()) {
    t.last_pc = 0;
    t.confirmations = 0;
    t.valid = false;
    return true;
  }
  const uint64_t stores = bus_counters.core_stores, io = bus_counters.io_accesses;
  if (pc == t.last_pc && stores == t.stores && io == t.io) return false;
  t.last_pc = pc;
  t.valid = false;
  t.stores = stores;
  t.io = io;
  return true;
}

// The whole check (as idle_skip_check_enabled).
__attribute__((always_inline)) inline bool idle_skip_check_quick(CpuContext* ctx, uint32_t pc) {
  return !idle_skip_moves_on(pc) && idle_skip_check_same(ctx, pc);
}
