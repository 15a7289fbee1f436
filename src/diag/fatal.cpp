#include "diag/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "core/cpu_context.h"
#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/watchdog.h"

namespace {

std::atomic<const char*> g_halt_reason{nullptr};
std::atomic<uint8_t> g_fatal_once{0};

}  // namespace

const char* halt_reason() { return g_halt_reason.load(std::memory_order_acquire); }

bool halt_reason_set_once(const char* text) {
  const char* expected = nullptr;
  return g_halt_reason.compare_exchange_strong(expected, text, std::memory_order_acq_rel);
}

uint32_t dbg_cpu_ra() { return dbg_cpu_context ? dbg_cpu_context->gpr[31] : 0; }
uint32_t dbg_cpu_sp() { return dbg_cpu_context ? dbg_cpu_context->gpr[29] : 0; }

void diag_fatal_halt(const char* reason) {
  if (g_fatal_once.exchange(1) == 0) {
    const char* text = reason ? reason : "(fatal)";
    if (halt_reason_set_once(text)) {
      run_report_write(text, nullptr);
      freeze_dump_fatal(text);
    } else {
      // A crash or an abort on another thread holds the first reason; its report stays.
      run_report_wait_idle();
    }
  }
  int listening = 0;
  int port = 0;
  dbg_server_status(&listening, &port, nullptr);
  if (listening == 0) std::exit(1);
  // A debug command that ended here never returns to its dispatch: close it, so the loop's polls serve new
  // requests.
  dbg_dispatch_close();
  std::fprintf(stderr,
               "FATAL: %s \u2014 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
               "queries.\n",
               halt_reason() != nullptr ? halt_reason() : "(fatal)", port);
  std::fflush(stderr);
  for (;;) {
    dbg_poll();
    crashdiag_exit_poll();
    ::usleep(1000);
  }
}
