// The Start-button diagnostics: their switches ("1" exactly, read once), the lines they print and when.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "app/frame/frame_input.h"
#include "app/netplay/start_diagnostics.h"
#include "host_input/input_binding.h"
#include "input/sio_port.h"

namespace {

// The fixture clears this list and the switch test sets and unsets it, so a switch left out here
// would keep whatever value the caller's shell gave it and would never be tried with each row's
// value.
constexpr const char* kSwitches[] = {"PSX_START_BISECT",
                                     "PSX_START_CONSUMER",
                                     "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                                     "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                                     "PSX_START_BISECT_NO_CATCHUP",
                                     "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                                     "PSX_START_BISECT_SPIN"};

class StartDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    clear();
    // Buttons are active low, so 0xFFFF is a pad with everything released. BisectSamples leaves
    // Start held on port 0, which would otherwise carry over into later tests in the same process.
    pad_set_buttons(0, 0xFFFF);
  }
  static void clear() {
    for (const char* v : kSwitches) ::unsetenv(v);
    // Switch values are cached at their first read, so unsetting the variables alone would not
    // reach the next test. The tests also count on lines starting again at n=1 and simulation
    // numbers at 1.
    start_diagnostics_reset();
  }
};

TEST_F(StartDiagnosticsTest, SwitchesNeedExactlyOne) {
  struct Row {
    const char* value;  // null: unset
    bool on;
  };
  // Anything but the exact text "1" means off: "11" and "1 " rule out a prefix or trimmed match,
  // "yes" a general truth test.
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"11", false}, {"1 ", false},
                      {"1", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    // Each row needs the cache dropped, or the answers of the first row would stand for all the
    // others.
    start_diagnostics_reset();
    for (const char* v : kSwitches) {
      if (r.value) ::setenv(v, r.value, 1);
      else ::unsetenv(v);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_bisect_enabled(), r.on);
    EXPECT_EQ(start_consumer_enabled(), r.on);
    // Relies on the enumerators being contiguous, with the two named here as first and last.
    for (int s = START_BISECT_NO_GC_UPDATE_IN_ADMIT; s <= START_BISECT_SPIN; ++s) {
      EXPECT_EQ(start_bisect_switch(static_cast<StartBisectSwitch>(s)), r.on);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!r.on) {
      EXPECT_EQ(err, "");
      continue;
    }
    // Each switch announces itself when first queried, so these lines follow the order of the
    // queries above. PSX_START_BISECT_SPIN turns on without a line of its own.
    EXPECT_EQ(err,
              "corvaline: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold "
              "Start 1s offline + online; compare streams)\n"
              "corvaline: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold "
              "Start offline + online; compare game-visible timelines)\n"
              "corvaline: start-bisect NO GameControllerUpdate in admit spin\n"
              "corvaline: start-bisect NO TipHold capture refresh\n"
              "corvaline: start-bisect NO catch-up budget\n"
              "corvaline: start-bisect NO Replay tip produce\n");
    // Read once: later reads print nothing and ignore a changed variable.
    ::unsetenv("PSX_START_BISECT");
    ::testing::internal::CaptureStderr();
    // The variable is gone but no reset has run, so a true answer can only come from the cached
    // value.
    EXPECT_TRUE(start_bisect_enabled());
    EXPECT_TRUE(start_bisect_switch(START_BISECT_NO_CATCHUP));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(StartDiagnosticsTest, BisectSamples) {
  // Off: nothing.
  ::testing::internal::CaptureStderr();
  start_bisect_sample("offline", 1, 1, 1, 1, 1, 0, 0);
  start_bisect_offline(0xFFF7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::setenv("PSX_START_BISECT", "1", 1);
  // The two calls above have already cached "off", so the new value is seen only after this reset.
  start_diagnostics_reset();
  pad_set_buttons(0, 0xFFF7);  // port 0 holds Start
  ::testing::internal::CaptureStderr();
  // START_NA prints as "na", which keeps "not sampled on this path" apart from a sampled 0. After
  // the path, the arguments appear in the line as sdl, cap, deb, sio, latch, tip_hold and resim.
  start_bisect_sample("spin", 1, START_NA, START_NA, 0, 0, 1, 0);
  // cap and deb come from the argument while sio comes from the state of port 0, so this line
  // shows cap=0 beside sio=1. The next call clears bit 3 (0xFFFF - 8 = 0xFFF7) and turns cap and
  // deb to 1.
  start_bisect_offline(0xFFFF);  // the frame has Start up; no host device for player 1
  start_bisect_offline(0xFFF7);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the wall time and the text in parentheses vary freely. The match must cover the whole
  // output, so an extra or missing line fails too.
  const std::regex want(
      "corvaline: start-bisect ON \\(.*\\)\n"
      "corvaline: start-bisect n=1 mode=offline path=spin wall_ms=[0-9]+ sim=0 sdl=1 cap=na deb=na sio=0 latch=0 "
      "tip_hold=1 resim=0\n"
      "corvaline: start-bisect n=2 mode=offline path=offline wall_ms=[0-9]+ sim=0 sdl=0 cap=0 deb=0 sio=1 latch=1 "
      "tip_hold=0 resim=0\n"
      "corvaline: start-bisect n=3 mode=offline path=offline wall_ms=[0-9]+ sim=0 sdl=0 cap=1 deb=1 sio=1 latch=1 "
      "tip_hold=0 resim=0\n");
  EXPECT_TRUE(std::regex_match(err, want)) << err;
}

// One line per slot whenever its Start state or the simulation number changes; the edge marks Start going down
// or up.
TEST_F(StartDiagnosticsTest, ConsumerLines) {
  ::setenv("PSX_START_CONSUMER", "1", 1);
  struct Step {
    bool next_sim;  // take a new simulation number first
    int slot;
    uint16_t buttons;
    const char* line;  // expected "sim=.. slot=.. start=.. edge=.. buttons=...." part; null: no line
  };
  // A slot not yet reported counts as released, so the first report of slot 1 with Start held is a
  // down edge. In simulation 3 slot 0 still holds Start: the new number brings a line, but its
  // edge is "-". Silent steps use up no n, which is why n=3 follows n=2 across the unchanged step.
  const Step steps[] = {
      {true, 0, 0xFFFF, "n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff"},
      {false, 1, 0xFFF7, "n=2 mode=offline sim=1 slot=1 start=1 edge=\xE2\x86\x93 buttons=fff7"},
      {false, 0, 0xFFFF, nullptr},  // unchanged within the same simulation number
      {true, 0, 0xFFF6, "n=3 mode=offline sim=2 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff6"},
      {false, 1, 0xFFFF, "n=4 mode=offline sim=2 slot=1 start=0 edge=\xE2\x86\x91 buttons=ffff"},
      {true, 0, 0xFFF7, "n=5 mode=offline sim=3 slot=0 start=1 edge=- buttons=fff7"},
      {false, 2, 0x0000, "n=6 mode=offline sim=3 slot=2 start=1 edge=\xE2\x86\x93 buttons=0000"},
      {false, 3, 0x0000, nullptr},  // no such slot
  };
  ::testing::internal::CaptureStderr();
  // This first query prints the ON line into a capture that is thrown away, so the first step's
  // output begins with its own line.
  ASSERT_TRUE(start_consumer_enabled());
  ::testing::internal::GetCapturedStderr();
  uint32_t sim = 0;
  for (const Step& s : steps) {
    if (s.next_sim) sim = start_consumer_next_sim();
    ::testing::internal::CaptureStderr();
    start_consumer_report(sim, s.slot, s.buttons);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (s.line == nullptr) {
      EXPECT_EQ(err, "") << s.slot;
      continue;
    }
    const std::string prefix = std::string("corvaline: start-consumer ") + s.line + " wall_ms=";
    // Searching backwards from position 0 can match only at 0, which makes this a "starts with"
    // test.
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(" wall_ms=[0-9]+ resim=0\n$"))) << err;
  }
}

