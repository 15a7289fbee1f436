// How the run ends: the first fatal reason, the last-run report and the fatal halt's body (the exit origin and
// the halt that everything below calls are core's, core/fatal_halt.h).
// Every way of ending leaves "psx_last_run_report.json" in the working directory (see crash_handlers.h for the
// handlers that write it on signals, crashes and exit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/fatal_halt.h"

// A crash as the signal handler saw it: the signal's information and the interrupted register context.
struct CrashContext {
  const void* siginfo;   // siginfo_t
  const void* ucontext;  // ucontext_t
};

// The text of the first fatal event, null while none has happened.
const char* halt_reason();
// Sets the reason only while none is set; true when this call set it.
bool halt_reason_set_once(const char* text);

// Builds and writes the run report with `reason`; `crash` adds the crash section (null for other endings).
// Signal-safe: static buffers only. One writer at a time; another caller waits at most 2 s, then skips.
void run_report_write(const char* reason, const CrashContext* crash);
// The same, with the native stack scan starting at `scan_start` (an interrupted thread's stack pointer).
void run_report_write_scan(const char* reason, const CrashContext* crash, uint64_t scan_start);
// Waits (at most 2 s) until no report is being written.
void run_report_wait_idle();
// The host's native stack-use report as a JSON object (bytes written, 0 for none). The host registers its
// reader; with none registered the report has no "stack_profile".
using RunReportStackProfile = size_t (*)(char* buffer, size_t size);
void run_report_set_stack_profile(RunReportStackProfile reader);
// The registered reader's report, or without one the empty report
// {"now":{"f":0,"kb":0},"max_kb":0,"stride":0,"count":0,"samples":[]}; returns the bytes written.
size_t host_stack_profile_json(char* buffer, size_t size);

// The fatal halt's body, behind core's fatal_halt (core/fatal_halt.h): the first call records `reason`
// ("(fatal)" for null), writes the report and the fatal freeze dump; the process then exits with status 1.
// Prints nothing of its own while no debug server listens; with one, it says so and keeps serving the port.
[[noreturn]] void diag_fatal_halt(const char* reason);

// Guest ra / sp of the registered CPU context, 0 without one.
uint32_t dbg_cpu_ra();
uint32_t dbg_cpu_sp();

// The three watched dispatch counters as report members; returns the bytes written.
size_t dispatch_counters_json(char* buffer, size_t size);
