// The dynamic-resolution controllers on synthetic frames: each row drives a controller through whole windows
// of samples on a clock the test keeps and checks the level and the reason it reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "enhance/dynres_control.h"

namespace {

// Feeds the load-based and cost-based controllers one sample per kInterval and checks what they
// decide. Each driver owns a controller and the clock passed with its samples, so holds kept in
// seconds pass only as frames are fed: a load window is 30 samples, or 0.5 s, and a cost window
// 15, or 0.25 s. A test resets the controller before driving it, which leaves the driver's clock
// alone. State then carries over from window to window, so the order of calls matters.
constexpr double kInterval = 1.0 / 60.0;

// Load-based frames: `n` samples of busy share `load`, the first `late` of them 1.2 intervals long.
struct LoadDriver {
  DynresLoadController c;
  double now = 0.0;
  int32_t frames(int n, double load, int late = 0) {
    int32_t level = c.level;
    for (int i = 0; i < n; ++i) {
      now += kInterval;
      // Only the frame time stretches for a late frame, to 20 ms from 16.7; busy time stays a
      // share of kInterval and the clock still moves by one interval, so lateness and load vary
      // independently.
      const DynresLoadSample s{kInterval, i < late ? 1.2 * kInterval : kInterval, load * kInterval, 0};
      level = dynres_load_update(&c, now, &s);
    }
    return level;
  }
  int32_t window(double load, int late = 0) { return frames(30, load, late); }
};

// Render-cost frames: `n` samples of cost share `load`, `rendered_every` 1 (every frame rendered), waits as a
// share of the frame and frames `slow` intervals long.
struct CostDriver {
  DynresCostController c;
  double now = 0.0;
  int32_t window(double load, double wait_share = 0.0, double slow = 1.0, int rendered_frames = 15) {
    int32_t level = c.level;
    for (int i = 0; i < 15; ++i) {
      now += kInterval;
      const double frame = slow * kInterval;
      // The cost is a share of kInterval but the wait a share of the possibly stretched frame.
      // Samples from rendered_frames on are marked as not rendered, which is how a thin window is
      // made.
      const DynresCostSample s{kInterval, frame, i < rendered_frames ? 1 : 0, load * kInterval,
                               wait_share * frame, 0, 0.0};
      level = dynres_cost_update(&c, now, &s);
    }
    return level;
  }
};

TEST(DynresControl, ResetClampsTheRange) {
  DynresLoadController l;
  EXPECT_STREQ(dynres_load_reset(&l, nullptr, 0, 40, 100), "start");
  EXPECT_EQ(l.floor, 1);
  EXPECT_EQ(l.ceiling, 32);
  EXPECT_EQ(l.level, 32);
  EXPECT_DOUBLE_EQ(l.scaled_share, 0.6);
  EXPECT_DOUBLE_EQ(dynres_load_hold_left(&l, 33, 0.0), 0.0);
  DynresCostController c;
  // A floor of 5 above the ceiling of 1 is pulled down to it, and the level 7 with it, leaving a
  // range of one level.
  EXPECT_STREQ(dynres_cost_reset(&c, nullptr, 5, 1, 7), "start");
  EXPECT_EQ(c.floor, 1);
  EXPECT_EQ(c.level, 1);
  EXPECT_EQ(c.descent_armed, 1);
  CostDriver d{c};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.window(2.0), 1) << "no step at a ceiling of 1";
  EXPECT_EQ(d.c.downs + d.c.ups, 0u);
}

TEST(DynresControl, AreaPredictionAndStepCost) {
  DynresLoadController l;
  dynres_load_reset(&l, nullptr, 1, 8, 8);
  // Of the load, 0.6 scales with the area ratio 36/64 and 0.4 does not: 0.95 * (0.3375 + 0.4) is
  // about 0.70.
  EXPECT_NEAR(dynres_load_predict(&l, 0.95, 8, 6), 0.95 * (36.0 / 64 * 0.6 + 0.4), 1e-12);
  EXPECT_DOUBLE_EQ(dynres_load_predict(&l, 0.95, 0, 6), 0.95);
  EXPECT_DOUBLE_EQ(dynres_note_step_cost(&l, 0.014), 0.004);
  // The estimate of 4 ms moves 0.3 of the way to the measured 14 ms, giving 7 ms.
  EXPECT_NEAR(l.step_cost_s, 0.004 + 0.010 * 0.3, 1e-12);
  EXPECT_DOUBLE_EQ(dynres_note_step_cost(&l, 0.0), 0.0);
}

