// The mouse hold controller with a test policy and fake host callbacks: registration refusals, the hold's start
// and end, freshness, the action trigger's conflict with player 1's keys, focus loss, stick records and the
// player-1 latches.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_input/keybinds.h"
#include "host_input/mouse_policy.h"

namespace {

// Feeds the mouse hold controller with made-up times, buttons and SDL events, and checks what it
// asks of its host and tells its policy. Both sides are replaced by callbacks that reach one
// shared record through a global pointer, so a test steers them by changing the record and reads
// back captures, latches, messages and events. The fixture installs the host, and a test then
// registers a policy and runs one update and one frame before a press can start a hold. Times are
// in nanoseconds and move when a test advances them.
constexpr uint64_t kMs = 1'000'000;

struct Fake {
  // The clock starts at ten seconds, so a test can subtract 300 ms from this unsigned value
  // without wrapping below zero.
  uint64_t now = 10'000 * kMs;
  bool capture_ok = true, allow = true;
  std::vector<bool> captures;
  std::vector<uint32_t> latches;
  std::vector<std::string> messages;
  std::vector<MouseHoldEvent> events;
  // The fields are the record's size, its active flag and the two stick positions.
  MouseStickSample stick{16, 1, 200, 50};
};
// The callbacks capture nothing and find the current test's record through this pointer. It is
// valid between SetUp and TearDown, so no callback may run outside that time.
Fake* g_fake = nullptr;

MouseHoldHost fake_host() {
  MouseHoldHost h{};
  h.capture = [](SDL_Window*, bool on) {
    g_fake->captures.push_back(on);
    // A test can make switching capture on fail; switching it off succeeds regardless.
    return on ? g_fake->capture_ok : true;
  };
  h.latch = [](uint32_t code) { g_fake->latches.push_back(code); };
  h.message = [](const char* text) { g_fake->messages.push_back(text); };
  h.now_ns = [] { return g_fake->now; };
  h.window_usable = [](SDL_Window* w) { return w != nullptr; };
  h.held = [](uint32_t) { return true; };
  return h;
}

MousePolicy test_policy(uint32_t mode) {
  MousePolicy p{};
  p.struct_size = 32;
  p.mode = mode;
  p.may_hold = [](uint32_t) -> uint32_t { return g_fake->allow ? 1 : 0; };
  // The event is copied into the list, so a test can examine it after the callback has returned.
  p.on_event = [](const MouseHoldEvent* e) { g_fake->events.push_back(*e); };
  p.stick = [](uint64_t, MouseStickSample* s) { *s = g_fake->stick; };
  return p;
}

// Reduces the events to their kinds in order of arrival: 0 is the end of a hold, 1 its start, 2
// motion, 3 the action trigger pressed and 4 the trigger released.
std::vector<uint32_t> kinds() {
  std::vector<uint32_t> k;
  for (const MouseHoldEvent& e : g_fake->events) k.push_back(e.kind);
  return k;
}

class MouseHold : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("mouse hold", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    fake = Fake{};
    g_fake = &fake;
    keybinds_reset_all();
    mouse_policy_set_host(fake_host());
    mouse_policy_reset();
  }
  void TearDown() override {
    // The controller is reset while the fake host is still in place. The pointer is cleared after
    // the host is removed, because the callbacks dereference it without a check.
    mouse_policy_reset();
    mouse_policy_set_host(MouseHoldHost{});
    keybinds_reset_all();
    g_fake = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // A registered policy with the gate open: the window given, the host permitting, an analog report with the
  // sticks centred and Start up.
  void ready(uint32_t mode = 1) {
    const MousePolicy p = test_policy(mode);
    ASSERT_TRUE(mouse_policy_register(&p));
    mouse_policy_update(window, true);
    uint8_t rx = 128, ry = 128;
    mouse_policy_frame(true, true, 0xFFFF, &rx, &ry);
    // Registration sends an end event of its own, so the lists are emptied for the test to see
    // just what it causes. Messages and latches are kept.
    fake.events.clear();
    fake.captures.clear();
  }
  void start_hold() {
    ready();
    // The first time is when the input happened and the second is the current time; here the press
    // is brand new.
    ASSERT_TRUE(mouse_policy_button(fake.now, fake.now, kMouseLeft, true, false));
    ASSERT_TRUE(mouse_policy_holding());
    fake.events.clear();
    fake.captures.clear();
  }
  SDL_Window* window = nullptr;
  Fake fake;
};

TEST_F(MouseHold, BadPoliciesAreRefusedWithTheirSize) {
  struct Row {
    const char* what;
    bool null_record;
    uint32_t size, mode;
    int missing;  // -1 none, 0 may-hold, 1 event, 2 stick
    const char* printed;
  };
  const Row rows[] = {
      {"no record", true, 32, 0, -1, "struct_size 0 expected 32"},
      {"size 28", false, 28, 0, -1, "struct_size 28 expected 32"},
      {"mode 3", false, 32, 3, -1, "struct_size 32 expected 32"},
      {"no may-hold", false, 32, 1, 0, "struct_size 32 expected 32"},
      {"no event callback", false, 32, 1, 1, "struct_size 32 expected 32"},
      {"no stick callback", false, 32, 2, 2, "struct_size 32 expected 32"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row starts from a complete policy and spoils one thing. Mode 1 needs the permission
    // and event callbacks, and mode 2 needs the stick callback. The same message is used for all
    // reasons, so it can show "32 expected 32".
    MousePolicy p = test_policy(r.mode);
    p.struct_size = r.size;
    if (r.missing == 0) p.may_hold = nullptr;
    if (r.missing == 1) p.on_event = nullptr;
    if (r.missing == 2) p.stick = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mouse_policy_register(r.null_record ? nullptr : &p));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("corvaline: local mouse policy rejected (null/invalid, ") + r.printed +
                       ", or one is already registered)\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(mouse_policy_active());
  }
}

TEST_F(MouseHold, RegistrationSendsAnEndAndASecondIsRefused) {
  const MousePolicy p = test_policy(0);
  ASSERT_TRUE(mouse_policy_register(&p));
  EXPECT_EQ(kinds(), std::vector<uint32_t>{0});
  testing::internal::CaptureStderr();
  // The second policy is well formed and is refused because one is already in place, which stays
  // active.
  EXPECT_FALSE(mouse_policy_register(&p));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected"), std::string::npos);
  EXPECT_TRUE(mouse_policy_active());
}

TEST_F(MouseHold, LeftPressStartsTheHoldAndLatchesTheButton) {
  ready();
  // An input counts when it is newer than the last end of a hold (the gate closed until the first frame).
  fake.now += 5 * kMs;
  EXPECT_TRUE(mouse_policy_button(fake.now - 2 * kMs, fake.now, kMouseLeft, true, false));
  EXPECT_TRUE(mouse_policy_holding());
  EXPECT_EQ(fake.captures, std::vector<bool>{true});
  EXPECT_EQ(fake.latches, std::vector<uint32_t>{kMouseLeft});
  ASSERT_EQ(kinds(), std::vector<uint32_t>{1});
  // The start event carries the time of the press itself, 2 ms back, and not the time at which it
  // was handled.
  EXPECT_EQ(fake.events[0].time, fake.now - 2 * kMs);
  // Released: the hold ends with capture off.
  EXPECT_TRUE(mouse_policy_button(fake.now, fake.now, kMouseLeft, false, false));
  EXPECT_FALSE(mouse_policy_holding());
  EXPECT_EQ(fake.captures, (std::vector<bool>{true, false}));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{1, 0}));
}

