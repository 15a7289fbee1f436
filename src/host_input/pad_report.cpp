// One player's pad report per frame: gamepad sources through the mapping, sticks through a radial dead zone,
// keyboard rows, the controller-presentation policy, and the direct port-0 path.
#include <SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/rollback_hooks.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "input/sio_port.h"

namespace {

// Turns device state into a pad report: an active-low button word, from which pressed inputs clear
// bits, and four stick bytes centred on 128. input_build_pad_report reads the sticks, shows them
// with a provisional button word to the controller policy, and then builds the final word for the
// mode the policy settles on. When PSX_DEV_INPUT is on, port 0 also takes input from every
// connected gamepad. input_apply_player1_buttons is a shorter path that takes a ready button word
// and sends it straight to port 0.
int dev_input = -1;  // -1 not read yet

// SDL owns this array and updates it as events are pumped, so it must not be freed.
const uint8_t* key_state() { return SDL_GetKeyboardState(nullptr); }

// Zero or a negative value means the binding sets no dead zone of its own.
int32_t dz_or_default(int32_t dz) { return dz > 0 ? dz : input_default_deadzone(); }

bool source_active(const InputSource& s, SDL_GameController* pad, int32_t deadzone) {
  if (s.kind == kSourceButton)
    return s.index < SDL_CONTROLLER_BUTTON_MAX &&
           SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(s.index)) != 0;
  if (s.kind != kSourceAxisPositive && s.kind != kSourceAxisNegative) return false;
  if (s.index >= SDL_CONTROLLER_AXIS_MAX) return false;
  // Widened to 32 bits for the comparison with -t. The test is strict: with a dead zone of 8000,
  // 8000 is inactive and 8001 active.
  const int32_t v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(s.index));
  const int32_t t = dz_or_default(deadzone);
  return s.kind == kSourceAxisPositive ? v > t : v < -t;
}

bool row_active(const InputMappingRow* row, SDL_GameController* pad, int32_t deadzone) {
  // A row missing from the mapping or a binding without a gamepad reads as not pressed.
  if (!row || !pad) return false;
  for (const InputSource& s : row->sources)
    if (source_active(s, pad, deadzone)) return true;
  return false;
}

int16_t axis(SDL_GameController* pad, int a) {
  return SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
}

// Every connected gamepad, opened on first sight and kept open.
template <class F> void each_gamepad(F&& f) {
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    // Looks for a handle that is already open first. SDL_GameControllerOpen on an open device adds
    // a reference, so calling it on every pass would pile them up.
    SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (!pad) pad = SDL_GameControllerOpen(i);
    if (pad) f(pad);
  }
}

// The mapping a connected device uses when PSX_DEV_INPUT reads every gamepad.
const InputMapping& transient_mapping(SDL_GameController* pad) {
  // Builds a temporary gamepad binding that carries just the device's GUID, so the usual mapping
  // lookup can be used.
  InputBinding t;
  t.kind = 2;
  const std::string g = input_gamepad_guid(pad);
  std::snprintf(t.device_guid, sizeof t.device_guid, "%s", g.c_str());
  return input_mapping_for_binding(t);
}

int32_t port_mode(const InputBinding& b, int port) {
  int32_t mode = b.mode;
  // A multitap port without analog support is put in mode 2 before the policy is asked.
  if (pad_on_multitap(static_cast<uint32_t>(port)) && !pad_multitap_analog()) mode = 2;
  return mode;
}

}  // namespace

std::string input_gamepad_guid(SDL_GameController* pad) {
  SDL_Joystick* j = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
  if (!j) return {};
  // A GUID string takes 32 hex digits and a terminator, so 40 bytes hold it whole.
  char text[40] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), text, sizeof text);
  return text;
}

