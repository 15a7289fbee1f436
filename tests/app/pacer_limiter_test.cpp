// The wall-clock frame limiter on an injected counter (1 tick = 1 us), the refresh-grid model and the blend
// phase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/frame_pacer.h"

namespace {

// One millisecond is 1000 ticks at this rate, so an interval of 16.0 ms moves a deadline by 16000.
constexpr uint64_t kFreq = 1000000;

// A counter that moves on by `step` ticks after each read (spinning costs time) and by the slept time.
struct FakeClock {
  uint64_t t = 1000000;
  // A step of 0 freezes time for exact comparisons, but is usable only where the limiter does not
  // have to wait: spinning on a frozen counter would not end.
  uint64_t step = 1;
  uint64_t reads = 0;
  std::vector<uint32_t> sleeps;
  // The callbacks capture nothing and reach this object through the user pointer, so the FakeClock
  // has to outlive the calls that use the returned clock.
  PacerClock clock() {
    return PacerClock{this,
                      [](void* u) {
                        auto* c = static_cast<FakeClock*>(u);
                        ++c->reads;
                        // The value from before the step is returned, so the first read after a
                        // test sets t sees exactly that time.
                        const uint64_t v = c->t;
                        c->t += c->step;
                        return v;
                      },
                      [](void*) { return kFreq; },
                      [](void* u, uint32_t ms) {
                        auto* c = static_cast<FakeClock*>(u);
                        c->sleeps.push_back(ms);
                        // A fake sleep takes exactly the time asked for, so overshoot in these
                        // tests comes from counter reads alone.
                        c->t += uint64_t{ms} * 1000;
                      }};
  }
};

TEST(FrameLimiter, FirstCallArmsOneIntervalAheadWithoutWaiting) {
  FakeClock c;
  c.step = 0;
  // A deadline of 0 means the limiter is not armed yet.
  FrameLimiter l{0};
  frame_limiter_wait_clock(&l, 10.0, c.clock());
  EXPECT_TRUE(c.sleeps.empty());
  // Time stands still here, so c.t is still the moment the limiter read: 1000000 + 10000 =
  // 1010000.
  EXPECT_EQ(l.deadline, c.t + 10000);
}

TEST(FrameLimiter, OnTimeCallSleepsThenSpinsToTheDeadline) {
  FakeClock c;
  FrameLimiter l{0};
  frame_limiter_wait_clock(&l, 16.0, c.clock());
  const uint64_t deadline = l.deadline;
  frame_limiter_wait_clock(&l, 16.0, c.clock());
  ASSERT_FALSE(c.sleeps.empty());
  EXPECT_EQ(c.sleeps.front(), 14u);  // 15.999 ms left -> 15 whole ms, sleep one less
  EXPECT_GE(c.t, deadline);
  EXPECT_LT(c.t, deadline + 10);  // spun up to the deadline, not far past it
  // The next deadline is counted from the previous one and not from the moment of waking, so small
  // overshoots do not add up.
  EXPECT_EQ(l.deadline, deadline + 16000);
}

struct ShortWait {
  uint64_t remainder_us;
  std::vector<uint32_t> sleeps;
};

class FrameLimiterShort : public testing::TestWithParam<ShortWait> {};

// The sleep is the whole milliseconds left minus one, with the rest spun. 2000 us gives 2 - 1 = 1,
// 3500 us gives 3 - 1 = 2, and 1999 us gives 1 - 1 = 0, which must not call sleep at all.
TEST_P(FrameLimiterShort, SleepsOnlyWhenTwoMillisecondsOrMoreAreLeft) {
  FakeClock c;
  FrameLimiter l{0};
  c.step = 0;
  frame_limiter_wait_clock(&l, 16.0, c.clock());
  // Sets the clock exactly the remainder before the deadline; arming with a frozen clock keeps
  // stray ticks out of the sum.
  c.t = l.deadline - GetParam().remainder_us;
  // Time has to move again before the wait, or the spin would never reach the deadline.
  c.step = 1;
  frame_limiter_wait_clock(&l, 16.0, c.clock());
  EXPECT_EQ(c.sleeps, GetParam().sleeps);
}

INSTANTIATE_TEST_SUITE_P(Remainders, FrameLimiterShort,
                         testing::Values(ShortWait{2000, {1}}, ShortWait{1999, {}}, ShortWait{1000, {}},
                                         ShortWait{500, {}}, ShortWait{3500, {2}}),
                         [](const testing::TestParamInfo<ShortWait>& info) {
                           return std::to_string(info.param.remainder_us) + "us";
                         });

TEST(FrameLimiter, LateCallsKeepTheGridAndCatchUp) {
  FakeClock c;
  c.step = 0;
  FrameLimiter l{0};
  frame_limiter_wait_clock(&l, 10.0, c.clock());
  const uint64_t grid = l.deadline;
  c.t = grid + 3 * 10000;  // three intervals late
  // The clock stands at 1040000 while the deadline goes 1010000, 1020000, 1030000, 1040000 and
  // ends at 1050000. On the fourth call the deadline equals now, which counts as reached and so
  // does not wait.
  for (int i = 0; i < 4; ++i) frame_limiter_wait_clock(&l, 10.0, c.clock());
  EXPECT_TRUE(c.sleeps.empty());  // the grid catches up with now without any wait
  EXPECT_EQ(l.deadline, grid + 4 * 10000);
  c.step = 1;
  frame_limiter_wait_clock(&l, 10.0, c.clock());  // now the grid is ahead again: this one waits
  EXPECT_FALSE(c.sleeps.empty());
  EXPECT_EQ(l.deadline, grid + 5 * 10000);
}

TEST(FrameLimiter, TwelveIntervalsLateResynchronisesToNow) {
  FakeClock c;
  c.step = 0;
  FrameLimiter l{0};
  frame_limiter_wait_clock(&l, 10.0, c.clock());
  // Twelve intervals is the first lateness that gives up the old grid: the new deadline is now
  // plus one interval, and the missed ones are dropped.
  c.t = l.deadline + 12 * 10000;
  frame_limiter_wait_clock(&l, 10.0, c.clock());
  EXPECT_EQ(l.deadline, c.t + 10000);
  // Eleven intervals late is still caught up on the old grid.
  const uint64_t grid = l.deadline;
  c.t = grid + 11 * 10000;
  frame_limiter_wait_clock(&l, 10.0, c.clock());
  // Only one interval is added, so the deadline is still ten intervals behind now and the
  // following calls would go on catching up.
  EXPECT_EQ(l.deadline, grid + 10000);
  EXPECT_TRUE(c.sleeps.empty());
}

TEST(FrameLimiter, CountsItsCalls) {
  FakeClock c;
  FrameLimiter l{0};
  // The counter is shared by the whole process, so only the difference is meaningful. The arming
  // call counts although it does not wait.
  const uint64_t before = frame_limiter_calls();
  frame_limiter_wait_clock(&l, 1.0, c.clock());
  frame_limiter_wait_clock(&l, 1.0, c.clock());
  EXPECT_EQ(frame_limiter_calls(), before + 2);
}

TEST(FrameLimiter, SleepHelper) {
  EXPECT_EQ(limiter_sleep_ms(0, 5000, kFreq, 100000), 4u);
  EXPECT_EQ(limiter_sleep_ms(0, 1999, kFreq, 100000), 0u);
  // The cap is applied before the millisecond is taken off: 50000 is cut to 3000, which is 3 ms,
  // and 3 - 1 = 2.
  EXPECT_EQ(limiter_sleep_ms(0, 50000, kFreq, 3000), 2u);  // capped
  // A target already past gives 0 and not a huge unsigned difference; a frequency of 0 in the next
  // case gives 0 as well.
  EXPECT_EQ(limiter_sleep_ms(6000, 5000, kFreq, 100000), 0u);
  EXPECT_EQ(limiter_sleep_ms(0, 5000, 0, 100000), 0u);
}

TEST(PacingModel, RejectsRatesItCannotModel) {
  PacingModel m{};
  // A stale interval is planted to show that a refused update clears it, so a model that was
  // refused does not look usable.
  m.host_interval = 5;
  // The host rate of 50 is below the frame rate of 60 and is refused; equal rates, as in the next
  // call, are accepted.
  EXPECT_FALSE(pacing_model_update(&m, 1000, kFreq, 60.0, 50.0, 0, 1));
  EXPECT_EQ(m.host_interval, 0.0);
  EXPECT_TRUE(pacing_model_update(&m, 1000, kFreq, 60.0, 60.0, 0, 1));
  EXPECT_FALSE(pacing_model_update(&m, 1000, 0, 60.0, 60.0, 0, 1));
  EXPECT_FALSE(pacing_model_update(&m, 1000, kFreq, 0.5, 60.0, 0, 1));
  EXPECT_FALSE(pacing_model_update(nullptr, 1000, kFreq, 60.0, 60.0, 0, 1));
}

TEST(PacingModel, BlendArgumentsAreClamped) {
  PacingModel m{};
  ASSERT_TRUE(pacing_model_update(&m, 1000, kFreq, 60.0, 120.0, -0.5, 2.0));
  EXPECT_EQ(m.blend_from, 0.0);
  EXPECT_EQ(m.blend_to, 1.0);
  // An end below the start is raised to the start, so the blend range may be empty but not
  // reversed.
  ASSERT_TRUE(pacing_model_update(&m, 1000, kFreq, 60.0, 120.0, 0.8, 0.2));
  EXPECT_EQ(m.blend_from, 0.8);
  EXPECT_EQ(m.blend_to, 0.8);
}

TEST(PacingModel, TwoSlotsPerFrameAtTwiceTheRateThenResyncAfterALongGap) {
  PacingModel m{};
  // A frame lasts 20000 ticks and a host refresh 10000, so the slots fall at 110000 and 120000
  // with blends of one half and one.
  const double g = kFreq / 50.0, h = kFreq / 100.0;
  ASSERT_TRUE(pacing_model_begin_frame(&m, 100000, kFreq, 50.0, 100.0));
  uint64_t t = 0;
  float blend = -1;
  ASSERT_TRUE(pacing_model_next_slot(&m, 100000, &t, &blend));
  EXPECT_EQ(t, 100000u + static_cast<uint64_t>(h));
  EXPECT_FLOAT_EQ(blend, 0.5f);
  ASSERT_TRUE(pacing_model_next_slot(&m, 100000, &t, &blend));
  EXPECT_EQ(t, 100000u + static_cast<uint64_t>(g));
  EXPECT_FLOAT_EQ(blend, 1.0f);
  EXPECT_FALSE(pacing_model_next_slot(&m, 100000, &t, &blend));  // no slot left in this frame
  // The next frame follows on the grid.
  ASSERT_TRUE(pacing_model_begin_frame(&m, 100000 + static_cast<uint64_t>(g), kFreq, 50.0, 100.0));
  EXPECT_EQ(m.frame_start, 100000 + g);
  EXPECT_EQ(pacing_model_frame_end(&m), static_cast<uint64_t>(100000 + 2 * g));
  // More than four frames behind: start again at now.
  const uint64_t later = 100000 + static_cast<uint64_t>(10 * g);
  ASSERT_TRUE(pacing_model_begin_frame(&m, later, kFreq, 50.0, 100.0));
  EXPECT_EQ(m.frame_start, static_cast<double>(later));
  EXPECT_EQ(m.next_present_slot, later + h);
}

TEST(PacingModel, DueSlotStepsOverMissedSlots) {
  PacingModel m{};
  ASSERT_TRUE(pacing_model_begin_frame(&m, 0 + 1, kFreq, 50.0, 200.0));
  const double h = kFreq / 200.0;
  uint64_t slot = 0;
  EXPECT_FALSE(pacing_model_due_slot(&m, 1, 1e12, &slot));
  // Slots lie 5000 apart from 1, so at 12501 both 5001 and 10001 have passed. The later one is
  // returned and the earlier is dropped.
  ASSERT_TRUE(pacing_model_due_slot(&m, static_cast<uint64_t>(1 + 2.5 * h), 1e12, &slot));
  EXPECT_EQ(slot, static_cast<uint64_t>(1 + 2 * h + 0.5));
  pacing_model_skip_slot(&m);
  // Asking for the due slot leaves it pending at 10001; the skip is what moves the model on to
  // 15001.
  EXPECT_EQ(m.next_present_slot, 1 + 3 * h);
  // A zeroed model has no host interval, so it offers no slot and its frame end is 0.
  PacingModel zero{};
  EXPECT_FALSE(pacing_model_due_slot(&zero, 5, 5, &slot));
  EXPECT_EQ(pacing_model_frame_end(&zero), 0u);
  pacing_model_reset(&m);
  EXPECT_EQ(m.host_interval, 0.0);
}

TEST(BlendPhase, PeriodFollowsThePreviousFramesPresentCount) {
  BlendPhase p{};
  blend_phase_reset(&p);
  double ph = -1, next = -1;
  EXPECT_EQ(blend_phase_step(&p, true, &ph, &next), 0u);
  EXPECT_EQ(p.period, 1u);  // the very first frame keeps period 1
  // Together with the call that opened the frame this makes six presents, the count from which the
  // next frame's period is taken.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(blend_phase_step(&p, false, &ph, &next), static_cast<uint32_t>(i));
  EXPECT_EQ(blend_phase_step(&p, true, &ph, &next), 0u);
  EXPECT_EQ(p.period, 4u);  // six presents cap at 4
  EXPECT_EQ(blend_phase_step(&p, false, &ph, &next), 1u);
  // Index 1 of a period of 4 gives a phase of 1/4, and the next phase is 2/4.
  EXPECT_DOUBLE_EQ(ph, 0.25);
  EXPECT_DOUBLE_EQ(next, 0.5);
  // Without a state the outputs are still written, with the full range from 0 to 1.
  EXPECT_EQ(blend_phase_step(nullptr, true, &ph, &next), 0u);
  EXPECT_EQ(ph, 0.0);
  EXPECT_EQ(next, 1.0);
  EXPECT_TRUE(present_config_changed(false, false, false, 1, 2, 3, 3));
  EXPECT_FALSE(present_config_changed(false, false, false, 1, 1, 3, 3));
  // The numbers are equal here, so the second flag alone is enough to report a change.
  EXPECT_TRUE(present_config_changed(false, true, false, 1, 1, 3, 3));
}

}  // namespace
