/*
 * Checks live execution of guest blocks against the interpreter. While a block runs, its bus
 * accesses go into a log; the block is then run again from a context snapshot, with reads answered
 * from the log and writes compared with it, and the final registers are compared too.
 * lockstep_block_hook drives this at block entries: it closes the recording of the previous block,
 * replays it, and starts recording the next. Recording and replay exclude each other through
 * lockstep_state, and a replay needs a recording that ended clean. The first difference found
 * stays in the result until lockstep_reset.
 */
#include "core/lockstep.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/interpreter.h"
#include "core/precise_slice.h"
#include "core/timing.h"
#include "diag/trace_rings.h"

// 0 idle, 1 recording, 2 replaying.
uint32_t lockstep_state = 0;
// Says that a window is configured, not that the current frame lies inside it; the hook tests the
// frame itself.
uint32_t lockstep_block_window_on = 0;

namespace {

// An access past this many is dropped and sets g_overflow, which makes the recording unclean and
// so not replayable.
constexpr uint32_t kLogSize = 65536;
constexpr uint32_t kBlockReplayLimit = 511;

struct Op {
  uint8_t kind;  // 0 read, 1 write
  uint8_t width;
  uint32_t address;
  uint32_t value;
};

Op g_log[kLogSize];
// Entries recorded, and the next entry a replay will consume. A replay succeeds only if the two
// end equal.
uint32_t g_count = 0, g_pos = 0;
bool g_overflow = false, g_irq = false, g_isolated = false, g_overrun = false, g_clean = false;
uint32_t g_mismatch = 0, g_mm_pc = 0, g_mm_addr = 0, g_mm_expected = 0, g_mm_actual = 0;
int g_exempt = 0;

uint32_t g_block_first = 0, g_block_last = 0;
bool g_block_window = false, g_block_record_only = false;
uint32_t g_func_first = 0, g_func_last = 0;
bool g_func_window = false, g_func_record_only = false;

bool g_recording_block = false;
uint32_t g_prev_block = 0;
CpuContext g_snapshot{};
LockstepResult g_result{false, "none", 0, 0, 0, 0, 0, 0, 0, 0};

// The state is stored before the refresh, so the charge path is worked out with the new state.
void set_state(uint32_t s) {
  lockstep_state = s;
  timing_refresh_charge_path();
}

// Set only while replay_block steps, so that latch can name the instruction at fault; without it
// the pc is reported as 0.
const CpuContext* g_replay_ctx = nullptr;

// Keeps the first mismatch only, since later ones may just follow from it. The kind (1 to 3)
// indexes kKinds in replay_block.
void latch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
  if (g_mismatch != 0) return;
  g_mismatch = kind;
  g_mm_pc = g_replay_ctx != nullptr ? g_replay_ctx->pc : 0;
  g_mm_addr = address;
  g_mm_expected = expected;
  g_mm_actual = actual;
}

// Both ends count: 10 to 12 covers three frames.
bool in_window(uint32_t first, uint32_t last) {
  const auto f = static_cast<uint32_t>(dbg_frame_counter);
  return f >= first && f <= last;
}

void latch_result(const char* kind, uint32_t block, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual,
                  uint32_t reg) {
  g_result.found = true;
  g_result.kind = kind;
  g_result.block = block;
  g_result.pc = pc;
  g_result.addr = addr;
  g_result.interp_expected = expected;
  g_result.compiled_actual = actual;
  g_result.reg = reg;
}

