// Crash, signal and exit handlers: every way the process ends leaves the run report.
//  - SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP: `crash_filter` writes the report with the crash section ("seh")
//    and the fatal freeze dump, then the default action ends the process by the same signal.
//  - SIGABRT: `on_abort_signal` writes the report "signal_6" and the fatal dump, then the abort goes on.
//  - SIGINT, SIGTERM, SIGHUP, SIGQUIT: blocked in every thread; the thread "psx-signals" takes them, sets the
//    exit origin and asks the emulation thread to exit (see crashdiag_poll_exit_request); the at-exit handler
//    then writes the report "atexit".
// Handlers run on alternate signal stacks and do nothing that allocates, locks or uses stdio.
#pragma once

#include <spawn.h>

// Installs everything, once per process (later calls return 0 at once); returns atexit's result.
int crashdiag_install_handlers();

// Called where the emulation thread can end the run safely (host frame, menu loops, fatal-halt loop): when a
// terminating signal asked for it, exits with status 0 on this thread.
void crashdiag_poll_exit_request();
// True once a terminating signal has asked the run to end.
bool crashdiag_exit_requested();

// Every thread we start runs its body between these two: an alternate signal stack of its own while it runs,
// and the one it found put back before it ends.
void crashdiag_thread_begin();
void crashdiag_thread_end();

// Spawn attributes for child programs: an empty signal mask and default actions (a mask survives exec).
void crashdiag_spawnattr(posix_spawnattr_t* attr);

// The origin that a terminating signal gives: from the terminal (the kernel's tty driver, or a SIGHUP sent by
// the session leader) "console_ctrl_c", "console_ctrl_break", "console_close"; else "signal_sigint",
// "signal_sigterm", "signal_soft".
const char* signal_exit_origin(int signo, bool from_terminal);