// The frame input poll runs both diagnostics: one consumer line per player and simulation, one bisect sample
// for player 1.
TEST_F(StartDiagnosticsTest, FrameInputPollReports) {
  ::setenv("PSX_START_CONSUMER", "1", 1);
  ::setenv("PSX_START_BISECT", "1", 1);
  InputBinding* p1 = input_binding(0);
  ASSERT_NE(p1, nullptr);
  // The binding is shared by the whole process, so its kind is put back once the polls are done,
  // before the output is judged.
  const int32_t kind = p1->kind;
  p1->kind = 1;  // keyboard, nothing held
  ::testing::internal::CaptureStderr();
  // Both polls see the same buttons, yet each takes a new simulation number and so prints a
  // consumer line again.
  pad_poll_frame();
  pad_poll_frame();
  const std::string err = ::testing::internal::GetCapturedStderr();
  p1->kind = kind;
  // Within a poll the consumer reports before the bisect sample, and both carry the same
  // simulation number. Each ON line appears just before the first line of its diagnostic and not
  // in the second poll.
  const std::regex want(
      "corvaline: start-consumer ON \\(.*\\)\n"
      "corvaline: start-consumer n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff wall_ms=[0-9]+ resim=0\n"
      "corvaline: start-bisect ON \\(.*\\)\n"
      "corvaline: start-bisect n=1 mode=offline path=offline wall_ms=[0-9]+ sim=1 sdl=0 cap=0 deb=0 sio=0 latch=1 "
      "tip_hold=0 resim=0\n"
      "corvaline: start-consumer n=2 mode=offline sim=2 slot=0 start=0 edge=- buttons=ffff wall_ms=[0-9]+ resim=0\n"
      "corvaline: start-bisect n=2 mode=offline path=offline wall_ms=[0-9]+ sim=2 sdl=0 cap=0 deb=0 sio=0 latch=1 "
      "tip_hold=0 resim=0\n");
  EXPECT_TRUE(std::regex_match(err, want)) << err;
}

}  // namespace
