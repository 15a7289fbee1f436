// End to end through SDL2: virtual gamepads attached to SDL, slots assigned, one host-frame input poll, and the
// guest's pad poll answering with what the gamepad holds.
#include <SDL.h>

#include <cstring>

#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "host_input/pad_frame.h"
#include "host_input/pad_stages.h"
#include "host_input/virtual_gamepad.h"
#include "input/sio_harness.h"

using namespace sio_test;

namespace {

VirtualPad attach(const char* name, uint16_t vendor, uint16_t product) {
  return attach_virtual_gamepad(name, vendor, product);
}

// The index is SDL's device index, which shifts as devices come and go, not the lasting instance
// id. SDL writes 32 hex digits and a terminator, so 40 bytes hold the whole text.
std::string device_guid_text(int index) {
  char g[40] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), g, sizeof g);
  return g;
}

// What the host frame does for the pads once per frame: clear the source latch, build each player's report
// through the stages, and write it into the emulated pad.
void host_frame_input_poll() {
  // No event loop runs in these tests, so values set on a virtual joystick reach the gamepad state
  // only through this update. It has to come before the reports are built, or they would show the
  // previous frame.
  SDL_GameControllerUpdate();
  pad_frame_latch_reset();
  const PadFrameStages stages = pad_frame_stages();
  for (int p = 0; p < 2; ++p) {
    // A neutral report to start from: buttons are active low, so 0xFFFF is nothing pressed, and
    // 0x80 is a centred stick axis.
    PadReport r{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    // A player without a report is skipped, so nothing is written to that emulated pad this frame.
    if (!pad_frame_build(&stages, p, &r)) continue;
    pad_set_buttons(p, r.buttons);
    pad_set_sticks(p, r.sticks[0], r.sticks[1], r.sticks[2], r.sticks[3]);
    pad_request_type(p, r.type);
  }
}

// Starts and stops SDL around each test. The slot bindings and mappings are globals that outlive
// the fixture, so SetUp puts them back to defaults before a test assigns its slots.
class GamepadSdl : public ::testing::Test {
 protected:
  void SetUp() override {
    pads.reserve(8);  // references handed out stay valid
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    power_on();
    for (int p = 0; p < 2; ++p) *input_binding(p) = InputBinding{};
    input_mapping_reset_defaults();
    input_device_mappings_clear();
  }
  void TearDown() override {
    // Handles go before what they depend on: the slots' gamepads, then the tests' own joystick
    // handles, then the virtual devices, then SDL itself. Clearing the binding keeps a closed
    // pointer from reaching the next test.
    for (int p = 0; p < 2; ++p) {
      InputBinding& b = *input_binding(p);
      if (b.gamepad) SDL_GameControllerClose(b.gamepad);
      b = InputBinding{};
    }
    for (VirtualPad& v : pads) {
      if (v.joystick) SDL_JoystickClose(v.joystick);
    }
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    SDL_Quit();
  }
  // Returns a reference into the vector, which stays good only while the eight reserved places
  // suffice; a ninth pad would move the earlier ones.
  VirtualPad& add(const char* name, uint16_t vendor, uint16_t product) {
    pads.push_back(attach(name, vendor, product));
    EXPECT_GE(pads.back().device_index, 0) << SDL_GetError();
    return pads.back();
  }
  std::vector<VirtualPad> pads;
};

TEST_F(GamepadSdl, PressedButtonReachesTheGuestPoll) {
  VirtualPad& v = add("Virtual Test Pad", 0x1234, 0x0001);
  ASSERT_TRUE(SDL_IsGameController(v.device_index));
  InputBinding& b = *input_binding(0);
  b.kind = 2;  // any gamepad
  testing::internal::CaptureStdout();
  EXPECT_EQ(input_open_controllers(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(b.gamepad, nullptr);
  // The slot keeps the instance id, which stays with the device while it is attached, whereas a
  // device index can change.
  EXPECT_EQ(b.instance_id, SDL_JoystickInstanceID(v.joystick));
  EXPECT_EQ(b.preferred_instance_id, b.instance_id);
  EXPECT_EQ(std::string(b.device_guid), device_guid_text(v.device_index)) << "the slot learns its device's GUID";
  EXPECT_EQ(b.wheel, 0);
  EXPECT_NE(out.find("corvaline runtime: opened controller for slot 1 (instance "), std::string::npos) << out;
  EXPECT_NE(out.find("): Virtual Test Pad\n"), std::string::npos) << out;
  EXPECT_TRUE(pad_connected(0));
  EXPECT_EQ(pad_type(0), kPadAnalog);

  // Cross (south button) and D-pad left held, left stick pushed right.
  ASSERT_EQ(SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_A, 1), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767), 0);
  // With both buttons held the word is 0xFFFF less 0x4000 and 0x0080, or 0xBF7F. It goes out low
  // byte first, so the table expects 0x7F and then 0xBF. The full right push, 32767, becomes 0xFF
  // in the left stick's first byte.
  host_frame_input_poll();

  // The guest's poll: 01 42 answers the analog ID, then the button word with cross (0x4000) and left (0x0080)
  // low, then right stick, left stick.
  run_table(0,
            {{0x01, 0xFF, true},
             {0x42, 0x73, true},
             {0x00, 0x5A, true},
             {0x00, 0x7F, true},
             {0x00, 0xBF, true},
             {0x00, 0x80, true},
             {0x00, 0x80, true},
             {0x00, 0xFF, true},
             {0x00, 0x80, false}},
            "poll with cross held");

  // Released: the next frame reports nothing pressed.
  SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
  SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);
  host_frame_input_poll();
  // This table stops after the button word, with the four stick bytes still to come, so its last
  // row keeps true where a complete transfer ends in false.
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x73, true}, {0x00, 0x5A, true}, {0x00, 0xFF, true}, {0x00, 0xFF, true}},
            "poll released");
}

