// Fatal halt and the last-run report. Until diagnostics exist the halt writes its text and exits; there is no
// report file and no debug server to keep alive.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fatal_halt(const char* text) {
  std::fprintf(stderr, "FATAL: %s\n", text ? text : "");
  std::fflush(stderr);
  std::exit(1);
}

inline void run_report_write(const char* /*reason*/, const char* /*extra*/) {}
