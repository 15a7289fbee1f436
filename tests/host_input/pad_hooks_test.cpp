// Mod controller sources and pad transforms: registration and its refusals, validation with the rate-limited
// message, the neutral deliveries after a removal, and the pad-frame pipeline's use of both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_input/pad_frame.h"

namespace {

// The values the test source and transform hand back.
ModPadSourceState g_source{};
// Returned by test_source. 1 hands over the state in g_source; 0 declines, which SourceResults
// shows is delivered as neutral and not as host input.
int g_source_result = 1;
PadFrame g_frame{};
int g_transform_result = 1;
// Makes test_transform write into the frame and then return 0, so TransformResults can check that
// the edits of a declining callback never get out.
bool g_transform_edits_then_declines = false;

// Copies g_source whole, its leading struct_size included, so a row can hand back a wrong size
// such as 27.
int test_source(ModPadSourceState* s) {
  *s = g_source;
  return g_source_result;
}
int test_transform(const PadTransformInput*, PadFrame* f) {
  if (g_transform_edits_then_declines) {
    f->buttons = 0x0000;
    f->lx = 3;
    return 0;
  }
  *f = g_frame;
  return g_transform_result;
}

// Registrations, pending neutral deliveries and the frame latch outlive a single test, so the
// fixture resets them both before and after each one.
class PadHooks : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // Remove, then let the pending neutral deliveries go, so each test starts on host input.
    pad_sources_clear();
    pad_transforms_clear();
    // A removal leaves one neutral delivery waiting for its player, and the first poll or apply
    // afterwards uses it up. Both players are drained here; otherwise a test's first poll could
    // return 1 with nothing registered.
    for (uint32_t p = 0; p < 2; ++p) {
      pad_frame_latch_reset();
      ModPadSourceState s;
      int cleared = 0;
      pad_source_poll(p, &s, &cleared);
      PadTransformInput in{44, p, 0xFFFF, 128, 128, 128, 128, 0, 0, 0, 0};
      PadFrame out{};
      pad_transform_apply(p, &in, nullptr, &out);
    }
    pad_frame_latch_reset();
    // The baseline is a valid neutral state: 0xFFFF is no button pressed, since a pressed button
    // clears its bit, and 128 is a centred stick. Tests change just the field they are about.
    g_source = ModPadSourceState{28, 0xFFFF, 128, 128, 128, 128, 1};
    g_source_result = 1;
    g_frame = PadFrame{40, 0xFFFF, 1, 128, 128, 128, 128, 0, 0, 0};
    g_transform_result = 1;
    g_transform_edits_then_declines = false;
  }
  // Resets the latch first, so each call stands for a new frame and reaches the source again. A
  // test of two polls within one frame must call pad_source_poll itself for the second.
  static ModPadSourceState poll(uint32_t player, int* result, int* cleared) {
    pad_frame_latch_reset();
    ModPadSourceState s{};
    *result = pad_source_poll(player, &s, cleared);
    return s;
  }
};

TEST_F(PadHooks, SourceRegistration) {
  // The players are 0 and 1. Registration returns 0 when it refuses and 1 when it accepts.
  EXPECT_EQ(pad_source_register(2, test_source), 0);
  EXPECT_EQ(pad_source_register(0, nullptr), 1);  // none while none: nothing pending
  int result = 0, cleared = 0;
  poll(0, &result, &cleared);
  // Result 0 means the mod side has nothing to deliver, which leaves the frame to host input.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pad_source_register(1, test_source), 1);
  EXPECT_TRUE(pad_source_registered(1));
  EXPECT_FALSE(pad_source_registered(0));
}

TEST_F(PadHooks, InvalidSourceStatesAreNeutralAndCountedEvery600) {
  ASSERT_EQ(pad_source_register(0, test_source), 1);
  // 0x1FFFF sets bit 16, one above the sixteen button bits, so the state is invalid although its
  // size, sticks and analog value are all fine.
  g_source.buttons = 0x1FFFF;
  testing::internal::CaptureStderr();
  std::string first, at600, at601;
  for (int i = 1; i <= 601; ++i) {
    int result = 0, cleared = 0;
    const ModPadSourceState s = poll(0, &result, &cleared);
    // An invalid state still gives result 1: the player gets neutral input and doesn't fall back
    // to the host's pad.
    ASSERT_EQ(result, 1);
    ASSERT_EQ(s.buttons, 0xFFFFu);
    ASSERT_EQ(s.lx, 128u);
    const std::string text = testing::internal::GetCapturedStderr();
    if (i == 1) first = text;
    if (i == 600) at600 = text;
    if (i == 601) at601 = text;
    // GetCapturedStderr ends the capture, so the next poll needs a new one. After poll 601 none is
    // started, which leaves no capture open when the loop ends.
    if (i < 601) testing::internal::CaptureStderr();
  }
  EXPECT_EQ(first,
            "corvaline: mod controller source (player 0) returned an invalid state (struct_size 28, expected 28; "
            "buttons 0x1ffff lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (1 so far)\n");
  // The message comes with the first invalid state and then once per 600 more: counts 1 and 601
  // print, count 600 is silent. The count covers the silent ones too, hence "601 so far".
  EXPECT_EQ(at600, "");
  EXPECT_NE(at601.find("(601 so far)\n"), std::string::npos) << at601;
}

