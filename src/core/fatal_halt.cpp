#include "core/fatal_halt.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<const char*> g_exit_origin{"unknown"};

// Without the diagnostics there is no report to read the reason from: it goes to standard error.
[[noreturn]] void halt_without_report(const char* reason) {
  std::fprintf(stderr, "FATAL: %s\n", reason != nullptr ? reason : "(fatal)");
  std::fflush(stderr);
  std::exit(1);
}

void no_report(const char* /*reason*/) {}

}  // namespace

FatalHaltSlots fatal_halt_slots = {.halt = halt_without_report, .report = no_report};

void set_exit_origin(const char* text) {
  if (text != nullptr) g_exit_origin.store(text, std::memory_order_release);
}
const char* exit_origin() { return g_exit_origin.load(std::memory_order_acquire); }

void fatal_halt(const char* reason) {
  fatal_halt_slots.halt(reason);
  // A halt slot never returns; should one, the run still ends as a halt does.
  std::exit(1);
}

void fatal_report_write(const char* reason) { fatal_halt_slots.report(reason); }
