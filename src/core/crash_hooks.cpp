/*
 * Calls whatever each slot holds at that moment, so refilling one redirects later calls.
 */
#include "core/crash_hooks.h"

bool crashdiag_take_exit_request() { return crash_hook_slots.take_exit_request(); }
void crashdiag_poll_exit_request() { crash_hook_slots.poll_exit_request(); }
void crashdiag_thread_adopt() { crash_hook_slots.thread_adopt(); }
