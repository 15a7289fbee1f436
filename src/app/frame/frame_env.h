// The environment switches that the host frame and presentation read, read once into a cache on first use
// (on the main thread, before any other thread could change the environment).
#pragma once

#include <cstdint>

struct FrameEnv {
  bool frame_blend;           // PSX_FRAME_BLEND starts with "1"
  bool rumble_trace;          // PSX_RUMBLE_TRACE set, not empty, not starting with "0"
  double host_refresh_hz;     // PSX_HOST_REFRESH_HZ when above 0, else 0
  double host_refresh_max_hz; // PSX_HOST_REFRESH_MAX_HZ when above 0, else 0
  int refresh_request_hz;     // PS1_TREVAND_REFRESH_HZ when a positive integer, else 0
  int window_width;           // PS1_TREVAND_WINDOW_WIDTH / _HEIGHT (atoi), 0 when unset
  int window_height;
  bool window_size_set;       // both were set
  int fast_forward_speed;     // PSX_FAST_FORWARD_SPEED: -1 unlimited, 2..16, else 4
};

const FrameEnv& frame_env();

// The presentation switches the display menu can change while the game runs, read from start-up's settings
// snapshot at each present: PS1_TREVAND_FILL_SCREEN (starts with "1") and PS1_TREVAND_OUTPUT_ASPECT ("16:9" or
// "21:9"; 0:0 for unset or anything else).
struct PresentOutputSwitches {
  bool fill_screen;
  int output_aspect_num;
  int output_aspect_den;
};
PresentOutputSwitches present_output_switches();
PresentOutputSwitches present_output_switches_parse(const char* fill, const char* aspect);
// Reads the environment again (tests change it between cases).
void frame_env_reload();
