// Guest-call dispatch: runs one guest call target through translated code where it is still valid, through
// native overlay code or a mod hook where one claims it, and otherwise through the MIPS interpreter, handing
// back to translated code as soon as control reaches code that has a valid translation.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/trace_ring.h"

struct CpuContext;

// Dispatch-loop state shared with the BIOS unit.
extern int32_t bios_dispatch_depth;
extern uint32_t bail_pending;
extern uint64_t bail_flattened_count;

// A word the emulation thread writes and a sampling thread (the debug port's profiler) reads: relaxed atomic
// loads and stores, each a plain move on x86-64, so the dispatch pays nothing for it.
struct SampledWord {
  std::atomic<uint32_t> word{0};
  operator uint32_t() const { return word.load(std::memory_order_relaxed); }
  SampledWord& operator=(uint32_t value) {
    word.store(value, std::memory_order_relaxed);
    return *this;
  }
};

// Execution mode sampled by profilers: 1 interpreting, 3 translated code on the interpreter's behalf.
extern SampledWord dispatch_exec_mode;
extern SampledWord dispatch_in_dispatch;
// Interpreted instructions, process-wide, and the count at the last interrupt check.
extern uint64_t interp_instruction_count;
extern uint64_t interp_count_at_last_check;

bool dispatch_guest_call(CpuContext* ctx, uint32_t target, uint32_t return_target);
bool interp_handoff_to_compiled(CpuContext* ctx, uint32_t target);
int dispatch_continue_compiled(CpuContext* ctx, uint32_t target, uint32_t site_kind);
uint32_t dispatch_read_code_word(uint32_t address);
// Whether a word is a plausible first instruction of untranslated code.
bool dispatch_plausible_instruction(uint32_t word);
// "PSX_RECURSION_LIMIT" as in force (read once).
uint32_t dispatch_recursion_limit();

// Run ranges (the render-pass runner's confined runs).
struct DispatchRangeResult {
  uint32_t reason, stop, start, end, r31, nested_return;
  uint64_t instructions;
};
bool dispatch_run_range(CpuContext* ctx, uint32_t start, uint32_t end, uint64_t budget);
void dispatch_range_get(uint32_t* start, uint32_t* end);
void dispatch_range_set(uint32_t start, uint32_t end);
const DispatchRangeResult& dispatch_range_result();
bool dispatch_range_contains(uint32_t physical);

// Why the last interpreted call stopped early, for diagnostics.
struct DispatchStopNote {
  const char* reason;  // "instruction guard" (a yield: the run goes on), the interpreter's abort reason, or null
  uint32_t address;
  uint32_t word;
  uint32_t target;
  uint32_t r31;
  uint32_t r29;
  uint64_t instructions;
};
const DispatchStopNote& dispatch_last_stop();
// Ends the run at an instruction the interpreter cannot run (a word no rule covers, a control transfer in a
// delay slot): "corvaline runtime: dispatch stop: <reason> at <address> (word <word>)" on standard error, the
// same reason in the run report with the exit origin "dispatch_stop", exit status 1.
[[noreturn]] void dispatch_stop_end(const DispatchStopNote& note);

// The instruction guard of one interpreted call.
constexpr uint64_t DISPATCH_INSTRUCTION_GUARD = 1000000;

// Per-frame dispatch counts of two fixed game addresses and of interpreter hand-offs of the second, for
// diagnostics ("dispatch_80046264", "dispatch_8001A954", "reentry_interp_8001A954").
struct DispatchHotFrame {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;  // when the frame closed
};
struct DispatchHotCounter {
  uint32_t address;
  uint32_t frame;
  uint32_t count;
  uint32_t max;
  TraceRing<DispatchHotFrame, 32> ring;  // the last closed frames
};
enum DispatchHotKind : uint32_t { DISPATCH_HOT_46264 = 0, DISPATCH_HOT_1A954 = 1, DISPATCH_HOT_REENTRY_1A954 = 2 };
const DispatchHotCounter& dispatch_hot_counter(DispatchHotKind kind);

// Rereads the cached switches ("PSX_RECURSION_LIMIT", "PSX_DIRTY_ENTRY_POLL", "PSX_MIXED_OWNER",
// "PSX_MIXED_STACK_KB") at next use (tests).
void dispatch_reread_env();

// Dirty-RAM execution records that the run report and the freeze watchdog read. Dirty-RAM execution keeps
// none yet: no abort, no dirty block and zero counters.
struct DirtyRamAbortInfo {
  uint64_t midblock = 0;
  uint32_t entry = 0, entry_ra = 0, entry_sp = 0, entry_insns = 0, last_pc = 0, last_insn = 0;
  const char* reason = nullptr;  // null while no abort has happened
};
inline DirtyRamAbortInfo dirty_ram_abort_info() { return {}; }
struct DirtyBlockRecord {
  uint64_t seq = 0;
  uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, t0 = 0, t1 = 0, sp = 0, frame = 0;
};
// The log's total and its latest record (only the latest is kept).
inline uint64_t dirty_block_log_total() { return 0; }
inline DirtyBlockRecord dirty_block_log_latest() { return {}; }
// Code the dispatcher interpreted from RAM that must be interpreted (modified pages, the overlay region):
// interpretations entered there and instructions run there. The polls for modified code between blocks are
// not counted here (both stay 0).
struct DirtyRamCounters {
  uint64_t blocks_run = 0, insns_run = 0, pump_max_gap_insns = 0, pump_count = 0;
};
DirtyRamCounters dirty_ram_counters();
// Bails the dispatcher could not classify.
inline uint64_t bail_anomaly_count() { return 0; }
