// The two lockstep verifiers: per translated block (hook at every block entry) and per translated function
// (armed by the dispatcher around a translated call). Both replay in a private context, so the live context
// and memory never see the replay.

#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/lockstep/lockstep_internal.h"
#include "core/trace_rings.h"

uint32_t lockstep_block_window_on = 0;

namespace lockstep_detail {
Window block_window{0, 0, false, false};
Window func_window{0, 0, false, false};
}  // namespace lockstep_detail

namespace {

using lockstep_detail::block_window;
using lockstep_detail::func_window;

constexpr uint32_t kBlockReplayLimit = 511;
constexpr uint32_t kFuncReplayLimit = 250000;

struct BlockState {
  bool recording;
  uint32_t block;
  CpuContext snapshot;
};
struct FuncState {
  bool armed, first_block_seen, recording, interrupted;
  uint32_t entry, frame;
  CpuContext snapshot;
};
BlockState g_block{};
FuncState g_func{};
LockstepBlockResult g_block_result{};
LockstepFuncResult g_func_result{};

// The replays' private context; static because a context is large and a replay never nests.
CpuContext g_replay;

uint32_t frame_now() { return static_cast<uint32_t>(dbg_frame_counter); }

bool in_window(const lockstep_detail::Window& w) {
  const uint32_t f = frame_now();
  return w.on && f >= w.first && f <= w.last;
}

void refresh_window_flag() {
  lockstep_block_window_on = (block_window.on || func_window.on) ? 1u : 0u;
}

// Up to 48 log records around the replay position at the divergence.
template <class Result> void latch_trace(Result& r, uint32_t div_idx) {
  const LockstepLogView v = lockstep_log_view();
  uint32_t start = div_idx > LOCKSTEP_TRACE_RECORDS / 2 ? div_idx - LOCKSTEP_TRACE_RECORDS / 2 : 0;
  if (v.count > LOCKSTEP_TRACE_RECORDS && start > v.count - LOCKSTEP_TRACE_RECORDS) {
    start = v.count - LOCKSTEP_TRACE_RECORDS;
  }
  if (v.count <= LOCKSTEP_TRACE_RECORDS) start = 0;
  r.trace_count = 0;
  for (uint32_t i = start; i < v.count && r.trace_count < LOCKSTEP_TRACE_RECORDS; ++i) {
    r.trace[r.trace_count++] = v.ops[i];
  }
}

// One replayed instruction at pc on the private context; false when the interpreter gave up on it.
bool replay_step(uint32_t& pc) {
  lockstep_detail::set_step_pc(pc);
  const uint32_t insn = interp_fetch(&g_replay, pc);
  interp_abort_clear();
  g_replay.pc = 0;
  uint32_t next = pc + 4;
  const int r = interp_execute(&g_replay, pc, insn, &next);
  if (interp_abort.set) {
    interp_abort_clear();
    return false;
  }
  pc = r == 0 ? next : g_replay.pc;
  return true;
}

// What the interpreter keeps process-wide: a replay may run nested inside an interpreted call (a hand-off
// to translated code from the interpreter), which must find its own state as it left it. The replay starts
// with no interpreter load pending.
struct InterpSave {
  InterpStepStateSave step;
  InterpPendingLoad load{};

