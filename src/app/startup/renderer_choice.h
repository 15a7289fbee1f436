// The renderer choice and the GPU's start: the configured renderer turned into the backend, the GPU powered
// on, the internal scale from the environment's target and supersample factor, the renderer's options and the
// summary lines of the video set-up.
#pragma once

#include <cstdint>

struct StartupState;

// 0 to go on; 1 when start-up ends (the line is printed).
int startup_renderer_choice(const StartupState& s);

// Environment values that start-up accepted for the video set-up (read once per launch).
struct VideoEnv {
  int32_t internal_resolution = 0;  // "PSX_INTERNAL_RESOLUTION" lines, 0 unset
  int32_t aa_mode = 0;
  int32_t present_thread_slots = 3;
  int32_t render_thread_frames = 2;
  bool render_thread = false, present_thread = false, frame_generation = false;
  int32_t frame_generation_method = 0;
};
const VideoEnv& video_env();
