// Crash, signal and exit handlers: every way the process ends leaves the run report.
//  - SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP: `crash_filter` writes the report with the crash section ("seh")
//    and the fatal freeze dump, then the default action ends the process by the same signal.
//  - SIGABRT: `on_abort_signal` writes the report "signal_6" and the fatal dump, then the abort goes on.
//  - SIGINT, SIGTERM, SIGHUP, SIGQUIT: blocked in every thread; the thread "psx-signals" takes them, sets the exit
//    origin and asks the emulation thread to end the run (see crashdiag_poll_exit_request); the process exits with 128
//    + the signal's number and the at-exit handler writes the report "atexit". The signal thread never runs the at-exit
//    work beside a running emulation thread: when the emulation thread does not take the request within 3 s (or a
//    second terminating signal comes, or the exit it took has not finished 10 s later), it writes the report
//    ("signal_unanswered", "signal_repeated") and ends the process with _exit(128 + signal). Memory cards need no flush
//    there: each card frame is written through to its file when the guest writes it. Texture dumps already captured are
//    written first, at most 2 s: the emulation thread's exit finishes every open keyed engine's dumps, the signal
//    thread's own only waits for the jobs already queued. While the emulation thread waits on the user (a message box:
//    see crashdiag_user_wait_begin), it cannot answer, and nothing it holds is changing: the signal thread then ends
//    the run at once the way the emulation thread would have (the "ended by signal" line, the held-exit work, the
//    report "atexit", 128 + the signal).
// Handlers run on alternate signal stacks and do nothing that allocates, locks or uses stdio.
#pragma once

#include "core/crash_hooks.h"

// Installs everything, once per process (later calls return 0 at once); returns atexit's result.
int crashdiag_install_handlers();

// The bodies behind core's exit-request hooks (core/crash_hooks.h), which diag_install_faces puts in their
// slots: crashdiag_take_exit_request, crashdiag_poll_exit_request and crashdiag_thread_adopt.
bool crashdiag_exit_take();
void crashdiag_exit_poll();
void crashdiag_thread_adopt_now();
// For the end of a run that a signal asked for: says so on standard error ("corvaline: ended by signal N
// (origin)") and returns the exit status, 128 + the signal's number. 0 (and nothing said) when no signal asked.
int crashdiag_signal_end();

// Around anything that holds the emulation thread until the user answers and that cannot poll meanwhile (an SDL
// message box). When the signal thread has begun to end the run during the wait, the end call does not return.
// A box's own process (SDL forks one on X11) is watched meanwhile: every end of the run ends and reaps it first
// (platform/box_process.h).
void crashdiag_user_wait_begin();
void crashdiag_user_wait_end();
// The at-exit work the signal thread runs itself when it ends a run whose emulation thread waits on the user
// (start-up sets it: the in-game options saved, the memory cards flushed). Null: none.
void crashdiag_set_held_exit_work(void (*work)());

// Test seam: how long the signal thread waits for the emulation thread to take the request (3000 ms by default).
void crashdiag_set_answer_timeout_ms(int ms);

// Every thread we start runs its body between these two: an alternate signal stack of its own while it runs,
// and the one it found put back before it ends.
void crashdiag_thread_begin();
void crashdiag_thread_end();

// The origin that a terminating signal gives: from the terminal (the kernel's tty driver, or a SIGHUP sent by
// the session leader) "console_ctrl_c", "console_ctrl_break", "console_close"; else "signal_sigint",
// "signal_sigterm", "signal_soft".
const char* signal_exit_origin(int signo, bool from_terminal);