TEST_F(PadHooks, SourceResults) {
  ASSERT_EQ(pad_source_register(1, test_source), 1);
  struct Row {
    // What the source writes, what it returns, and what the poll must hand on.
    ModPadSourceState given;
    int returned;
    ModPadSourceState delivered;
  };
  // The last four rows all end as the same neutral state, each for one reason: the source returned
  // 0, the size is 27 and not 28, a stick of 256 is above 255, or analog is 2 where 0 and 1 are
  // accepted. In the first row analog 0 keeps the buttons but replaces sticks 10, 20, 30, 40 with
  // 128.
  const Row rows[] = {
      {{28, 0x1234, 10, 20, 30, 40, 0}, 1, {28, 0x1234, 128, 128, 128, 128, 0}},  // digital: sticks centred
      {{28, 0x1234, 10, 20, 30, 40, 1}, 1, {28, 0x1234, 10, 20, 30, 40, 1}},
      {{28, 0x1234, 10, 20, 30, 40, 1}, 0, {28, 0xFFFF, 128, 128, 128, 128, 1}},  // declined: neutral
      {{27, 0x1234, 10, 20, 30, 40, 1}, 1, {28, 0xFFFF, 128, 128, 128, 128, 1}},
      {{28, 0x1234, 256, 20, 30, 40, 1}, 1, {28, 0xFFFF, 128, 128, 128, 128, 1}},
      {{28, 0x1234, 10, 20, 30, 40, 2}, 1, {28, 0xFFFF, 128, 128, 128, 128, 1}},
  };
  // The invalid rows may print the rate-limited message; it is captured to keep the test output
  // quiet and its text is dropped.
  testing::internal::CaptureStderr();
  for (const Row& r : rows) {
    g_source = r.given;
    g_source_result = r.returned;
    // Starting cleared at 7 proves that the poll itself writes 0 and doesn't just leave the
    // variable alone.
    int result = 0, cleared = 7;
    const ModPadSourceState s = poll(1, &result, &cleared);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cleared, 0);
    // Comparing raw bytes works because the struct is seven 4-byte fields, 28 bytes, with no
    // padding between them.
    EXPECT_EQ(0, std::memcmp(&s, &r.delivered, sizeof s)) << s.buttons << " " << s.lx << " " << s.analog;
  }
  testing::internal::GetCapturedStderr();
  // The latch: a second poll in one frame gives the cached state without calling the source.
  g_source = ModPadSourceState{28, 0x0001, 1, 2, 3, 4, 1};
  int result = 0, cleared = 0;
  poll(1, &result, &cleared);
  // Were the source called again in this frame, the second poll would see 0x0002 and not the
  // cached 0x0001.
  g_source.buttons = 0x0002;
  ModPadSourceState again{};
  EXPECT_EQ(pad_source_poll(1, &again, &cleared), 1);
  EXPECT_EQ(again.buttons, 0x0001u);
}