TEST_F(GamepadSdl, DigitalModeStickPressesDpad) {
  VirtualPad& v = add("Virtual Test Pad", 0x1234, 0x0001);
  InputBinding& b = *input_binding(0);
  b.kind = 2;
  b.mode = 2;
  testing::internal::CaptureStdout();
  input_open_controllers();
  testing::internal::GetCapturedStdout();
  // SDL's Y axis is negative upwards. Up is bit 0x0010 of the button word, so the low byte reads
  // 0xEF. ID 0x41 announces one halfword, which is why the transfer ends right after the buttons.
  SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  host_frame_input_poll();
  EXPECT_EQ(pad_type(0), kPadDigital);
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x41, true}, {0x00, 0x5A, true}, {0x00, 0xEF, true}, {0x00, 0xFF, false}},
            "stick up in digital mode");
}

TEST_F(GamepadSdl, WheelNameTakesTheJogConPath) {
  VirtualPad& v = add("Logitech G29 Driving Force Racing Wheel", 0x046D, 0xC24F);
  InputBinding& b = *input_binding(0);
  b.kind = 2;
  testing::internal::CaptureStdout();
  input_open_controllers();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.wheel, 1);
  EXPECT_NE(out.find("corvaline runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(pad_type(0), kPadJogCon);
  // Steering left reaches the JogCon position bytes.
  SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  // The two bytes after the button word are the position, low byte first: 0x80, 0xFF is 0xFF80, or
  // -128 as a signed value.
  host_frame_input_poll();
  run_table(0,
            {{0x01, 0xFF, true}, {0x42, 0xE3, true}, {0x00, 0x5A, true}, {0x00, 0xFF, true}, {0x00, 0xFF, true},
             {0x00, 0x80, true}, {0x00, 0xFF, true}, {0x00, 0x02, true}, {0x00, 0x00, false}},
            "wheel turned left");
}

TEST_F(GamepadSdl, SlotsByGuidAndFirstFree) {
  VirtualPad& a = add("Pad A", 0x1111, 0x0001);
  VirtualPad& c = add("Pad B", 0x2222, 0x0002);
  const std::string guid_b = device_guid_text(c.device_index);
  // Equal GUIDs would let either pad satisfy slot 1, and the test would prove nothing.
  ASSERT_NE(guid_b, device_guid_text(a.device_index));
  InputBinding& s0 = *input_binding(0);
  InputBinding& s1 = *input_binding(1);
  s0.kind = 2;
  // Slot 1 asks for the pad attached second, so taking devices simply in order would give the
  // wrong answer for both slots.
  std::snprintf(s0.device_guid, sizeof s0.device_guid, "%s", guid_b.c_str());
  s1.kind = 2;
  testing::internal::CaptureStdout();
  input_open_controllers();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s0.instance_id, SDL_JoystickInstanceID(c.joystick)) << "slot 1 takes the pad its GUID names";
  EXPECT_EQ(s1.instance_id, SDL_JoystickInstanceID(a.joystick)) << "slot 2 takes the first free pad";
  EXPECT_EQ(std::string(s1.device_guid), device_guid_text(a.device_index));
  // A keyboard slot closes the gamepad it had.
  s1.kind = 1;
  input_open_controllers();
  EXPECT_EQ(s1.gamepad, nullptr);
  EXPECT_EQ(s1.instance_id, -1);
}