  InterpSave() {
    interp_pending_load_save(&load);
    interp_pending_load_clear();
  }
  ~InterpSave() { interp_pending_load_restore(&load); }
};

// The first general register, then HI, then LO, where the replay and the live context differ.
struct RegisterDifference {
  const char* what;  // "gpr", "hi" or "lo"; null when none differs
  uint32_t reg, interp, compiled;
};
RegisterDifference first_register_difference(const CpuContext& replay, const CpuContext& live) {
  for (uint32_t r = 0; r < 32; ++r) {
    if (replay.gpr[r] != live.gpr[r]) return {"gpr", r, replay.gpr[r], live.gpr[r]};
  }
  if (replay.hi != live.hi) return {"hi", 0, replay.hi, live.hi};
  if (replay.lo != live.lo) return {"lo", 0, replay.lo, live.lo};
  return {nullptr, 0, 0, 0};
}

struct ReplayOutcome {
  bool clean;  // every record replayed, none beyond, no mismatch
  uint32_t replayed, kind, pc, addr, expected, actual;
  bool overrun;
};

ReplayOutcome end_replay() {
  ReplayOutcome o{};
  o.overrun = lockstep_log_view().overrun;
  o.clean = lockstep_replay_end(&o.replayed, &o.kind, &o.pc, &o.addr, &o.expected, &o.actual);
  return o;
}

const char* mismatch_kind(uint32_t kind) {
  static const char* const kKinds[] = {"none", "read-addr", "write-addr", "write-val"};
  return kKinds[kind < 4 ? kind : 0];
}

void latch_block(const char* kind, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, uint32_t div) {
  LockstepBlockResult& r = g_block_result;
  r.found = true;
  r.kind = kind;
  r.frame = frame_now();
  r.block = g_block.block;
  r.pc = pc;
  r.addr = addr;
  r.interp_expected = expected;
  r.compiled_actual = actual;
  r.reg = 0;
  latch_trace(r, div);
}

// Replays the recorded block from its entry snapshot up to `until` and compares with the live context.
void replay_block(uint32_t until, const CpuContext* live) {
  g_replay = g_block.snapshot;
  const InterpSave saved;
  if (!lockstep_replay_begin()) return;
  uint32_t pc = g_block.block;
  uint32_t steps = 0;
  bool stopped = false;
  while ((steps == 0 || pc != until) && steps < kBlockReplayLimit) {
    const LockstepLogView v = lockstep_log_view();
    if (v.mismatch != 0 || v.overrun) break;
    if (pc == 0 || !replay_step(pc)) {
      stopped = true;
      break;
    }
    ++steps;
  }
  const ReplayOutcome o = end_replay();
  ++g_block_result.blocks_checked;
  g_block_result.div_idx = o.replayed;
  if (g_block_result.found) return;
  const uint32_t count = lockstep_log_view().count;
  if (o.kind != 0) return latch_block(mismatch_kind(o.kind), o.pc, o.addr, o.expected, o.actual, o.replayed);
  if (o.overrun) return latch_block("trace-exhausted", pc, 0, count, o.replayed, o.replayed);
  if (stopped || pc != until) return latch_block("path-cap", pc, 0, until, pc, o.replayed);
  if (o.replayed != count) return latch_block("compiled-extra-ops", pc, 0, o.replayed, count, o.replayed);
  // The block report has no register member: a general register's number goes in "addr".
  const RegisterDifference d = first_register_difference(g_replay, *live);
  if (d.what == nullptr) return;
  latch_block(std::strcmp(d.what, "gpr") == 0 ? "reg" : d.what, pc, d.reg, d.interp, d.compiled, o.replayed);
}

void drop_block_recording() {
  if (!g_block.recording) return;
  g_block.recording = false;
  lockstep_abort();
}

void block_verifier(uint32_t block, const CpuContext* ctx) {
  if (!block_window.on) return;
  // Once a result is latched nothing more is recorded, so the recorder is free for others.
  if (g_block_result.found || !in_window(block_window)) return drop_block_recording();
  if (g_block.recording) {
    g_block.recording = false;
    uint32_t n = 0;
    bool irq = false;
    const bool clean = lockstep_record_end(&n, &irq);
    if (block_window.record_only) {
      ++g_block_result.blocks_checked;
    } else if (clean && !irq) {
      // An interrupted block is not replayed: its handler may have switched threads under it.
      replay_block(block, ctx);
    }
  }
  const uint32_t p = block & 0x1FFFFFFFu;
  if (!g_block_result.found && p >= 0x10000u && p < bus_ram_size() && lockstep_detail::begin_recording()) {
    g_block.snapshot = *ctx;
    g_block.block = block;
    g_block.recording = true;
  }
}

void latch_func(const char* kind, uint32_t frame, uint32_t entry, uint32_t pc, uint32_t addr, uint32_t expected,
                uint32_t actual, uint32_t reg, uint32_t div) {
  LockstepFuncResult& r = g_func_result;
  r.found = true;
  r.kind = kind;
  r.frame = frame;
  r.entry = entry;
  r.pc = pc;
  r.addr = addr;
  r.interp_expected = expected;
  r.compiled_actual = actual;
  r.reg = reg;
  latch_trace(r, div);
}

}  // namespace

namespace lockstep_detail {
bool verifier_busy() { return g_func.armed || g_block.recording; }
}  // namespace lockstep_detail

void lockstep_set_window(uint32_t first_frame, uint32_t last_frame) {
  block_window.first = first_frame;
  block_window.last = last_frame;
  block_window.on = first_frame <= last_frame;
  if (!block_window.on) drop_block_recording();
  refresh_window_flag();
}

void lockstep_set_mode(bool record_only) { block_window.record_only = record_only; }

void lockstep_func_set_window(uint32_t first_frame, uint32_t last_frame) {
  func_window.first = first_frame;
  func_window.last = last_frame;
  func_window.on = first_frame <= last_frame;
  refresh_window_flag();
}

void lockstep_func_set_mode(bool record_only) { func_window.record_only = record_only; }

void lockstep_block_hook(uint32_t block, const CpuContext* ctx) {
  if (lockstep_state == 2) return;
  if (g_func.armed) {
    // The armed function's recording owns the log until its check; only its first block starts it.
    if (!g_func.first_block_seen) {
      g_func.first_block_seen = true;
      if (block == g_func.entry && lockstep_detail::begin_recording()) {
        g_func.snapshot = *ctx;
        g_func.recording = true;
      }
    }
    return;
  }
  block_verifier(block, ctx);
}

