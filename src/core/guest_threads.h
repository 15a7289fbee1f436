// Guest threads as far as the interpreter and the top-level loop need them: the SYSCALL entry point and
// loading a thread's registers from its thread control block. Thread switching proper (ChangeThread with
// its HLE and fiber strategies) is not built yet; a ChangeThread reloads the current thread.
#pragma once

#include <cstdint>

struct CpuContext;

// Outcome of the last system call: 1 same thread, 2 fiber switch came back, 3 critical section, 4 nothing.
extern uint32_t syscall_outcome;

// 0: continue after the SYSCALL (pc is 0). 1: pc holds the continuation.
int cpu_syscall(CpuContext* ctx);
// Loads r1..r31 (except r26), HI, LO, SR (stack popped) and CAUSE from the TCB; returns its resume address.
uint32_t restore_context_from_tcb(CpuContext* ctx, uint32_t tcb);
