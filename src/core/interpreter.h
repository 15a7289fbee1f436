// The MIPS R3000 interpreter: one guest instruction at a time against the CpuContext, with the same timing
// duties as translated code, for code that has no valid translation. A branch executes its delay slot within
// the same call; calls into translated code become nested host calls that return here.
#pragma once

#include <cstdint>

struct CpuContext;

// Why an interpreted stretch stopped at an instruction it cannot run.
struct InterpAbort {
  bool set;
  uint32_t address;
  uint32_t word;
  const char* reason;  // "control-transfer in delay slot", "COP2 op", or the instruction table's row name
  uint64_t count;
};
extern InterpAbort interp_abort;
inline void interp_abort_clear() { interp_abort.set = false; }

// The interpreter's own load delay (values from the kernel area and the ROM arrive one instruction late).
struct InterpPendingLoad {
  bool pending;
  bool passed;
  uint8_t reg;
  uint32_t value;
};
extern InterpPendingLoad interp_pending_load;
void interp_pending_load_clear();
void interp_pending_load_save(InterpPendingLoad* out);
void interp_pending_load_restore(const InterpPendingLoad* in);
// Writes a still-pending load into its register.
void interp_pending_load_settle(CpuContext* ctx);
void interp_reset_irq_cadence();

// Delay-slot instructions run by the last interp_execute (they count as interpreted instructions too).
extern uint32_t interp_delay_slots_run;

// A run of interp_execute nested inside an interpreted call (a replay, a precise slice) must leave that call's
// abort latch and delay-slot count as it found them: this keeps them for the scope.
struct InterpStepStateSave {
  InterpAbort abort = interp_abort;
  uint32_t delay_slots = interp_delay_slots_run;
  InterpStepStateSave() = default;
  InterpStepStateSave(const InterpStepStateSave&) = delete;
  InterpStepStateSave& operator=(const InterpStepStateSave&) = delete;
  ~InterpStepStateSave() {
    interp_abort = abort;
    interp_delay_slots_run = delay_slots;
  }
};

// 0: continue at *next (pc + 4, or the return address after a completed call). 1: ctx->pc holds the
// continuation (every branch or jump, an exception entered, or an instruction that cannot be run).
int interp_execute(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next);
void interp_exec_delay_slot(CpuContext* ctx, uint32_t address);
void interp_timing_charge(uint32_t cycles);
uint32_t interp_load16(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t interp_load32(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t interp_clip_edge_load(uint32_t address, uint32_t value);

// Instruction fetch for the interpreter: RAM (mirrored), ROM, scratchpad, else the context's word read.
uint32_t interp_fetch(CpuContext* ctx, uint32_t pc);
// Enters a guest exception: CAUSE code, SR stack push, EPC, vector. BadVaddr only for address errors, CAUSE.CE
// (`ce`) only for Coprocessor Unusable.
void interp_raise_exception(CpuContext* ctx, uint32_t code, uint32_t pc, uint32_t bad_address, uint32_t ce = 0);

// Runs the straight-line code at pc from the decoded-block cache, up to and including its ending branch
// and delay slot, at most `budget` instructions. Same result convention as interp_execute for the last
// instruction run; *executed counts the instructions run. Returns -1 without running anything when the
// block cannot take the cached path (the caller steps with interp_execute instead).
int interp_run_block(CpuContext* ctx, uint32_t pc, uint32_t budget, uint32_t* next, uint32_t* executed);
void interp_block_cache_flush();
// Forgets the cached screen-code verdicts of the widescreen rows (the screen immediates or sites changed).
void interp_screen_caches_clear();

// Indirect-jump trace window (debug command "callret_watch"); both 0 disables.
void interp_callret_watch(uint32_t lo, uint32_t hi);
