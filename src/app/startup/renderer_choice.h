// The renderer choice and the GPU's start: the configured renderer turned into the backend, the GPU powered
// on, the internal scale from the environment's target and supersample factor, the renderer's options and the
// summary lines of the video set-up.
#pragma once

#include <cstdint>

#include "base/renderer_kind.h"

struct StartupState;

// 0 to go on; 1 when start-up ends (the line is printed).
int startup_renderer_choice(const StartupState& s);

// Environment values that start-up accepted for the video set-up (read once per launch).
struct VideoEnv {
  // The renderer the window is set up for (software or OpenGL): the effective choice before the backend table
  // falls back, so the OpenGL window and its start are tried even when no OpenGL table exists.
  RendererKind requested_renderer = RendererKind::software;
  int32_t internal_resolution = 0;  // "PSX_INTERNAL_RESOLUTION" lines, 0 unset
  int32_t aa_mode = 0;
  int32_t present_thread_slots = 3;
  int32_t render_thread_frames = 2;
  bool render_thread = false, present_thread = false, frame_generation = false;
  int32_t frame_generation_method = 0;
};
const VideoEnv& video_env();

struct FrontendConfig;
struct PgxpResolvedModes;
// Steps of the choice, public for tests: the precision modes resolved and their TREVAND_PRECISION line; the
// OpenGL renderer's options with their environment overrides; the presentation state for the display aspect.
PgxpResolvedModes startup_precision_modes(FrontendConfig& fc, bool netplay);
void startup_gl_options(FrontendConfig& fc);
void startup_presentation_state(const FrontendConfig& fc);
