// Lockstep verification: the memory accesses of translated (or native) code are recorded, the same code is
// then replayed in the interpreter fed with the recorded reads, and the first difference in accesses,
// registers or continuation is latched. The memory bus reports every access here; two verifiers use the
// record and replay primitives: one per translated block, one per translated function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/timing.h"

struct CpuContext;

// 0 idle, 1 recording, 2 replaying. While replaying the interpreter and the clock charge no cycles, unless a
// timing shadow counts them.
extern uint32_t lockstep_state;
inline bool lockstep_replay_active() { return lockstep_state == 2; }
inline bool lockstep_record_active() { return lockstep_state == 1; }
// Whether the code running now charges its cycles: always, except while a verifier replays a recording whose
// cycles were charged already. The native half of an overlay shadow run replays too, but into a timing shadow
// that counts its cycles: the calls it makes into the interpreter charge them as any interpreted call does.
inline bool lockstep_cycles_count() { return lockstep_state != 2 || cycle_clock.shadow_active; }

// Host-side accesses (the debug port's guest-memory reads and writes) are wrapped in these and not recorded.
int lockstep_exempt_depth();
void lockstep_exempt_enter();
void lockstep_exempt_leave();

// The bus's hooks. Recording: appended (reads after the real read, writes before the real write); the
// 65,537th operation flags overflow instead. Replaying: the next record answers a matching read (the bus
// does not read) and absorbs a matching write (the bus does not write); a read or write of another address
// or width latches the first mismatch and does not advance, a read then gives 0. Idle: the value as given.
uint32_t lockstep_note_read(uint32_t address, uint32_t width, uint32_t value);
void lockstep_note_write(uint32_t address, uint32_t width, uint32_t value);
// A store made while SR bit 16 isolates the cache: the recording cannot be replayed.
void lockstep_note_isolated_store();
// An interrupt was delivered: an armed function check is skipped, a recording is flagged interrupted.
void lockstep_note_irq();

// Refused unless idle and no verifier records or is armed. Clears the log and its flags.
bool lockstep_record_begin();
// True when the log did not overflow and no isolated store happened.
bool lockstep_record_end(uint32_t* count, bool* interrupted);
// Refused unless idle after a clean recording.
bool lockstep_replay_begin();
// True when every record was replayed, none beyond, and nothing mismatched.
bool lockstep_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual);
void lockstep_abort();

// Mismatch kinds latched by a replay.
enum : uint32_t { LOCKSTEP_MM_NONE = 0, LOCKSTEP_MM_READ = 1, LOCKSTEP_MM_WRITE_ADDR = 2, LOCKSTEP_MM_WRITE_VAL = 3 };
constexpr uint32_t LOCKSTEP_LOG_SIZE = 65536;

struct LockstepOp {
  uint8_t kind;  // 0 read, 1 write
  uint8_t width;
  uint32_t address;
  uint32_t value;
};
// The log and its flags, for the verifiers' reports and tests.
struct LockstepLogView {
  const LockstepOp* ops;
  uint32_t count, position;
  bool overflow, interrupted, isolated, overrun;
  uint32_t mismatch;
};
LockstepLogView lockstep_log_view();

// Generated game blocks call the hook while this is set (a verifier window is set).
extern uint32_t lockstep_block_window_on;
// Windows are frame ranges [first, last]; first > last switches the verifier off.
void lockstep_set_window(uint32_t first_frame, uint32_t last_frame);
void lockstep_set_mode(bool record_only);
void lockstep_func_set_window(uint32_t first_frame, uint32_t last_frame);
void lockstep_func_set_mode(bool record_only);

// Block verifier: at each translated block entry the previous block, recorded since its own entry, is
// replayed from the snapshot taken there up to this block's address. While a function check is armed the
// hook instead snapshots the function's first block and starts its recording.
void lockstep_block_hook(uint32_t block, const CpuContext* ctx);

// Function verifier, around each translated game function that the dispatcher runs: arm before (true when
// armed; otherwise the reason is counted), check after with whether it ran; a clean recording is verified.
bool lockstep_func_arm(uint32_t entry);
void lockstep_func_check(uint32_t entry, const CpuContext* ctx, bool ran);
// Replays the recorded function from its snapshot in a private context up to the continuation in ctx->pc
// and compares with ctx; the first difference is latched.
void lockstep_func_verify(const CpuContext* ctx, uint32_t frame, uint32_t entry);

// The top-level loop landed from an unwind: a function check whose frame is gone is dropped (counted as
// unhandled) and a block recording that spans the unwind is discarded.
void lockstep_unwind_reset();

// Windows, modes, results, counters and the log back to their start (start-up, tests).
void lockstep_reset();

constexpr uint32_t LOCKSTEP_TRACE_RECORDS = 48;

// Block result. Kinds: "none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted",
// "compiled-extra-ops", "path-cap". A "reg" difference keeps the register number in `addr` ("reg" stays 0).
struct LockstepBlockResult {
  bool found;
  const char* kind;
  uint32_t frame, block, pc, addr, interp_expected, compiled_actual, reg;
  uint64_t blocks_checked;
  uint32_t div_idx;
  uint32_t trace_count;
  LockstepOp trace[LOCKSTEP_TRACE_RECORDS];
};
// Function result. Kinds: "none", "gpr", "hi", "lo", "pc", "write-val", "read-addr", "write-addr",
// "trace-exhausted", "trace-leftover", "path-cap", "unsupported".
struct LockstepFuncResult {
  bool found;
  const char* kind;
  uint32_t frame, entry, pc, addr, interp_expected, compiled_actual, reg;
  uint64_t segments_checked;
  uint64_t skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
  uint32_t trace_ops, replay_ops, steps, div_idx;
  uint32_t trace_count;
  LockstepOp trace[LOCKSTEP_TRACE_RECORDS];
};
const LockstepBlockResult& lockstep_block_result();
const LockstepFuncResult& lockstep_func_result();

// The results as one JSON object each, written into the caller's buffer (always terminated). The "trace"
// array holds up to 48 records around the divergence and stops early when fewer than 48 bytes remain.
// Result: the length written, or -1 when the buffer cannot hold the object without its records.
int lockstep_report_json(char* buffer, size_t size);
int lockstep_func_report_json(char* buffer, size_t size);
