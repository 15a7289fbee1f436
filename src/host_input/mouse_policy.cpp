// The mouse hold controller: registration, freshness of inputs, the gate, the hold's start and end, the action
// trigger, motion and the right-stick samples.
#include "host_input/mouse_policy.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "base/osd_toast.h"
#include "host_input/keybinds.h"

namespace {

// Decides when holding the left mouse button captures the mouse and passes its motion to a
// registered policy, whose answer then replaces the right stick. mouse_policy_update reports
// window and permission, mouse_policy_frame the pad's state, and mouse_policy_handle_event the SDL
// input; each first refreshes the shared controller g. A hold can start only while the gate is
// open, and a closed gate, stale input or lost focus ends it through end_hold. The policy hears of
// it as events: 1 start, 2 motion, 3 and 4 action down and up, 0 end.
constexpr uint64_t kFreshNs = 250'000'000;
constexpr uint32_t kPolicySize = 32, kEventSize = 32, kStickSize = 16;

// The defaults keep the gate shut until mouse_policy_update and mouse_policy_frame have both
// reported. Buttons are active-low, so 0xFFFF means none pressed.
struct MouseHoldSample {
  uint16_t buttons = 0xFFFF;
  uint8_t host_permits = 0, window_usable = 0, report_valid = 0, analog = 0, stick_moved = 0, start_pressed = 0,
          trigger_bound = 0;
};

struct MouseHoldController {
  MouseHoldHost host{};
  MousePolicy policy{};
  MouseHoldSample sample;
  uint64_t last_sample = 0, last_input = 0, release = 0;
  bool sample_seen = false, input_seen = false, holding = false, action_down = false, action_latch = false,
       left_down = false, press_consumed = false, action_pending = false, conflict_shown = false,
       capture_failed_shown = false;
  SDL_Window* window = nullptr;
};
MouseHoldController g;

// ---- the program's host ----
bool sdl_capture(SDL_Window* window, bool on) {
  // Without a window, switching capture off counts as done and switching it on as failed.
  if (!window) return !on;
  (void)window;
  return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}
void sdl_latch(uint32_t code) {
  // Escape and left Alt map to their scancodes, mouse buttons to 512 plus their number, the codes
  // used by the key bindings.
  keybinds_suppress(1, code == kMouseEscape ? 41 : code == kMouseLeftAlt ? 226 : int32_t(512 + code));
}
void toast(const char* text) { osd_toast(text, 2000); }
// Milliseconds scaled to nanoseconds, as mouse_policy_handle_event does with event timestamps,
// because fresh() compares the two.
uint64_t sdl_now() { return SDL_GetTicks64() * 1'000'000ull; }
bool sdl_window_usable(SDL_Window* window) {
  if (!window || SDL_GetKeyboardFocus() != window) return false;
  return (SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}
bool sdl_held(uint32_t code) {
  if (code == kMouseLeftAlt) return SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LALT] != 0;
  // The global query asks the platform for the button instead of relying on mouse events SDL has
  // received, so a release outside the window is noticed.
  if (code == kMouseLeft) return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
  return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(code)) != 0;
}

MouseHoldHost with_defaults(const MouseHoldHost& h) {
  MouseHoldHost r = h;
  if (!r.capture) r.capture = sdl_capture;
  if (!r.latch) r.latch = sdl_latch;
  if (!r.message) r.message = toast;
  if (!r.now_ns) r.now_ns = sdl_now;
  if (!r.window_usable) r.window_usable = sdl_window_usable;
  if (!r.held) r.held = sdl_held;
  return r;
}
const MouseHoldHost& host() {
  // A null capture marks a host not yet filled in; with_defaults leaves none of the callbacks
  // null.
  if (!g.host.capture) g.host = with_defaults(MouseHoldHost{});
  return g.host;
}

// The size field doubles as the registration flag: it is zero in an empty controller, and
// mouse_policy_register accepts only kPolicySize.
bool registered() { return g.policy.struct_size == kPolicySize; }

// The action trigger of the policy's mode (0: none) and its player-1 key.
uint32_t trigger_code() {
  if (g.policy.mode == 1) return kMouseRight;
  return g.policy.mode == 2 ? uint32_t{kMouseLeftAlt} : 0u;
}
int32_t trigger_key() { return g.policy.mode == 1 ? 515 : g.policy.mode == 2 ? 226 : 0; }

void send(uint32_t kind, uint64_t time, double dx, double dy) {
  if (!g.policy.on_event) return;
  const MouseHoldEvent e{kEventSize, kind, time, dx, dy};
  g.policy.on_event(&e);
}

void capture(bool on) { host().capture(g.window, on); }

