// Crash, signal and exit handlers: every way the process ends leaves the run report.
//  - SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP: `crash_filter` writes the report with the crash section ("seh")
//    and the fatal freeze dump, then the default action ends the process by the same signal.
//  - SIGABRT: `on_abort_signal` writes the report "signal_6" and the fatal dump, then the abort goes on.
//  - SIGINT, SIGTERM, SIGHUP, SIGQUIT: blocked in every thread; the thread "psx-signals" takes them, sets the
//    exit origin and asks the emulation thread to end the run (see crashdiag_poll_exit_request); the process
//    exits with 128 + the signal's number and the at-exit handler writes the report "atexit". The signal thread
//    never runs the at-exit work itself: when the emulation thread does not take the request within 3 s (or a
//    second terminating signal comes, or the exit it took has not finished 10 s later), it writes the report
//    ("signal_unanswered", "signal_repeated") and ends the process with _exit(128 + signal). Memory cards need
//    no flush there: each card frame is written through to its file when the guest writes it.
// Handlers run on alternate signal stacks and do nothing that allocates, locks or uses stdio.
#pragma once

#include <atomic>

// Installs everything, once per process (later calls return 0 at once); returns atexit's result.
int crashdiag_install_handlers();

// Called where the emulation thread can end the run safely outside the guest (start-up, dialogs, waiting loops,
// the fatal-halt loop): when a terminating signal asked for it, says so on standard error and exits with
// 128 + the signal's number on this thread.
void crashdiag_poll_exit_request();
// True once a terminating signal has asked the run to end. Inline: the emulation thread asks at every event
// step.
extern std::atomic<bool> crashdiag_exit_flag;
inline bool crashdiag_exit_requested() { return crashdiag_exit_flag.load(std::memory_order_relaxed); }
// The emulation thread takes the request to end the run itself (by unwinding the guest, say): true when a
// signal asked and this thread took it (now or before), so the signal thread leaves the ending to it. When the
// signal thread has already begun to end the process, this call does not return.
bool crashdiag_take_exit_request();
// For the end of a run that a signal asked for: says so on standard error ("corvaline: ended by signal N
// (origin)") and returns the exit status, 128 + the signal's number. 0 (and nothing said) when no signal asked.
int crashdiag_signal_end();

// Test seam: how long the signal thread waits for the emulation thread to take the request (3000 ms by default).
void crashdiag_set_answer_timeout_ms(int ms);

// Every thread we start runs its body between these two: an alternate signal stack of its own while it runs,
// and the one it found put back before it ends.
void crashdiag_thread_begin();
void crashdiag_thread_end();
// For a thread a library started and calls us on (SDL's audio callback thread): the first call on it does
// what crashdiag_thread_begin does, and crashdiag_thread_end runs when the thread exits. Later calls cost one
// thread-local test.
void crashdiag_thread_adopt();

// The origin that a terminating signal gives: from the terminal (the kernel's tty driver, or a SIGHUP sent by
// the session leader) "console_ctrl_c", "console_ctrl_break", "console_close"; else "signal_sigint",
// "signal_sigterm", "signal_soft".
const char* signal_exit_origin(int signo, bool from_terminal);
