// The host control state that the frame loop reads and the display-layout step: the field-of-view factor, the
// layout last handed to the GTE and the widescreen engine, the bezel artwork path, the registered frame
// callbacks and the present-shot handshake. The display aspect, the native-wide switch and the boot hold live
// in the presentation settings (frame_state.h).
#pragma once

#include <cstdint>
#include <string>

struct HostControlState {
  double fov_factor = 1.0;          // 1.0 or <= 0: faithful field of view
  bool widescreen_projection = false;  // [widescreen] on with the "projection" method: never native-wide
  uint32_t sprite_anchor_addr = 0;
  int32_t hud_sprt_squash = 0;
  int32_t layout_mode = -1;         // -1: the next update applies whatever it computes
  int32_t layout_num = 0;
  int32_t layout_den = 0;
  std::string bezel_path;
  bool smooth_60fps = false;
  int32_t interpolation_blend = 0;   // 0 linear crossfade, 1 motion-adaptive clarity, 2 hold
  int32_t interpolation_source = 0;  // 0 every guest VBlank, 1 guest frame flips
};
HostControlState& host_control();
// Back to the start values, the frame callbacks and the present shot included (tests, a new launch).
void host_control_reset();

// Turns the display aspect, the native-wide switch and the boot hold into the GTE squash and field-of-view
// ratios and the widescreen engine's mode; applies only what changed.
void display_layout_update();

// Frame callbacks, run once per host frame in registration order; a null function is ignored.
void host_register_frame_callback(void (*fn)());
void host_run_frame_callbacks();
size_t host_frame_callback_count();

// Bezel artwork (mods): the path is kept for start-up, which loads it when the OpenGL renderer starts.
// 1 accepted, 0 rejected (empty path; the message is printed).
int host_set_bezel_artwork(const char* path);
void host_set_smooth_60fps(bool on);

// Present shot: a PNG of the next presented frame. Request: 0 for an empty path, headless or the Vulkan
// backend; 1 when pending (a second request replaces the path). Take: 1 and the path (truncated to length - 1)
// when one was pending. Done: records the result and counts it. May run off the main thread.
int present_shot_request(const char* path);
int present_shot_take(char* buffer, int length);
void present_shot_done(int ok);
uint32_t present_shot_count();
bool present_shot_last_ok();