// Runs with or without a hold, and refresh calls it each time the gate is closed, so a policy must
// accept repeated kind 0 events. Inputs stamped before the last sample are refused from here on,
// and an action trigger still down must be let go before it can act in a new hold. State is
// settled before the event goes out; a pending action gets no separate kind 4.
void end_hold() {
  if (g.holding) capture(false);
  g.release = g.last_sample;
  g.input_seen = false;
  g.holding = false;
  g.action_latch = g.action_down;
  g.action_pending = false;
  send(0, 0, 0.0, 0.0);
}

// Accepts a time stamp at most 250 ms old, not in the future, not before the last release point
// and not before the last accepted input. It also records the stamp, so call it only for input
// about to be used. At 1000 ms, a stamp of 740 is refused and 760 accepted, after which 755 is
// refused. Testing now < t first keeps the unsigned subtraction from wrapping.
bool fresh(uint64_t t, uint64_t now) {
  if (now < t || now - t > kFreshNs || t < g.release) return false;
  if (g.input_seen && t < g.last_input) return false;
  g.last_input = t;
  g.input_seen = true;
  return true;
}

bool sample_flags_pass() {
  const MouseHoldSample& s = g.sample;
  return s.host_permits && s.window_usable && s.report_valid && s.analog && !s.stick_moved && !s.start_pressed;
}

// The order matters: without a registered policy may_hold is null, and the callback is asked only
// once the cheaper flags pass.
bool gate() { return registered() && sample_flags_pass() && g.policy.may_hold(g.sample.buttons) != 0; }

bool trigger_bound_to_player1() {
  const int32_t key = trigger_key();
  if (key == 0) return false;
  for (int c = 0; c < kKeybindControls; ++c) {
    if (keybinds_get_key(1, c) == key || keybinds_get_alt_key(1, c) == key) return true;
  }
  return false;
}

void refresh(uint64_t now) {
  g.sample.window_usable = g.window && host().window_usable(g.window) ? 1 : 0;
  g.sample.trigger_bound = trigger_bound_to_player1() ? 1 : 0;
  // Must be worked out before last_sample is overwritten. After a gap of more than 250 ms the hold
  // ends, and end_hold then uses the new last_sample, so input queued during the gap is refused.
  const bool stale = g.sample_seen && (now < g.last_sample || now - g.last_sample > kFreshNs);
  g.last_sample = now;
  g.sample_seen = true;
  if (stale || !gate()) end_hold();
  if (!g.sample.trigger_bound) {
    g.conflict_shown = false;
    return;
  }
  // The message appears once per conflict and is re-armed when the binding goes away. A running
  // hold continues; only the action trigger is blocked, and an action already sent as down is
  // closed with kind 4.
  if (!g.conflict_shown) {
    g.conflict_shown = true;
    host().message("Mouse hold disabled: control is bound to P1");
  }
  if (g.holding && !g.action_latch) {
    g.action_latch = true;
    if (g.action_pending) {
      g.action_pending = false;
      send(4, 0, 0.0, 0.0);
      if (now > g.last_input) g.last_input = now;
      g.input_seen = true;
    }
  }
}

// Returns true when the press is consumed. The button is recorded as down before the checks, so a
// press refused now cannot start a hold later without a release in between.
bool left_press(uint64_t t, uint64_t now, bool repeat) {
  const bool was_down = g.left_down;
  g.left_down = true;
  if (repeat || was_down || g.holding || !gate()) return false;
  if (!fresh(t, now)) {
    end_hold();
    return false;
  }
  // Latching keeps the same click from also acting as player 1's Mouse1 binding while the button
  // is down.
  host().latch(kMouseLeft);
  g.press_consumed = true;
  if (host().capture(g.window, true)) {
    g.holding = true;
    g.action_latch = g.action_down;
    send(1, t, 0.0, 0.0);
    return true;
  }
  // The press stays consumed although no hold began, so press_consumed makes left_release swallow
  // the matching release as well.
  capture(false);
  end_hold();
  if (!g.capture_failed_shown) {
    g.capture_failed_shown = true;
    host().message("Mouse capture failed; native controls remain active");
  }
  return true;
}

bool left_release(uint64_t t, uint64_t now) {
  g.left_down = false;
  // Evaluated before end_hold, which clears the holding flag this test needs.
  const bool counted = g.holding && gate() && fresh(t, now) && now >= g.last_sample && now - g.last_sample <= kFreshNs;
  const bool consumed = g.press_consumed;
  g.press_consumed = false;
  if (g.holding || consumed) end_hold();
  // Moves the cut-off back from the last sample to the release itself. With a sample at 1000 ms
  // and a release stamped 990, a quick new press stamped 995 is still accepted.
  if (counted) g.release = t;
  return consumed;
}

