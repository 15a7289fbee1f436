// Message boxes, the menus' clock, presenting while a modal loop runs, and the rewind view's loop.
#include "menus/menu_run.h"

#include <SDL.h>

#include "core/crash_hooks.h"
#include "core/fatal_halt.h"
#include "core/guest_exceptions.h"
#include "core/watchdog_pause.h"
#include "diag/crash_handlers.h"
#include "host_input/hotkeys.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "host_input/mouse_policy.h"
#include "menus/osd.h"
#include "render_gl/gl_backend.h"
#include "render_gl/vk_renderer.h"

// Initialised at compile time, so the default function pointers are in place before any start-up
// code runs and callers need no null checks. exit_with_reason is the exception: its default is
// null, and menu_exit_with_reason tests for that.
constinit MenuHost menu_host{};

namespace {

MenuChoiceRunner g_runner = nullptr;
MenuClock g_clock;

int32_t sdl_message_box(const char* title, const char* message, const char* const* choices, int32_t count) {
  // The upper limit is the size of the button array below. A refused box returns -1, which the
  // menus treat like a cancel.
  if (menu_host.headless() || count <= 0 || count > 64) return -1;
  SDL_MessageBoxButtonData buttons[64];
  // The button id is the choice's index, so SDL's answer can be returned without any lookup.
  for (int32_t i = 0; i < count; ++i) buttons[i] = SDL_MessageBoxButtonData{0, i, choices[i] ? choices[i] : ""};
  const SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, menu_host.window(), title ? title : "",
                                message ? message : "", count, buttons, nullptr};
  // Stays -1 if SDL cannot show the box, so a failure reads as no choice made.
  int chosen = -1;
  // The box runs its own event loop until the user answers: a terminating signal meanwhile is the signal
  // thread's to end.
  crashdiag_user_wait_begin();
  SDL_ShowMessageBox(&data, &chosen);
  crashdiag_user_wait_end();
  return chosen;
}

uint32_t sdl_now() { return SDL_GetTicks(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }

}  // namespace

void menu_set_choice_runner(MenuChoiceRunner runner) { g_runner = runner; }

// The message comes last here but second in a runner, so the arguments are reordered on the way
// through.
int32_t menu_run_choice(const char* title, const char* const* buttons, int32_t count, const char* message) {
  return g_runner ? g_runner(title, message, buttons, count) : sdl_message_box(title, message, buttons, count);
}

void menu_show_info(const char* text) {
  static const char* const kOk[1] = {"OK"};
  menu_run_choice("Brindlecraft", kOk, 1, text ? text : "");
}

// Keeps a copy, so the caller's clock may go out of scope. Each member falls back to SDL
// separately: a test can fake the time and still use the real delay.
void menu_set_clock(const MenuClock& clock) { g_clock = clock; }
uint32_t menu_now_ms() { return g_clock.now_ms ? g_clock.now_ms() : sdl_now(); }
void menu_delay_ms(uint32_t ms) { g_clock.delay_ms ? g_clock.delay_ms(ms) : sdl_delay(ms); }

// Each renderer redraws in its own way. OpenGL shows its held frame again with interpolation
// suspended, Vulkan presents a blank, and the software path rebuilds the picture from the last
// texture.
void menu_present_frame() {
  osd_update_clock(menu_now_ms());
  const MenuHost& host = menu_host;
  const RendererKind kind = host.renderer_kind();
  if (kind == RendererKind::opengl) {
    interpolation_suspend(1);
    present_hold_last();
    return;
  }
  if (kind == RendererKind::vulkan) {
    vk_present_blank();
    return;
  }
  SDL_Renderer* renderer = host.renderer();
  // A host without a software renderer has nothing to draw on, so the call ends without
  // presenting.
  if (!renderer) return;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_Texture* texture = nullptr;
  int32_t src[4] = {}, dst[4] = {};
  // When no frame is held the copy is skipped, but the cleared black window and the overlay are
  // still presented.
  if (host.present_texture(&texture, src, dst) && texture) {
    const SDL_Rect s{src[0], src[1], src[2], src[3]}, d{dst[0], dst[1], dst[2], dst[3]};
    SDL_RenderCopy(renderer, texture, &s, &d);
  }
  // Drawn after the game picture, so that the overlay lies on top of it.
  osd_composite_sdl(renderer);
  SDL_RenderPresent(renderer);
}

void menu_hold_enter() { watchdog_set_paused(1); }

void menu_arm_input_lockout() { menu_host.input_lockout_arm(menu_now_ms()); }

// The lockout counts from the moment of leaving, so the key or button that closed the menu does
// not also act in the game.
void menu_hold_leave() {
  watchdog_set_paused(0);
  mouse_policy_release();
  menu_arm_input_lockout();
}

// Only asks for the exit and then returns, so callers must be ready to carry on until the run
// unwinds.
void menu_quit_requested() {
  set_exit_origin("sdl_window_close");
  sched_request_exit();
}

