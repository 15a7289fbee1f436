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

// The render and present threads, started once by the first host frame of a launch when requested (a failed
// start is not retried within the launch), then the frame-generation rates and the per-frame render-thread
// hand-off.
struct VideoEnv;
struct RenderThreadStart {
  bool done;
};
void render_threads_frame_step(RenderThreadStart* start, const VideoEnv& env);
// Every launch: its first host frame starts the threads again (the previous launch's renderer stopped them).
void render_threads_launch_reset();
void host_frame();
// Host frames run since start-up.
uint64_t host_frame_count();

// The body of the host frame: events, input, audio, aspect, fast forward, pacing and presentation.
void host_frame_work(HostFrameResult* result);
// The netplay tail of a host frame (only while a session ran this frame): step the front end with the frame's
// tick, then drop the frame when the library asks, else pace once more.
void host_frame_netplay_tail(const HostFrameResult& r);
// False while the OpenGL backend's frame interpolation paces presents itself; else whether a pacer interval is set.
bool frame_limiter_due();
// Whether the game may capture the mouse now.
bool mouse_capture_allowed();
// Whether this frame ran fast (fast forward, fast loading or FMV skipping).
bool host_frame_ran_fast();
// The display aspect that following a window of W x H gives (widest a:b allowed, 0 = none). False for an empty
// window.
bool follow_window_aspect(int window_w, int window_h, int widest_num, int widest_den, int* num, int* den);
// One frame of the follow-window aspect for a window of W x H: the aspect (narrowed for native widescreen),
// the renderer's logical presentation and the display layout. True when the aspect changed.
bool follow_window_aspect_step(int window_w, int window_h);
// The boot 4:3 hold: kept until the game's entry, then released and the layout applied; the layout updates
// every frame without it.
void boot_lock_step();
// The wall-clock frame limiter of the host frame; a save-state load disarms it.
struct FrameLimiter;
FrameLimiter* host_frame_limiter();

