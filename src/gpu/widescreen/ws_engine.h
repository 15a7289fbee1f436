// The widescreen engine's central state as the GPU core and the command families read it: the mode, the
// display aspect and the squash ratio derived from it, the margins, and the trackers of the 2D-screen detector.
#pragma once

#include <cstdint>
#include <vector>

#include "core/timing.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"

struct WsEngineState {
  int32_t mode;          // 0 off, 1 X-squash, 2 native-wide
  int32_t aspect_num;    // display aspect num:den
  int32_t aspect_den;
  // The squash ratio rn:rd = 3·num : 4·den reduced in X-squash mode (4:3 at 16:9), 1:1 otherwise. A primitive
  // is squashed by its inverse rd/rn; the frame is squashed when the two differ.
  int32_t ratio_num;
  int32_t ratio_den;
  uint32_t sprite_anchor_addr;
  int32_t hud_sprt_squash;
  int32_t margin_override;  // -1 none
  int32_t auto_ui_squash;   // prescan finds the frame's interface pieces
  int32_t auto_ui_anchor;   // 1: clusters stay in place
  int32_t gte_game_mode;
  int32_t clear_reveal;
};
extern WsEngineState ws_engine;
// The state before any setter runs.
constexpr WsEngineState WS_ENGINE_DEFAULTS{0, 4, 3, 1, 1, 0, 0, -1, 0, 0, 0, 0};

// The 2D-screen detector's trackers. Frame numbers are host frame numbers compared as unsigned differences.
struct WsTrackers {
  uint32_t proj_frame;  // frame the projection counter counts (-1 none)
  uint32_t proj_count, proj_prev;
  uint32_t last_3_proj, last_48_proj, last_double_48;
  uint32_t last_sprite_tag;
  uint8_t evaluated, hold;
  uint32_t last_eval_frame, hold_frame;
  uint8_t video;
  uint32_t video_frame;
  // Guest cycle of the last command that drew into VRAM: a movie picture decoded after it is still on screen.
  uint64_t last_draw_cycle;
  uint8_t class_valid, class_decision, class_armed;
  uint32_t class_key;
};
extern WsTrackers ws_trackers;

// Grows with every change of what the 2D-screen decision reads (trackers, detectors, settings), so that the
// decision is worked out once per frame and change rather than at every question.
extern uint32_t ws_decision_epoch;
inline void ws_decision_changed() { ++ws_decision_epoch; }

// Trackers and scene detectors back to their start (GPU reset, state load).
void ws_reset_trackers();
// A command that draws into VRAM (fill, primitive, copy) ends a movie's held picture.
inline void ws_note_drawing_command() { ws_trackers.last_draw_cycle = cycle_clock.cycle; }
// The backend's wide state after a drawing-area change.
void ws_apply_wide_state();
// Whether x is the VRAM X of a known display buffer.
bool ws_is_display_buffer_x(int32_t x);
// Whether the display aspect is wider than 4:3.
inline bool ws_aspect_wider() {
  return static_cast<int64_t>(ws_engine.aspect_num) * 3 > static_cast<int64_t>(ws_engine.aspect_den) * 4;
}
// The view the engine works in: left edge and width of the local viewport, else 0 and the display width
// (320 when 0); the display height (240 when 0).
struct WsView {
  int32_t left, width, height;
};
WsView ws_view();
// Side-effect-free reads of guest memory for the engine's hooks (RAM, scratchpad, ROM): 0 where the read
// fails (device registers, outside memory, a misaligned halfword).
uint32_t ws_peek8(uint32_t address);
uint32_t ws_peek16(uint32_t address);
// Whether a local viewport is active (its own margin and width).
bool ws_local_viewport_active();