void lockstep_note_irq() {
  if (g_func.armed) g_func.interrupted = true;
  lockstep_detail::note_irq_recording();
}

bool lockstep_func_arm(uint32_t entry) {
  LockstepFuncResult& r = g_func_result;
  if (!in_window(func_window)) {
    ++r.skipped_disabled;
    return false;
  }
  if (lockstep_state != 0 || g_func.armed || g_block.recording) {
    ++r.skipped_conflict;
    return false;
  }
  if (irq_in_exception()) {
    ++r.skipped_irq;
    return false;
  }
  const uint32_t p = entry & 0x1FFFFFFFu;
  if (p <= 0xFFFFu || p >= bus_ram_size()) {
    ++r.skipped_unhandled;
    return false;
  }
  g_func = FuncState{};
  g_func.armed = true;
  g_func.entry = entry;
  g_func.frame = frame_now();
  return true;
}

void lockstep_func_check(uint32_t entry, const CpuContext* ctx, bool ran) {
  if (!g_func.armed || entry != g_func.entry) return;
  g_func.armed = false;
  LockstepFuncResult& r = g_func_result;
  if (!g_func.recording) {
    ++r.skipped_unhandled;
    return;
  }
  g_func.recording = false;
  uint32_t n = 0;
  bool irq = false;
  const bool clean = lockstep_record_end(&n, &irq);
  if (!ran) {
    ++r.skipped_unhandled;
  } else if (irq || g_func.interrupted) {
    ++r.skipped_irq;
  } else if (!clean) {
    ++r.skipped_overflow;
  } else if (func_window.record_only) {
    ++r.segments_checked;
  } else if (!r.found) {
    lockstep_func_verify(ctx, g_func.frame, entry);
  }
}

void lockstep_func_verify(const CpuContext* ctx, uint32_t frame, uint32_t entry) {
  LockstepFuncResult& r = g_func_result;
  const uint32_t continuation = ctx->pc;
  g_replay = g_func.snapshot;
  const InterpSave saved;
  if (!lockstep_replay_begin()) {
    ++r.skipped_overflow;
    return;
  }
  const uint32_t count = lockstep_log_view().count;
  uint32_t pc = entry;
  uint32_t steps = 0;
  bool stopped = false, aborted = false;
  for (;;) {
    const LockstepLogView v = lockstep_log_view();
    if (steps > 0 && pc == continuation && v.position == count) break;
    if (steps >= kFuncReplayLimit || v.mismatch != 0 || v.overrun) break;
    if (pc == 0) {
      stopped = true;
      break;
    }
    if (!replay_step(pc)) {
      aborted = true;
      break;
    }
    ++steps;
  }
  const ReplayOutcome o = end_replay();
  ++r.segments_checked;
  r.trace_ops = count;
  r.replay_ops = o.replayed;
  r.steps = steps;
  r.div_idx = o.replayed;
  const auto fail = [&](const char* kind, uint32_t at, uint32_t addr, uint32_t expected, uint32_t actual,
                        uint32_t reg) { latch_func(kind, frame, entry, at, addr, expected, actual, reg, o.replayed); };
  if (o.kind != 0) return fail(mismatch_kind(o.kind), o.pc, o.addr, o.expected, o.actual, 0);
  if (o.overrun) return fail("trace-exhausted", pc, 0, count, o.replayed, 0);
  if (steps >= kFuncReplayLimit || stopped) return fail("path-cap", pc, 0, continuation, pc, 0);
  if (aborted) return fail("unsupported", pc, 0, interp_fetch(&g_replay, pc), 0, 0);
  if (o.replayed != count) return fail("trace-leftover", pc, 0, o.replayed, count, 0);
  if (pc != continuation) return fail("pc", pc, 0, pc, continuation, 0);
  const RegisterDifference d = first_register_difference(g_replay, *ctx);
  if (d.what != nullptr) fail(d.what, pc, 0, d.interp, d.compiled, d.reg);
}

void lockstep_unwind_reset() {
  if (g_func.armed) {
    if (g_func.recording) lockstep_abort();
    g_func.armed = g_func.recording = false;
    ++g_func_result.skipped_unhandled;
  }
  drop_block_recording();
}

void lockstep_reset() {
  lockstep_abort();
  g_block = BlockState{};
  g_func = FuncState{};
  block_window = lockstep_detail::Window{0, 0, false, false};
  func_window = lockstep_detail::Window{0, 0, false, false};
  refresh_window_flag();
  g_block_result = LockstepBlockResult{};
  g_block_result.kind = "none";
  g_func_result = LockstepFuncResult{};
  g_func_result.kind = "none";
}

const LockstepBlockResult& lockstep_block_result() {
  if (g_block_result.kind == nullptr) g_block_result.kind = "none";
  return g_block_result;
}
const LockstepFuncResult& lockstep_func_result() {
  if (g_func_result.kind == nullptr) g_func_result.kind = "none";
  return g_func_result;
}