TEST_F(MouseHold, APressFrom300MsAgoEndsTheAttemptWithoutCapturing) {
  ready();
  EXPECT_FALSE(mouse_policy_button(fake.now - 300 * kMs, fake.now, kMouseLeft, true, false));
  EXPECT_FALSE(mouse_policy_holding());
  EXPECT_TRUE(fake.captures.empty());
  // A refused press is still reported to the policy, as an end without a start before it.
  EXPECT_EQ(kinds(), std::vector<uint32_t>{0});
}

TEST_F(MouseHold, RefusedCaptureIsToldOnce) {
  ready();
  fake.capture_ok = false;
  // The press is consumed even though capture failed and no hold began. The release and the step
  // in time below make the next press a separate attempt.
  EXPECT_TRUE(mouse_policy_button(fake.now, fake.now, kMouseLeft, true, false));
  EXPECT_FALSE(mouse_policy_holding());
  mouse_policy_button(fake.now, fake.now, kMouseLeft, false, false);
  fake.now += kMs;
  EXPECT_TRUE(mouse_policy_button(fake.now, fake.now, kMouseLeft, true, false));
  EXPECT_EQ(fake.messages, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST_F(MouseHold, ActionTriggerBoundToPlayerOneIsRefusedWithOneMessage) {
  // The code is 512 + 3, the right mouse button, which is also the action trigger. It is bound
  // before the policy is set up, so the first update already sees the conflict.
  keybinds_set_key(1, 4, 515);  // cross on the right mouse button
  start_hold();
  for (int i = 0; i < 3; ++i) mouse_policy_update(window, true);
  // Messages are not cleared by the setup, so this counts the one given there and shows that the
  // repeated updates add none.
  EXPECT_EQ(fake.messages, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
  mouse_policy_button(fake.now, fake.now, kMouseRight, true, false);
  for (const MouseHoldEvent& e : fake.events) EXPECT_NE(e.kind, 3u) << "no action while bound";
}

TEST_F(MouseHold, ActionTriggerPressAndReleaseWhileHolding) {
  start_hold();
  fake.now += kMs;
  // The trigger is passed on to the policy but not consumed, unlike the left button that starts a
  // hold.
  EXPECT_FALSE(mouse_policy_button(fake.now, fake.now, kMouseRight, true, false));
  EXPECT_FALSE(mouse_policy_button(fake.now, fake.now, kMouseRight, false, false));
  EXPECT_EQ(kinds(), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(fake.events[1].time, 0u);
}

TEST_F(MouseHold, FocusLostEndsTheHold) {
  start_hold();
  SDL_Event e;
  // The event is a union, so all of it is cleared to give the fields not set below a defined
  // value.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(window);
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  // The controller acts on the loss of focus but does not claim the event, leaving it to other
  // handlers.
  EXPECT_FALSE(mouse_policy_handle_event(&e));
  EXPECT_FALSE(mouse_policy_holding());
  EXPECT_EQ(fake.captures, std::vector<bool>{false});
  ASSERT_FALSE(fake.events.empty());
  EXPECT_EQ(fake.events.back().kind, 0u);
  EXPECT_EQ(fake.events.back().struct_size, 32u);
}

TEST_F(MouseHold, StickRecordsAreCheckedBeforeUse) {
  struct Row {
    const char* what;
    MouseStickSample sample;
    bool holding;
    uint8_t rx, ry;
  };
  const Row rows[] = {
      {"active record drives the right stick", {16, 1, 200, 50}, true, 200, 50},
      {"inactive record leaves it", {16, 0, 200, 50}, true, 128, 128},
      {"wrong size", {12, 1, 200, 50}, false, 128, 128},
      {"active 2", {16, 2, 200, 50}, false, 128, 128},
      {"x above 255", {16, 1, 256, 50}, false, 128, 128},
      {"y above 255", {16, 1, 20, 999}, false, 128, 128},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The reset comes first because the previous row's policy would make the new registration
    // fail. Replacing the record afterwards also drops the events that the reset caused; its
    // address stays the same, so the global pointer remains valid.
    mouse_policy_reset();
    fake = Fake{};
    start_hold();
    fake.stick = r.sample;
    uint8_t rx = 128, ry = 128;
    // The positions go into bytes, where 256 would turn into 0. A record with a wrong size, flag
    // or range is therefore not used at all: the stick keeps its value and the hold ends.
    mouse_policy_frame(true, true, 0xFFFF, &rx, &ry);
    EXPECT_EQ(mouse_policy_holding(), r.holding);
    EXPECT_EQ(rx, r.rx);
    EXPECT_EQ(ry, r.ry);
  }
}

TEST_F(MouseHold, MotionGoesToThePolicyAndBadValuesEndTheHold) {
  start_hold();
  fake.now += kMs;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(window);
  // SDL stamps events in milliseconds, so the fake clock is divided down: 10001 ms here, one later
  // than the start of the hold.
  e.motion.timestamp = static_cast<uint32_t>(fake.now / kMs);
  e.motion.xrel = 3;
  e.motion.yrel = -2;
  EXPECT_FALSE(mouse_policy_handle_event(&e));
  ASSERT_EQ(kinds(), std::vector<uint32_t>{2});
  EXPECT_EQ(fake.events[0].dx, 3.0);
  EXPECT_EQ(fake.events[0].dy, -2.0);
  // Start pressed on the pad closes the gate: the next frame ends the hold.
  uint8_t rx = 128, ry = 128;
  // 0xFFF7 has bit 3 clear, which is Start in the active-low button word.
  mouse_policy_frame(true, true, 0xFFF7, &rx, &ry);
  EXPECT_FALSE(mouse_policy_holding());
}

TEST_F(MouseHold, WithoutAPolicyALatchedInputIsSwallowedOnce) {
  // Code 41 is the scancode of Escape, the key used in the events below.
  keybinds_suppress(1, 41);
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  EXPECT_TRUE(mouse_policy_handle_event(&e));
  e.type = SDL_KEYUP;
  // The release is swallowed too and takes the latch with it, so the press after it gets through.
  EXPECT_TRUE(mouse_policy_handle_event(&e));
  e.type = SDL_KEYDOWN;
  EXPECT_FALSE(mouse_policy_handle_event(&e)) << "the latch is gone";
}

TEST_F(MouseHold, EscapeWhileHoldingIsLatchedAndEndsTheHold) {
  start_hold();
  EXPECT_TRUE(mouse_policy_button(fake.now, fake.now, kMouseEscape, true, false));
  EXPECT_FALSE(mouse_policy_holding());
  // The left button that began the hold is still in the list, so the last entry is the one to look
  // at.
  EXPECT_EQ(fake.latches.back(), uint32_t{kMouseEscape});
}

}  // namespace