TEST_F(GamepadSdl, PerDeviceMappingFollowsTheGuid) {
  VirtualPad& v = add("Virtual Test Pad", 0x1234, 0x0001);
  InputBinding& b = *input_binding(0);
  b.kind = 2;
  testing::internal::CaptureStdout();
  input_open_controllers();
  testing::internal::GetCapturedStdout();
  // The mapping is looked up by the GUID the slot learned on opening, so the controllers must be
  // opened first.
  input_mapping_set(*input_device_mapping(b.device_guid, true), "cross", "b");
  SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_B, 1);
  host_frame_input_poll();
  // 0x9FFF is 0xFFFF less cross (0x4000) and circle (0x2000).
  EXPECT_EQ(pad_buttons(0), 0x9FFF) << "east button presses cross (and circle, as by default) on this device";
  SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_B, 0);
  SDL_JoystickSetVirtualButton(v.joystick, SDL_CONTROLLER_BUTTON_A, 1);
  // A button held for a host shortcut is ignored for player 1.
  pad_shortcut_mask = 1u << SDL_CONTROLLER_BUTTON_A;
  // Cross is back on the south button, so without the mask this frame would read 0xBFFF.
  input_mapping_set(*input_device_mapping(b.device_guid, true), "cross", "a");
  host_frame_input_poll();
  EXPECT_EQ(pad_buttons(0), 0xFFFF);
  // The mask is a global, so it is cleared here to keep later tests' south button working.
  pad_shortcut_mask = 0;
}

TEST_F(GamepadSdl, TriggersAndPolicyQuery) {
  VirtualPad& v = add("Virtual Test Pad", 0x1234, 0x0001);
  InputBinding& b = *input_binding(0);
  b.kind = 2;
  testing::internal::CaptureStdout();
  input_open_controllers();
  testing::internal::GetCapturedStdout();
  SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
  SDL_JoystickSetVirtualAxis(v.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_GameControllerUpdate();
  uint32_t flags = 0, l = 0, r = 0;
  input_read_triggers(nullptr, 0, &flags, &l, &r);
  EXPECT_EQ(flags, 7u);
  // SDL's gamepad mapping may rescale the raw axis, so the expected value is computed from what
  // SDL reports rather than from 16384. The two bounds make sure it is a partial pull.
  const int32_t seen_left = SDL_GameControllerGetAxis(input_binding(0)->gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  ASSERT_GT(seen_left, 0);
  ASSERT_LT(seen_left, 32767);
  // Adding 16383, half the divisor, rounds to nearest: a reading of 16384 gives 4194303 / 32767 =
  // 128, where plain truncation would give 127.
  EXPECT_EQ(l, (static_cast<uint32_t>(seen_left) * 255 + 16383) / 32767);
  EXPECT_EQ(r, 255u);
  // The second player's binding was left at its default, so there is no gamepad to read.
  input_read_triggers(nullptr, 1, &flags, &l, &r);
  EXPECT_EQ(flags, 0u);

  // Both are static so that the lambda can use them without a capture, which it needs to convert
  // to a plain function pointer.
  static ControllerPolicyQuery seen;
  static uint32_t answer;
  ControllerPolicy& pol = *input_controller_policy(0);
  pol.callback = [](const ControllerPolicyQuery* q) {
    seen = *q;
    return answer;
  };
  // The callback reads this on each call, so a later assignment changes the policy without
  // installing it again.
  answer = 2;
  PadReport rep{};
  ASSERT_TRUE(input_build_pad_report(0, &rep, false, false));
  EXPECT_EQ(seen.struct_size, 48u);
  // The query counts players from 1, while the functions here take an index from 0.
  EXPECT_EQ(seen.player, 1u);
  EXPECT_EQ(rep.type, 0) << "the policy presents a digital pad";
  answer = 3;
  testing::internal::CaptureStderr();
  // An invalid answer is reported on stderr but the report is still built. The record still holds
  // type 0 from the previous build, so the 1 expected below must have been written by this call.
  ASSERT_TRUE(input_build_pad_report(0, &rep, false, false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "corvaline: mod controller policy returned invalid mode 3 (player 1)\n");
  EXPECT_EQ(rep.type, 1);
  // The fixture does not reset policies itself, and the callback would otherwise stay installed
  // for player 1.
  pol = ControllerPolicy{};
}

}  // namespace
