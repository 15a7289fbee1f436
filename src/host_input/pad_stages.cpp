// Pad-frame stages: host reports, mod source presentation, the neutral report, triggers and the probe.
#include "host_input/pad_stages.h"

#include "base/le_bytes.h"
#include "core/host_state.h"
#include "host_input/input_binding.h"
#include "host_input/mouse_policy.h"
#include "input/sio_port.h"

namespace {

// Connects the pad-frame pipeline to host input: pad_frame_stages() hands out a table of callbacks
// that mostly forward to the binding, policy, mod-source and mouse code. A report holds active-low
// buttons, four sticks centred on 0x80, and a type of 1 for analog or 0 for digital. The reset and
// apply stages also push connected and DualShock flags into the shared emulated pads, so they
// change more than the report they fill. Mode 1 presents sticks and mode 2 is a plain digital pad.
int32_t stage_mode(const InputBinding& b, int port) {
  return pad_on_multitap(static_cast<uint32_t>(port)) && !pad_multitap_analog() ? 2 : b.mode;
}

}  // namespace

int pad_stage_hold_check(void*, int, PadReport*) { return host_state().input_lockout ? 1 : 0; }

int pad_stage_host_report(void*, int port, PadReport* report, int hold) {
  return input_build_pad_report(port, report, hold != 0, false) ? 1 : 0;
}

int pad_stage_mod_source(void*, int port, ModPadSourceState* state, int* cleared) {
  return pad_source_poll(static_cast<uint32_t>(port), state, cleared);
}

void pad_stage_reset_report(void*, int port, PadReport* report) {
  const InputBinding* b = input_binding(port);
  if (!b || !report) return;
  const ControllerPolicy& pol = *input_controller_policy(port);
  const int32_t mode = stage_mode(*b, port);
  // A policy with a callback chooses the presented mode; otherwise the binding does. With no
  // callback, binding mode 1 gives type 1, and mode 2 gives type 0 without DualShock unless the
  // binding is a wheel.
  const int32_t presented = pol.callback ? pol.initial_mode : mode;
  const uint32_t p = static_cast<uint32_t>(port);
  // Port 0 counts as connected without a bound device while the dev input is enabled.
  pad_set_connected(p, b->kind != 0 || (port == 0 && input_dev_input_enabled()));
  pad_set_dualshock(p, pol.callback ? pol.dualshock != 0 : (mode != 2 || b->wheel));
  *report = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, static_cast<uint8_t>(presented == 1 ? 1 : 0), 1};
}

void pad_stage_apply_source(void*, int port, const ModPadSourceState* state, int hold, PadReport* report) {
  const InputBinding* b = input_binding(port);
  if (!b || !state || !report) return;
  report->sticks[0] = static_cast<uint8_t>(state->lx);
  report->sticks[1] = static_cast<uint8_t>(state->ly);
  report->sticks[2] = static_cast<uint8_t>(state->rx);
  report->sticks[3] = static_cast<uint8_t>(state->ry);
  report->valid = 1;
  const bool multitap = pad_on_multitap(static_cast<uint32_t>(port)) && !pad_multitap_analog();
  int32_t mode = stage_mode(*b, port);
  const int32_t over = host_state_controller_mode(port);
  // A positive host-state mode replaces the binding's mode; zero or less leaves it alone.
  if (over > 0 && !multitap) mode = over;
  // A source that is not analog asks for mode 2, whatever the binding says.
  const int32_t asked = state->analog == 1 ? mode : 2;
  const InputPolicyFlags flags{b->kind != 0, true, port == 0 && input_dev_input_enabled()};
  // The sticks must be copied before this call, because the policy is given the report's own stick
  // bytes.
  const int32_t policy = input_apply_controller_policy(port, port + 1, asked, flags, *b, report->buttons, report->sticks);
  auto centre = [&] {
    for (uint8_t& v : report->sticks) v = 0x80;
  };
  // The sticks survive only when the source is analog and the policy returns 1; otherwise the
  // report turns digital and centred.
  if (state->analog == 0 || multitap) {
    report->type = 0;
    centre();
  } else if (policy == 1) {
    report->type = 1;
  } else {
    report->type = 0;
    centre();
  }
  // The hold comes last so that it wins over the source; it clears buttons and sticks but keeps
  // the chosen type.
  if (hold) {
    report->buttons = 0xFFFF;
    centre();
  }
  const ControllerPolicy& pol = *input_controller_policy(port);
  const uint32_t p = static_cast<uint32_t>(port);
  pad_set_connected(p, true);
  pad_set_dualshock(p, pol.callback ? pol.dualshock != 0 : asked != 2);
}

void pad_stage_mouse_release(void*) { mouse_policy_release(); }

void pad_stage_mouse_policy(void*, uint8_t valid, uint8_t type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
  mouse_policy_frame(valid != 0, type != 0, buttons, rx, ry);
}

void pad_stage_triggers(void* user, int port, uint32_t* flags, uint32_t* left, uint32_t* right) {
  input_read_triggers(user, port, flags, left, right);
}

int pad_stage_transform(void*, int port, const PadTransformInput* input, const PadFrame* current, PadFrame* out) {
  return pad_transform_apply(static_cast<uint32_t>(port), input, current, out);
}

// Leaves both outputs untouched on failure; either pointer may be null.
int pad_stage_probe_report(void*, int port, uint16_t* buttons, uint32_t* sticks) {
  if (port < 0 || port > 1) return 0;
  PadReport r{};
  if (!input_build_pad_report(port, &r, false, true)) return 0;
  if (buttons) *buttons = r.buttons;
  if (sticks)
    *sticks = le32(r.sticks);
  return 1;
}

// The initialiser is positional, so its order must follow the fields of PadFrameStages; the
// leading null is the user data.
PadFrameStages pad_frame_stages() {
  return PadFrameStages{nullptr,
                        pad_stage_hold_check,
                        pad_stage_host_report,
                        pad_stage_mod_source,
                        pad_stage_reset_report,
                        pad_stage_apply_source,
                        pad_stage_mouse_release,
                        pad_stage_mouse_policy,
                        pad_stage_triggers,
                        pad_stage_transform,
                        pad_stage_probe_report};
}
