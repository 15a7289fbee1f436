// Host events between guest frames: function-key menus, the hotkey chain, gamepads and the window close.
#include "menus/menu_events.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "cdrom/controller.h"
#include "config/port_settings.h"
#include "host_input/hotkeys.h"
#include "host_input/mouse_policy.h"
#include "menus/menu_run.h"
#include "menus/osd.h"
#include "menus/savestate_menu.h"
#include "menus/settings_menus.h"
#include "spu/audio_output.h"

namespace {

// SDL's modifier bits for left and right Ctrl; either one is enough.
constexpr uint16_t kCtrlMask = 0x00C0;
// The Ctrl, Alt and GUI bits. Shift is not among them, so Shift+F1 still opens the menu while
// Ctrl+F1 goes on to the hotkey chain.
constexpr uint16_t kMenuBlockingMask = 0x0FC0;

bool is_menu_key(int32_t key) {
  return key == SDLK_F1 || key == SDLK_F2 || key == SDLK_F5 || key == SDLK_F8 || key == SDLK_F9;
}

bool disc_reinsert_key(const SDL_Keysym& k) { return k.sym == SDLK_c && (k.mod & kCtrlMask) != 0; }

void disc_reinsert() {
  static const char kLine[] = "[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n";
  // The length leaves out the terminating zero, and the flush makes the line appear at once even
  // when stdout is buffered.
  std::fwrite(kLine, 1, sizeof kLine - 1, stdout);
  std::fflush(stdout);
  cdrom_lid_cycle();
  osd_toast("CD reinsert", 1500);
}

// From windowed it goes to the preferred mode, from either fullscreen mode back to 0. With
// preference 2 the presses alternate 2, 0, 2. Nothing is saved here; the preference is set in the
// screen mode menu.
void fullscreen_toggle() {
  const MenuHost& host = menu_host;
  const int before = host.display_mode();
  int target = 0;
  // A preference of 0 would ask for windowed again and make the key appear dead, so borderless (1)
  // takes its place.
  if (before == 0) target = host.fullscreen_preference() != 0 ? host.fullscreen_preference() : 1;
  if (host.set_display_mode(target) != 0) {
    osd_toast("Fullscreen change failed", 1500);
    return;
  }
  osd_toast(before == 0 ? "Fullscreen" : "Windowed", 1500);
}

// The query returns the flag and also fills in the strength, which is handed back unchanged so
// that toggling does not reset it.
void scanlines_toggle() {
  const MenuHost& host = menu_host;
  float strength = 0.5f;
  const bool on = !host.scanlines(&strength);
  host.set_scanlines(on, strength);
  char text[48];
  // Asks the host again instead of trusting `on`: a host whose setter does nothing is then
  // reported truthfully as off.
  std::snprintf(text, sizeof text, "Scanlines %s", host.scanlines(nullptr) ? "on" : "off");
  osd_toast(text, 1200);
}

bool matches(int action, const SDL_Keysym& k) {
  return host_keymap_match_event(action, k.sym, k.scancode, k.mod);
}

// The hotkey chain: the first action whose key matches acts.
void hotkey_chain(const SDL_KeyboardEvent& e) {
  // Order is priority. A key mapped to two actions triggers the earlier one, and rewind and the
  // save-state menu are tested before Ctrl+C.
  const SDL_Keysym& k = e.keysym;
  if (matches(kHotkeyRewind, k)) {
    // The mouse is released first, so that it is free by the time a view or menu opens.
    mouse_policy_release();
    rewind_request();
  } else if (matches(kHotkeySaveStateMenu, k)) {
    mouse_policy_release();
    if (!rewind_open()) savestate_menu_toggle(k.sym);
  } else if (disc_reinsert_key(k)) {
    disc_reinsert();
  } else if (matches(kHotkeyTurboToggle, k)) {
    menu_host.fast_forward_toggle();
  } else if (matches(kHotkeyCaptureMark, k)) {
    osd_toast("Capture mark needs a debug-tools build", 2000);
  } else if (matches(kHotkeyDisplayPerf, k)) {
    menu_host.fps_display_toggle();
  } else if (matches(kHotkeyScanlines, k)) {
    scanlines_toggle();
  } else if (matches(kHotkeyVolumeUp, k)) {
    master_volume_adjust(5);
  } else if (matches(kHotkeyVolumeDown, k)) {
    master_volume_adjust(-5);
  } else if (matches(kHotkeyFullscreen, k) && !e.repeat) {
    fullscreen_toggle();
  }
}

// Held keys: only the disc re-insert and the volume keys repeat.
void repeat_chain(const SDL_Keysym& k) {
  if (disc_reinsert_key(k)) disc_reinsert();
  else if (matches(kHotkeyVolumeUp, k)) master_volume_adjust(5);
  else if (matches(kHotkeyVolumeDown, k)) master_volume_adjust(-5);
}

// The boxes block this thread, so they run between menu_hold_enter and menu_hold_leave. Every path
// after the enter must reach the leave, or the freeze watchdog stays paused.
void menu_key(int32_t key) {
  // Tested before the hold begins, so this return has nothing to undo.
  if (menu_netplay_active()) {
    menu_show_info("Settings cannot be changed during netplay.");
    return;
  }
  menu_hold_enter();
  if (key == SDLK_F1) {
    game_settings_menu();
  } else if (key == SDLK_F2) {
    display_settings_menu();
  } else if (key == SDLK_F5) {
    menu_show_info("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
  } else if (key == SDLK_F8) {
    // The final else stands for F9, the one key left of those is_menu_key lets through. A key
    // added there needs its own branch here.
    controller_settings_menu();
  } else {
    char text[1024];
    menu_diagnostics_text(text, sizeof text);
    menu_show_info(text);
  }
  menu_hold_leave();
}

void key_down(const SDL_KeyboardEvent& e) {
  // With Ctrl, Alt or GUI held, a function key skips its menu but is still offered to the hotkey
  // chain.
  const bool blocked = (e.keysym.mod & kMenuBlockingMask) != 0;
  // Comes first so that Escape ends a netplay session whatever the hotkey map assigns to it.
  // Outside netplay it is treated like any other key.
  if (e.keysym.sym == SDLK_ESCAPE && menu_netplay_active()) {
    menu_exit_with_reason("netplay_escape");
    return;
  }
  if (!blocked && !e.repeat && is_menu_key(e.keysym.sym)) {
    menu_key(e.keysym.sym);
    return;
  }
  // A held function key also arrives here, since menus open on the first press alone; otherwise
  // closing a box could open it again.
  if (e.repeat) repeat_chain(e.keysym);
  else hotkey_chain(e);
}

}  // namespace

void menu_dispatch_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEREMOVED:
      // For a removal `which` is the instance id, which can be compared with the players' pads.
      // For an addition SDL gives a device index instead, so the case below passes -1.
      menu_gamepads_changed(e.cdevice.which, false);
      break;
    case SDL_CONTROLLERDEVICEADDED:
      menu_gamepads_changed(-1, false);
      break;
    case SDL_QUIT:
      if (menu_netplay_active()) menu_exit_with_reason("sdl_window_close");
      else menu_quit_requested();
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) menu_quit_requested();
      break;
    case SDL_KEYDOWN:
      key_down(e.key);
      break;
    default:
      break;
  }
}

