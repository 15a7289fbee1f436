// The host side of the per-frame input read: each player's pad frame applied to the emulated pads, the
// "PSX_HOLD_PADS" override, gamepad shortcuts of host actions, the input lockout after a state load, and closing
// the opened gamepads.
#pragma once

#include <cstdint>

struct PadInputFrame {
  uint16_t buttons;   // active low; 0xFFFF = nothing pressed
  uint8_t analog[4];  // types 0..2: LX, LY, RX, RY (0x80 centre); type 3: steering and the three NeGcon inputs
  uint8_t type;       // 0 digital, 1 analog, 2 JogCon, 3 NeGcon; others read as 0
  uint8_t valid;
};
static_assert(sizeof(PadInputFrame) == 8);

void pad_poll_frame();
void hold_pads_apply();
// Forgets the parsed "PSX_HOLD_PADS" value so the next call reads it again (tests).
void hold_pads_reset();
// Host actions: 0 rewind, 1 save-state menu, 2 fast forward while held, 3 fast-forward toggle.
bool pad_shortcut_held(int action, int code);
// Bits 0..3: the shortcut of that action works without the Back modifier.
extern uint32_t g_pad_shortcut_enable_bits;
extern bool g_rewind_enabled;
bool savestate_input_lockout_active();
// Arms the lockout after a successful state load: soft = now + 90 ms, hard = now + 700 ms.
void savestate_input_lockout_arm(uint32_t now_ms);
// The armed deadlines on the SDL millisecond clock (0, 0 when none).
void savestate_input_lockout_deadlines(uint32_t* soft, uint32_t* hard);
void input_close_gamepads();
void pad_apply_input_frame(int port, const PadInputFrame* frame);

// What the shortcut test reads of a gamepad; the program reads player 1's opened gamepad.
struct GamepadView {
  void* user;
  bool (*button)(void* user, int button);
  int (*axis)(void* user, int axis);
};
bool pad_shortcut_held_on(const GamepadView* pad, int action, int code);