// A host that reports fixed input, and records which stages ran.
struct Host {
  // Stages append their name and a space, so one string comparison checks both the order and which
  // stages were skipped. The hold check, mod source and trigger stages leave no mark here.
  std::string trace;
  // Handed back by the hold check; nonzero makes the pipeline report neutral input.
  int held = 0;
  // 0x7FFF has one button bit cleared, which tells this report apart from a neutral 0xFFFF.
  PadReport host{0x7FFF, {1, 2, 3, 4}, 1, 1};
};
// Builds the callback table for pad_frame_build. The callbacks reach the Host through the user
// pointer, so it must outlive the table. The mod source and transform stay unset unless asked for.
PadFrameStages stages_for(Host* h, bool with_source, bool with_transform) {
  PadFrameStages st{};
  st.user = h;
  st.hold_check = [](void* u, int, PadReport*) { return static_cast<Host*>(u)->held; };
  st.host_report = [](void* u, int, PadReport* r, int) {
    static_cast<Host*>(u)->trace += "host ";
    *r = static_cast<Host*>(u)->host;
    return 1;
  };
  if (with_source) st.mod_source = [](void*, int p, ModPadSourceState* s, int* c) { return pad_source_poll(p, s, c); };
  st.reset_report = [](void* u, int, PadReport* r) {
    static_cast<Host*>(u)->trace += "reset ";
    *r = PadReport{0xFFFF, {128, 128, 128, 128}, 0, 1};
  };
  st.mouse_release = [](void* u) { static_cast<Host*>(u)->trace += "release "; };
  st.mouse_policy = [](void* u, uint8_t, uint8_t, uint16_t, uint8_t*, uint8_t*) {
    static_cast<Host*>(u)->trace += "mouse ";
  };
  // The left trigger of 100 shows up again in the transform's trace entry, so a test can see
  // whether the trigger values reached the transform.
  st.triggers = [](void*, int, uint32_t* flags, uint32_t* left, uint32_t* right) {
    *flags = 7;
    *left = 100;
    *right = 200;
  };
  if (with_transform) {
    st.transform = [](void* u, int p, const PadTransformInput* in, const PadFrame* cur, PadFrame* out) {
      static_cast<Host*>(u)->trace += "transform(" + std::to_string(in->left_trigger) + ") ";
      // Forwards to the real registry, so with no transform registered the stage still leaves its
      // trace entry but returns 0 and changes nothing.
      return pad_transform_apply(static_cast<uint32_t>(p), in, cur, out);
    };
  }
  return st;
}

TEST_F(PadHooks, RemovedSourceGivesOneNeutralFrameThenHostInput) {
  ASSERT_EQ(pad_source_register(0, test_source), 1);
  // Registering null over a live source removes it, returns 1 and leaves one neutral frame
  // pending.
  ASSERT_EQ(pad_source_register(0, nullptr), 1);
  Host h;
  const PadFrameStages st = stages_for(&h, true, true);
  PadReport report{};
  pad_frame_latch_reset();
  EXPECT_EQ(pad_frame_build(&st, 0, &report), 1);
  // On the removal frame the report is reset to neutral and the mouse released; the host report,
  // transform and mouse policy don't run.
  EXPECT_EQ(h.trace, "reset release ");
  EXPECT_EQ(report.buttons, 0xFFFF);
  h.trace.clear();
  pad_frame_latch_reset();
  EXPECT_EQ(pad_frame_build(&st, 0, &report), 1);
  EXPECT_EQ(h.trace, "host transform(100) mouse ");
  EXPECT_EQ(report.buttons, 0x7FFF);
  // The launch clears behave as removals.
  ASSERT_EQ(pad_source_register(1, test_source), 1);
  pad_sources_clear();
  int result = 0, cleared = 0;
  poll(1, &result, &cleared);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(cleared, 1);
  poll(1, &result, &cleared);
  EXPECT_EQ(result, 0);
}

TEST_F(PadHooks, TransformRegistration) {
  struct Row {
    ModPadTransform d;
    int result;
    const char* message;
  };
  // Types run from 0 to 3, and bit n of allowed_types admits type n. Mask 0x2 admits only type 1,
  // so initial type 0 is refused. Mask 0x10 does match initial type 4, yet 4 is out of range. A
  // null callback inside a descriptor is an error, unlike a null descriptor, which removes the
  // transform.
  const Row rows[] = {
      {{24, 0x2, 0, test_transform}, 0,
       "corvaline: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
       "allowed_types 0x2, initial_type 0\n"},
      {{20, 0x1, 0, test_transform}, 0,
       "corvaline: mod pad transform (player 0) rejected: struct_size 20 (expected 24), callback set, "
       "allowed_types 0x1, initial_type 0\n"},
      {{24, 0x1, 0, nullptr}, 0,
       "corvaline: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, "
       "allowed_types 0x1, initial_type 0\n"},
      {{24, 0x10, 4, test_transform}, 0,
       "corvaline: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
       "allowed_types 0x10, initial_type 4\n"},
      {{24, 0x0, 0, test_transform}, 0,
       "corvaline: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
       "allowed_types 0x0, initial_type 0\n"},
  };
  const ModPadTransform earlier{24, 0xF, 2, test_transform};
  ASSERT_EQ(pad_transform_register(0, &earlier), 1);
  EXPECT_EQ(pad_transform_type(0), 2);
  // -1 stands for a player with no transform.
  EXPECT_EQ(pad_transform_type(1), -1);
  EXPECT_EQ(pad_transform_register(2, &earlier), 0);
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pad_transform_register(0, &r.d), r.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    EXPECT_EQ(pad_transform_type(0), 2);  // the earlier transform stays
  }
}