void action_press(uint64_t t, uint64_t now, bool repeat) {
  const bool was_down = g.action_down;
  g.action_down = true;
  if (repeat || was_down || !g.holding || g.sample.trigger_bound || g.action_latch) return;
  if (!fresh(t, now)) {
    capture(false);
    end_hold();
    return;
  }
  g.action_pending = true;
  send(3, t, 0.0, 0.0);
}

void action_release(uint64_t t, uint64_t now) {
  g.action_down = false;
  g.action_latch = false;
  if (!g.holding || !g.action_pending) return;
  g.action_pending = false;
  send(4, 0, 0.0, 0.0);
  // A late release still ends the action, so it cannot stay down; its stamp is replaced by the
  // last sample time, and last_input only moves forward.
  const uint64_t when = (now >= t && now - t <= kFreshNs) ? t : g.last_sample;
  if (when > g.last_input) g.last_input = when;
  g.input_seen = true;
}

bool input_rule(uint64_t t, uint64_t now, uint32_t code, bool down, bool repeat) {
  if (code == kMouseLeft) return down ? left_press(t, now, repeat) : left_release(t, now);
  // The zero test is needed because mode 0 has no trigger and trigger_code returns 0. Trigger
  // input is reported as not consumed, so it still reaches other handlers.
  if (code != 0 && code == trigger_code()) {
    if (down) action_press(t, now, repeat);
    else action_release(t, now);
    return false;
  }
  if (code == kMouseEscape && down && g.holding) {
    host().latch(kMouseEscape);
    end_hold();
    return true;
  }
  return false;
}

void motion_rule(uint64_t t, uint64_t now, double dx, double dy) {
  if (!g.holding) return;
  const bool sane = std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= 1e9 && std::fabs(dy) <= 1e9;
  if (!sane || !gate()) {
    end_hold();
    return;
  }
  // Zero motion is dropped before fresh(), so it neither advances last_input nor ends the hold.
  if (dx == 0.0 && dy == 0.0) return;
  if (fresh(t, now)) send(2, t, dx, dy);
  else end_hold();
}

int32_t player1_key(uint32_t code) {
  return code == kMouseEscape ? 41 : code == kMouseLeftAlt ? 226 : static_cast<int32_t>(512 + code);
}

// Without a policy only the player-1 latches act: a latched input's down and up are swallowed once.
bool latch_only(const SDL_Event* e) {
  int32_t key = 0;
  bool up = false;
  if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) {
    key = e->key.keysym.scancode;
    up = e->type == SDL_KEYUP;
  } else if ((e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) && e->button.button >= 1 &&
             e->button.button <= 5) {
    key = kKeyMouse1 - 1 + e->button.button;
    up = e->type == SDL_MOUSEBUTTONUP;
  } else {
    return false;
  }
  // Read before the latch is cleared, so the release is swallowed too and the next press passes.
  const bool latched = keybinds_suppressed(1, key);
  if (latched && up) keybinds_unsuppress(1, key);
  return latched;
}

bool on_window(uint32_t window_id) { return g.window && window_id == SDL_GetWindowID(g.window); }

}  // namespace

void mouse_policy_set_host(const MouseHoldHost& h) { g.host = with_defaults(h); }

