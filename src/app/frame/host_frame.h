// The host's work for one guest video frame, run by the GPU's vertical blank on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Lets an embedding program (tests, tools) look at each finished host frame without a switch in the program.
struct AppFrameObserver {
  void* user;
  void (*after_host_frame)(void* user, uint64_t frame);
};

// What the per-frame work reports to the host frame.
struct HostFrameResult {
  int32_t netplay_active;
  int32_t skipped;
  int32_t netplay_tick;
};

void host_frame_set_observer(const AppFrameObserver* observer);
void host_frame();
// Host frames run since start-up.
uint64_t host_frame_count();

// The body of the host frame: events, input, audio, aspect, fast forward, pacing and presentation.
void host_frame_work(HostFrameResult* result);
// False while the OpenGL backend's frame interpolation paces presents itself; else whether a pacer interval is set.
bool frame_limiter_due();
// Whether the game may capture the mouse now.
bool mouse_capture_allowed();
// Whether this frame ran fast (fast forward, fast loading or FMV skipping).
bool host_frame_ran_fast();
// The display aspect that following a window of W x H gives (widest a:b allowed, 0 = none). False for an empty
// window.
bool follow_window_aspect(int window_w, int window_h, int widest_num, int widest_den, int* num, int* den);
// The wall-clock frame limiter of the host frame; a save-state load disarms it.
struct FrameLimiter;
FrameLimiter* host_frame_limiter();

