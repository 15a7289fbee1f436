// The host side of a running netplay session: the per-frame pump that waits for the library to admit the next
// tick and hands it this player's input, the start of a session after the library accepted it, the match end
// that always ends the process, and the present-interval timing list. Without the netplay library no session
// becomes active, so none of this runs; a fake library in the tests drives it.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayLaunch;
struct PadInputFrame;

// The host services the pump waits with. The program's table uses SDL and the presenter; a test installs its
// own clock and events.
enum : int { NETPLAY_EVENT_WINDOW_CLOSE = 1, NETPLAY_EVENT_ESCAPE = 2, NETPLAY_EVENT_PADS_CHANGED = 4 };
struct NetplayHost {
  uint64_t (*now_ms)();                 // the SDL millisecond clock
  void (*sleep_ms)(uint32_t ms);
  void (*pump_events)();                // refresh the event queue without taking events
  int (*poll_events)();                 // takes pending events; NETPLAY_EVENT_* bits of what was seen
  void (*reopen_controllers)();
  void (*update_gamepads)();
  void (*present_hold)();               // re-present the last frame
  bool (*sample_input)(int player, PadInputFrame* out);
};
extern const NetplayHost* g_netplay_host;
const NetplayHost& netplay_host_default();
// Installs a host table (it must outlive its use); null restores the program's.
void netplay_host_set(const NetplayHost* host);

// "PSX_NET_ADMIT_STALL_MS": 2000..600000, else 20000.
uint32_t netplay_admit_stall_ms(const char* text);

// Ends the run after a match: the match-end text (when the reason has one) on standard error, the exit origin,
// lockstep off, the library told to shut down, the runtime shut down, exit status 0.
[[noreturn]] void runtime_exit_with_reason(const char* reason);

// Once per host frame while a session is active (returns at once otherwise): waits until the library admits
// the next tick, handing it this player's input while it asks. `pad_override` >= 0 sends that button word.
void netplay_frame_pump(int32_t pad_override);

// One local player's input for the session (players 0..1); false when the player gives no frame.
bool netplay_sample_input(int player, PadInputFrame* out);

// After the library accepted the start: the local view, the start line, then the wait for the other player.
// 0 when the session runs (lockstep armed), NETPLAY_SESSION_ABANDONED when the guest was asked to exit while
// waiting (presentation is torn down), 1 when the start failed (the failure line is printed).
enum : int { NETPLAY_SESSION_ABANDONED = 2 };
int netplay_session_begin(const NetplayLaunch& launch);

// Present-to-present intervals while a session runs with "PSX_NETPLAY_TIMING" on: the last 128, in
// milliseconds. `netplay_timing_sample` adds one (after each present and by the present hold).
void netplay_timing_sample();
size_t netplay_timing_intervals(double* out, size_t capacity);
void netplay_timing_reset();
