// The renderer's VR hooks over the VR runtime: the null runtime refuses what needs a compiled one; a counting
// runtime that reports itself compiled shows the quad-mode rules, the begin limits and one submission per
// published pair. The record of pass operations is the renderer's once it starts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/render_pass_guard.h"
#include "enhance/gl_pass_ops.h"
#include "enhance/vr_runtime.h"
#include "gl_fixture.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/gl_vr_hooks.h"

namespace {

// The lambdas in counting_runtime capture nothing, so their tallies live in this one object, which
// both fixtures reset in SetUp. The pair field holds the id of the latest submission only.
struct Counted {
  int submits = 0, begins = 0, ends = 0;
  uint64_t pair = 0;
};
Counted counted;

// The null runtime's operations, but compiled in and counting frames and submissions.
XrRuntimeOps counting_runtime() {
  XrRuntimeOps ops = xr_null_runtime();
  ops.get_status = [](XrStatus* out) {
    *out = XrStatus{};
    // Everything else in the status stays zero, so compiled is the one thing the hooks see set.
    out->compiled = 1;
  };
  ops.begin_frame = [](uint32_t, uint32_t, double) {
    ++counted.begins;
    return int32_t{1};
  };
  // Answers 1 only when handed a blit callback; a hook that passed none would get 0 back.
  ops.end_frame = [](const void*, XrEyeBlit blit) {
    ++counted.ends;
    return blit != nullptr ? int32_t{1} : int32_t{0};
  };
  ops.submit_native_frame = [](uint64_t pair_id, uint64_t) {
    ++counted.submits;
    counted.pair = pair_id;
  };
  return ops;
}

// These tests start no renderer; they work on the runtime table, gl_vr and the pass flag alone.
class VrHooks : public testing::Test {
 protected:
  void SetUp() override {
    counted = Counted{};
    gl_vr = GlVrState{};
  }
  void TearDown() override {
    // The table, the state and the pass flag are globals, so a test that replaced them must not
    // leave them to the next one.
    xr_runtime = xr_null_runtime();
    gl_vr = GlVrState{};
    render_pass_set_active(false);
  }
};

TEST_F(VrHooks, TheNullRuntimeRefusesWhatNeedsACompiledOne) {
  EXPECT_EQ(openxr_enable(1), 0);
  // Turning VR off succeeds even where turning it on is refused.
  EXPECT_EQ(openxr_enable(0), 1);
  EXPECT_EQ(openxr_native_surface(0, 0, 0), 0) << "not compiled";
  EXPECT_EQ(openxr_native_surface(2, 1, 1000), 0);
  EXPECT_EQ(openxr_begin(640, 480, 1000), 0) << "no stereo pair";
  EXPECT_EQ(openxr_quad(), 0);
  EXPECT_EQ(openxr_view(), 0);
  XrInputState in{};
  // The caller states the struct's size before the call, here and for the hands below.
  in.struct_size = XR_INPUT_STATE_SIZE;
  EXPECT_EQ(openxr_input(&in), 1);
  XrHandsState hands{};
  hands.struct_size = XR_HANDS_STATE_SIZE;
  EXPECT_EQ(openxr_hands(&hands), 1);
  EXPECT_EQ(hands.age_ms, -1);
  EXPECT_EQ(openxr_end(1), 0);
}

TEST_F(VrHooks, NativeSurfaceRows) {
  xr_runtime = counting_runtime();
  // All zeros is a valid request that answers 1 and leaves the mode off. Distances 0.2 and 21,
  // widths 0 and 10.5 and units 0.5 and 70000 are refused, as are NaN and infinity, while 20, 10
  // and 65536 still pass.
  const struct {
    double distance, width, units;
    int32_t result, mode;
  } rows[] = {
      {2, 1, 1000, 1, 1},   {0, 0, 0, 1, 0},        {0.2, 1, 1000, 0, 0}, {21, 1, 1000, 0, 0},
      {2, 0, 1000, 0, 0},   {2, 10.5, 1000, 0, 0},  {2, 1, 0.5, 0, 0},    {2, 1, 70000, 0, 0},
      {NAN, 1, 1000, 0, 0}, {2, 1, INFINITY, 0, 0}, {20, 10, 65536, 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.distance << " " << r.width << " " << r.units);
    // Cleared for each row, so a mode of 1 comes from that row's call and not from an earlier
    // accepted one.
    gl_vr.native_surface = 0;
    EXPECT_EQ(openxr_native_surface(r.distance, r.width, r.units), r.result);
    EXPECT_EQ(gl_vr.native_surface, r.mode);
  }
  // The values are those of the first accepted row, so the refusal comes from the active pass.
  render_pass_set_active(true);
  EXPECT_EQ(openxr_native_surface(2, 1, 1000), 0) << "a pass runs";
}

// With a renderer (stereo available) and a published pair.
class VrHooksGl : public GlPipeline {
 protected:
  void SetUp() override {
    counted = Counted{};
    gl_vr = GlVrState{};
    start(1);
  }
  void TearDown() override {
    xr_runtime = xr_null_runtime();
    gl_vr = GlVrState{};
    gl_stereo.pair_valid = 0;
    render_pass_set_active(false);
    GlPipeline::TearDown();
  }
  // Fakes a publish without rendering: it marks a pair valid and writes the id into the stage that
  // published points at.
  void publish(uint64_t id) {
    gl_stereo.pair_valid = 1;
    gl_stereo.stage[gl_stereo.published].pair_id = id;
  }
};

TEST_F(VrHooksGl, OneSubmissionPerPublishedPair) {
  xr_runtime = counting_runtime();
  publish(7);
  // One column too wide, one row too high and an empty width are turned away before the runtime is
  // called, so begins stays 0. The largest size, 1024 by 512, is accepted further down.
  EXPECT_EQ(openxr_begin(1025, 512, 1000), 0);
  EXPECT_EQ(openxr_begin(1024, 513, 1000), 0);
  EXPECT_EQ(openxr_begin(0, 512, 1000), 0);
  EXPECT_EQ(counted.begins, 0);
  // Differs from the published id 7, so the first end submits; the second finds 7 already
  // submitted.
  gl_vr.submitted_pair_id = 0;
  EXPECT_EQ(openxr_end(1), 1);
  EXPECT_EQ(openxr_end(1), 1);
  EXPECT_EQ(counted.submits, 1) << "no new publish, no second submission";
  EXPECT_EQ(counted.pair, 7u);
  publish(8);
  // The frame ends but pair 8 stays unsubmitted, so the next end that asks still sends it: four
  // ends, two submissions.
  EXPECT_EQ(openxr_end(0), 1);
  EXPECT_EQ(counted.submits, 1) << "submit not asked";
  EXPECT_EQ(openxr_end(1), 1);
  EXPECT_EQ(counted.submits, 2);
  EXPECT_EQ(counted.ends, 4);
  EXPECT_EQ(openxr_begin(1024, 512, 1000), 1);
  EXPECT_EQ(gl_vr.submitted_pair_id, 8u) << "begin remembers the published pair";
  // The size was accepted just above, so only the mode can cause this refusal.
  gl_vr.native_surface = 1;
  EXPECT_EQ(openxr_begin(1024, 512, 1000), 0) << "quad mode";
}

TEST_F(VrHooks, TheRecordIsTheRenderersOnceInstalled) {
  // Installing overwrites the global record, so it is copied here and put back at the end for the
  // tests that follow.
  const GlPassOps saved = gl_pass_ops;
  gl_pass_ops_install();
  EXPECT_EQ(gl_pass_ops.filled, 1);
  EXPECT_EQ(gl_pass_ops.openxr_enable, &openxr_enable);
  EXPECT_EQ(gl_pass_ops.openxr_end, &openxr_end);
  EXPECT_EQ(gl_pass_ops.pass_unavailable, &pass_unavailable);
  EXPECT_EQ(gl_pass_ops.stereo_reset, &stereo_reset);
  EXPECT_EQ(gl_pass_ops.pass_set_flip_shown, &pass_set_flip_shown);
  gl_pass_ops = saved;
}

// Without a renderer every pass service answers "cannot run passes" or refuses, and nothing is counted.
TEST_F(VrHooks, TheUnfilledRecordRefusesEveryPassService) {
  const GlPassOps& ops = gl_pass_ops_unfilled;
  EXPECT_EQ(ops.filled, 0);
  EXPECT_EQ(ops.pass_unavailable(), 1);
  EXPECT_EQ(ops.stereo_unavailable(), 1);
  EXPECT_EQ(ops.local_view_unavailable(), 1);
  uint32_t times[4] = {7, 7, 7, 7};
  // Starts at 9 so that the 0 read back must have been written by the call; bytes below starts at
  // 5 for the same reason.
  uint32_t found = 9;
  EXPECT_EQ(ops.pass_plan(2, 0, times, 4, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_FALSE(ops.pass_begin(0, 0, 16, 16, true, 2, false));
  EXPECT_FALSE(ops.local_view_begin(0, 0, 16, 16));
  EXPECT_FALSE(ops.stereo_begin(0, 0, 16, 16, false));
  EXPECT_FALSE(ops.local_view_end(true)) << "nothing open: the inverse of keep";
  EXPECT_TRUE(ops.stereo_end(0, false));
  EXPECT_FALSE(ops.stereo_set_presentation(1));
  const int32_t views[2][3] = {};
  EXPECT_FALSE(ops.stereo_publish(1, 2, views));
  EXPECT_FALSE(ops.pass_present_frame(100));
  EXPECT_EQ(ops.pass_leaks(), 0u);
  EXPECT_TRUE(ops.pass_verify_vram());
  uint64_t bytes = 5;
  EXPECT_EQ(ops.pass_image_textures(&bytes), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(ops.pass_dump_arm("dir", 3), 0);
  StereoCaptureRecord records[2];
  EXPECT_EQ(ops.stereo_capture_records(records, 2), 0);
}

}  // namespace