TEST(DynresControl, LoadGapHoldsEvaluation) {
  LoadDriver d;
  dynres_load_reset(&d.c, nullptr, 1, 8, 8);
  d.frames(10, 0.5);
  d.now += kInterval;
  const DynresLoadSample gap{kInterval, 4.5 * kInterval, 0.0, 0};
  dynres_load_update(&d.c, d.now, &gap);
  EXPECT_STREQ(d.c.last_reason, "gap");
  EXPECT_EQ(d.c.frames, 0) << "the window is discarded";
  EXPECT_EQ(d.c.held_windows, 1u);
  EXPECT_NEAR(d.c.skip_until, d.now + 1.0, 1e-12);
  d.frames(30, 0.99, 30);  // within the hold: nothing gathered
  EXPECT_EQ(d.c.windows, 0u);
  EXPECT_EQ(d.c.frames, 0);
}

TEST(DynresControl, LoadBusyWithLateFramesStepsByPrediction) {
  LoadDriver d;
  dynres_load_reset(&d.c, nullptr, 2, 8, 8);
  // Level 7 would still leave a predicted 0.95 * (49/64 * 0.6 + 0.4), about 0.82; level 6 leaves
  // 0.70, so the step is two levels.
  EXPECT_EQ(d.window(0.95, 3), 6);
  EXPECT_STREQ(d.c.last_reason, "busy with late frames");
  EXPECT_EQ(d.c.downs, 1u);
}

TEST(DynresControl, LoadBusyForTwoWindows) {
  LoadDriver d;
  dynres_load_reset(&d.c, nullptr, 1, 8, 8);
  EXPECT_EQ(d.window(0.93), 8);
  EXPECT_EQ(d.c.downs, 0u);
  EXPECT_LT(d.window(0.93), 8);
  EXPECT_STREQ(d.c.last_reason, "busy for two windows");
}

TEST(DynresControl, LoadFailedDownStepIsUndoneAndBlocksDownSteps) {
  LoadDriver d;
  dynres_load_reset(&d.c, nullptr, 2, 8, 8);
  ASSERT_EQ(d.window(0.95, 3), 6);
  d.window(0.5);  // the switch's own window: no decision
  EXPECT_EQ(d.c.check_pending, 1);
  d.window(0.93);  // fell by 0.02 of a predicted 0.25
  EXPECT_STREQ(d.c.last_reason, "down step did not lower the load (not resolution-bound)");
  EXPECT_EQ(d.c.undo_level, 8);
  EXPECT_NEAR(d.c.down_hold_until, d.now + 30.0, 1e-9);
  const double found = d.now;
  EXPECT_EQ(d.window(0.5), 6) << "the undo waits a second";
  // Each window is 0.5 s, so the undo falls due within these three; the bound turns an undo that
  // does not come into a failed check instead of an endless loop.
  for (int i = 0; i < 3 && d.c.level == 6; ++i) d.window(0.5);
  EXPECT_EQ(d.c.level, 8);
  EXPECT_GE(d.now, found + 1.0);
  EXPECT_STREQ(d.c.last_reason, "undo");
  EXPECT_EQ(d.c.undos, 1u);
}

TEST(DynresControl, LoadArmedUpStepWaitsForIdleTime) {
  LoadDriver d;
  dynres_load_reset(&d.c, nullptr, 1, 8, 4);
  // Stops at the window that arms the step, because the next frame at 0.3 has 11.7 ms idle and
  // could take it before the two samples below are tried.
  for (int i = 0; i < 12 && d.c.up_armed == 0; ++i) d.window(0.3);
  ASSERT_EQ(d.c.up_armed, 1);
  d.now += kInterval;
  const DynresLoadSample full{kInterval, kInterval, 0.0155, 0};
  EXPECT_EQ(dynres_load_update(&d.c, d.now, &full), 4) << "1.2 ms of idle time does not cover a 4 ms switch";
  d.now += kInterval;
  const DynresLoadSample room{kInterval, kInterval, 0.012, 0};
  EXPECT_EQ(dynres_load_update(&d.c, d.now, &room), 5);
  EXPECT_STREQ(d.c.last_reason, "headroom");
}

