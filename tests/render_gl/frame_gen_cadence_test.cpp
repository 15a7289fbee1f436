// The cadence arithmetic and the controllers as rows: the planner's caps, slot counts, the schedule's grid, the
// breaker's growing holds, the cost model's probes, the ceiling's climb, the lateness detector and the choice of
// the next frame slot.
#include <gtest/gtest.h>

#include "render_gl/framegen/frame_cadence.h"

namespace {

TEST(FrameCadence, PlannerRows) {
  struct Row {
    double interval, rate, real_cost, gen_cost;
    int32_t ceiling, want;
  };
  const double i60 = 1.0 / 60;
  const Row rows[] = {
      {i60, 120, 0.001, 0.0005, 15, 1},  // 2 slots: at most one generated frame
      {i60, 120, 0.0, 0.0001, 15, 1},
      {i60, 240, 0.001, 0.0005, 15, 3},
      {i60, 240, 0.001, 0.0005, 2, 2},
      {i60, 60, 0.001, 0.0005, 15, 0},   // one slot: nothing between
      {i60, 240, 0.02, 0.0005, 15, 0},   // the real frame takes the budget
      {i60, 240, 0.001, 0.0, 15, 1},     // no estimate: one probe with a third of the budget left
      {i60, 240, i60 * 0.85 * 0.7, 0.0, 15, 0},
      {i60, 240, 0.001, 0.006, 15, 2},
      {0, 240, 0, 0, 15, 0},
      {i60, 0, 0, 0, 15, 0},
      {i60, 240, 0, 0.001, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(frames_to_generate(r.interval, r.rate, r.real_cost, r.gen_cost, 0.85, r.ceiling), r.want)
        << r.rate << " " << r.real_cost << " " << r.gen_cost << " " << r.ceiling;
  }
}

TEST(FrameCadence, SlotsPeriodsAndPhases) {
  EXPECT_EQ(refresh_slots(1 / 59.94, 60), 1);
  EXPECT_EQ(refresh_slots(1.0 / 60, 120), 2);
  EXPECT_EQ(refresh_slots(1.0 / 60, 144), 3);
  EXPECT_EQ(refresh_slots(10, 1000), 64);
  EXPECT_EQ(refresh_slots(0, 60), 0);
  EXPECT_EQ(refresh_slots(1.0 / 60, -1), 0);
  EXPECT_DOUBLE_EQ(slot_rate(1.0 / 60, 144), 180.0);
  EXPECT_DOUBLE_EQ(slot_rate(0, 144), 144.0);
  EXPECT_DOUBLE_EQ(slot_period(0.1, 50, 3), 0.02);
  EXPECT_DOUBLE_EQ(slot_period(0.1, 0, 3), 0.025);
  EXPECT_DOUBLE_EQ(slot_period(0.1, 0, 0), 0.1);
  EXPECT_DOUBLE_EQ(slot_period(-1, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(generated_phase(0, 4000, 16000), 0.25);
  EXPECT_DOUBLE_EQ(generated_phase(8000, 4000, 16000), 0.75);
  EXPECT_DOUBLE_EQ(generated_phase(12000, 4000, 16000), 0.0);  // ran out
  EXPECT_DOUBLE_EQ(generated_phase(0, 4000, 0), 0.0);
}

TEST(FrameCadence, DeadlineKeepsItsGridUnderHalfAPeriodLate) {
  const uint64_t period = 1000000;
  EXPECT_EQ(deadline_advance(5000000, 5000000 + 400000, period), 6000000u);           // 0.4 late: grid
  EXPECT_EQ(deadline_advance(5000000, 5000000 + 600000, period), 5600000u + period);  // 0.6 late: from now
  EXPECT_EQ(deadline_advance(0, 777, period), 777 + period);
  EXPECT_EQ(deadline_advance(5000000, 4000000, period), 4000000 + period);  // early: from now
}

TEST(FrameCadence, BreakerHoldsGrowOnRelapseNeverPastTheMost) {
  GenerationBreaker b;
  breaker_for_method(&b, 0);
  EXPECT_EQ(breaker_closed(b, 0), 1);
  struct Row {
    double now, until;
    int32_t trips;
  };
  // 0.5 s; a relapse 1 s after it ended doubles it; a trip 3 s after the end starts over at 0.5 s.
  const Row rows[] = {{10.0, 10.5, 1}, {10.2, 10.5, 2}, {11.5, 12.5, 3}, {15.5, 16.0, 4}};
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(breaker_trip(&b, r.now, "late"), r.until) << r.now;
    EXPECT_EQ(b.trips, r.trips);
  }
  EXPECT_EQ(breaker_closed(b, 15.9), 0);
  EXPECT_EQ(breaker_closed(b, 16.0), 1);
  double now = 16.0, hold = 0;
  for (int i = 0; i < 10; ++i) {
    const double until = breaker_trip(&b, now, "again");
    hold = until - now;
    now = until + 0.5;
  }
  EXPECT_DOUBLE_EQ(hold, 8.0);
  EXPECT_STREQ(b.last_reason, "again");
  // The reproject method's settings, taken when the method changes and only then.
  breaker_for_method(&b, 1);
  EXPECT_EQ(b.trips, 0);
  EXPECT_DOUBLE_EQ(breaker_trip(&b, 1.0, "x"), 1.1);
  breaker_for_method(&b, 1);
  EXPECT_EQ(b.trips, 1);
}

TEST(FrameCadence, CostModelProbesWhileOverBudget) {
  GenerationCostModel m;
  cost_model_init(&m, 2, 16);
  EXPECT_EQ(cost_model_estimate(&m, 0, 0.01), 0.0);
  cost_model_skip(&m, 2);
  cost_model_skip(&m, 1);  // never shortens a skip
  cost_model_sample(&m, 0.004, 0.01);
  cost_model_sample(&m, 0.004, 0.01);
  EXPECT_EQ(m.cold, 2);
  EXPECT_EQ(m.samples, 0);
  cost_model_sample(&m, 0.004, 0.01);
  cost_model_sample(&m, 0.009, 0.01);
  EXPECT_NEAR(m.estimate, 0.2 * 0.009 + 0.8 * 0.004, 1e-12);
  cost_model_sample(&m, -1, 0.01);  // ignored
  EXPECT_EQ(m.samples, 2);
  m.clamp_outliers = 1;
  const double before = m.estimate;
  cost_model_sample(&m, 1.0, 0);  // limited to 4x the estimate
  EXPECT_NEAR(m.estimate, 0.2 * 4 * before + 0.8 * before, 1e-12);
  // Over a budget: the estimate first, then after the backoff a probe (0 = plan one frame).
  const double over = m.estimate;
  EXPECT_DOUBLE_EQ(cost_model_estimate(&m, 100, 0.001), over);
  EXPECT_DOUBLE_EQ(cost_model_estimate(&m, 101, 0.001), over);
  EXPECT_DOUBLE_EQ(cost_model_estimate(&m, 102, 0.001), 0.0);
  EXPECT_EQ(m.probes, 1);
  // A failed probe doubles the wait; a good one restores it.
  cost_model_sample(&m, 0.5, 0.001);
  EXPECT_DOUBLE_EQ(m.backoff, 4.0);
  EXPECT_EQ(m.probing, 0);
  for (int i = 0; i < 6; ++i) {
    m.probing = 1;
    cost_model_sample(&m, 0.5, 0.001);
  }
  EXPECT_DOUBLE_EQ(m.backoff, 16.0);
  m.probing = 1;
  cost_model_sample(&m, 0.0005, 0.001);
  EXPECT_DOUBLE_EQ(m.backoff, 2.0);
  EXPECT_DOUBLE_EQ(m.over_since, -1.0);
}

TEST(FrameCadence, CeilingClimbsBackEveryTwoSeconds) {
  GenerationCeiling c;
  ceiling_init(&c, 15, 2);
  EXPECT_EQ(ceiling_current(&c, 0), 15);
  ceiling_trip(&c, 1, 10.0);
  EXPECT_EQ(c.ceiling, 1);
  EXPECT_EQ(ceiling_current(&c, 11.9), 1);
  EXPECT_EQ(ceiling_current(&c, 12.0), 2);
  ceiling_trip(&c, 4, 20.0);
  EXPECT_EQ(c.ceiling, 2);  // already under 4
  ceiling_trip(&c, 0, 30.0);
  EXPECT_DOUBLE_EQ(c.last_change, 20.0);
  EXPECT_EQ(ceiling_current(&c, 100.0), 15);
}

TEST(FrameCadence, LatenessDetector) {
  LatenessDetector d;
  const double p = 1.0 / 60, tol = 2.0 / 60;
  EXPECT_EQ(lateness_check(&d, 1.0, p, tol), 0);
  EXPECT_EQ(lateness_check(&d, 1.0 + p, p, tol), 0);
  EXPECT_EQ(lateness_check(&d, 1.0 + 2 * p, p, tol), 0);
  EXPECT_EQ(lateness_check(&d, 1.0 + 6 * p, p, tol), 1);
  EXPECT_EQ(lateness_check(&d, 1.0 + 7 * p, p, tol), 0);
}

TEST(FrameCadence, NextSlotRows) {
  struct Row {
    int32_t last, before, ref0, ref1, want;
  };
  const Row rows[] = {
      {2, 1, -1, -1, 0},  // last finished 2 (was current), the one before 1
      {1, 0, -1, -1, 2},
      {0, 3, -1, -1, 1},
      {1, 2, 0, 3, -1},  // held frame due and both references held: nothing free
      {1, 2, 0, -1, 3},
  };
  for (const Row& r : rows) EXPECT_EQ(frame_slot_choose(r.last, r.before, r.ref0, r.ref1), r.want) << r.last;
}

}  // namespace
