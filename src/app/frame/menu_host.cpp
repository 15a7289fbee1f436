/*
 * Connects the menus to the host by filling the `menu_host` record with function pointers, and
 * answers requests for overlay layer pictures. After the install, calls made through the record
 * reach the window, the presenters, the switches and the netplay session. The small lambdas read
 * the frontend's shared state at the moment of the call and keep no copy, so a window or renderer
 * replaced later is picked up without a second install.
 */
#include "app/frame/menu_host.h"

#include "app/frame/frame_input.h"
#include "app/frame/frame_state.h"
#include "app/frame/frame_toggles.h"
#include "app/frame/host_control.h"
#include "app/frame/present_frame.h"
#include "app/frame/window_display.h"
#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "menus/menu_run.h"
#include "menus/osd.h"

namespace {

// The texture pointer is written even when the result is false, but both rectangles are then left
// untouched, so a caller must check the result before using them. Rectangles are passed as x, y,
// width, height.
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

}  // namespace

// Every layer number other than 3 goes through `osd_no_layer`, which receives the same out
// pointers, and its answer decides the result.
int menu_host_layer_image(int layer, const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (layer == 3) return osd_savestate_menu_image(pixels, width, height) ? 1 : 0;
  return osd_no_layer(pixels, width, height) ? 1 : 0;
}

// Assigns the whole record at once, so an entry left out of this list falls back to its default
// instead of keeping an earlier value.
void menu_host_install() {
  menu_host = MenuHost{
      .window = [] { return g_frontend.window; },
      .renderer = [] { return g_frontend.renderer; },
      .present_texture = present_texture,
      .display_mode = [] { return g_window_mode.mode; },
      .set_display_mode = [](int mode) { return window_set_display_mode(g_frontend.window, mode); },
      .fullscreen_preference = [] { return g_fullscreen_preference; },
      .set_fullscreen_preference = [](int mode) { g_fullscreen_preference = mode; },
      .renderer_kind =
          [] {
            if (g_frontend.gl_active) return RendererKind::opengl;
            return g_frontend.vulkan_active ? RendererKind::vulkan : RendererKind::software;
          },
      .internal_scale = [] { return static_cast<int>(internal_scale()); },
      .headless = [] { return g_frontend.headless; },
      .input_lockout_arm = savestate_input_lockout_arm,
      .close_gamepads = input_close_gamepads,
      .savestate_shortcut_held = [] { return pad_shortcut_held(1, frontend_config().pad_codes[1]); },
      .fast_forward_toggle = fast_forward_toggle,
      .fps_display_toggle = fps_display_toggle,
      .scanlines = scanlines_option,
      .set_scanlines = set_scanlines_option,
      .exit_with_reason = runtime_exit_with_reason,
      .netplay_active = [] { return netplay_active() ? 1 : 0; },
      .netplay_is_host = [] { return netplay_is_host() ? 1 : 0; },
      .netplay_save_state = netplay_save_state,
      .netplay_load_state = netplay_load_state,
  };
}