TEST(DynresControl, CostQueueFullStepsDownAtOnce) {
  CostDriver d;
  dynres_cost_reset(&d.c, nullptr, 1, 8, 8);
  EXPECT_EQ(d.window(0.3, 0.06), 7);
  EXPECT_STREQ(d.c.last_reason, "queue full (render thread behind)");
}

TEST(DynresControl, CostOverBudgetNeedsTwoWindows) {
  CostDriver d;
  dynres_cost_reset(&d.c, nullptr, 1, 8, 8);
  EXPECT_EQ(d.window(0.9), 8);
  EXPECT_EQ(d.window(0.9), 7);
  EXPECT_STREQ(d.c.last_reason, "render cost over budget");
}

TEST(DynresControl, CostFastDescentFromArea) {
  CostDriver d;
  dynres_cost_reset(&d.c, nullptr, 1, 8, 8);
  EXPECT_EQ(dynres_cost_descent_target(&d.c, 2.0, 8), 4);
  EXPECT_EQ(d.window(2.0), 4);
  EXPECT_STREQ(d.c.last_reason, "fast descent (predicted from area)");
  EXPECT_EQ(d.c.fast_downs, 1u);
}

TEST(DynresControl, CostThinAndGuestBoundWindows) {
  CostDriver d;
  dynres_cost_reset(&d.c, nullptr, 1, 8, 8);
  // Only 7 of 15 frames are rendered, so the cost of 2.0 that makes the fast descent test drop to
  // level 4 is not judged here.
  EXPECT_EQ(d.window(2.0, 0.0, 1.0, 7), 8);
  EXPECT_EQ(d.c.thin_windows, 1u);
  EXPECT_EQ(d.c.has_window, 0);
  EXPECT_EQ(d.window(0.5, 0.0, 1.1), 8);
  EXPECT_EQ(d.c.guest_bound, 1);
  EXPECT_STREQ(d.c.last_reason, "guest-bound (no step)");
}

TEST(DynresControl, CostTwoFailedDownStepsAreUndone) {
  DynresCostParams p;
  dynres_cost_params_default(&p);
  // Keeps the cost of 1.2 to single-level steps, 8 to 7 to 6, so that two separate steps can each
  // be found useless.
  p.descent_s = 0.0;
  CostDriver d;
  dynres_cost_reset(&d.c, &p, 1, 8, 8);
  EXPECT_EQ(d.window(1.2), 7);
  d.window(1.2);  // the switch's own window
  // This window both judges the first step, which left the cost at 1.2 and earns the strike, and
  // takes the second.
  EXPECT_EQ(d.window(1.2), 6);
  EXPECT_EQ(d.c.strike, 1);
  d.window(1.2);
  EXPECT_EQ(d.window(1.2), 8);
  EXPECT_STREQ(d.c.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_EQ(d.c.undos, 1u);
  EXPECT_NEAR(d.c.down_hold_until, d.now + 20.0, 1e-9);
  EXPECT_EQ(d.window(1.2), 8) << "down steps are blocked";
}

TEST(DynresControl, ForceHoldsTheLevel) {
  CostDriver d;
  dynres_cost_reset(&d.c, nullptr, 2, 8, 8);
  EXPECT_EQ(dynres_cost_force(&d.c, 1), 2);
  EXPECT_STREQ(d.c.last_reason, "forced");
  // The floor is 2 as well, so the level alone would prove nothing; the zero window count shows
  // that the samples were dropped.
  EXPECT_EQ(d.window(3.0), 2);
  EXPECT_EQ(d.c.windows, 0u) << "samples are ignored while forced";
  EXPECT_EQ(dynres_cost_force(&d.c, 0), 2);
  EXPECT_STREQ(d.c.last_reason, "force released");
}

}  // namespace
