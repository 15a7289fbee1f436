/*
 * Runs the slot unconditionally; dbg_poll has already tested the waiting flag.
 */
#include "core/debug_poll.h"

void dbg_poll_run() { debug_poll_slots.run_request(); }
