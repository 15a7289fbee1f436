// Two diagnostics of the Start button, for comparing what the game sees offline and in a session.
// Start-bisect ("PSX_START_BISECT" exactly "1"): one line per Start sample along the input path (host source,
// captured frame, debounced state, controller port). Start-consumer ("PSX_START_CONSUMER" exactly "1"): the
// Start bit each player slot hands the controller port, per simulation number. Each switch is read once; the
// lines go to standard error.
#pragma once

#include <cstdint>

// A Start state a stage does not have prints as "na".
constexpr int START_NA = -1;

bool start_bisect_enabled();
// One sample: `path` names the stage ("offline", "cap", "spin"); each state 1, 0 or START_NA.
void start_bisect_sample(const char* path, int sdl, int cap, int deb, int sio, int latch, int tip_hold, int resim);
// The frame input poll's sample for player 1: the host source's Start, the frame's Start bit (captured and
// debounced) and port 0's current Start bit; latch 1.
void start_bisect_offline(uint16_t frame_buttons);
// The session's sample of the input it sends for `player` (the "cap" stage); `frame_buttons` is the word sent.
void netplay_sample_start_cap(const char* stage, int player, uint16_t frame_buttons);

// The switches that disable one step of the admit loop or the session input path ("1" exactly each); the first
// read of one that is on prints its line.
enum StartBisectSwitch : int {
  START_BISECT_NO_GC_UPDATE_IN_ADMIT,
  START_BISECT_NO_TIPHOLD_CAPTURE,
  START_BISECT_NO_CATCHUP,
  START_BISECT_NO_REPLAY_PRODUCE,
  START_BISECT_SPIN,  // the admit loop emits "spin" samples; prints nothing
};
bool start_bisect_switch(StartBisectSwitch which);

bool start_consumer_enabled();
// The frame input poll's simulation number: 1, 2, ... one per call.
uint32_t start_consumer_next_sim();
// Reports slot 0..2's Start bit (bit 3 of the active-low word) for simulation `sim` when it changed or the
// simulation number changed.
void start_consumer_report(uint32_t sim, int slot, uint16_t buttons);

// Whether Start is down at player `player`'s host source (keyboard binding or gamepad button).
bool start_host_source_down(int player);

// Forgets the cached switches, the counters and the last states (tests).
void start_diagnostics_reset();
