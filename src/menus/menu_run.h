// The in-game menus' common machinery: one message box per menu (a replaceable runner, so tests can script
// the choices), the information box, presenting the window while a modal loop holds the guest, the clock the
// menus read, and the conventions on leaving a menu. Main thread only.
#pragma once

#include <cstdint>

#include "base/host_record.h"
#include "base/renderer_kind.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

// What the menus ask of the host: its window, presenters and switches, its exit and the netplay session. Start-up
// fills the record; until then (and in tests that fill nothing) there is no window and no software renderer
// (headless), no presented frame, windowed, the software path, scale 1, switches that do nothing, no session.
struct MenuHost {
  static int refuse_mode(int) { return -1; }
  static int scale_one() { return 1; }
  static bool scanlines_off(float* strength) {
    if (strength) *strength = 0.5f;
    return false;
  }

  SDL_Window* (*window)() = host_unavailable<SDL_Window*>;
  SDL_Renderer* (*renderer)() = host_unavailable<SDL_Renderer*>;
  // The last software present: its texture and source and destination rectangles (x, y, w, h); false when no
  // frame is held.
  bool (*present_texture)(SDL_Texture** texture, int32_t source[4], int32_t destination[4]) =
      host_unavailable<bool, SDL_Texture**, int32_t*, int32_t*>;
  // The window's mode (0 windowed, 1 borderless, 2 exclusive) and the switch to another: 0 on success, non-zero
  // with SDL's error text set.
  int (*display_mode)() = host_unavailable<int>;
  int (*set_display_mode)(int mode) = refuse_mode;
  // The mode the fullscreen hotkey switches to from windowed (0: borderless).
  int (*fullscreen_preference)() = host_unavailable<int>;
  void (*set_fullscreen_preference)(int mode) = host_unavailable<void, int>;
  RendererKind (*renderer_kind)() = host_unavailable<RendererKind>;
  int (*internal_scale)() = scale_one;
  bool (*headless)() = host_unavailable<bool>;
  // Pad input stays locked until now + 90 ms, and until now + 700 ms while a key or button is held.
  void (*input_lockout_arm)(uint32_t now_ms) = host_unavailable<void, uint32_t>;
  // Closes both players' gamepads (rumble stopped first).
  void (*close_gamepads)() = host_unavailable<void>;
  // Whether the save-state menu's pad shortcut is held now.
  bool (*savestate_shortcut_held)() = host_unavailable<bool>;
  void (*fast_forward_toggle)() = host_unavailable<void>;
  void (*fps_display_toggle)() = host_unavailable<void>;
  // The scanline overlay: its flag (and strength) and the setter.
  bool (*scanlines)(float* strength) = scanlines_off;
  void (*set_scanlines)(bool on, float strength) = host_unavailable<void, bool, float>;
  // Ends the run as the host does on its own exits: records `reason` as the exit origin, shuts the runtime down
  // and exits with status 0 (never returns). Null: the menus record the origin and ask the scheduler to exit.
  void (*exit_with_reason)(const char* reason) = nullptr;
  // Netplay: 1 while a session runs, 1 when this machine hosts it; a save or load of a slot in step with the
  // peer, nonzero when accepted.
  int (*netplay_active)() = host_unavailable<int>;
  int (*netplay_is_host)() = host_unavailable<int>;
  int (*netplay_save_state)(int slot) = host_unavailable<int, int>;
  int (*netplay_load_state)(int slot) = host_unavailable<int, int>;
};
extern MenuHost menu_host;

// Runs one box: title, message (lines separated by "\n"), the buttons in order. The chosen button's index, or -1
// when the box was closed without a choice or could not be shown.
using MenuChoiceRunner = int32_t (*)(const char* title, const char* message, const char* const* choices,
                                     int32_t count);
// Replaces the runner (tests); null restores the SDL message box.
void menu_set_choice_runner(MenuChoiceRunner runner);
// One message box over the main window with one button per choice; -1 when headless (no box is shown).
int32_t menu_run_choice(const char* title, const char* const* buttons, int32_t count, const char* message);
// An information box titled "Brindlecraft" with the one button "OK"; returns when it is closed.
void menu_show_info(const char* text);

// The menus' clock: SDL's millisecond tick count and SDL_Delay, or a test's own (null members restore SDL's).
struct MenuClock {
  uint32_t (*now_ms)() = nullptr;
  void (*delay_ms)(uint32_t ms) = nullptr;
};
void menu_set_clock(const MenuClock& clock);
uint32_t menu_now_ms();
void menu_delay_ms(uint32_t ms);

// Presents the window once while a modal loop runs: the last frame held by the active renderer with the overlay
// layers over it.
void menu_present_frame();

// Entering and leaving anything that holds the main thread: the freeze watchdog is paused meanwhile; on leaving
// the mouse is released and pad input is locked for 90 ms (700 ms while a key or button stays held).
void menu_hold_enter();
void menu_hold_leave();
// The input lockout alone, as a load chosen in a menu arms it.
void menu_arm_input_lockout();

// The host's ways out: a window close ends the run ("sdl_window_close"); a reason of its own goes through the
// host's exit (null host: the origin is recorded and the run asked to end).
void menu_quit_requested();
void menu_exit_with_reason(const char* reason);
bool menu_netplay_active();

// A gamepad came or went while a menu or modal loop holds the thread: a removal of either player's gamepad
// closes both and opens them again, an addition opens them (`removed_instance` -1 for an addition).
void menu_gamepads_changed(int32_t removed_instance, bool any_removal_reopens);

// The rewind view's modal loop (the view never opens in this build, so it returns at once) and its input
// sampling.
void rewind_modal_loop();
void rewind_view_poll_input(uint32_t now_ms);
