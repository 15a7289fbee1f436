#include "app/frame/menu_host.h"

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/frame_toggles.h"
#include "app/frame/host_control.h"
#include "app/frame/present_frame.h"
#include "app/frame/window_display.h"
#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "base/host_ops.h"
#include "menus/osd.h"

namespace {

bool present_texture(SDL_Texture** texture, int32_t source[4], int32_t destination[4]) {
  PresentRect s{}, d{};
  *texture = g_frontend.present_texture;
  if (!g_frontend.present_texture || !present_last_rects(&s, &d)) return false;
  const int32_t src[4] = {s.x, s.y, s.w, s.h}, dst[4] = {d.x, d.y, d.w, d.h};
  for (int i = 0; i < 4; ++i) {
    source[i] = src[i];
    destination[i] = dst[i];
  }
  return true;
}

// The overlay layers as the OpenGL presenter asks for them: only the save-state menu (layer 3) has a picture.
int layer_image(int layer, const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (layer == 3) return osd_savestate_menu_image(pixels, width, height) ? 1 : 0;
  return osd_no_layer(pixels, width, height) ? 1 : 0;
}

}  // namespace

void menu_host_ops_fill(HostOps* ops) {
  HostMenuOps& m = ops->menu;
  m.window = [] { return g_frontend.window; };
  m.renderer = [] { return g_frontend.renderer; };
  m.present_texture = present_texture;
  m.display_mode = [] { return g_window_mode.mode; };
  m.set_display_mode = [](int mode) { return window_set_display_mode(g_frontend.window, mode); };
  m.fullscreen_preference = [] { return g_fullscreen_preference; };
  m.set_fullscreen_preference = [](int mode) { g_fullscreen_preference = mode; };
  m.renderer_kind = [] {
    if (g_frontend.gl_active) return RendererKind::opengl;
    return g_frontend.vulkan_active ? RendererKind::vulkan : RendererKind::software;
  };
  m.internal_scale = [] { return static_cast<int>(internal_scale()); };
  m.headless = [] { return g_frontend.headless; };
  m.input_lockout_arm = savestate_input_lockout_arm;
  m.close_gamepads = input_close_gamepads;
  m.savestate_shortcut_held = [] { return pad_shortcut_held(1, frontend_config().pad_codes[1]); };
  m.fast_forward_toggle = fast_forward_toggle;
  m.fps_display_toggle = fps_display_toggle;
  m.scanlines = scanlines_option;
  m.set_scanlines = set_scanlines_option;
  ops->osd_any_visible = [] { return osd_any_visible() ? 1 : 0; };
  ops->osd_layer_image = layer_image;
  ops->osd_bottom_layer_offset = [] { return osd_bottom_layer_offset().value[0]; };
  ops->osd_frame_done = osd_frame_done;
}
