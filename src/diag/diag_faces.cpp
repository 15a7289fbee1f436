#include "diag/diag_faces.h"

#include "core/crash_hooks.h"
#include "core/debug_poll.h"
#include "core/fatal_halt.h"
#include "core/trace_rings.h"
#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/debug_port/probes.h"
#include "diag/fatal.h"

namespace {

// The core asks for the report alone (no crash section) before a halt whose message points at it.
void report_for_core(const char* reason) { run_report_write(reason, nullptr); }

}  // namespace

void diag_install_faces() {
  fatal_halt_slots = {.halt = diag_fatal_halt, .report = report_for_core};
  crash_hook_slots = {.take_exit_request = crashdiag_exit_take,
                      .poll_exit_request = crashdiag_exit_poll,
                      .thread_adopt = crashdiag_thread_adopt_now};
  debug_poll_slots = {.run_request = dbg_poll_request};
  frame_read_watch_slots = {.read = frame_read_log_note};
}
