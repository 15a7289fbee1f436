// The operation log and its record and replay primitives.
#include "core/lockstep.h"

#include "core/lockstep/lockstep_internal.h"
#include "core/precise_slice.h"
#include "core/timing.h"

// Keeps one fixed log of memory accesses and moves it between idle, recording and replaying. A
// recording appends accesses; once it has ended clean, a replay walks the same log with a cursor
// that answers reads and checks writes in order. The flags and the first mismatch outlast the
// replay, so a verifier can still read them through the view until the next recording or an abort
// clears them.
uint32_t lockstep_state = 0;

namespace {

LockstepOp g_log[LOCKSTEP_LOG_SIZE];
uint32_t g_count = 0, g_pos = 0;
// g_clean is set only when a recording ends without overflow or isolated store; without it no
// replay starts.
bool g_overflow = false, g_irq = false, g_isolated = false, g_overrun = false, g_clean = false;
uint32_t g_mismatch = 0, g_mm_pc = 0, g_mm_addr = 0, g_mm_expected = 0, g_mm_actual = 0;
uint32_t g_step_pc = 0;
int g_exempt = 0;

void set_state(uint32_t s) {
  lockstep_state = s;
  // Inline loads of generated code must reach the recorder while it records.
  lockstep_slow_loads = s == 1 ? 1u : 0u;
  timing_refresh_charge_path();
}

// The old records stay in the array but are out of reach with a count of 0.
void clear_log() {
  g_count = g_pos = 0;
  g_overflow = g_irq = g_isolated = g_overrun = g_clean = false;
  g_mismatch = g_mm_pc = g_mm_addr = g_mm_expected = g_mm_actual = 0;
}

void latch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
  // Only the first difference is kept, since accesses after it may merely follow from it.
  if (g_mismatch != 0) return;
  g_mismatch = kind;
  g_mm_pc = g_step_pc;
  g_mm_addr = address;
  g_mm_expected = expected;
  g_mm_actual = actual;
}

void append(uint8_t kind, uint32_t address, uint32_t width, uint32_t value) {
  if (g_count >= LOCKSTEP_LOG_SIZE) {
    g_overflow = true;
    return;
  }
  g_log[g_count++] = LockstepOp{kind, static_cast<uint8_t>(width), address, value};
}

}  // namespace

namespace lockstep_detail {

bool begin_recording() {
  if (lockstep_state != 0) return false;
  clear_log();
  set_state(1);
  return true;
}

void set_step_pc(uint32_t pc) { g_step_pc = pc; }

void note_irq_recording() {
  if (lockstep_state == 1) g_irq = true;
}

}  // namespace lockstep_detail

int lockstep_exempt_depth() { return g_exempt; }
void lockstep_exempt_enter() { ++g_exempt; }
void lockstep_exempt_leave() {
  if (g_exempt > 0) --g_exempt;
}

uint32_t lockstep_note_read(uint32_t address, uint32_t width, uint32_t value) {
  if (lockstep_state == 1) {
    append(0, address, width, value);
    return value;
  }
  if (lockstep_state != 2) return value;
  if (g_pos >= g_count) {
    // Running past the log is flagged apart from a mismatch, so the reported kind stays 0.
    g_overrun = true;
    return 0;
  }
  const LockstepOp& op = g_log[g_pos];
  if (op.kind != 0 || op.width != width || op.address != address) {
    // With a read of 0x80010000 on record, a replayed read of 0x80010004 latches expected
    // 0x80010004 and actual 0x80010000. When only the width or kind differs, both values are the
    // same address.
    latch(LOCKSTEP_MM_READ, address, address, op.address);
    return 0;
  }
  ++g_pos;
  return op.value;
}

void lockstep_note_write(uint32_t address, uint32_t width, uint32_t value) {
  if (lockstep_state == 1) {
    append(1, address, width, value);
    return;
  }
  if (lockstep_state != 2) return;
  if (g_pos >= g_count) {
    g_overrun = true;
    return;
  }
  const LockstepOp& op = g_log[g_pos];
  if (op.kind != 1 || op.width != width || op.address != address) {
    latch(LOCKSTEP_MM_WRITE_ADDR, address, address, op.address);
    return;
  }
  ++g_pos;
  // The cursor has already moved here: a wrong value in record 5 reports 6 replayed, a wrong
  // address reports 5.
  if (op.value != value) latch(LOCKSTEP_MM_WRITE_VAL, address, value, op.value);
}

void lockstep_note_isolated_store() {
  if (lockstep_state == 1) g_isolated = true;
}

bool lockstep_record_begin() {
  if (lockstep_detail::verifier_busy()) return false;
  return lockstep_detail::begin_recording();
}

bool lockstep_record_end(uint32_t* count, bool* interrupted) {
  if (lockstep_state != 1) return false;
  set_state(0);
  if (count) *count = g_count;
  if (interrupted) *interrupted = g_irq;
  // An interrupt does not make the log unclean; the caller must check `interrupted` itself.
  g_clean = !g_overflow && !g_isolated;
  return g_clean;
}

bool lockstep_replay_begin() {
  if (lockstep_state != 0 || !g_clean) return false;
  g_pos = 0;
  // Clearing the kind is enough, as the other mismatch fields count only when it is non-zero.
  g_mismatch = 0;
  g_overrun = false;
  set_state(2);
  return true;
}

bool lockstep_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual) {
  // Outside a replay the outputs are left unwritten.
  if (lockstep_state != 2) return false;
  set_state(0);
  if (replayed) *replayed = g_pos;
  if (kind) *kind = g_mismatch;
  if (pc) *pc = g_mm_pc;
  if (address) *address = g_mm_addr;
  if (expected) *expected = g_mm_expected;
  if (actual) *actual = g_mm_actual;
  return g_pos == g_count && !g_overrun && g_mismatch == 0;
}

void lockstep_abort() {
  set_state(0);
  clear_log();
}

LockstepLogView lockstep_log_view() {
  // `ops` points into the live log, while the counts and flags are copies from this moment.
  return LockstepLogView{g_log, g_count, g_pos, g_overflow, g_irq, g_isolated, g_overrun, g_mismatch};
}

