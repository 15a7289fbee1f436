// Lockstep verification: the memory accesses of translated code are recorded, the same code is replayed in
// the interpreter fed with the recorded reads, and the first difference is latched. The memory bus consults
// the record and replay switches on every access.
#pragma once

#include <cstdint>

struct CpuContext;

// 0 idle, 1 recording, 2 replaying.
extern uint32_t lockstep_state;
inline bool lockstep_replay_active() { return lockstep_state == 2; }
inline bool lockstep_record_active() { return lockstep_state == 1; }
int lockstep_exempt_depth();
void lockstep_exempt_enter();
void lockstep_exempt_leave();
uint32_t lockstep_replay_read(uint32_t address, uint32_t width);
void lockstep_replay_compare_write(uint32_t address, uint32_t value, uint32_t width);
void lockstep_note_read(uint32_t address, uint32_t width, uint32_t value);
void lockstep_note_write(uint32_t address, uint32_t value, uint32_t width);
void lockstep_note_isolated_store();
void lockstep_note_irq();

bool lockstep_record_begin();
bool lockstep_record_end(uint32_t* count, bool* interrupted);
bool lockstep_replay_begin();
bool lockstep_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                         uint32_t* actual);
void lockstep_abort();

// The block verifier. Generated game blocks call the hook while `lockstep_block_window_on` is set; each
// recorded block is replayed in the interpreter when the next block starts, its accesses and then its
// registers compared with the translated run's.
extern uint32_t lockstep_block_window_on;
void lockstep_set_window(uint32_t first_frame, uint32_t last_frame);
void lockstep_set_mode(bool record_only);
void lockstep_func_set_window(uint32_t first_frame, uint32_t last_frame);
void lockstep_func_set_mode(bool record_only);
void lockstep_block_hook(uint32_t block, CpuContext* ctx);
// Clears windows, results and counters (tests, start-up).
void lockstep_reset();

struct LockstepResult {
  bool found;
  const char* kind;  // "none", "read-addr", "write-addr", "write-val", "trace-exhausted", "gpr", "hi", "lo", "pc"
  uint32_t block, pc, addr, interp_expected, compiled_actual, reg;
  uint64_t blocks_checked, segments_checked;
};
const LockstepResult& lockstep_result();
// The block result as one JSON object ("found", "kind", "frame", "block", "pc", "addr", "interp_expected",
// "compiled_actual", "reg", "blocks_checked", "segments_checked").
int lockstep_report_json(char* buffer, int size);

// Precise slices (instruction-exact runs for verification): never armed in this build.
inline bool precise_slice_running() { return false; }
