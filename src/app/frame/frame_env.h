// The environment switches that the host frame and presentation read, read once into a cache on first use
// (on the main thread, before any other thread could change the environment).
#pragma once

#include <cstdint>

#include "config/port_settings.h"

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

// Reads the environment again (tests change it between cases).
void frame_env_reload();
