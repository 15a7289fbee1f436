// Host input for the two emulated pads: per-player bindings, gamepad mappings of the 24 PlayStation controls,
// the per-frame pad report, the bindings file "input.ini", and gamepad discovery. Main thread only.
//
// SDL2 serves here (the design names SDL3 calls): devices are walked by index (SDL_NumJoysticks,
// SDL_JoystickGetDeviceInstanceID, SDL_IsGameController, SDL_JoystickGetDeviceGUID, SDL_GameControllerOpen);
// every instance id, 0 included, is a device; -1 means none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

// One player's pad for one frame.
struct PadReport {
  uint16_t buttons;   // active low
  uint8_t sticks[4];  // LX, LY, RX, RY; 0x80 centre
  uint8_t type;       // 0 digital, 1 analog, 2 JogCon
  uint8_t valid;
};
static_assert(sizeof(PadReport) == 8);

struct InputBinding {
  int32_t kind = 0;  // 0 none, 1 keyboard, 2 gamepad
  char device_guid[40] = {};
  int32_t mode = 1;  // 1 analog, 2 digital
  int32_t deadzone = 3277;
  SDL_GameController* gamepad = nullptr;
  int32_t instance_id = -1;
  int32_t preferred_instance_id = -1;
  uint8_t last_small_motor = 0, last_large_motor = 0;
  uint8_t rumble_flags[2] = {};
  uint8_t wheel = 0;
};

enum InputSourceKind : uint32_t { kSourceButton = 1, kSourceAxisPositive = 2, kSourceAxisNegative = 3 };
struct InputSource {
  uint32_t kind;
  uint32_t index;
  bool operator==(const InputSource&) const = default;
};

struct InputMappingRow {
  uint16_t pad_mask;
  const char* name;
  std::vector<InputSource> sources;
  uint16_t dpad_mask;
};

constexpr int kInputControls = 24;
struct InputMapping {
  InputMappingRow rows[kInputControls];
};

struct ControllerPolicyQuery {
  uint32_t struct_size, player, port, current_mode, proposed_mode, stick_active, dpad_active, buttons, lx, ly, rx,
      ry;
};
static_assert(sizeof(ControllerPolicyQuery) == 48);
using ControllerPolicyCallback = uint32_t (*)(const ControllerPolicyQuery* query);
struct ControllerPolicy {
  ControllerPolicyCallback callback = nullptr;
  int32_t initial_mode = 1;
  int32_t dualshock = 0;
};

struct InputPolicyFlags {
  bool bound, keyboard, dev;
};

// --- State of this layer ---
InputBinding* input_binding(int port);  // ports 0 and 1; null otherwise
ControllerPolicy* input_controller_policy(int port);
InputMapping& input_default_mapping();
// Mapping of a device GUID (lower-case text); created as a copy of the default mapping when `create`.
InputMapping* input_device_mapping(const std::string& guid, bool create);
void input_device_mappings_clear();
void input_device_mappings_for_each(void (*visit)(InputMapping& mapping));
int32_t input_default_deadzone();
void input_set_default_deadzone(int32_t value);
int32_t input_anti_deadzone();
void input_set_anti_deadzone(int32_t value);
// Mask of SDL gamepad buttons that the host frame holds for its own shortcuts (player 1 only).
extern uint32_t pad_shortcut_mask;

// --- Pad reports and bindings ---
bool input_dev_input_enabled();
// Forgets the cached PSX_DEV_INPUT answer (tests; start-up reads it once).
void input_dev_input_reset();
const InputMapping& input_mapping_for_binding(const InputBinding& binding);
const InputMappingRow* input_mapping_row(const InputMapping& mapping, const char* name);
InputMappingRow* input_mapping_row(InputMapping& mapping, const char* name);
uint16_t binding_profile_pad_buttons(const InputMapping& mapping, SDL_GameController* gamepad, bool sticks_analog,
                                     int32_t deadzone, uint32_t ignore_mask);
bool input_native_stick(const InputMapping& mapping, const char* up, const char* down, const char* left,
                        const char* right, uint32_t x_axis, uint32_t y_axis);
void input_digital_stick(const InputMapping& mapping, const InputBinding& binding, const char* up, const char* down,
                         const char* left, const char* right, uint8_t* x, uint8_t* y);
void input_radial_deadzone(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                           uint8_t* out_y);
void input_binding_sticks(const InputBinding& binding, int player, uint8_t sticks[4]);
void input_any_gamepad_sticks(uint8_t sticks[4]);
bool input_read_sticks(int port, uint8_t sticks[4]);
void input_read_triggers(void* user, int port, uint32_t* flags, uint32_t* left, uint32_t* right);
bool input_build_pad_report(int port, PadReport* report, bool neutral, bool force_sticks);
int32_t input_apply_controller_policy(int port, int player, int32_t mode, const InputPolicyFlags& flags,
                                      const InputBinding& binding, uint16_t buttons, const uint8_t sticks[4]);
void input_apply_player1_buttons(uint16_t buttons);
// The GUID text of an open gamepad's joystick (empty when it has none).
std::string input_gamepad_guid(SDL_GameController* gamepad);

// --- Bindings file ---
std::vector<InputSource> input_parse_sources(const std::string& text);
void input_mapping_set(InputMapping& mapping, const char* name, const std::string& text);
// The default mapping's rows back to their built-in sources.
void input_mapping_reset_defaults();
// Resets the mappings to the defaults and reads "input.ini" in `folder` (written there with the default content
// when missing); then loads the keyboard bindings, "keybinds.ini" in the same folder. The program passes the
// executable's folder.
void input_load_ini(const std::string& folder);
// Applies the text of an "input.ini" to the mappings as the file's reader does, over what they hold now.
void input_ini_apply(const std::string& text);
// The exact content of the default "input.ini".
const std::string& input_default_ini_text();
// Applies the per-player port settings (player<n>.guid/.kind/.deadzone/.mode and map.<guid>.<control>), then
// opens the gamepads.
int input_apply_player_settings();

// --- Gamepad discovery ---
int input_open_controllers();
bool input_is_wheel_name(const char* name);
