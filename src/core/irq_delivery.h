// Guest interrupt delivery: the checks that translated code, the interpreter and the dispatchers run at
// block ends and transfers, and the state other core parts ask about. Delivery of a guest handler is not
// built yet: a check only brings the clock up to date, and no guest exception handler is ever running.
#pragma once

#include <cstdint>

struct CpuContext;

inline bool irq_in_exception() { return false; }
inline void irq_reset_delivery() {}
// Cleared by each VBlank: interrupt checks still pending since the last frame.
inline void irq_clear_pending_checks() {}

// The interrupt check at a branch or jump, with the address at which execution resumes.
void irq_check(CpuContext* ctx, uint32_t resume_address);
// The same check unless one already ran at this address at the current time.
void irq_check_once(CpuContext* ctx, uint32_t resume_address);
// True when the last check ran at this address at the current time.
bool irq_checked_here(uint32_t address);
// Delivers a pending software or hardware interrupt now, when one is admissible.
void irq_deliver(CpuContext* ctx);
// RFE seen: the guest left its exception handler.
void irq_note_rfe();
void irq_handler_exit();
// Resumes the host frame that delivered an exception, when that frame is waiting for it.
void irq_return_to_host(CpuContext* ctx);
// Abandons the exception handler being delivered; only meaningful while one is.
void irq_escape(CpuContext* ctx);
// Where a restore resumes, for the next delivery's bookkeeping.
void irq_hint_set(uint32_t address);
// Nested host-call depth of interrupt delivery; the top-level loop zeroes it after an unwind.
extern uint32_t irq_host_call_depth;

// The dispatch site that a dispatcher's own check runs on behalf of.
extern uint32_t dispatch_site;
extern uint32_t dispatch_site_pc;