// Takes a copy, so the caller's struct may go away, but its callbacks must stay callable until
// mouse_policy_reset. A second policy is refused until then. The closing end_hold sends kind 0 to
// the new policy as its first event.
bool mouse_policy_register(const MousePolicy* policy) {
  if (!policy || registered() || policy->struct_size != kPolicySize || policy->mode > 2 || !policy->may_hold ||
      !policy->on_event || !policy->stick) {
    std::fprintf(stderr,
                 "corvaline: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy ? policy->struct_size : 0u, kPolicySize);
    return false;
  }
  g.policy = *policy;
  end_hold();
  return true;
}

bool mouse_policy_active() { return registered(); }

void mouse_policy_reset() {
  // The hold must end while the policy and window are still set, so that the mouse is let go and
  // the policy receives kind 0. The host callbacks survive the reset.
  if (registered()) end_hold();
  const MouseHoldHost kept = g.host;
  g = MouseHoldController{};
  g.host = kept;
}

// The policy stays registered, but the gate remains closed until mouse_policy_frame delivers
// another valid analog report.
void mouse_policy_release() {
  end_hold();
  g.sample.report_valid = 0;
  g.sample.analog = 0;
}

void mouse_policy_update(SDL_Window* window, bool host_permits) {
  if (!registered()) return;
  // Ends the hold before the window is replaced, so that capture is released on the old one.
  if (window != g.window) end_hold();
  g.window = window;
  g.sample.host_permits = host_permits ? 1 : 0;
  const uint64_t now = host().now_ns();
  refresh(now);
  // Makes up for a release whose event did not arrive. Stamp 0 is too old for fresh() once the
  // clock passes 250 ms, so it does not count as a timed release.
  if (g.left_down && !host().held(kMouseLeft)) mouse_policy_button(0, now, kMouseLeft, false, false);
  const uint32_t trigger = trigger_code();
  if (trigger != 0 && g.action_down && !host().held(trigger)) mouse_policy_button(0, now, trigger, false, false);
}

// right_x and right_y must carry the pad's own reading on entry: anything but 128 counts as stick
// movement and closes the gate, so values written here must not be passed back in. A null pointer
// reads as centred.
void mouse_policy_frame(bool valid, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y) {
  if (!registered()) return;
  g.sample.report_valid = valid ? 1 : 0;
  g.sample.analog = analog ? 1 : 0;
  const uint8_t rx = right_x ? *right_x : 128, ry = right_y ? *right_y : 128;
  g.sample.stick_moved = rx != 128 || ry != 128 ? 1 : 0;
  g.sample.start_pressed = (buttons & 0x0008) == 0 ? 1 : 0;
  g.sample.buttons = buttons;
  const uint64_t now = host().now_ns();
  refresh(now);
  if (!g.holding) return;
  if (!sample_flags_pass()) {
    capture(false);
    end_hold();
    return;
  }
  if (g.policy.may_hold(g.sample.buttons) == 0) {
    end_hold();
    return;
  }
  MouseStickSample s{kStickSize, 0, 128, 128};
  g.policy.stick(now, &s);
  // The policy's answer is checked before use: a changed size or a value that does not fit a byte
  // ends the hold and leaves the sticks untouched. With active at 0 the hold goes on without
  // overriding them.
  if (s.struct_size != kStickSize || s.active > 1 || s.right_x > 255 || s.right_y > 255) {
    end_hold();
    return;
  }
  if (s.active == 1) {
    if (right_x) *right_x = static_cast<uint8_t>(s.right_x);
    if (right_y) *right_y = static_cast<uint8_t>(s.right_y);
  }
}

bool mouse_policy_button(uint64_t time, uint64_t now, uint32_t code, bool down, bool repeat) {
  const int32_t key = player1_key(code);
  // Remembered before a release clears the latch, so the release of a latched input is still
  // reported as consumed.
  const bool latched = keybinds_suppressed(1, key);
  if (!down) keybinds_unsuppress(1, key);
  const bool consumed = input_rule(time, now, code, down, repeat);
  return consumed || latched;
}

bool mouse_policy_handle_event(const SDL_Event* e) {
  if (!e) return false;
  if (!registered()) return latch_only(e);
  const uint64_t now = host().now_ns();
  refresh(now);
  const uint64_t t = uint64_t{e->common.timestamp} * 1'000'000ull;
  switch (e->type) {
    case SDL_WINDOWEVENT:
      // Ends the hold at once instead of waiting for the next refresh, and lets the event pass on.
      if (on_window(e->window.windowID) &&
          (e->window.event == SDL_WINDOWEVENT_HIDDEN || e->window.event == SDL_WINDOWEVENT_MINIMIZED ||
           e->window.event == SDL_WINDOWEVENT_FOCUS_LOST)) {
        end_hold();
      }
      return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int32_t sc = e->key.keysym.scancode;
      if (!on_window(e->key.windowID) || (sc != SDL_SCANCODE_ESCAPE && sc != SDL_SCANCODE_LALT)) return false;
      return mouse_policy_button(t, now, sc == SDL_SCANCODE_ESCAPE ? kMouseEscape : kMouseLeftAlt,
                                 e->type == SDL_KEYDOWN, e->key.repeat != 0);
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool up = e->type == SDL_MOUSEBUTTONUP;
      if (e->button.which == SDL_TOUCH_MOUSEID || e->button.button < 1 || e->button.button > 5) return false;
      // A press must belong to the window, but a release is accepted from elsewhere, otherwise the
      // button would still count as down here. Mouse events that SDL makes from touches are
      // ignored.
      if (!up && !on_window(e->button.windowID)) return false;
      return mouse_policy_button(t, now, e->button.button, !up, false);
    }
    case SDL_MOUSEMOTION:
      if (e->motion.which != SDL_TOUCH_MOUSEID && on_window(e->motion.windowID)) {
        motion_rule(t, now, static_cast<double>(e->motion.xrel), static_cast<double>(e->motion.yrel));
      }
      return false;
    default:
      return false;
  }
}

// Hands the event straight to the policy without consulting the gate or changing the hold state;
// false means no policy is registered.
bool mouse_policy_event(uint32_t kind, uint64_t time, double dx, double dy) {
  if (!g.policy.on_event) return false;
  send(kind, time, dx, dy);
  return true;
}

// Judges the stored sample without refreshing it, and may call the policy's may_hold callback.
bool mouse_policy_may_hold() { return gate(); }

bool mouse_policy_holding() { return g.holding; }
