// Gamepad discovery: which SDL gamepad serves which controller slot, steering wheels, and the pads' set-up.
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/host_state.h"
#include "host_input/input_binding.h"
#include "host_input/mouse_policy.h"
#include "host_input/pad_frame.h"
#include "input/sio_port.h"

namespace {

// Needs an open gamepad. Rumble has to stop before the close, because the handle is invalid
// afterwards. The motor fields are left as they were; assign clears them next.
void stop_and_close(InputBinding& b) {
  if (b.last_small_motor || b.last_large_motor) SDL_GameControllerRumble(b.gamepad, 0, 0, 0);
  SDL_GameControllerClose(b.gamepad);
  b.gamepad = nullptr;
  b.instance_id = -1;
}

// Slot s keeps, finds or drops its gamepad.
void assign(int s) {
  // Runs for slot 0 before slot 1, so each pass also looks at the other slot's claims.
  InputBinding& b = *input_binding(s);
  const InputBinding& o = *input_binding(1 - s);
  bool dropped = false;
  if (b.gamepad) {
    const bool attached = SDL_GameControllerGetAttached(b.gamepad) == SDL_TRUE;
    const std::string g = input_gamepad_guid(b.gamepad);
    // An open pad stays if it is attached and its GUID fits. An empty GUID on either side cannot
    // be compared and counts as a fit.
    if (attached && b.kind == 2 && (!b.device_guid[0] || g.empty() || g == b.device_guid)) return;
    stop_and_close(b);
    dropped = true;
  }
  if (dropped || b.kind != 2) {
    b.last_small_motor = b.last_large_motor = 0;
    b.rumble_flags[0] = b.rumble_flags[1] = 0;
    b.wheel = 0;
  }
  if (b.kind != 2) return;
  int chosen = -1, guid_match = -1, first_free = -1;
  const int n = SDL_NumJoysticks();
  for (int j = 0; j < n; ++j) {
    // SDL2 numbers instances from 0: every id is a device, only -1 is none.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(j);
    if (id < 0 || !SDL_IsGameController(j)) continue;
    char g[40] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(j), g, sizeof g);
    // A pad the other slot has open is out of reach. One it merely remembers is left for it too,
    // unless this slot remembers the same instance.
    if (o.gamepad && o.instance_id == id) continue;
    if (o.kind == 2 && o.preferred_instance_id == id && b.preferred_instance_id != id) continue;
    if (b.preferred_instance_id == id && (!b.device_guid[0] || std::strcmp(b.device_guid, g) == 0)) {
      chosen = j;
      break;
    }
    if (guid_match < 0 && b.device_guid[0] && std::strcmp(b.device_guid, g) == 0) guid_match = j;
    if (first_free < 0) first_free = j;
  }
  // The remembered instance wins, then the first pad with the stored GUID, then the first free
  // pad. A stored GUID that matches nothing therefore still ends with some pad opened.
  if (chosen < 0) chosen = guid_match >= 0 ? guid_match : first_free;
  if (chosen < 0) return;
  SDL_GameController* pad = SDL_GameControllerOpen(chosen);
  if (!pad) return;
  b.gamepad = pad;
  SDL_Joystick* joy = SDL_GameControllerGetJoystick(pad);
  b.instance_id = joy ? SDL_JoystickInstanceID(joy) : -1;
  // Remembering the instance and GUID lets a later call find this same pad again.
  b.preferred_instance_id = b.instance_id;
  const std::string g = input_gamepad_guid(pad);
  std::snprintf(b.device_guid, sizeof b.device_guid, "%s", g.c_str());
  const char* name = SDL_GameControllerName(pad);
  b.wheel = input_is_wheel_name(name) ? 1 : 0;
  std::printf("corvaline runtime: opened controller for slot %d (instance %d): %s\n", s + 1, b.instance_id,
              name && *name ? name : "(unnamed)");
  if (b.wheel) std::printf("corvaline runtime: steering wheel detected for slot %d; using JogCon SIO input\n", s + 1);
  b.rumble_flags[0] = b.rumble_flags[1] = 0;
}

// Reads b.wheel, so it must follow assign for the same slot.
void set_up_pad(int s) {
  if (host_state().netplay_active) return;
  const InputBinding& b = *input_binding(s);
  const ControllerPolicy& pol = *input_controller_policy(s);
  const uint32_t port = static_cast<uint32_t>(s);
  int32_t mode = b.mode;
  // A multitap port without analog support is presented as digital (2), whatever the binding says.
  if (pad_on_multitap(port) && !pad_multitap_analog()) mode = 2;
  const int32_t presented = pol.callback ? pol.initial_mode : mode;
  pad_set_connected(port, b.kind != 0);
  pad_set_dualshock(port, pol.callback ? pol.dualshock != 0 : (mode != 2 || b.wheel));
  int type = pad_transform_type(static_cast<uint32_t>(s));
  // A negative transform type means no override, and the type follows the slot: a wheel gives 2,
  // presented mode 1 gives 1, and mode 2 gives 0.
  if (type < 0) type = b.wheel ? 2 : presented == 1 ? 1 : 0;
  // Types 1 and 2 turn DualShock on even if the policy above had it off.
  if (type == 1 || type == 2) pad_set_dualshock(port, true);
  pad_set_type(port, static_cast<uint32_t>(type), 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

// Looks for each word anywhere in the lower-cased name, so "Racing Wheel" matches "wheel". Null or
// empty names are not wheels.
bool input_is_wheel_name(const char* name) {
  if (!name || !*name) return false;
  std::string s = name;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* kWheels[] = {"wheel", "g29",  "g920", "g923",       "g27",        "g25",          "driving force",
                                  "t150",  "t300", "t500", "t248",       "tx racing",  "thrustmaster", "fanatec",
                                  "moza"};
  for (const char* w : kWheels)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

int input_open_controllers() {
  mouse_policy_release();
  for (int s = 0; s < 2; ++s) {
    assign(s);
    set_up_pad(s);
  }
  // The result is 1 even when no gamepad was opened.
  return 1;
}
