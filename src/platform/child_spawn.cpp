/*
 * Resets a child's signal mask and actions through its spawn attributes.
 */
#include "platform/child_spawn.h"

void child_spawn_attributes(posix_spawnattr_t* attr) {
  sigset_t empty, all;
  sigemptyset(&empty);
  sigemptyset(&all);
  for (int s : kHandledExitSignals) sigaddset(&all, s);
  for (int s : kHandledCrashSignals) sigaddset(&all, s);
  sigaddset(&all, SIGABRT);
  posix_spawnattr_setsigmask(attr, &empty);
  posix_spawnattr_setsigdefault(attr, &all);
  short flags = 0;
  // Keeps flags the caller already set; without the two added here, spawn ignores both sets.
  posix_spawnattr_getflags(attr, &flags);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}
