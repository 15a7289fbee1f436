// How a run ends when something below the diagnostics cannot go on: the exit origin every ending names, and the
// fatal halt. The run report and the freeze dump that a halt leaves are diag's: it fills these slots at start-up
// (diag_install_faces). Unfilled, a fatal halt still says why on standard error and ends the process with
// status 1, and a report request writes nothing.
#pragma once

// Stores the text (a constant that outlives the run) as the exit origin; null is ignored. Starts as "unknown".
void set_exit_origin(const char* text);
const char* exit_origin();

struct FatalHaltSlots {
  // Ends the run after an unrecoverable error; never returns.
  void (*halt)(const char* reason);
  // Writes the run report with `reason` while the run goes on (the halt that follows writes its own).
  void (*report)(const char* reason);
};
extern FatalHaltSlots fatal_halt_slots;

// Ends the run after an unrecoverable error: the first call records `reason` ("(fatal)" for null), writes the
// report and the fatal freeze dump; the process then exits with status 1. Prints nothing of its own.
[[noreturn]] void fatal_halt(const char* reason);
// The run report with `reason`, written now (before a halt whose message names the report).
void fatal_report_write(const char* reason);
