// Precise slices: at the entry of a translated game block the block may run in the interpreter instead, so
// that an interrupt falling due inside it is taken at the exact instruction; translated code resumes at the
// next address that has a translation. Also the loads switch that generated code tests while lockstep
// verification records.
#pragma once

#include <cstdint>

struct CpuContext;

extern uint32_t precise_slice_armed;
extern uint32_t lockstep_slow_loads;
// Nonzero while a slice runs (slices do not nest).
extern uint32_t precise_slice_active;
inline bool precise_slice_running() { return precise_slice_active != 0; }

// Reads "PSX_PRECISE_SLICE" (armed only when its value begins with "1").
void precise_slice_configure();
// 0: run the translated block; 1: the slice consumed it and `pc` holds the continuation.
int precise_slice_run(CpuContext* ctx, uint32_t block_address, uint32_t instruction_count, uint32_t force);

// Why a slice ended.
enum : uint32_t {
  PRECISE_STOP_TRANSLATED = 1,  // reached code that translated code or the dispatcher must run
  PRECISE_STOP_ABORT = 2,       // the interpreter could not run an instruction
  PRECISE_STOP_BAIL = 3,        // an escape to the outermost dispatcher is pending
  PRECISE_STOP_LIMIT = 4,       // iteration limit
};
constexpr uint32_t PRECISE_SLICE_ITERATIONS = 200000;

struct PreciseSliceRecord {
  uint32_t entry, entry_word, exit, reason, iterations;
  bool exit_dispatchable, exit_needs_interp, exit_in_image, pending_at_entry;
  uint32_t i_stat, i_mask, sr;  // at the slice's delivery, when one happened
};
struct PreciseSliceStats {
  uint64_t slices, interrupts;
  PreciseSliceRecord last;
};
const PreciseSliceStats& precise_slice_stats();
// The top-level loop landed from an unwind that left a slice's frame behind: no slice runs any more.
void precise_slice_unwind_reset();
// Tests: forget the switches read at the first call, the counters and the last record.
void precise_slice_reset();