bool menu_handle_event() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // An event the mouse policy consumes goes no further, so it cannot also trigger a menu or
    // hotkey.
    if (mouse_policy_handle_event(&e)) continue;
    menu_dispatch_event(e);
  }
  return true;
}

// Sets up no hold of its own: F1 reaches it through menu_key, which already has one. "Close" (3)
// and -1 match no branch and simply return.
void game_settings_menu() {
  static const char* const kChoices[] = {"Display", "Controllers", "Diagnostics", "Close"};
  const int32_t choice = menu_run_choice(
      "Game settings", kChoices, 4,
      "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: Diagnostics\nF5: Cheat "
      "status\nChanges are saved separately for this game.");
  if (choice == 0) {
    display_settings_menu();
  } else if (choice == 1) {
    controller_settings_menu();
  } else if (choice == 2) {
    const std::string text = "Settings file:\n" + port_settings().path.string();
    menu_show_info(text.c_str());
  }
}

// snprintf cuts the text to `size` and terminates it, so a long settings path shortens the report
// rather than overrunning the buffer. Without a window the size reads 0 x 0.
void menu_diagnostics_text(char* out, uint32_t size) {
  if (!out || size == 0) return;
  const MenuHost& host = menu_host;
  int w = 0, h = 0;
  if (SDL_Window* window = host.window()) SDL_GetWindowSize(window, &w, &h);
  std::snprintf(out, size,
                "Native port diagnostics\nWindow: %d x %d\nRenderer: %s\nInternal scale: %dx\nSettings: %s\nSDL: %s",
                w, h, host.renderer_kind() == RendererKind::opengl ? "OpenGL" : "Software fallback", host.internal_scale(),
                port_settings().path.string().c_str(), SDL_GetError());
}
