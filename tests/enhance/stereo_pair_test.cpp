// Stereo pairs and the mods' pass service over the counting record of the renderer's pass operations: both eyes
// start from the same machine and are published together; a failed eye, a failed capture or publish fails the
// pair; a slow pair is shed; the service plans a frame and runs one pass per planned instant.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "enhance/render_pass.h"
#include "enhance/render_pass_internal.h"
#include "gte/gte.h"
#include "render_pass_fixture.h"

namespace {

// Drives render_pass_run_stereo and pass_service_run_planned with small callbacks whose effects
// can be counted afterwards. A stereo test hands eye_body an EyeLog, then checks the return value,
// the log, the statistics snapshot and the counting_gl record. The service tests swap in their own
// callbacks, and one also replaces the mod and host slots to record which blending values are set.
// The statistics add up over the calls of one test, so later expectations include earlier runs.
struct EyeLog {
  std::vector<uint32_t> eyes;
  // Minus one matches neither eye, so by default both report success.
  int fail_eye = -1;
};

// Leaves traces that a restore has to undo: a separate guest word for each eye (0x80001000 for eye
// 0, 0x80001004 for eye 1) and a camera shift of 32 units to either side. Returning 0 for the eye
// chosen in the log makes the pair fail there.
int eye_body(CpuContext*, void* user, uint32_t eye) {
  auto* log = static_cast<EyeLog*>(user);
  log->eyes.push_back(eye);
  bus_write32(0x80001000u + eye * 4, 0xE0E0E0E0u);
  render_pass_set_camera_translation(eye == 0 ? -32 : 32, 0, 0);
  return static_cast<int>(eye) == log->fail_eye ? 0 : 1;
}

StereoStats stereo() {
  StereoStats t{};
  stereo_stats_snapshot(&t);
  return t;
}

class StereoPair : public PassMachine {};

TEST_F(StereoPair, BothEyesRunFromOneMachineAndArePublishedTogether) {
  // Taken before the run so that the comparison at the end shows the pair left the machine as it
  // found it, although eye_body wrote to the bus in both eyes.
  const std::vector<uint8_t> before = state_image(&ctx, false);
  EyeLog log;
  const RenderPassRequest q = pass_request(2);
  ASSERT_EQ(render_pass_run_stereo(&ctx, &q, eye_body, &log), 1);
  EXPECT_EQ(log.eyes, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(counting_gl.publishes, 1);
  const StereoStats t = stereo();
  EXPECT_EQ(t.attempts, 1u);
  EXPECT_EQ(t.pairs, 1u);
  EXPECT_EQ(t.last_pair_id, 1u);
  EXPECT_EQ(t.eye_cycles[0], t.eye_cycles[1]);
  EXPECT_EQ(t.eye_view[0][0], -32);
  EXPECT_EQ(t.eye_view[1][0], 32);
  EXPECT_EQ(t.last_eye, -1);
  EXPECT_EQ(state_image(&ctx, false), before);
  EXPECT_EQ(stereo_status(), 0u);
}

TEST_F(StereoPair, FailuresNameTheirReason) {
  struct Row {
    const char* name;
    int fail_eye;
    bool capture_ok, publish_ok;
    const char* reason;
    int32_t failed_eye;
  };
  // With fail_eye at -1 both bodies succeed, so only the switched-off host step can fail. A
  // capture belongs to an eye, and the first one already fails, hence 0; publishing belongs to the
  // pair, hence -1.
  const Row rows[] = {
      {"a discarded eye", 1, true, true, "eye_refused_or_discarded", 1},
      {"a failed capture", -1, false, true, "eye_capture", 0},
      {"a refused publish", -1, true, false, "pair_publish", -1},
  };
  uint64_t failed = 0;
  for (const Row& row : rows) {
    EyeLog log;
    log.fail_eye = row.fail_eye;
    // Both switches are set anew for each row, because a value left from the row before would fail
    // the next one for the wrong reason.
    counting_gl.stereo_end_ok = row.capture_ok;
    counting_gl.publish_ok = row.publish_ok;
    const RenderPassRequest q = pass_request(1);
    EXPECT_EQ(render_pass_run_stereo(&ctx, &q, eye_body, &log), 0) << row.name;
    const StereoStats t = stereo();
    EXPECT_EQ(t.failed, ++failed) << row.name;
    ASSERT_NE(t.last_failed_reason, nullptr) << row.name;
    EXPECT_STREQ(t.last_failed_reason, row.reason) << row.name;
    EXPECT_EQ(t.last_failed_eye, row.failed_eye) << row.name;
    EXPECT_EQ(counting_gl.staged, 0) << "the stage is reset after a failed pair";
  }
  EXPECT_EQ(stereo().pairs, 0u);
}

TEST_F(StereoPair, ArgumentsAndStatusAreRefused) {
  EyeLog log;
  // Each of these four is turned down before an eye runs, which the empty log at the end confirms.
  for (const RenderPassRequest& q :
       {pass_request(0), pass_request(9), pass_request(2, 1, 0, 1024, 240), pass_request(2, 0, 300, 320, 240)}) {
    EXPECT_EQ(render_pass_run_stereo(&ctx, &q, eye_body, &log), 0);
    EXPECT_STREQ(stereo().last_failure, "arguments");
  }
  counting_gl.unavailable = 2;
  const RenderPassRequest q = pass_request(2);
  EXPECT_EQ(render_pass_run_stereo(&ctx, &q, eye_body, &log), 0);
  EXPECT_STREQ(stereo().last_failure, "status");
  // Four refused argument sets and one refused status make five.
  EXPECT_EQ(stereo().refused, 5u);
  EXPECT_TRUE(log.eyes.empty());
}

TEST_F(StereoPair, ASlowPairIsShedTwentyNineTimesThenRuns) {
  EyeLog log;
  const RenderPassRequest q = pass_request(1);
  // A pair that took longer than the game frame's 80%.
  static int slow_calls = 0;
  // Without captures the lambda converts to the plain function pointer the call takes; it can
  // still count because slow_calls is static.
  const auto slow_eye = [](CpuContext* ctx, void* user, uint32_t eye) {
    ++slow_calls;
    return eye_body(ctx, user, eye);
  };
  ASSERT_EQ(render_pass_run_stereo(&ctx, &q, slow_eye, &log), 1);
  // Seed the average far above any frame.
  stereo_stats.avg_pair_ms = 1e9;
  // The first pair already counted two eyes, so the count restarts before the shed calls.
  slow_calls = 0;
  for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_run_stereo(&ctx, &q, slow_eye, &log), 0);
  EXPECT_EQ(slow_calls, 0);
  EXPECT_EQ(stereo().shed, 29u);
  EXPECT_EQ(render_pass_run_stereo(&ctx, &q, slow_eye, &log), 1) << "the 30th runs anyway";
  EXPECT_EQ(slow_calls, 2);
  // The unseeded first pair and the forced 30th; the 29 between them add nothing here.
  EXPECT_EQ(stereo().pairs, 2u);
}

class PassService : public PassMachine {};

TEST_F(PassService, PlannedFramesRunOnePassEach) {
  int calls = 0;
  // Counts every call, even one it then reports as failed because alpha is 0.
  const auto body = [](CpuContext*, void* user, uint32_t alpha) {
    ++*static_cast<int*>(user);
    return alpha != 0 ? 1 : 0;
  };
  // Three instants over two frames: the result must follow the plan's instants, not the frame
  // count.
  counting_gl.plan_times = {10000, 30000, 50000};
  const PassServiceRequest r{.struct_size = 20, .frames = 2, .offset = 0, .x = 0, .y = 0, .w = 320, .h = 240};
  EXPECT_EQ(pass_service_run_planned(&ctx, &r, body, &calls), 3u);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(counting_gl.frames, 2u) << "the generation spans the plan's frames";
  PassServiceRequest short_request = r;
  // One below the accepted 20, so the request is refused and the body does not run.
  short_request.struct_size = 19;
  EXPECT_EQ(pass_service_run_planned(&ctx, &short_request, body, &calls), 0u);
  PassServiceRequest no_frames = r;
  no_frames.frames = 0;
  EXPECT_EQ(pass_service_run_planned(&ctx, &no_frames, body, &calls), 0u);
  EXPECT_EQ(pass_service_run_planned(&ctx, &r, nullptr, &calls), 0u);
  EXPECT_EQ(calls, 3);
}

struct Blend {
  std::vector<uint32_t> sources, blends, rates;
  std::string option = "display";
};
// Global because the hooks below are captureless lambdas and have no user pointer through which to
// reach a test's local.
Blend g_blend;

TEST_F(PassService, ConfigureSetsBlendingUpInOrderAndFollowsAvailability) {
  g_blend = Blend{};
  pass_mod_slots.feature_option_text = [](const char*, const char*, const char*, char* out, uint32_t size) {
    std::snprintf(out, size, "%s", g_blend.option.c_str());
    return true;
  };
  // The comma expression records the value and then yields 1, the host's success answer.
  render_pass_host.set_interpolation_source = [](uint32_t v) { return g_blend.sources.push_back(v), 1; };
  render_pass_host.set_interpolation_blend = [](uint32_t v) { return g_blend.blends.push_back(v), 1; };
  render_pass_host.set_interpolation_rate = [](uint32_t v) { return g_blend.rates.push_back(v), 1; };
  struct Row {
    const char* option;
    uint32_t rate;
  };
  // "12x" must give 0, not 12: a number followed by other characters does not count as a rate.
  for (const Row& row : {Row{"display", 0}, Row{"120", 120}, Row{"12x", 0}, Row{"", 0}}) {
    g_blend.option = row.option;
    EXPECT_EQ(pass_service_configure("pkg", "feature", "rate", 1), 1) << row.option;
    EXPECT_EQ(g_blend.rates.back(), row.rate) << row.option;
  }
  EXPECT_EQ(g_blend.sources, (std::vector<uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(g_blend.blends, (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(pass_service_configure("pkg", "feature", "rate", 2), 0) << "a flip-shown value above 1";
  EXPECT_EQ(g_blend.blends.size(), 4u) << "stopped at the refusal";

  // Availability changes switch the blend mode: 1 while the renderer refuses passes, 2 again once it takes them.
  g_blend.blends.clear();
  const PassServiceRequest r{.struct_size = 20, .frames = 1, .offset = 0, .x = 0, .y = 0, .w = 64, .h = 64};
  const auto body = [](CpuContext*, void*, uint32_t) { return 1; };
  counting_gl.unavailable = 2;
  EXPECT_EQ(pass_service_run_planned(&ctx, &r, body, nullptr), 0u);
  // The second refused call must not set the mode again; the list below holds a single 1 for both.
  EXPECT_EQ(pass_service_run_planned(&ctx, &r, body, nullptr), 0u);
  counting_gl.unavailable = 0;
  EXPECT_EQ(pass_service_run_planned(&ctx, &r, body, nullptr), 2u);
  EXPECT_EQ(g_blend.blends, (std::vector<uint32_t>{1, 2}));
  // The slots outlive the test, so the lambda reading g_blend is taken out again.
  pass_mod_slots = PassModSlots{};
}

}  // namespace
