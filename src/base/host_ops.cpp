#include "base/host_ops.h"

namespace {

uint64_t no_frames() { return 0; }
uint32_t no_shots() { return 0; }
bool no_shot_written() { return false; }
int never_suppressed() { return 0; }
int no_mod_dispatch(CpuContext*, uint32_t) { return 0; }
void no_mod_site(CpuContext*, uint32_t, uint32_t) {}
int no_vsync_match() { return 0; }
int no_shot_pending(char*, int) { return 0; }
void shot_done_ignored(int) {}
int no_overlay() { return 0; }
int no_layer(int, const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
float no_slide() { return 0.0f; }
void no_frame_note() {}
SDL_Window* no_window() { return nullptr; }
SDL_Renderer* no_renderer() { return nullptr; }
bool no_present_texture(SDL_Texture** texture, int32_t*, int32_t*) {
  if (texture) *texture = nullptr;
  return false;
}
int zero() { return 0; }
RendererKind software() { return RendererKind::software; }
int one() { return 1; }
int mode_refused(int) { return -1; }
void ignore_int(int) {}
bool no_switch() { return false; }
void lockout_ignored(uint32_t) {}
void nothing() {}
bool scanlines_off(float* strength) {
  if (strength) *strength = 0.5f;
  return false;
}
void scanlines_ignored(bool, float) {}

constexpr HostMenuOps menu_defaults(const HostMenuOps& ops) {
  HostMenuOps r = ops;
  if (!r.window) r.window = no_window;
  if (!r.renderer) r.renderer = no_renderer;
  if (!r.present_texture) r.present_texture = no_present_texture;
  if (!r.display_mode) r.display_mode = zero;
  if (!r.set_display_mode) r.set_display_mode = mode_refused;
  if (!r.fullscreen_preference) r.fullscreen_preference = zero;
  if (!r.set_fullscreen_preference) r.set_fullscreen_preference = ignore_int;
  if (!r.renderer_kind) r.renderer_kind = software;
  if (!r.internal_scale) r.internal_scale = one;
  if (!r.headless) r.headless = no_switch;
  if (!r.input_lockout_arm) r.input_lockout_arm = lockout_ignored;
  if (!r.close_gamepads) r.close_gamepads = nothing;
  if (!r.savestate_shortcut_held) r.savestate_shortcut_held = no_switch;
  if (!r.fast_forward_toggle) r.fast_forward_toggle = nothing;
  if (!r.fps_display_toggle) r.fps_display_toggle = nothing;
  if (!r.scanlines) r.scanlines = scanlines_off;
  if (!r.set_scanlines) r.set_scanlines = scanlines_ignored;
  return r;
}

constexpr HostOps with_defaults(const HostOps& ops) {
  HostOps r = ops;
  if (!r.frame_count) r.frame_count = no_frames;
  if (!r.present_shot_count) r.present_shot_count = no_shots;
  if (!r.present_shot_last_ok) r.present_shot_last_ok = no_shot_written;
  if (!r.audio_output_suppressed) r.audio_output_suppressed = never_suppressed;
  if (!r.mod_hook_dispatch) r.mod_hook_dispatch = no_mod_dispatch;
  if (!r.mod_hook_instruction_site) r.mod_hook_instruction_site = no_mod_site;
  if (!r.present_vsync_matches_guest) r.present_vsync_matches_guest = no_vsync_match;
  if (!r.present_shot_take) r.present_shot_take = no_shot_pending;
  if (!r.present_shot_done) r.present_shot_done = shot_done_ignored;
  if (!r.osd_any_visible) r.osd_any_visible = no_overlay;
  if (!r.osd_layer_image) r.osd_layer_image = no_layer;
  if (!r.osd_bottom_layer_offset) r.osd_bottom_layer_offset = no_slide;
  if (!r.osd_frame_done) r.osd_frame_done = no_frame_note;
  r.menu = menu_defaults(r.menu);
  return r;
}

}  // namespace

// Constant-initialised, so a static initialiser anywhere sees the defaults.
constinit HostOps host_ops_record = with_defaults(HostOps{});

void host_ops_set(const HostOps& ops) { host_ops_record = with_defaults(ops); }
