// The present thread's slot scheduler with fake callbacks: refusals, the slot cycle with a slow presenter, the
// presents left at a stop, and the renderer's slot-count setting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "render_gl/gl_backend.h"
#include "render_gl/threads/present_thread.h"
#include "render_gl/threads/render_thread_state.h"
#include "wait_until.h"

namespace {

std::atomic<int> g_inits{0}, g_exits{0}, g_started{0}, g_shown{0}, g_released{0};
std::atomic<int> g_present_ms{0};
std::atomic<int32_t> g_init_result{1};
// When set, the n-th present ends only once the submitter has waited n times or has stopped submitting: the
// submitter then meets every present under way, however long the machine keeps it off the processor.
std::atomic<bool> g_hold_for_waits{false}, g_submits_done{false};

int32_t fake_init(uint64_t, int32_t on) {
  if (on != 0) {
    ++g_inits;
    return g_init_result.load();
  }
  ++g_exits;
  return 1;
}
uint64_t fake_present(uint64_t, int32_t slot, uint64_t value) {
  const int n = ++g_started;
  if (g_present_ms.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_present_ms.load()));
  if (g_hold_for_waits.load()) {
    // The scheduler's lock is free while a present runs.
    cvtest::wait_until([n] {
      PresentThreadStats s{};
      present_thread_stats(&s);
      return s.waits >= static_cast<uint64_t>(n) || g_submits_done.load();
    });
  }
  ++g_shown;
  return value * 16 + static_cast<uint64_t>(slot) + 1;  // a non-zero "fence"
}
void fake_release(uint64_t, uint64_t) { ++g_released; }

PresentThreadConfig config(int32_t slots) {
  PresentThreadConfig c;
  c.slots = slots;
  c.init = fake_init;
  c.present = fake_present;
  c.release = fake_release;
  return c;
}

void reset_counts() {
  g_inits = g_exits = g_started = g_shown = g_released = 0;
  g_present_ms = 0;
  g_init_result = 1;
  g_hold_for_waits = false;
  g_submits_done = false;
}

TEST(PresentThread, StartRefusals) {
  reset_counts();
  EXPECT_EQ(present_thread_start(nullptr), 0);
  struct Row {
    const char* name;
    int32_t slots;
    bool init, present;
  };
  const Row rows[] = {{"1 slot", 1, true, true},
                      {"5 slots", 5, true, true},
                      {"no init", 3, false, true},
                      {"no present", 3, true, false}};
  for (const Row& r : rows) {
    PresentThreadConfig c = config(r.slots);
    if (!r.init) c.init = nullptr;
    if (!r.present) c.present = nullptr;
    EXPECT_EQ(present_thread_start(&c), 0) << r.name;
  }
  g_init_result = 0;
  PresentThreadConfig c = config(3);
  EXPECT_EQ(present_thread_start(&c), 0) << "init failed";
  EXPECT_EQ(present_thread_active(), 0);
  EXPECT_EQ(present_thread_current_slot(), -1);
  uint64_t prev = 7, waited = 7;
  EXPECT_EQ(present_thread_submit(1, &prev, &waited), -1);
  EXPECT_EQ(prev, 0u);
  EXPECT_EQ(waited, 0u);
}

TEST(PresentThread, TwoSlotsAndASlowPresenterMakeTheSubmitterWait) {
  reset_counts();
  g_present_ms = 20;
  g_hold_for_waits = true;
  PresentThreadConfig c = config(2);
  ASSERT_EQ(present_thread_start(&c), 1);
  EXPECT_EQ(present_thread_current_slot(), 0);
  std::set<int32_t> used;
  uint64_t total_wait = 0;
  for (int i = 0; i < 6; ++i) {
    uint64_t prev = 0, waited = 0;
    const int32_t next = present_thread_submit(static_cast<uint64_t>(i + 1), &prev, &waited);
    ASSERT_GE(next, 0);
    ASSERT_LT(next, 2);
    used.insert(next);
    total_wait += waited;
    // The present thread takes the first slot off the queue before the second arrives (waited for, not slept
    // for: a loaded machine can keep the present thread off the processor for longer than any fixed pause).
    if (i == 0) cvtest::wait_until([] { return g_started.load() != 0; });
  }
  g_submits_done = true;
  present_thread_wait_idle();
  PresentThreadStats s{};
  present_thread_stats(&s);
  EXPECT_EQ(s.slots, 2);
  EXPECT_EQ(s.submits, 6u);
  EXPECT_EQ(s.presents, 6u);
  EXPECT_GE(s.waits, 4u);
  EXPECT_GT(s.wait_ns, 0u);
  EXPECT_EQ(s.wait_ns, total_wait);
  EXPECT_EQ(s.queued_high, 1);
  EXPECT_GE(s.swap_ns_max, 20000000u);
  EXPECT_EQ(used.size(), 2u);
  present_thread_stop();
  EXPECT_EQ(g_exits.load(), 1);
}

TEST(PresentThread, StopPresentsWhatIsQueuedAndReleasesResults) {
  reset_counts();
  g_present_ms = 5;
  PresentThreadConfig c = config(4);
  ASSERT_EQ(present_thread_start(&c), 1);
  for (int i = 0; i < 3; ++i) present_thread_submit(static_cast<uint64_t>(i + 1), nullptr, nullptr);
  present_thread_stop();
  EXPECT_EQ(g_shown.load(), 3);
  // Results nobody took: each slot's fence is handed to the release callback, at a later submit or the stop.
  EXPECT_EQ(g_released.load(), 3);
  EXPECT_EQ(present_thread_active(), 0);
}

TEST(PresentThread, SlotSettingClamps) {
  struct Row {
    int32_t asked, stored;
  };
  for (const Row& r : {Row{0, 2}, Row{2, 2}, Row{3, 3}, Row{4, 4}, Row{9, 4}}) {
    set_present_thread(1, r.asked);
    EXPECT_EQ(gl_rt.present_slots, r.stored) << r.asked;
    EXPECT_EQ(gl_rt.present_enabled, 1);
  }
  set_present_thread(0, 3);
  EXPECT_EQ(gl_rt.present_enabled, 0);
}

}  // namespace
