// The pure pieces around a render pass as rows: plan times against budgets and costs, the blend pair of a
// present, slot picks, the cost estimator's warm-up, average, skipped samples and re-measurement back-off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "enhance/pass_planning.h"

namespace {

// NaN compares false with everything, so a range check written as "too low or too high" lets it
// through. The rows feed it in to show that it is refused or skipped all the same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds an input whose frame starts at 0 and lasts 1, so a refresh time inside it reads directly
// as a fraction of the frame. The defaults take both limits out of play: a negative budget does
// not limit, and cost 0 means that there is no estimate yet.
PassPlanInput frame(double refresh_time, double interval, uint32_t max_passes = 16, double budget = -1.0,
                    double cost = 0.0) {
  // The struct takes cost before budget, the reverse of the parameters above. Both are doubles, so
  // swapping them would compile without a word.
  return PassPlanInput{refresh_time, interval, 0.0, 1.0, cost, budget, max_passes};
}

// One frame and what its plan must give. found counts the refreshes inside the frame before the
// pass limit and the budget cut them down, so it may be larger than the number of times.
struct PlanRow {
  const char* name;
  PassPlanInput input;
  uint32_t found;
  std::vector<uint32_t> times;
};

// Turns a fraction of the frame into the 16-bit fixed point of the plan, rounding to the nearest:
// 0.51 * 65536 = 33423.36 becomes 33423. A fraction of 1 would give 65536, one more than a plan
// time may be, which is why the 0.99999 row spells out 65535.
uint32_t q16(double f) { return static_cast<uint32_t>(std::floor(f * 65536.0 + 0.5)); }

TEST(PassPlanning, PlanRows) {
  // With interval 0.25 from 0 the refreshes are 0.25, 0.5 and 0.75; the one at 0 is the frame
  // itself and 1.0 belongs to the next. A limit of 2 keeps the outer two, a limit of 1 the middle
  // one. Budget 1.0 at cost 0.4 pays for 2.5 passes, so two. 1/100 lies below the 1/64 threshold
  // and is dropped, leaving 0.51. A refresh at 1.0 finds nothing, as the search steps forward from
  // a late refresh and not back.
  const PlanRow rows[] = {
      {"refresh at the frame start is stepped past", frame(0.0, 0.25), 3, {q16(0.25), q16(0.5), q16(0.75)}},
      {"two of three picked evenly", frame(0.0, 0.25, 2), 3, {q16(0.25), q16(0.75)}},
      {"a refresh long before the frame", frame(-10.0, 0.25), 3, {q16(0.25), q16(0.5), q16(0.75)}},
      {"a 1/100 refresh is skipped", frame(0.01, 0.5), 1, {q16(0.51)}},
      {"exactly 1/64 is collected", frame(1.0 / 64.0, 0.5), 2, {1024, q16(1.0 / 64.0 + 0.5)}},
      {"budget 0 without an estimate plans nothing", frame(0.0, 0.25, 16, 0.0), 3, {}},
      {"a positive budget without an estimate plans one", frame(0.0, 0.25, 16, 5.0), 3, {q16(0.5)}},
      {"the budget allows two at its cost", frame(0.0, 0.25, 16, 1.0, 0.4), 3, {q16(0.25), q16(0.75)}},
      {"a negative budget does not limit", frame(0.0, 0.25, 16, -1.0, 100.0), 3, {q16(0.25), q16(0.5), q16(0.75)}},
      {"0.99999 reads 65535, never 65536", frame(0.99999, 2.0), 1, {65535}},
      {"a refresh at the frame's end", frame(1.0, 0.25), 0, {}},
  };
  for (const PlanRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The call is given no capacity, so the array must hold as many entries as the largest
    // max_passes among the rows, 16.
    uint32_t times[16] = {};
    // 99 is no row's answer, so a call that left found unwritten would fail the row.
    uint32_t found = 99;
    const uint32_t n = pass_plan_times(&r.input, times, &found);
    EXPECT_EQ(found, r.found);
    // Comparing vectors built from the returned count checks the number of times and their values
    // together; for a count of 0 both must be empty.
    EXPECT_EQ(std::vector<uint32_t>(times, times + n), r.times);
  }
}

TEST(PassPlanning, HundredRefreshesCountSixtyFourAndWriteSixteen) {
  // The refreshes k/101 for k from 1 to 100 fall inside the frame, more than the count of 64 at
  // which found stops and far more than the 16 times that are written.
  const PassPlanInput in = frame(0.0, 1.0 / 101.0);
  uint32_t times[16] = {};
  uint32_t found = 0;
  EXPECT_EQ(pass_plan_times(&in, times, &found), 16u);
  EXPECT_EQ(found, 64u);
  // The times must rise strictly: the blend pair search further down works on an ordered list.
  for (int i = 1; i < 16; ++i) EXPECT_LT(times[i - 1], times[i]);
}

TEST(PassPlanning, BadInputIsRefusedAndClearsFound) {
  uint32_t times[16] = {};
  // Takes the input by value so that callers can go on changing theirs. found starts at 7 because
  // a refusal must write 0 there too, not just return 0; a caller that reads found alone then sees
  // no refreshes.
  auto refused = [&](PassPlanInput in) {
    uint32_t found = 7;
    return pass_plan_times(&in, times, &found) == 0 && found == 0;
  };
  EXPECT_TRUE(refused(frame(0.0, 0.25, 0)));
  EXPECT_TRUE(refused(frame(0.0, 0.0)));
  EXPECT_TRUE(refused(frame(0.0, -1.0)));
  EXPECT_TRUE(refused(frame(0.0, kInf)));
  EXPECT_TRUE(refused(frame(kNaN, 0.25)));
  // frame() has no parameter for the frame's length or start, so these inputs are spoiled by hand.
  // The input is rebuilt before frame_start is changed, or the infinite length left from the row
  // before would cause the refusal.
  PassPlanInput in = frame(0.0, 0.25);
  in.frame_length = 0.0;
  EXPECT_TRUE(refused(in));
  in.frame_length = kInf;
  EXPECT_TRUE(refused(in));
  in = frame(0.0, 0.25);
  in.frame_start = kInf;
  EXPECT_TRUE(refused(in));
  uint32_t found = 7;
  // A null input still clears found, so the output is defined whenever there is somewhere to write
  // it.
  EXPECT_EQ(pass_plan_times(nullptr, times, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(pass_plan_times(&in, nullptr, nullptr), 0u);
}

// A phase within the frame and the pair it must select: the image shows lower and upper mixed,
// with weight as the share of upper. Rows with result 0 expect the 9s that the loop puts in
// beforehand, meaning that a refused call leaves its outputs alone.
struct PairRow {
  double phase;
  // When set, the lower image is shown alone: phase 0.125 gives the pair 0 and 1 at weight 0.5
  // without it, and 0 and 0 at weight 0 with it.
  bool force;
  int result;
  uint32_t lower, upper;
  float weight;
};

TEST(PassPlanning, BlendPairRows) {
  // These are 0, 0.25, 0.5 and 0.75 of a frame in 16-bit fixed point.
  const uint32_t times[] = {0, 16384, 32768, 49152};
  // Phase 0.125 is 8192, halfway from 0 to 16384, hence weight 0.5. A weight within 1/512 of
  // either end collapses to one image, which spares a blend nobody could see. Phases before the
  // first time take the first image and those after the last time take the last, up to a phase of
  // 4.0; 4.01 and NaN are refused.
  const PairRow rows[] = {
      {0.0, false, 1, 0, 0, 0.0f},
      {-1.0, false, 1, 0, 0, 0.0f},
      {0.125, false, 1, 0, 1, 0.5f},
      {0.125, true, 1, 0, 0, 0.0f},
      {0.25 + 0.25 / 512.0, false, 1, 1, 1, 0.0f},  // weight 1/512: the lower image alone
      {0.5 - 0.25 / 512.0, false, 1, 2, 2, 0.0f},   // weight 511/512: the upper one
      {0.9, false, 1, 3, 3, 0.0f},
      {4.0, false, 1, 3, 3, 0.0f},
      {4.01, false, 0, 9, 9, 9.0f},
      {kNaN, false, 0, 9, 9, 9.0f},
  };
  for (const PairRow& r : rows) {
    SCOPED_TRACE(r.phase);
    // 9 lies outside the four images, so it can't be mistaken for an answer.
    uint32_t lower = 9, upper = 9;
    float weight = 9.0f;
    EXPECT_EQ(pass_find_blend_pair(times, 4, r.phase, r.force, &lower, &upper, &weight), r.result);
    EXPECT_EQ(lower, r.lower);
    EXPECT_EQ(upper, r.upper);
    EXPECT_FLOAT_EQ(weight, r.weight);
  }
  uint32_t lower = 0, upper = 0;
  float weight = 0.0f;
  // The unbounded search accepts the phase that the bounded one refuses just below, and settles on
  // the last image, index 3.
  EXPECT_EQ(pass_blend_pair_unbounded(times, 4, 9.0, &lower, &upper, &weight), 1) << "no bound";
  EXPECT_EQ(lower, 3u);
  EXPECT_EQ(pass_blend_pair_bounded(times, 4, 9.0, &lower, &upper, &weight), 0);
  EXPECT_EQ(pass_blend_pair_bounded(times, 0, 0.1, &lower, &upper, &weight), 0);
  EXPECT_EQ(pass_blend_pair_bounded(nullptr, 4, 0.1, &lower, &upper, &weight), 0);
  // Two equal times leave a span of length 0, over which no weight can be computed. The phase
  // equals both of them and must land on index 2, beyond that span.
  const uint32_t equal[] = {0, 100, 100};
  EXPECT_EQ(pass_blend_pair_unbounded(equal, 3, 100.0 / 65536.0, &lower, &upper, &weight), 1);
  EXPECT_EQ(lower, 2u) << "past both equal times";
}

TEST(PassPlanning, SlotPicks) {
  const uint64_t stamps[] = {50, 20, 20, 70, 10};
  // The mask has a bit for each candidate slot, here 1 and 2, which share the stamp 20. The
  // smaller stamp is the older one.
  EXPECT_EQ(pass_pick_oldest(0b00110, stamps, 5), 1) << "ties keep the lower index";
  EXPECT_EQ(pass_pick_oldest(0b11111, stamps, 5), 4);
  EXPECT_EQ(pass_pick_oldest(0b10000, stamps, 4), -1) << "slot 4 lies past count";
  EXPECT_EQ(pass_pick_oldest(0, stamps, 5), -1);
  // The first argument is the slot to leave out and the second the mask of taken ones. A free slot
  // wins over an older one: slot 2 is picked although slot 4, also free, has the smallest stamp.
  EXPECT_EQ(pass_pick_slot(0, 0b00010, stamps, 5), 2);
  // The one free slot, 2, is the excluded one, so the choice falls back to the taken slots, where
  // 4 has the smallest stamp, 10. When 4 is excluded in its turn, the next is 1, which ties with 2
  // at 20.
  EXPECT_EQ(pass_pick_slot(2, 0b11011, stamps, 5), 4) << "all taken: the oldest but the excluded";
  EXPECT_EQ(pass_pick_slot(4, 0b11111, stamps, 5), 1);
  EXPECT_EQ(pass_pick_slot(0, 0, stamps, 0), -1);
  EXPECT_EQ(pass_pick_slot(0, 0b1, stamps, 1), -1) << "the only slot is excluded";
}

TEST(PassPlanning, ImageKeys) {
  // After the leading flag come two groups of five values. With the flag at 0 the groups must be
  // equal; with it at 1 the second value must be 240 apart, and identical groups no longer match.
  EXPECT_TRUE(pass_image_key_match(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240));
  EXPECT_FALSE(pass_image_key_match(0, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240));
  EXPECT_TRUE(pass_image_key_match(1, 0, 0, 0, 320, 240, 0, 240, 0, 320, 240)) << "the display flipped";
  EXPECT_FALSE(pass_image_key_match(1, 0, 0, 0, 320, 240, 0, 0, 0, 320, 240));
  EXPECT_FALSE(pass_image_key_match(0, 0, 0, 1, 320, 240, 0, 0, 0, 320, 240));
  EXPECT_FALSE(pass_image_key_match(0, 0, 0, 0, 320, 240, 0, 0, 0, 320, 480));
}

TEST(PassPlanning, AveragesAndBudgets) {
  // An average of 0 means that there is none yet, so the first sample is taken whole. After that a
  // sample counts for a quarter: 4 + (8 - 4) / 4 = 5. Negative, NaN and infinite samples leave the
  // average as it was.
  EXPECT_DOUBLE_EQ(pass_cost_ema(0.0, 8.0), 8.0);
  EXPECT_DOUBLE_EQ(pass_cost_ema(4.0, 8.0), 5.0);
  EXPECT_DOUBLE_EQ(pass_cost_ema(4.0, -1.0), 4.0);
  EXPECT_DOUBLE_EQ(pass_cost_ema(4.0, kNaN), 4.0);
  EXPECT_DOUBLE_EQ(pass_cost_ema(4.0, kInf), 4.0);
  // The two times are added, scaled and held between 0 and the cap: (3 + 2) * 0.5 = 2.5, while (30
  // + 2) * 2 = 64 is cut to 16. A cap or a scale of 0 leaves no budget.
  EXPECT_DOUBLE_EQ(pass_time_budget(3.0, 2.0, 16.0, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(pass_time_budget(30.0, 2.0, 16.0, 2.0), 16.0);
  EXPECT_DOUBLE_EQ(pass_time_budget(-3.0, -2.0, 16.0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(pass_time_budget(3.0, 2.0, 0.0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(pass_time_budget(3.0, 2.0, 16.0, 0.0), 0.0);
  // The limit is 24 periods inclusive: 24000 ticks after the stamp still counts as recent, 24001
  // does not.
  EXPECT_TRUE(pass_frame_is_recent(100, 100 + 24 * 1000, 1000));
  EXPECT_FALSE(pass_frame_is_recent(100, 101 + 24 * 1000, 1000));
  EXPECT_FALSE(pass_frame_is_recent(101, 100, 1000)) << "a stamp from the future";
}

TEST(PassCostEstimator, MedianThenAverage) {
  // A zeroed estimator is a valid cold one. It answers 0 until its third sample; 5, 1 and 3 then
  // give 3, and from there a sample counts for a quarter: 3 + (7 - 3) / 4 = 4.
  PassCostEstimator e{};
  pass_cost_add_sample(&e, 5.0, false);
  pass_cost_add_sample(&e, 1.0, false);
  EXPECT_EQ(pass_cost_estimate(&e), 0.0) << "cold until three samples";
  pass_cost_add_sample(&e, 3.0, false);
  EXPECT_DOUBLE_EQ(pass_cost_estimate(&e), 3.0);
  pass_cost_add_sample(&e, 7.0, false);
  EXPECT_DOUBLE_EQ(pass_cost_estimate(&e), 4.0);
  pass_cost_add_sample(&e, -1.0, false);
  pass_cost_add_sample(&e, kNaN, false);
  EXPECT_DOUBLE_EQ(pass_cost_estimate(&e), 4.0);
  pass_cost_add_sample(nullptr, 1.0, false);
  EXPECT_EQ(pass_cost_estimate(nullptr), 0.0);
}

TEST(PassCostEstimator, NineFlaggedSamplesInARowTakeTheNinth) {
  PassCostEstimator e{};
  // A flagged sample is passed over and counted in skipped. After eight in a row the ninth is
  // taken regardless and skipped goes back to 0; otherwise a machine that flags every sample would
  // keep the estimator cold for good.
  for (int i = 0; i < 8; ++i) pass_cost_add_sample(&e, 100.0, true);
  EXPECT_EQ(e.skipped, 8u);
  EXPECT_EQ(e.sample_count, 0u);
  pass_cost_add_sample(&e, 100.0, true);
  EXPECT_EQ(e.sample_count, 1u);
  EXPECT_EQ(e.skipped, 0u);
}

TEST(PassCostEstimator, RewarmAfterPlansWithoutAMeasuredPassBacksOff) {
  PassCostEstimator e{};
  for (double s : {4.0, 4.0, 4.0}) pass_cost_add_sample(&e, s, false);
  // Counts the calls up to and including the one that answers true, hence the + 1. Call it only on
  // a warm estimator: a cold one counts no plans and keeps answering false, so the loop would not
  // end.
  auto plans_until_rewarm = [&] {
    int plans = 0;
    while (!pass_cost_rewarm_due(&e)) ++plans;
    return plans + 1;
  };
  EXPECT_EQ(plans_until_rewarm(), 30);
  // Falling due empties the estimator but keeps the old estimate aside, so that the new
  // measurement can be compared with it.
  EXPECT_DOUBLE_EQ(e.estimate_before_rewarm, 4.0);
  EXPECT_EQ(pass_cost_estimate(&e), 0.0);
  EXPECT_FALSE(pass_cost_rewarm_due(&e)) << "cold estimators count no plans";
  // The pass costs the same again: the period backs off 60, 120, 240, 480, 960 and stays there.
  for (uint32_t period : {60u, 120u, 240u, 480u, 960u, 960u}) {
    // Three samples warm the estimator again, and only then is the old estimate compared and
    // cleared. The same cost means that measuring again taught nothing, so the wait doubles.
    for (double s : {4.0, 4.0, 4.0}) pass_cost_add_sample(&e, s, false);
    EXPECT_EQ(e.rewarm_period, period);
    EXPECT_EQ(e.estimate_before_rewarm, 0.0);
    EXPECT_EQ(plans_until_rewarm(), static_cast<int>(period));
  }
  // Much cheaper now: back to the default.
  for (double s : {2.0, 2.0, 2.0}) pass_cost_add_sample(&e, s, false);
  // The new cost of 2 is half the remembered 4, so the back-off is dropped. A period of 0 stands
  // for the default of 30 plans, as in the zeroed estimator at the start of this test.
  EXPECT_EQ(e.rewarm_period, 0u);
  // A measured pass restarts the count.
  for (int i = 0; i < 29; ++i) EXPECT_FALSE(pass_cost_rewarm_due(&e));
  // 29 plans have been counted, so the next would be the 30th and due; the sample in between
  // starts the count over.
  pass_cost_add_sample(&e, 2.0, false);
  EXPECT_FALSE(pass_cost_rewarm_due(&e));
}

}  // namespace
