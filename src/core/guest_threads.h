// Guest threads: thread control blocks (TCBs) in guest RAM, the kernel word that names the current one, and
// the three system calls the BIOS issues (enter and leave a critical section, change thread). Two
// strategies, fixed once per run: the deterministic one saves the running thread into its TCB and unwinds to
// the top-level loop, which loads the target; the legacy one runs each guest thread on its own host fiber.
#pragma once

#include <cstdint>

#include "core/guest_exceptions.h"

struct CpuContext;

constexpr uint32_t TCB_SIZE = 0xC0;
constexpr uint32_t TCB_IN_USE = 0x4000;
constexpr uint32_t TCB_FREE = 0x1000;

// Outcome of the last system call: 3 critical section, 1 same thread (legacy), 2 fiber switch came back,
// 0 set by a fiber's entry, 4 an untranslated dispatch target survived.
extern uint32_t syscall_outcome;

// A resume address that can be saved or dispatched: nonzero and not the exception-return sentinel.
inline bool guest_ra_valid(uint32_t address) { return address != 0 && address != GUEST_EXCEPTION_RETURN; }

// The strategy: "PSX_HLE_SCHEDULER" (nonempty and not beginning with "0" selects the TCB scheduler; "0..."
// the fibers), else the configured default. Cached at the first question.
bool sched_hle_enabled();
void sched_set_hle_default(bool hle);
const char* sched_strategy_name();
// Tests: forget the cached answer.
void sched_reread_env();

void sched_set_current_tcb(CpuContext* ctx, uint32_t tcb);
uint32_t tcb_status(const CpuContext* ctx, uint32_t tcb);
// Stores the running thread into the TCB with the given resume address.
void save_context_to_tcb(CpuContext* ctx, uint32_t tcb, uint32_t resume);
// Loads r1..r31 (except r26), HI, LO, SR (stack popped) and CAUSE from the TCB; returns its resume address
// (also left in r26).
uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb);

// Hands a thread switch to the top-level loop: escape code 1, the new TCB in the address slot, the thread
// to switch back to (0 none), then the unwind. Without a running top-level loop there is nowhere to go, which
// is fatal rather than a jump through an unset escape point.
[[noreturn]] void sched_switch_unwind(uint32_t new_tcb, uint32_t return_to);

// 0: continue after the SYSCALL (pc is 0). 1: pc holds the continuation.
int cpu_syscall(CpuContext* ctx);

struct ContextIoRecord {
  uint32_t sequence, frame, kind, tcb, resume, r29, r31, sr, epc;  // kind 0 save, 1 restore
};
constexpr uint32_t CONTEXT_IO_RING = 256;
const ContextIoRecord* context_io_ring(uint64_t* total);

// Legacy scheduler: ChangeThread through host fibers (guest_thread_fibers.cpp).
int sched_fiber_change_thread(CpuContext* ctx, uint32_t current, uint32_t target);
uint32_t sched_fiber_slots_in_use();