// Replays the recorded block from its snapshot up to `until` and compares with the live context.
void replay_block(uint32_t block, uint32_t until, const CpuContext* live) {
  static CpuContext replay;
  replay = g_snapshot;
  if (!lockstep_replay_begin()) return;
  g_replay_ctx = &replay;
  uint32_t pc = block;
  uint32_t steps = 0;
  bool stopped = false;
  // The test for step 0 lets a block that branches back to itself, where `until` equals `block`,
  // run once instead of not at all.
  while ((steps == 0 || pc != until) && steps < kBlockReplayLimit && g_mismatch == 0 && !g_overrun) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= bus_ram_size()) {
      stopped = true;
      break;
    }
    uint32_t insn;
    // The instruction is fetched straight from RAM, not over the bus, so the fetch consumes no log
    // entry.
    std::memcpy(&insn, bus_ram_base() + p, 4);
    replay.pc = pc;
    uint32_t next = pc + 4;
    pc = interp_execute(&replay, pc, insn, &next) == 0 ? next : replay.pc;
    ++steps;
  }
  g_replay_ctx = nullptr;
  uint32_t replayed = 0, kind = 0, mpc = 0, maddr = 0, expected = 0, actual = 0;
  // Must follow every successful begin, even when a result is already held: in state 2 the hook
  // returns at once and no recording can start.
  const bool ok = lockstep_replay_end(&replayed, &kind, &mpc, &maddr, &expected, &actual);
  ++g_result.blocks_checked;
  if (g_result.found) return;
  static const char* const kKinds[] = {"none", "read-addr", "write-addr", "write-val"};
  // Access mismatches come first because they end the loop early, which would otherwise look like
  // a wrong path or leftover log entries.
  if (kind != 0) return latch_result(kKinds[kind], block, mpc, maddr, expected, actual, 0);
  // Covers both a log that ran out and one with entries left over; the recorded and consumed
  // counts take the two value slots.
  if (!ok) return latch_result("trace-exhausted", block, pc, 0, g_count, replayed, 0);
  if (stopped || pc != until) return latch_result("path-cap", block, pc, 0, until, pc, 0);
  for (uint32_t r = 0; r < 32; ++r) {
    if (replay.gpr[r] != live->gpr[r]) return latch_result("gpr", block, pc, 0, replay.gpr[r], live->gpr[r], r);
  }
  if (replay.hi != live->hi) return latch_result("hi", block, pc, 0, replay.hi, live->hi, 0);
  if (replay.lo != live->lo) return latch_result("lo", block, pc, 0, replay.lo, live->lo, 0);
  ++g_result.segments_checked;
}

}  // namespace

int lockstep_exempt_depth() { return g_exempt; }
void lockstep_exempt_enter() { ++g_exempt; }
void lockstep_exempt_leave() {
  if (g_exempt > 0) --g_exempt;
}

// Answers from the log because memory and devices have moved on since the block ran. Kind 1 also
// stands for a wrong width or direction: a 2-byte read where the log has a 4-byte one at the same
// address reports equal addresses.
uint32_t lockstep_replay_read(uint32_t address, uint32_t width) {
  if (g_pos >= g_count) {
    g_overrun = true;
    return 0;
  }
  const Op& op = g_log[g_pos];
  if (op.kind != 0 || op.width != width || op.address != address) {
    latch(1, address, address, op.address);
    return 0;
  }
  ++g_pos;
  return op.value;
}

// Only compares, and stores nothing. A wrong value still consumes the entry, as the access itself
// matched.
void lockstep_replay_compare_write(uint32_t address, uint32_t value, uint32_t width) {
  if (g_pos >= g_count) {
    g_overrun = true;
    return;
  }
  const Op& op = g_log[g_pos];
  if (op.kind != 1 || op.width != width || op.address != address) {
    latch(2, address, address, op.address);
    return;
  }
  ++g_pos;
  if (op.value != value) latch(3, address, value, op.value);
}

void lockstep_note_read(uint32_t address, uint32_t width, uint32_t value) {
  if (g_count >= kLogSize) {
    g_overflow = true;
    return;
  }
  g_log[g_count++] = Op{0, static_cast<uint8_t>(width), address, value};
}

void lockstep_note_write(uint32_t address, uint32_t value, uint32_t width) {
  if (g_count >= kLogSize) {
    g_overflow = true;
    return;
  }
  g_log[g_count++] = Op{1, static_cast<uint8_t>(width), address, value};
}

void lockstep_note_isolated_store() {
  if (lockstep_state == 1) g_isolated = true;
}

// Unlike an isolated store, this leaves the recording clean; it is handed out as `interrupted`,
// and the hook then skips the replay.
void lockstep_note_irq() {
  if (lockstep_state == 1) g_irq = true;
}

bool lockstep_record_begin() {
  if (lockstep_state != 0) return false;
  g_count = g_pos = 0;
  g_overflow = g_irq = g_isolated = g_overrun = g_clean = false;
  g_mismatch = 0;
  set_state(1);
  return true;
}

