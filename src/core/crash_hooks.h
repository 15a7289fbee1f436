// What the emulation thread and the audio device's thread call of the crash, signal and exit handlers: the
// request to end the run that a terminating signal makes, and the hook a library's thread calls before it runs
// our code. The handlers themselves are diag's (diag/crash_handlers.h); they fill these slots at start-up
// (diag_install_faces). Unfilled, no signal can ask anything: the flag stays clear, taking or polling the
// request answers that none was made, and adopting a thread does nothing.
#pragma once

#include <atomic>

// True once a terminating signal has asked the run to end. Inline: the emulation thread asks at every event
// step.
inline std::atomic<bool> crashdiag_exit_flag{false};
inline bool crashdiag_exit_requested() { return crashdiag_exit_flag.load(std::memory_order_relaxed); }

inline bool crash_hook_nothing_taken() { return false; }
inline void crash_hook_nothing() {}
struct CrashHookSlots {
  bool (*take_exit_request)();
  void (*poll_exit_request)();
  void (*thread_adopt)();
};
inline CrashHookSlots crash_hook_slots = {.take_exit_request = crash_hook_nothing_taken,
                                          .poll_exit_request = crash_hook_nothing,
                                          .thread_adopt = crash_hook_nothing};
// Each of the three below runs its slot out of line: a caller keeps the one direct call it had.

// The emulation thread takes the request to end the run itself (by unwinding the guest, say): true when a
// signal asked and this thread took it (now or before), so the signal thread leaves the ending to it. When the
// signal thread has already begun to end the process, this call does not return.
bool crashdiag_take_exit_request();
// Called where the emulation thread can end the run safely outside the guest (start-up, dialogs, waiting loops,
// the fatal-halt loop): when a terminating signal asked for it, says so on standard error and exits with
// 128 + the signal's number on this thread.
void crashdiag_poll_exit_request();
// For a thread a library started and calls us on (SDL's audio callback thread): the first call on it gives it
// what every thread we start has (an alternate signal stack of its own, put back when the thread exits). Later
// calls cost one thread-local test.
void crashdiag_thread_adopt();
