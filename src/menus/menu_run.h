// The in-game menus' common machinery: one message box per menu (a replaceable runner, so tests can script
// the choices), the information box, presenting the window while a modal loop holds the guest, the clock the
// menus read, and the conventions on leaving a menu. Main thread only.
#pragma once

#include <cstdint>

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