// With a host handler the call does not come back; without one it returns like
// menu_quit_requested. Callers therefore return straight after it.
void menu_exit_with_reason(const char* reason) {
  if (menu_host.exit_with_reason) {
    menu_host.exit_with_reason(reason);
    return;
  }
  set_exit_origin(reason);
  sched_request_exit();
}

bool menu_netplay_active() { return menu_host.netplay_active() != 0; }

// With the flag false, removing a pad that neither player uses changes nothing. With it true, as
// in the rewind loop, any removal reopens the pads.
void menu_gamepads_changed(int32_t removed_instance, bool any_removal_reopens) {
  if (removed_instance >= 0 && !any_removal_reopens) {
    const InputBinding* p1 = input_binding(0);
    const InputBinding* p2 = input_binding(1);
    // The gamepad pointer is tested as well as the id, so a binding that holds no open pad cannot
    // match by a leftover id.
    const bool ours = (p1 && p1->gamepad && p1->instance_id == removed_instance) ||
                      (p2 && p2->gamepad && p2->instance_id == removed_instance);
    if (!ours) return;
  }
  // On a removal both pads are closed before the reopening below, so neither player keeps a handle
  // to the device that left. An addition leaves open pads alone.
  if (removed_instance >= 0) menu_host.close_gamepads();
  input_open_controllers();
}

// Merges keyboard, mapped pad word and raw gamepad into four flags; any source can set a flag and
// none can clear it. These are held states, passed on at every call along with the time.
void rewind_view_poll_input(uint32_t now_ms) {
  // SDL refreshes this array when events are pumped, so it is as recent as the caller's last poll.
  const uint8_t* keys = SDL_GetKeyboardState(nullptr);
  bool confirm = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
  bool back = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
  bool left = keys[SDL_SCANCODE_LEFT], right = keys[SDL_SCANCODE_RIGHT];
  const InputBinding* p1 = input_binding(0);
  // Pad bits are active low: 0xFFFF means nothing is pressed, which is what remains when player 1
  // has neither kind of binding. A word of 0xFF7F has bit 0x0080 clear and reads as left.
  uint16_t word = 0xFFFF;
  if (p1 && p1->kind == 2) {
    word = binding_profile_pad_buttons(input_mapping_for_binding(*p1), p1->gamepad, true, p1->deadzone,
                                       pad_shortcut_mask);
  } else if (p1 && p1->kind == 1) {
    word = keybinds_pad_word(keys, 1);
  }
  left = left || !(word & 0x0080);
  right = right || !(word & 0x0020);
  confirm = confirm || !(word & 0x4000);
  // True when any of the three bits is clear. For 0xDFFF the masked value is 0x0005, not 0x2005,
  // so back is set.
  back = back || (word & 0x2005) != 0x2005;
  // Reads the gamepad directly as well, so the view can still be steered when the player's mapping
  // leaves these buttons out.
  if (p1 && p1->gamepad) {
    SDL_GameController* g = p1->gamepad;
    const int x = SDL_GameControllerGetAxis(g, SDL_CONTROLLER_AXIS_LEFTX);
    // The stick must pass about half its travel. Left starts at -16001 and right at 16001, so a
    // resting or slightly drifting stick moves nothing.
    left = left || SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -16000;
    right = right || SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x >= 16001;
    confirm = confirm || SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_A);
    back = back || SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_B) ||
           SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_BACK) ||
           SDL_GameControllerGetButton(g, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  }
  rewind_view_input(left, right, confirm, back, now_ms);
}

// Runs the view on the main thread between menu_hold_enter and menu_hold_leave. When the view is
// not open the loop body is skipped, but the mouse release and input lockout still take place.
void rewind_modal_loop() {
  const MenuHost& host = menu_host;
  mouse_policy_update(host.window(), false);
  mouse_policy_release();
  menu_hold_enter();
  bool quit = false;
  // A terminating signal closes the view: the run then ends once the host step returns.
  while (rewind_open() && !quit && !crashdiag_exit_requested()) {
    // Without a window there are no events to poll or frames to present, so this pass samples
    // input and sleeps 1 ms.
    if (host.headless()) {
      rewind_view_poll_input(menu_now_ms());
      menu_delay_ms(1);
      continue;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // The result is ignored, unlike in menu_handle_event, so a close or a pad change is still
      // acted on below whatever the mouse policy does with it.
      mouse_policy_handle_event(&e);
      if (e.type == SDL_QUIT) {
        menu_quit_requested();
        // The exit request does not stop this loop by itself; the flag does, after the current
        // pass has finished.
        quit = true;
      } else if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                 host_keymap_match_event(kHotkeyRewind, e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod)) {
        rewind_request();
      } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        menu_gamepads_changed(e.cdevice.which, true);
      } else if (e.type == SDL_CONTROLLERDEVICEADDED) {
        menu_gamepads_changed(-1, true);
      }
    }
    // Sampled after the queue is drained, so the keyboard state includes the events just polled,
    // and before presenting, so the frame can reflect them.
    rewind_view_poll_input(menu_now_ms());
    menu_present_frame();
    menu_delay_ms(8);
  }
  menu_hold_leave();
}
