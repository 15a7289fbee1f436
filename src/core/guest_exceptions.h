// Top-level dispatch and guest faults: sched_run is the outermost loop of guest execution and the landing
// point of every non-local exit; the fault handlers report what the system does not emulate as exceptions
// in "psx_crash.txt" and halt.
#pragma once

#include <cstdint>

#include "core/crash_hooks.h"

struct CpuContext;

// The exception-return sentinel: the guest address that stands for a return from the exception being
// delivered. No thread is ever saved or resumed at it.
constexpr uint32_t GUEST_EXCEPTION_RETURN = 0x80000048u;

enum SchedEscape : uint32_t {
  SCHED_ESCAPE_NONE = 0,
  SCHED_ESCAPE_THREAD_SWITCH = 1,
  SCHED_ESCAPE_RESTORE = 2,
  SCHED_ESCAPE_END = 3,
  SCHED_ESCAPE_EXIT = 4,
};

struct SchedState {
  bool in_run_loop;
  uint32_t escape_code;
  uint32_t restore_pc;
  uint32_t return_to_tcb;
  bool restore_pending;
  bool exit_requested;
};
extern SchedState sched_state;

struct ThreadSwitchRecord {
  uint32_t sequence, frame, kind, tcb, target, zero, pc, r31, r29;
};
constexpr uint32_t THREAD_SWITCH_RING_SIZE = 256;
const ThreadSwitchRecord* thread_switch_ring(uint64_t* total);
void thread_switch_ring_append(uint32_t tcb, uint32_t target, const CpuContext* ctx);

void sched_run(CpuContext* ctx);
[[noreturn]] void sched_restore_escape(uint32_t address);
bool sched_restore_pending();
void sched_clear_restore();
void sched_request_exit();
bool sched_exit_requested();
void sched_clear_exit_request();
// Where the emulation thread may end the run (the host frame, the end of an event pass): when a terminating
// signal asked, the run unwinds as a requested exit (start-up's exit steps run and it returns 128 + the signal),
// or, outside the top-level dispatch, the process exits here with that status. The test is inline (every event
// step makes it); sched_take_signal_exit is the rest, once a signal asked.
void sched_take_signal_exit();
inline void sched_poll_signal_exit() {
  if (crashdiag_exit_requested()) sched_take_signal_exit();
}
// Unwinds to the escape point with the escape code already set.
[[noreturn]] void sched_unwind();
// Guest control reached address 0, which ends the run wherever the jump happened, however deep in nested
// dispatches (a BIOS call made by interpreted code, say): the context's pc becomes 0 and, while the top-level
// dispatch runs, the host frames in between are left with the end escape. Without a top-level dispatch it
// only sets the pc.
void sched_end_at_zero(CpuContext* ctx);

// Kernel words: the current TCB (0 when the kernel has not set it up) and the TCB validity test.
uint32_t sched_current_tcb(const CpuContext* ctx);
bool sched_valid_tcb(const CpuContext* ctx, uint32_t tcb);

// Writes the text and a newline to "psx_crash.txt" in the working directory, then halts.
[[noreturn]] void crash_note_and_halt(const char* text);
// These three do not return (declared without the attribute, as generated code declares them).
void cpu_break(CpuContext* ctx, uint32_t code, uint32_t pc);
void cpu_overflow(CpuContext* ctx);
void cpu_address_error(CpuContext* ctx, uint32_t address, uint32_t pc);
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t target, uint32_t key);
// Re-reads "PSX_FAIL_FAST_UNKNOWN_DISPATCH" at the next miss (tests).
void fail_fast_reread_env();

// Lookup key of the original BIOS that is left unexecuted; only meaningful on that BIOS.
bool fail_fast_skips_key(uint32_t key);