bool lockstep_record_end(uint32_t* count, bool* interrupted) {
  if (lockstep_state != 1) return false;
  set_state(0);
  if (count) *count = g_count;
  if (interrupted) *interrupted = g_irq;
  g_clean = !g_overflow && !g_isolated;
  return g_clean;
}

// Only rewinds the log, so one clean recording can be replayed more than once.
bool lockstep_replay_begin() {
  if (lockstep_state != 0 || !g_clean) return false;
  g_pos = 0;
  g_mismatch = 0;
  g_overrun = false;
  set_state(2);
  return true;
}

bool lockstep_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual) {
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

// Works from any state. Clearing g_clean keeps the dropped log from being replayed.
void lockstep_abort() {
  set_state(0);
  g_count = g_pos = 0;
  g_overflow = g_irq = g_isolated = g_overrun = g_clean = false;
  g_mismatch = 0;
  g_recording_block = false;
}

void lockstep_set_window(uint32_t first_frame, uint32_t last_frame) {
  g_block_first = first_frame;
  g_block_last = last_frame;
  // A first frame above the last, such as 1 and 0, turns this window off; the shared flags stay on
  // while the other window is set.
  g_block_window = first_frame <= last_frame;
  lockstep_block_window_on = (g_block_window || g_func_window) ? 1u : 0u;
  lockstep_slow_loads = lockstep_block_window_on;
}

void lockstep_set_mode(bool record_only) { g_block_record_only = record_only; }

void lockstep_func_set_window(uint32_t first_frame, uint32_t last_frame) {
  g_func_first = first_frame;
  g_func_last = last_frame;
  g_func_window = first_frame <= last_frame;
  lockstep_block_window_on = (g_block_window || g_func_window) ? 1u : 0u;
  lockstep_slow_loads = lockstep_block_window_on;
}

void lockstep_func_set_mode(bool record_only) { g_func_record_only = record_only; }

void lockstep_block_hook(uint32_t block, CpuContext* ctx) {
  if (lockstep_state == 2 || g_result.found) return;
  const bool window = (g_block_window && in_window(g_block_first, g_block_last)) ||
                      (g_func_window && in_window(g_func_first, g_func_last));
  if (!window) {
    // A block left half recorded when the window closes is dropped unchecked.
    if (g_recording_block) lockstep_abort();
    return;
  }
  if (g_recording_block) {
    g_recording_block = false;
    uint32_t n = 0;
    bool irq = false;
    const bool clean = lockstep_record_end(&n, &irq);
    // Either record-only switch suppresses the replay, whichever window is active.
    if (g_block_record_only || g_func_record_only) {
      ++g_result.blocks_checked;
    } else if (clean && !irq) {
      replay_block(g_prev_block, block, ctx);
    }
  }
  const uint32_t p = block & 0x1FFFFFFFu;
  // Blocks below physical 0x10000 are passed over: 0x8000A000 gives 0xA000 and is skipped,
  // 0x80010000 is recorded.
  if (p >= 0x10000u && p < bus_ram_size() && lockstep_record_begin()) {
    // Taken before the block runs, so the replay starts from the same registers.
    g_snapshot = *ctx;
    g_prev_block = block;
    g_recording_block = true;
  }
}

void lockstep_reset() {
  lockstep_abort();
  g_block_window = g_func_window = false;
  g_block_record_only = g_func_record_only = false;
  lockstep_block_window_on = 0;
  lockstep_slow_loads = 0;
  g_result = LockstepResult{false, "none", 0, 0, 0, 0, 0, 0, 0, 0};
}

const LockstepResult& lockstep_result() { return g_result; }

// Returns what snprintf does: a value of `size` or more means the text was cut. The frame is the
// one at the time of the report, not of the mismatch.
int lockstep_report_json(char* buffer, int size) {
  const LockstepResult& r = g_result;
  return std::snprintf(buffer, static_cast<size_t>(size),
                       "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                       "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\","
                       "\"reg\":%u,\"blocks_checked\":%llu,\"segments_checked\":%llu}",
                       r.found ? 1 : 0, r.kind, static_cast<uint32_t>(dbg_frame_counter), r.block, r.pc, r.addr,
                       r.interp_expected, r.compiled_actual, r.reg, static_cast<unsigned long long>(r.blocks_checked),
                       static_cast<unsigned long long>(r.segments_checked));
}