TEST_F(PadHooks, TransformResults) {
  // 0xB is binary 1011, so types 0, 1 and 3 are allowed and type 2 is not.
  const ModPadTransform d{24, 0xB, 1, test_transform};  // digital, analog, NeGcon
  ASSERT_EQ(pad_transform_register(0, &d), 1);
  const PadTransformInput in{44, 0, 0xFFF0, 1, 2, 3, 4, 1, 0, 0, 0};
  const PadFrame current{40, 0xFFF0, 1, 1, 2, 3, 4, 0, 0, 0};
  struct Row {
    PadFrame given;
    int returned;
    bool edits_then_declines;
    PadFrame delivered;
  };
  // The first row is a valid type 3 frame and passes unchanged. The third has an allowed type but
  // a value of 256, above 255. Both refused frames become neutral of type 1.
  const Row rows[] = {
      {{40, 0x00FF, 3, 200, 0, 0, 0, 10, 20, 30}, 1, false, {40, 0x00FF, 3, 200, 0, 0, 0, 10, 20, 30}},
      {{40, 0x00FF, 2, 9, 9, 9, 9, 0, 0, 0}, 1, false, {40, 0xFFFF, 1, 128, 128, 128, 128, 0, 0, 0}},  // type 2
      {{40, 0x00FF, 1, 9, 9, 9, 9, 0, 256, 0}, 1, false, {40, 0xFFFF, 1, 128, 128, 128, 128, 0, 0, 0}},
      {{}, 0, true, current},  // changes dropped
  };
  testing::internal::CaptureStderr();
  for (const Row& r : rows) {
    g_frame = r.given;
    g_transform_result = r.returned;
    g_transform_edits_then_declines = r.edits_then_declines;
    PadFrame out{};
    // Unlike source polls, applies aren't latched: the rows run one after another with no latch
    // reset and each gets its own result. A decline also returns 1, with the current frame copied
    // to the output.
    EXPECT_EQ(pad_transform_apply(0, &in, &current, &out), 1);
    EXPECT_EQ(0, std::memcmp(&out, &r.delivered, sizeof out)) << out.buttons << " type " << out.type;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Two rows are invalid but only the first prints; the second falls under the rate limit.
  EXPECT_EQ(err,
            "corvaline: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, buttons "
            "0xff); delivering neutral (1 so far)\n");
  // Removed: one neutral frame, then nothing.
  ASSERT_EQ(pad_transform_register(0, nullptr), 1);
  PadFrame out{};
  // The pending neutral frame wins over the current one, whose buttons are 0xFFF0. The next apply
  // returns 0, leaving the caller's frame as it is.
  EXPECT_EQ(pad_transform_apply(0, &in, &current, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFFu);
  EXPECT_EQ(pad_transform_apply(0, &in, &current, &out), 0);
}

TEST_F(PadHooks, PipelineReportsNegconAndHeldInput) {
  const ModPadTransform d{24, 0xF, 3, test_transform};
  ASSERT_EQ(pad_transform_register(1, &d), 1);
  g_frame = PadFrame{40, 0x0F0F, 3, 200, 0, 0, 0, 10, 20, 30};
  struct Row {
    int held;
    PadReport want;
    const char* trace;
  };
  // For type 3 the report keeps the first stick value, 200, and orders the last three values 10,
  // 20, 30 as 30, 10, 20. When input is held, the transform stage still runs, now with triggers of
  // 0, but its 0x0F0F is not reported: the result is neutral for type 3, centre 128 and the rest
  // 0. The mouse policy runs in neither case.
  const Row rows[] = {{0, {0x0F0F, {200, 30, 10, 20}, 3, 1}, "host transform(100) "},
                      {1, {0xFFFF, {128, 0, 0, 0}, 3, 1}, "host transform(0) "}};
  for (const Row& r : rows) {
    Host h;
    h.held = r.held;
    const PadFrameStages st = stages_for(&h, false, true);
    PadReport report{};
    EXPECT_EQ(pad_frame_build(&st, 1, &report), 1);
    EXPECT_EQ(h.trace, r.trace);
    EXPECT_EQ(0, std::memcmp(&report, &r.want, sizeof report))
        << report.buttons << " " << int(report.sticks[0]) << " " << int(report.sticks[1]) << " "
        << int(report.sticks[2]) << " " << int(report.sticks[3]);
  }
}

}  // namespace
