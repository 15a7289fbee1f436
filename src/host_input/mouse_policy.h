// The mouse hold for player 1 that a mod's local mouse policy drives: while the left button is held over the
// game window the window switches to relative mouse mode, motion goes to the policy as events, the policy may
// drive the right stick, and a second input (right button or Left Alt) becomes an action trigger. The hold ends
// whenever focus, freshness or the policy's consent is lost. Inputs the hold consumes are latched for player 1's
// keyboard bindings so that they do not also reach the game. Main thread only; times are nanoseconds.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

// Input codes: 1..5 mouse buttons (left, middle, right, side 1, side 2), 6 Escape, 7 Left Alt.
enum MouseHoldInput : uint32_t { kMouseLeft = 1, kMouseRight = 3, kMouseEscape = 6, kMouseLeftAlt = 7 };

struct MouseHoldEvent {
  uint32_t struct_size;  // 32
  uint32_t kind;         // 0 hold ended, 1 hold started, 2 motion, 3 action pressed, 4 action released
  uint64_t time;         // the event's time in ns (0 for kinds 0 and 4)
  double dx, dy;         // relative motion for kind 2
};
static_assert(sizeof(MouseHoldEvent) == 32);

struct MouseStickSample {
  uint32_t struct_size;  // 16 on entry and on return
  uint32_t active;       // 0 or 1
  uint32_t right_x, right_y;  // 0..255; 128 on entry
};
static_assert(sizeof(MouseStickSample) == 16);

struct MousePolicy {
  uint32_t struct_size;  // 32
  uint32_t mode;         // 0 no action trigger, 1 right mouse button, 2 Left Alt
  uint32_t (*may_hold)(uint32_t buttons);
  void (*on_event)(const MouseHoldEvent* event);
  void (*stick)(uint64_t now_ns, MouseStickSample* sample);
};
static_assert(sizeof(MousePolicy) == 32);

// What the controller asks of the host. The program's: relative mouse mode on the registered window, player 1's
// key latches, toasts, SDL's clock, keyboard focus and window flags, the mouse and keyboard state.
struct MouseHoldHost {
  bool (*capture)(SDL_Window* window, bool on);
  void (*latch)(uint32_t code);
  void (*message)(const char* text);
  uint64_t (*now_ns)();
  // The window has keyboard focus and is neither hidden nor minimised.
  bool (*window_usable)(SDL_Window* window);
  // Whether an input (1..5 a mouse button, 7 Left Alt) is held now.
  bool (*held)(uint32_t code);
};
// Replaces the host callbacks (tests); a null member takes the program's.
void mouse_policy_set_host(const MouseHoldHost& host);

bool mouse_policy_register(const MousePolicy* policy);
bool mouse_policy_active();
void mouse_policy_reset();
void mouse_policy_release();
void mouse_policy_update(SDL_Window* window, bool host_permits);
void mouse_policy_frame(bool valid, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
// True when the event is consumed and must not be used further.
bool mouse_policy_handle_event(const SDL_Event* event);
bool mouse_policy_button(uint64_t time, uint64_t now, uint32_t code, bool down, bool repeat);
bool mouse_policy_event(uint32_t kind, uint64_t time, double dx, double dy);
bool mouse_policy_may_hold();
// Whether a hold is on (tests and diagnostics).
bool mouse_policy_holding();
