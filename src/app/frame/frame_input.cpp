/*
 * Applies host input to the emulated pads and answers two questions for host actions: is a gamepad
 * shortcut held, and is input still locked after a state load. pad_poll_frame builds one report
 * per player, applies it to the port and then passes the same buttons on to the recorders.
 * hold_pads_apply overwrites button words, so it has to run after the poll to take effect. The
 * lockout keeps its deadlines in file globals, which arming sets and the active test clears.
 */
#include "app/frame/frame_input.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/frame/frame_state.h"
#include "app/host_services.h"
#include "app/netplay/start_diagnostics.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "host_input/mouse_policy.h"
#include "host_input/pad_frame.h"
#include "host_input/pad_stages.h"
#include "input/sio_port.h"
#include "savestate/rollback_check.h"

uint32_t g_pad_shortcut_enable_bits = 0;
bool g_rewind_enabled = false;

namespace {

struct HoldPads {
  bool parsed;
  int ports;
  uint16_t words[2];
};
HoldPads g_hold{false, 0, {0xFFFF, 0xFFFF}};

// SDL millisecond deadlines; a hard deadline of 0 means the lockout is not armed.
uint32_t g_lock_soft = 0, g_lock_hard = 0;

bool gamepad_button(void* user, int button) {
  return SDL_GameControllerGetButton(static_cast<SDL_GameController*>(user),
                                     static_cast<SDL_GameControllerButton>(button)) != 0;
}
int gamepad_axis(void* user, int axis) {
  return SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(user), static_cast<SDL_GameControllerAxis>(axis));
}

// SDL2 numbers gamepad buttons as SDL3 does for 0..14 and has 21 buttons; bits above 20 are never held.
constexpr int kGamepadButtons = SDL_CONTROLLER_BUTTON_MAX;

bool held(const GamepadView* pad, int button) {
  return button >= 0 && button < kGamepadButtons && pad->button(pad->user, button);
}

}  // namespace

void pad_apply_input_frame(int port, const PadInputFrame* f) {
  if (!f || port < 0 || port >= 2) return;
  if (pad_on_multitap(static_cast<uint32_t>(port)) && !pad_multitap_analog()) pad_set_dualshock(port, false);
  pad_set_buttons(port, f->buttons);
  // For type 3 the steering value also drives the left stick's X while the other axes stay
  // centred, and analog[1] is passed last to pad_set_negcon. The other branch zeroes the NeGcon
  // inputs so values from an earlier type 3 frame do not linger.
  if (f->type == 3) {
    pad_set_sticks(port, f->analog[0], 0x80, 0x80, 0x80);
    pad_set_negcon(port, f->analog[2], f->analog[3], f->analog[1]);
  } else {
    pad_set_sticks(port, f->analog[0], f->analog[1], f->analog[2], f->analog[3]);
    pad_set_negcon(port, 0, 0, 0);
  }
  pad_request_type(port, f->type < 4 ? f->type : 0);
}

