// What a child program we start inherits of the process's signal set-up. The crash and exit handlers catch the
// crash signals and SIGABRT and block the terminating signals in every thread (one thread waits for them); a
// signal mask survives exec, so a child would never see a Ctrl-C or a SIGTERM unless its attributes reset them.
#pragma once

#include <signal.h>
#include <spawn.h>

// The signals the crash handlers catch, and the terminating signals the exit handlers take on their own thread.
inline constexpr int kHandledCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
inline constexpr int kHandledExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Spawn attributes for child programs (`attr` already initialised): an empty signal mask and the default action
// for each of those signals and SIGABRT.
void child_spawn_attributes(posix_spawnattr_t* attr);