bool input_dev_input_enabled() {
  // The environment is read once; later changes go unseen until input_dev_input_reset. Blanks and
  // case are ignored, so " Yes " turns it on, while an unset variable or any other word leaves it
  // off.
  if (dev_input < 0) {
    std::string v;
    if (const char* e = std::getenv("PSX_DEV_INPUT")) v = e;
    size_t a = 0, b = v.size();
    while (a < b && std::isspace(static_cast<unsigned char>(v[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(v[b - 1]))) --b;
    v = v.substr(a, b - a);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dev_input = (v == "1" || v == "on" || v == "yes" || v == "true") ? 1 : 0;
  }
  return dev_input == 1;
}

void input_dev_input_reset() { dev_input = -1; }

uint16_t binding_profile_pad_buttons(const InputMapping& m, SDL_GameController* pad, bool sticks_analog,
                                     int32_t deadzone, uint32_t ignore_mask) {
  if (!pad) return 0xFFFF;
  uint16_t w = 0xFFFF;
  for (const InputMappingRow& row : m.rows) {
    bool active = false;
    for (const InputSource& s : row.sources) {
      // Axes 0 to 3 are the two sticks. When they are sent as stick bytes they must not press
      // buttons as well; the trigger axes 4 and 5 still can.
      if (sticks_analog && (s.kind == kSourceAxisPositive || s.kind == kSourceAxisNegative) && s.index <= 3) continue;
      // An ignored button is passed over, but another source in the same row can still press it.
      // The index < 32 test keeps the shift defined.
      if (s.kind == kSourceButton && s.index < 32 && ((ignore_mask >> s.index) & 1u)) continue;
      if (source_active(s, pad, deadzone)) {
        active = true;
        break;
      }
    }
    if (!active) continue;
    // Pressing clears bits: a pad_mask of 0x4000 turns 0xFFFF into 0xBFFF.
    w = static_cast<uint16_t>(w & ~row.pad_mask);
    // The directions in dpad_mask apply only while the sticks are not sent as analog.
    if (!sticks_analog) w = static_cast<uint16_t>(w & ~row.dpad_mask);
  }
  return w;
}

bool input_native_stick(const InputMapping& m, const char* up, const char* down, const char* left, const char* right,
                        uint32_t x_axis, uint32_t y_axis) {
  // A direction is native when its row has exactly one source, and that is the expected half of
  // the expected axis. If one of the four differs, the stick is remapped and the caller falls back
  // to input_digital_stick.
  auto one = [&](const char* name, uint32_t kind, uint32_t idx) {
    const InputMappingRow* r = input_mapping_row(m, name);
    return r && r->sources.size() == 1 && r->sources[0].kind == kind && r->sources[0].index == idx;
  };
  return one(up, kSourceAxisNegative, y_axis) && one(left, kSourceAxisNegative, x_axis) &&
         one(down, kSourceAxisPositive, y_axis) && one(right, kSourceAxisPositive, x_axis);
}

void input_digital_stick(const InputMapping& m, const InputBinding& b, const char* up, const char* down,
                         const char* left, const char* right, uint8_t* x, uint8_t* y) {
  uint8_t ox = 128, oy = 128;
  SDL_GameController* pad = b.gamepad;
  // The later test wins, so left and right together give 255, as do up and down together.
  if (row_active(input_mapping_row(m, left), pad, b.deadzone)) ox = 0;
  if (row_active(input_mapping_row(m, right), pad, b.deadzone)) ox = 255;
  if (row_active(input_mapping_row(m, up), pad, b.deadzone)) oy = 0;
  if (row_active(input_mapping_row(m, down), pad, b.deadzone)) oy = 255;
  if (x) *x = ox;
  if (y) *y = oy;
}

void input_radial_deadzone(int32_t x, int32_t y, int32_t dz, int32_t anti, uint8_t* out_x, uint8_t* out_y) {
  uint8_t bx = 128, by = 128;
  // anti is the output magnitude just outside the dead zone; clamping it keeps the scale below
  // from running backwards.
  const double a = anti < 0 ? 0.0 : anti > 32767 ? 32767.0 : static_cast<double>(anti);
  // A dead zone of 32767 or more would make the divisor below zero or negative, so the stick stays
  // centred.
  if (dz < 32767) {
    const double d = dz > 0 ? static_cast<double>(dz) : 0.0;
    const double fx = x, fy = y;
    const double m = std::sqrt(fx * fx + fy * fy);
    // The zero test matters when the dead zone is 0, since the scale divides by m.
    if (!(m <= d || m == 0.0)) {
      // Maps the travel from the dead zone to full tilt onto 0..1. With dz 8000, anti 0 and x
      // 20000, t is 12000 / 24767, about 0.485; x becomes 15876, and the output byte is 62 + 128 =
      // 190.
      double t = ((m < 32767.0 ? m : 32767.0) - d) / (32767.0 - d);
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      // Both axes share one factor, so the stick's angle is kept.
      const double s = ((32767.0 - a) * t + a) / m;
      long ox = std::lround(fx * s), oy = std::lround(fy * s);
      // After clamping, the shift gives -128..127 and adding 128 fits a byte. The shift rounds
      // down, so a small negative value gives 127, not 128.
      ox = ox < -32768 ? -32768 : ox > 32767 ? 32767 : ox;
      oy = oy < -32768 ? -32768 : oy > 32767 ? 32767 : oy;
      bx = static_cast<uint8_t>((ox >> 8) + 128);
      by = static_cast<uint8_t>((oy >> 8) + 128);
    }
  }
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

void input_binding_sticks(const InputBinding& b, int player, uint8_t sticks[4]) {
  // Centred first, so a gamepad binding with no device attached, or another kind, leaves neutral
  // sticks.
  for (int i = 0; i < 4; ++i) sticks[i] = 0x80;
  if (b.kind == 2 && b.gamepad) {
    const InputMapping& m = input_mapping_for_binding(b);
    const int32_t dz = dz_or_default(b.deadzone);
    // The two sticks are judged separately: one may be remapped while the other keeps its analog
    // range.
    if (input_native_stick(m, "ls_up", "ls_down", "ls_left", "ls_right", 0, 1))
      input_radial_deadzone(axis(b.gamepad, 0), axis(b.gamepad, 1), dz, input_anti_deadzone(), &sticks[0], &sticks[1]);
    else
      input_digital_stick(m, b, "ls_up", "ls_down", "ls_left", "ls_right", &sticks[0], &sticks[1]);
    if (input_native_stick(m, "rs_up", "rs_down", "rs_left", "rs_right", 2, 3))
      input_radial_deadzone(axis(b.gamepad, 2), axis(b.gamepad, 3), dz, input_anti_deadzone(), &sticks[2], &sticks[3]);
    else
      input_digital_stick(m, b, "rs_up", "rs_down", "rs_left", "rs_right", &sticks[2], &sticks[3]);
  } else if (b.kind == 1) {
    keybinds_sticks(key_state(), player, sticks);
  }
}

void input_any_gamepad_sticks(uint8_t sticks[4]) {
  each_gamepad([&](SDL_GameController* pad) {
    for (int side = 0; side < 2; ++side) {
      uint8_t x = 128, y = 128;
      input_radial_deadzone(axis(pad, side * 2), axis(pad, side * 2 + 1), input_default_deadzone(),
                            input_anti_deadzone(), &x, &y);
      // Writes a stick only when it is off centre, so values already there, such as the
      // keyboard's, survive an idle pad. If several pads move the same stick, the last one wins.
      if (x != 128 || y != 128) sticks[side * 2] = x, sticks[side * 2 + 1] = y;
    }
  });
}

bool input_read_sticks(int port, uint8_t sticks[4]) {
  for (int i = 0; i < 4; ++i) sticks[i] = 0x80;
  const InputBinding* b = input_binding(port);
  if (!b) return false;
  // A bound device comes first. The fallback to the keyboard and all gamepads serves port 0 when
  // it is unbound or its gamepad is absent.
  if (b->kind == 1 || (b->kind == 2 && b->gamepad)) {
    input_binding_sticks(*b, port + 1, sticks);
    return true;
  }
  if (port == 0 && input_dev_input_enabled()) {
    keybinds_sticks(key_state(), 1, sticks);
    input_any_gamepad_sticks(sticks);
    return true;
  }
  return false;
}

void input_read_triggers(void*, int port, uint32_t* flags, uint32_t* left, uint32_t* right) {
  uint32_t f = 0, l = 0, r = 0;
  const InputBinding* b = input_binding(port);
  if (b && b->kind == 2 && b->gamepad) {
    // Bit 0 says a gamepad is bound, bit 1 that it has a left trigger axis and bit 2 a right one,
    // so a resting trigger can be told from a missing one.
    f = 1;
    auto conv = [](int32_t v) -> uint32_t {
      if (v <= 0) return 0;
      if (v >= 32767) return 255;
      // Adding 16383, half the divisor, rounds to nearest: 16384 gives 128, 64 gives 0 and 65
      // gives 1.
      return static_cast<uint32_t>((v * 255 + 16383) / 32767);
    };
    if (SDL_GameControllerHasAxis(b->gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) {
      f |= 2;
      l = conv(axis(b->gamepad, 4));
    }
    if (SDL_GameControllerHasAxis(b->gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
      f |= 4;
      r = conv(axis(b->gamepad, 5));
    }
  }
  if (flags) *flags = f;
  if (left) *left = l;
  if (right) *right = r;
}

int32_t input_apply_controller_policy(int port, int player, int32_t mode, const InputPolicyFlags& flags,
                                      const InputBinding& b, uint16_t buttons, const uint8_t sticks[4]) {
  const ControllerPolicy* pol = input_controller_policy(port);
  if (!pol || !pol->callback) return mode;
  ControllerPolicyQuery q{};
  q.struct_size = 48;
  q.player = static_cast<uint32_t>(player);
  q.port = static_cast<uint32_t>(port);
  // The policy is shown 1 or 2; any other mode goes in as 1.
  q.current_mode = q.proposed_mode = mode == 2 ? 2 : 1;
  q.buttons = buttons;
  q.lx = sticks[0], q.ly = sticks[1], q.rx = sticks[2], q.ry = sticks[3];
  auto magnitude = [](SDL_GameController* pad) {
    const double x = axis(pad, 0), y = axis(pad, 1);
    return std::sqrt(x * x + y * y);
  };
  // The other gamepads are looked at when the bound stick is within its dead zone or there is
  // none.
  if (flags.bound && b.kind == 2 && b.gamepad && magnitude(b.gamepad) > dz_or_default(b.deadzone)) {
    q.stick_active = 1;
  } else if (flags.dev) {
    each_gamepad([&](SDL_GameController* pad) {
      if (magnitude(pad) > input_default_deadzone()) q.stick_active = 1;
    });
  }
  if (flags.bound && b.gamepad) {
    // Built with sticks_analog true so that a tilted stick is not taken for the d-pad. Bits 0xF0
    // are the directions, active low: 0xFFEF leaves 0xE0, which counts as pressed.
    q.dpad_active = (binding_profile_pad_buttons(input_mapping_for_binding(b), b.gamepad, true, b.deadzone, 0) & 0xF0) != 0xF0;
  }
  if (!q.dpad_active && flags.dev) {
    each_gamepad([&](SDL_GameController* pad) {
      if ((binding_profile_pad_buttons(transient_mapping(pad), pad, true, input_default_deadzone(), 0) & 0xF0) != 0xF0)
        q.dpad_active = 1;
    });
  }
  if (!q.dpad_active && flags.keyboard) q.dpad_active = keybinds_dpad_pressed(key_state(), player);
  const uint32_t r = pol->callback(&q);
  // Any other answer is logged and the mode passed in stands.
  if (r == 1 || r == 2) return static_cast<int32_t>(r);
  std::fprintf(stderr, "corvaline: mod controller policy returned invalid mode %u (player %u)\n", r,
               static_cast<unsigned>(player));
  return mode;
}

bool input_build_pad_report(int p, PadReport* report, bool neutral, bool force_sticks) {
  if (!report) return false;
  *report = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
  const InputBinding* bp = input_binding(p);
  if (!bp) return false;
  const InputBinding& b = *bp;
  const bool dev = p == 0 && input_dev_input_enabled();
  // An unbound port gives no report, except port 0 with PSX_DEV_INPUT on. The caller's report has
  // already been set to neutral with valid 0.
  if (b.kind == 0 && !dev) return false;
  const InputPolicyFlags flags{b.kind != 0, true, dev};
  int32_t mode = port_mode(b, p);
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  const ControllerPolicy* pol = input_controller_policy(p);
  // Read before the policy runs because it is shown the sticks. With a callback set they are read
  // even in digital mode, since its answer may switch to mode 1.
  if (mode == 1 || b.wheel || force_sticks || pol->callback) input_binding_sticks(b, p + 1, sticks);
  // On port 0 the bound gamepad's buttons in this mask are left out of the word.
  const uint32_t ignore = p == 0 ? pad_shortcut_mask : 0;
  const uint8_t* keys = key_state();
  auto word = [&](bool analog) -> uint16_t {
    if (b.kind == 2) return binding_profile_pad_buttons(input_mapping_for_binding(b), b.gamepad, analog, b.deadzone, ignore);
    if (b.kind == 1) return keybinds_pad_word(keys, p + 1);
    return 0xFFFF;
  };
  // The mode is not settled yet, so the policy gets a word without stick directions. The final
  // word is built again below, as the mode decides whether sticks press buttons.
  const uint16_t probe = word(true);
  mode = input_apply_controller_policy(p, p + 1, mode, flags, b, probe, sticks);
  // A wheel is type 2 whatever the mode is.
  const uint8_t type = b.wheel ? 2 : mode == 1 ? 1 : 0;
  // Placed after the policy so that a neutral report still carries the right type and counts as
  // valid.
  if (neutral) {
    *report = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, 1};
    return true;
  }
  const bool analog_use = force_sticks || b.wheel || mode == 1;
  uint16_t buttons = word(analog_use);
  // The keyboard adds to the device: 0xFFEF & 0xFFDF gives 0xFFCF, both pressed. For a keyboard
  // binding this is the same word again and changes nothing.
  buttons &= keybinds_pad_word(keys, p + 1);
  if (dev) {
    each_gamepad([&](SDL_GameController* pad) {
      buttons &= binding_profile_pad_buttons(transient_mapping(pad), pad, analog_use, input_default_deadzone(), 0);
    });
  }
  // The keyboard goes over the bound device's sticks, and the other gamepads go last so that a
  // moved stick on one of them wins.
  if (force_sticks || mode == 1) {
    keybinds_sticks(keys, p + 1, sticks);
    if (dev) input_any_gamepad_sticks(sticks);
  }
  // The sticks may have been read just for the policy; a digital report must not carry them.
  if (mode != 1 && !force_sticks && !b.wheel)
    for (uint8_t& s : sticks) s = 0x80;
  *report = PadReport{buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
  return true;
}

void input_apply_player1_buttons(uint16_t buttons) {
  pad_set_buttons(0, buttons);
  const InputBinding& b = *input_binding(0);
  // An unbound port 0 with PSX_DEV_INPUT on starts as analog.
  int32_t mode = (b.kind == 0 && input_dev_input_enabled()) ? 1 : b.mode;
  const ControllerPolicy* pol = input_controller_policy(0);
  if (pol->callback) {
    // No device is read here, so the query has centred sticks and takes d-pad activity from the
    // word itself.
    ControllerPolicyQuery q{48, 1, 0, static_cast<uint32_t>(mode), static_cast<uint32_t>(mode), 0,
                            (buttons & 0x00F0) != 0x00F0, buttons, 0x80, 0x80, 0x80, 0x80};
    const uint32_t r = pol->callback(&q);
    if (r == 1 || r == 2) mode = static_cast<int32_t>(r);
    else std::fprintf(stderr, "corvaline: mod controller policy returned invalid mode %u (player %u)\n", r, 1u);
  }
  uint8_t x = 0x80, y = 0x80;
  if (mode == 1) {
    // In mode 1 the d-pad bits drive the left stick to its ends: 0xFFDF gives x 255. With opposite
    // directions held, 0x0020 wins over 0x0080 and 0x0040 over 0x0010.
    x = !(buttons & 0x0020) ? 255 : !(buttons & 0x0080) ? 0 : 128;
    y = !(buttons & 0x0040) ? 255 : !(buttons & 0x0010) ? 0 : 128;
  }
  pad_set_sticks(0, x, y, 0x80, 0x80);
  const uint8_t type = b.wheel ? 2 : mode == 1 ? 1 : 0;
  pad_request_type(0, type);
  const uint8_t analog[4] = {x, y, 0x80, 0x80};
  // Records the same buttons, sticks and type that the port was just given.
  rbcheck_record_pad(0, buttons, analog, type);
}