void pad_poll_frame() {
  host_state_refresh();
  uint16_t mash = 0xFFFF;
  // Input from the rollback check replaces player 1's buttons and skips the rest of the poll,
  // including the recording calls below.
  if (rbcheck_mash_input(&mash)) {
    mouse_policy_release();
    input_apply_player1_buttons(mash);
    return;
  }
  const int players = g_present.local_players < 2 ? 1 : 2;
  // Read once before the loop so that both players' reports carry the same number.
  const uint32_t sim = start_consumer_enabled() ? start_consumer_next_sim() : 0;
  const PadFrameStages stages = pad_frame_stages();
  for (int p = 0; p < players; ++p) {
    PadReport report{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    if (!pad_frame_build(&stages, p, &report)) continue;
    PadInputFrame frame{report.buttons,
                        {report.sticks[0], report.sticks[1], report.sticks[2], report.sticks[3]},
                        report.type,
                        report.valid};
    pad_apply_input_frame(p, &frame);
    rbcheck_record_pad(p, frame.buttons, frame.analog, frame.type);
    if (start_consumer_enabled()) start_consumer_report(sim, p, frame.buttons);
    if (p == 0) start_bisect_offline(frame.buttons);
  }
}

void hold_pads_reset() { g_hold = HoldPads{false, 0, {0xFFFF, 0xFFFF}}; }

void hold_pads_apply() {
  if (!g_hold.parsed) {
    // Set before the lookup, so an unset variable is also looked up only once.
    g_hold.parsed = true;
    if (const char* v = std::getenv("PSX_HOLD_PADS")) {
      unsigned a = 0xFFFF, b = 0xFFFF;
      // Hexadecimal, active low: "FFFE" holds port 0 alone, "FFFE,FFF7" holds both. Text that does
      // not parse leaves zero ports and the override off.
      const int n = std::sscanf(v, "%x,%x", &a, &b);
      g_hold.ports = n > 0 ? (n > 2 ? 2 : n) : 0;
      g_hold.words[0] = static_cast<uint16_t>(a);
      g_hold.words[1] = static_cast<uint16_t>(b);
      if (g_hold.ports >= 1) std::printf("corvaline: PSX_HOLD_PADS %d port(s)\n", g_hold.ports);
    }
  }
  if (g_hold.ports >= 1) pad_set_buttons(0, g_hold.words[0]);
  if (g_hold.ports >= 2) {
    pad_set_connected(1, true);
    pad_set_buttons(1, g_hold.words[1]);
  }
}

// Codes 1..26 mean Back plus button code-1. Codes 100..111 mean Back plus an axis, even for
// negative and odd for positive: 103 is axis 1 above 16000. From 1001 on, code-1000 is a bit mask
// of buttons that must all be held: 2536 is 1000 + 0x600, buttons 9 and 10 together.
bool pad_shortcut_held_on(const GamepadView* pad, int action, int code) {
  if (code <= 0 || !pad) return false;
  bool enabled = action >= 0 && action < 32 && (g_pad_shortcut_enable_bits >> action & 1u) != 0;
  if (action == 0) enabled = enabled && g_rewind_enabled;
  if (code < 1000) {
    if (!held(pad, 4)) return false;  // Back is the modifier of single-button codes
    if (code <= 26) return held(pad, code - 1);
    if (code >= 100 && code <= 111) {
      const int v = pad->axis(pad->user, (code - 100) / 2);
      return (code & 1) ? v > 16000 : v < -16000;
    }
    return false;
  }
  const uint32_t mask = static_cast<uint32_t>(code - 1000);
  if (mask == 0) return false;
  const bool single = (mask & (mask - 1)) == 0;
  // A one-button mask needs Back unless the action's enable bit is set (for rewind,
  // g_rewind_enabled too). Masks of several buttons work without Back.
  if (single && !enabled && !held(pad, 4)) return false;
  for (int b = 0; b < 32; ++b) {
    if ((mask >> b & 1u) == 0) continue;
    // A bit the gamepad has no button for makes the whole combination fail instead of being
    // ignored.
    if (b > 25 || !held(pad, b)) return false;
  }
  return true;
}

bool pad_shortcut_held(int action, int code) {
  const InputBinding* p = input_binding(0);
  if (code <= 0 || !p || !p->gamepad) return false;
  const GamepadView view{p->gamepad, gamepad_button, gamepad_axis};
  return pad_shortcut_held_on(&view, action, code);
}

void savestate_input_lockout_arm(uint32_t now_ms) {
  g_lock_soft = now_ms + 90;
  g_lock_hard = now_ms + 700;
  // The clock wraps, so the sum can be exactly 0, which would read as not armed.
  if (g_lock_hard == 0) g_lock_hard = 1;
}

void savestate_input_lockout_deadlines(uint32_t* soft, uint32_t* hard) {
  if (soft) *soft = g_lock_soft;
  if (hard) *hard = g_lock_hard;
}

bool savestate_input_lockout_active() {
  if (g_lock_hard == 0) return false;
  const uint32_t now = SDL_GetTicks();
  // The signed difference keeps the comparison right across the wrap: now = 5 against a deadline
  // of 0xFFFFFFF0 gives 21, so it has passed.
  if (static_cast<int32_t>(now - g_lock_hard) >= 0) {
    g_lock_soft = g_lock_hard = 0;
    return false;
  }
  // Locked unconditionally up to the soft deadline, then only while something is held, and never
  // past the hard one. Armed at 1000, it holds until 1090 and a button kept down extends it to
  // 1700 at most.
  if (static_cast<int32_t>(now - g_lock_soft) < 0) return true;
  int n = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&n);
  bool down = false;
  if (keys) {
    const SDL_Scancode codes[] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L};
    for (SDL_Scancode c : codes) down = down || (c < n && keys[c]);
    // 0xFFFF is the active-low word for no pad key pressed.
    down = down || keybinds_pad_word(keys, 1) != 0xFFFF;
  }
  for (int i = 0; i < SDL_NumJoysticks() && !down; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!pad) pad = SDL_GameControllerOpen(i);
    if (!pad) continue;
    for (int b = 0; b < kGamepadButtons && !down; ++b) down = gamepad_button(pad, b);
  }
  // The first check that finds everything released disarms the lockout, so a later press within
  // the hard deadline gets through.
  if (!down) {
    g_lock_soft = g_lock_hard = 0;
    return false;
  }
  return true;
}

void input_close_gamepads() {
  for (int i = 0; i < 2; ++i) {
    InputBinding* p = input_binding(i);
    if (!p) continue;
    if (p->gamepad) {
      SDL_GameController* pad = p->gamepad;
      // Stops running motors while the handle is still valid, before it is closed.
      if (p->last_small_motor || p->last_large_motor) SDL_GameControllerRumble(pad, 0, 0, 0);
      SDL_GameControllerClose(pad);
      p->gamepad = nullptr;
      p->instance_id = -1;
    }
    p->wheel = 0;
    p->last_small_motor = p->last_large_motor = 0;
  }
}
