// The widescreen engine's state as the GPU core and the command families read it. Until the engine is
// built the mode stays off: no frame is widened, no squash applies, no display buffer is known and every
// tracker and tag table is empty.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/widescreen.h"

struct WsEngineState {
  int32_t mode;            // 0 off, 1 X-squash, 2 native-wide
  int32_t squash_num;      // X-squash ratio; 1:1 outside X-squash mode
  int32_t squash_den;
  int32_t auto_ui_squash;  // prescan finds the frame's interface pieces
  int32_t auto_ui_anchor;  // 1: clusters stay in place
  int32_t gte_game_mode;
  int32_t precise_nclip;
  int32_t clear_reveal;
};
extern WsEngineState ws_engine;

// Trackers and scene detectors back to their start (GPU reset).
void ws_reset_trackers();
void ws_clear_tag_tables();
// The backend's wide state after a drawing-area change.
void ws_apply_wide_state();
// Whether x is the VRAM X of a known display buffer.
bool ws_is_display_buffer_x(int32_t x);
// Whether a sprite tag marks the current command.
bool ws_draw_is_tagged();
// The drawing-area command's split-screen detection (left or right half of the display).
void gpu_split_half_detect();

struct WsLocalViewport {
  bool split_non_projection;
  bool split;
  bool on;
  int32_t player;
};
const WsLocalViewport& ws_local_viewport();

#include "gpu/widescreen_handover.h"
