// The host records of the subsystems that reach up to the host: start-up fills each once, and the start-up probe
// names every entry still at its default afterwards.
#pragma once

// Fills the records the host frame serves: the timing core's audio clock and the SPU's output hold (either may be
// null: no clock, nothing held back), the OpenGL renderer's, the save-state executor's, the menus' and the debug
// port's.
void host_records_fill_frame(void (*audio_clock)(), int (*audio_output_suppressed)());
// Fills the records the launch needs before the mods activate: the mod runtime's (the built-ins' controls, launch
// timing, the netplay session) and the overlay system's (the frame count and the mods' services).
void host_records_fill_launch();

// Calls `line` with "<record>.<entry>" for each entry of the host records still at its default.
void host_records_unfilled(void (*line)(const char* entry, void* user), void* user);
// With PSX_HOST_PROBE set (read once), writes one "unfilled: <record>.<entry>" line per such entry on standard
// error, then "host records: <count> unfilled".
void host_records_probe_at_start();
