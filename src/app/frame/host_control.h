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
  bool vblank_override = false;      // a native VBlank rate was set
  int32_t controller_mode_override[2] = {0, 0};  // per player: 0 none, 1 analog, 2 digital
  struct ControllerPolicy {
    void (*callback)() = nullptr;
    uint32_t initial_mode = 0;
    bool flag = false;
  } controller_policy[2];
  // Per player rumble a mod asked for; the frame's rumble step raises the game's motors with it for 8 frames.
  struct RumbleOverride {
    uint8_t small_on = 0;
    uint8_t large_level = 0;
    uint8_t active = 0;
    uint32_t frame_stamp = 0;
  } rumble_request[2];
  bool fast_forward_active = false;  // fast forward is in effect this frame (the per-frame work writes it)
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

// Mods' setters. Each validates its arguments, stores the value and prints one line: "corvaline: mod selected
// ..." on standard output when accepted, "corvaline: mod rejected ..." on standard error when not (some accept
// silently). 1 accepted; 0 rejected, nothing changed.
int host_set_fixed_aspect(uint32_t num, uint32_t den);
int host_set_adaptive_aspect(uint32_t max_num, uint32_t max_den);
int host_set_vblank_rate(uint32_t rate);
int host_set_interpolation_rate(uint32_t rate);
int host_set_interpolation_blend(uint32_t blend);
int host_set_interpolation_source(uint32_t source);
int host_set_auto_skip_fmv(uint32_t value);
int host_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int host_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int host_set_controller_mode(uint32_t player, uint32_t mode);
int host_set_controller_policy(uint32_t player, void (*callback)(), uint32_t initial_mode, uint32_t flag);
// Scanline overlay: the strength is kept only when it lies in 0..1 (NaN never); the overlay follows `on`.
void set_scanlines_option(bool on, float strength);
bool scanlines_option(float* strength);
// Texture filter 0..2 (else ignored); pad shortcut action 0..3 without the Back modifier; automatic UI size 0..1.
void host_set_texture_filter(uint32_t filter);
int host_enable_pad_shortcut(uint32_t action);
void host_set_rewind_blocked(int flag);
void host_set_savestates_unavailable(int flag);
int host_set_auto_ui_size(uint32_t value);
// Rumble override for player 0..1: small motor on/off, large motor 0..255 (larger values are cut).
int host_set_rumble(uint32_t player, uint32_t small_on, uint32_t large);
// The rumble the game wrote for a player, raised by an override stamped within the last 8 host frames.
void host_rumble_raise(int player, uint32_t host_frame, uint8_t* small, uint8_t* large);
void set_native_wide(int flag);
bool native_wide_enabled();
// Adaptive: as host_set_adaptive_aspect. Fixed: as host_set_fixed_aspect, then the renderers' aspect and the layout.
int set_fixed_display_aspect(uint32_t num, uint32_t den, bool adaptive);
// Resizes the window (64..16384 each); 0 without a window.
int set_window_size(int32_t w, int32_t h);
bool fast_forward_active();
// Start-up's video values and the window's sizes (each out may be null; 0 without a window).
void host_video_info(int32_t* preset, int32_t* reference_lines, int32_t* requested_scale, int32_t* hidpi_window,
                     int32_t* window_w, int32_t* window_h, int32_t* drawable_w, int32_t* drawable_h);

// A short notice on the on-screen display; the last one is kept for readers (tests, the debug port).
void host_notice(const char* text, uint32_t ms);
const char* host_last_notice(uint32_t* ms);

// Present shot: a PNG of the next presented frame. Request: 0 for an empty path, headless or the Vulkan
// backend or a path of 512 characters or more (refused with a message); 1 when pending (a second request
// replaces the path). Take: 1 and the path when one was pending and fits the buffer; a buffer too short answers
// 0 and keeps the request. Done: records the result and counts it. May run off the main thread.
int present_shot_request(const char* path);
int present_shot_take(char* buffer, int length);
void present_shot_done(int ok);
uint32_t present_shot_count();
bool present_shot_last_ok();
