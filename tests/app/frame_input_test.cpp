// Gamepad shortcuts of host actions, pad frames applied to the emulated pads, and rumble requests.
#include <gtest/gtest.h>

#include <set>

#include "app/frame/frame_input.h"
#include "app/frame/frame_rumble.h"
#include "input/sio_port.h"

namespace {

// Stands in for a real gamepad. The view carries a pointer to this object, so the object must
// outlive it, and changes to held or axes made after view() are seen by the next query.
struct FakePad {
  std::set<int> held;
  // The axis callback indexes this without a check, so axis numbers must stay within 0 to 5.
  int axes[6] = {};
  GamepadView view() {
    return GamepadView{this, [](void* u, int b) { return static_cast<FakePad*>(u)->held.count(b) != 0; },
                       [](void* u, int a) { return static_cast<FakePad*>(u)->axes[a]; }};
  }
};

class Shortcuts : public testing::Test {
 protected:
  // Both switches are globals. Clearing them here also covers a test that stops early.
  void TearDown() override {
    g_pad_shortcut_enable_bits = 0;
    g_rewind_enabled = false;
  }
  FakePad pad;
};

TEST_F(Shortcuts, ChordsOfOneButtonNeedBackUnlessEnabled) {
  const GamepadView v = pad.view();
  // Chord codes are 1000 plus a mask of button bits: button 6 alone gives 1000 + 64 = 1064.
  const int start_alone = 1000 + (1 << 6);
  pad.held = {6};
  EXPECT_FALSE(pad_shortcut_held_on(&v, 1, start_alone));
  pad.held = {6, 4};
  // Button 4 plays the part of Back here.
  EXPECT_TRUE(pad_shortcut_held_on(&v, 1, start_alone));
  // The bit position is the action number, so 1u << 1 frees action 1 from the need for Back.
  g_pad_shortcut_enable_bits = 1u << 1;
  pad.held = {6};
  EXPECT_TRUE(pad_shortcut_held_on(&v, 1, start_alone));
  // Rewind also needs rewind switched on.
  g_pad_shortcut_enable_bits = 1u;
  EXPECT_FALSE(pad_shortcut_held_on(&v, 0, start_alone));
  g_rewind_enabled = true;
  EXPECT_TRUE(pad_shortcut_held_on(&v, 0, start_alone));
}

TEST_F(Shortcuts, TwoButtonChordsNeedBothAndNoModifier) {
  const GamepadView v = pad.view();
  // 1000 + 64 + 16 = 1080, so buttons 6 and 4 are both part of the chord.
  const int chord = 1000 + (1 << 6) + (1 << 4);
  pad.held = {6};
  EXPECT_FALSE(pad_shortcut_held_on(&v, 2, chord));
  pad.held = {6, 4};
  EXPECT_TRUE(pad_shortcut_held_on(&v, 2, chord));
  EXPECT_FALSE(pad_shortcut_held_on(&v, 2, 1000));               // empty mask
  EXPECT_FALSE(pad_shortcut_held_on(&v, 2, 1000 + (1 << 26) + 1));  // a bit above 25
  EXPECT_FALSE(pad_shortcut_held_on(&v, 2, 0));
  EXPECT_FALSE(pad_shortcut_held_on(&v, 2, -5));
  EXPECT_FALSE(pad_shortcut_held_on(nullptr, 2, chord));
}

TEST_F(Shortcuts, ButtonAndAxisCodesWithBack) {
  const GamepadView v = pad.view();
  pad.held = {4, 0};
  // Below 1000 a button code is the button number plus one, which leaves 0 free to mean no
  // shortcut.
  EXPECT_TRUE(pad_shortcut_held_on(&v, 3, 1));    // button 0
  EXPECT_FALSE(pad_shortcut_held_on(&v, 3, 2));   // button 1 is up
  EXPECT_FALSE(pad_shortcut_held_on(&v, 3, 27));  // no such single-button code
  // The axis threshold is exclusive: 16000 is still at rest and 16001 counts as held.
  pad.axes[0] = 16000;
  EXPECT_FALSE(pad_shortcut_held_on(&v, 3, 101));
  pad.axes[0] = 16001;
  EXPECT_TRUE(pad_shortcut_held_on(&v, 3, 101));
  pad.axes[1] = -16001;
  // 101 reads axis 0 and 102 reads axis 1. A large negative deflection counts as well as a
  // positive one.
  EXPECT_TRUE(pad_shortcut_held_on(&v, 3, 102));
  EXPECT_FALSE(pad_shortcut_held_on(&v, 3, 103));
  pad.held = {0};
  EXPECT_FALSE(pad_shortcut_held_on(&v, 3, 1));  // without Back nothing below 1000 counts
}

TEST(PadFrames, TypesReachTheEmulatedPad) {
  sio_reset();
  sio_pads_reconnect();
  // Button bits are active low: 0xFFF7 has only bit 3 clear, so one button is down.
  const PadInputFrame negcon{0xFFF7, {0x10, 0x20, 0x30, 0x40}, 3, 1};
  pad_apply_input_frame(0, &negcon);
  EXPECT_EQ(pad_buttons(0), 0xFFF7);
  EXPECT_EQ(pad_sticks(0), 0x80808010u);  // left stick (analog[0], 0x80), right stick centred
  uint8_t n[3] = {};
  pad_negcon(0, n);
  // The neGcon values come from analog[2], analog[3] and analog[1] in that order; analog[0]
  // travels in the left stick byte checked above.
  EXPECT_EQ(n[0], 0x30);
  EXPECT_EQ(n[1], 0x40);
  EXPECT_EQ(n[2], 0x20);
  const PadInputFrame analog{0xFFFE, {1, 2, 3, 4}, 1, 1};
  pad_apply_input_frame(1, &analog);
  EXPECT_EQ(pad_buttons(1), 0xFFFE);
  // The four analog bytes are packed lowest first, so {1, 2, 3, 4} reads back as 0x04030201.
  EXPECT_EQ(pad_sticks(1), 0x04030201u);
  pad_apply_input_frame(2, &analog);  // ignored
  pad_apply_input_frame(0, nullptr);
  // Neither the port number 2 nor the null frame may disturb what port 0 already holds.
  EXPECT_EQ(pad_buttons(0), 0xFFF7);
}

TEST(Rumble, SmallMotorThenOneStop) {
  // The slot remembers what was last sent, which is how a step can tell a refresh or a needed stop
  // from silence.
  RumbleSlot s{};
  RumbleRequest r = rumble_step(&s, 1, 0);
  EXPECT_TRUE(r.send);
  // The small motor is only on or off, so it asks for full strength on the high-frequency side.
  EXPECT_EQ(r.high, 0xFFFF);
  EXPECT_EQ(r.low, 0);
  EXPECT_EQ(r.ms, 100u);
  r = rumble_step(&s, 1, 0);
  EXPECT_TRUE(r.send);  // a running motor is refreshed every frame
  EXPECT_FALSE(r.changed);
  r = rumble_step(&s, 0, 0);
  EXPECT_TRUE(r.send);
  // The stop is a request with zero duration. It is sent once, and the next idle step stays
  // silent.
  EXPECT_EQ(r.ms, 0u);
  EXPECT_EQ(r.high, 0);
  r = rumble_step(&s, 0, 0);
  EXPECT_FALSE(r.send);
  r = rumble_step(&s, 0, 200);
  // Multiplying by 257 copies the byte into both halves of 16 bits: 200 becomes 51400 (0xC8C8),
  // and 255 would reach 65535.
  EXPECT_EQ(r.low, 200 * 257);
  RumbleSlot fresh{};
  EXPECT_FALSE(rumble_step(&fresh, 0, 0).send);  // nothing ever sent: no stop either
}

}  // namespace
