// The park-and-take hand-off with a fake context: the acquire callback checks that exactly one thread owns the
// context at any time, and records show what ran before each acquire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Owners of the fake context: 1 at the start (the test's thread holds it).
std::atomic<int> g_owners{1};
std::atomic<int> g_faults{0};
std::atomic<std::thread::id> g_owner{};
std::atomic<uint64_t> g_executed{0};
std::atomic<int> g_exec_delay_ms{0};

void fake_acquire(uint64_t, int32_t on) {
  if (on != 0) {
    if (g_owners.fetch_add(1) != 0) ++g_faults;
    g_owner = std::this_thread::get_id();
  } else {
    if (g_owner.load() != std::this_thread::get_id()) ++g_faults;
    if (g_owners.fetch_sub(1) != 1) ++g_faults;
  }
}

void counting_exec(uint64_t, const RenderRecordHeader* h, const uint8_t*) {
  // Executing a record needs the context on the render thread.
  if (g_owner.load() != std::this_thread::get_id() || on_render_thread() == 0) ++g_faults;
  // An operation with a gate tag run by the render thread itself takes nothing.
  if (h->op == 2) gl_acquire_named("on the render thread");
  if (g_exec_delay_ms.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_exec_delay_ms.load()));
  ++g_executed;
}

class Handoff : public testing::Test {
 protected:
  void SetUp() override {
    g_owners = 1;
    g_faults = 0;
    g_owner = std::this_thread::get_id();
    g_executed = 0;
    g_exec_delay_ms = 0;
    RenderThreadConfig c;
    c.ring_size = kRenderRingMinSize;
    c.max_frames = 2;
    c.exec = counting_exec;
    c.acquire = fake_acquire;
    ASSERT_EQ(render_ring_start(&c), 1);
  }
  void TearDown() override { render_ring_stop(); }

  static uint64_t stats_acquires() {
    RenderThreadStats s{};
    render_thread_stats(&s);
    return s.acquires;
  }
  static void record() {
    ASSERT_NE(render_ring_alloc(1, 0, 8), nullptr);
    render_ring_commit();
  }
};

TEST_F(Handoff, AcquireParksAfterQueuedRecordsAndReleaseHandsBack) {
  g_exec_delay_ms = 2;
  for (int i = 0; i < 10; ++i) record();
  render_thread_acquire("vram_read");
  EXPECT_EQ(g_executed.load(), 10u) << "the park request waited for the queued records";
  EXPECT_EQ(render_thread_held(), 1);
  EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
  // A second acquire while held does nothing.
  render_thread_acquire("again");
  render_thread_release();
  EXPECT_EQ(render_thread_held(), 0);
  g_exec_delay_ms = 0;
  record();
  render_ring_drain();
  EXPECT_EQ(g_executed.load(), 11u);
  RenderThreadStats s{};
  render_thread_stats(&s);
  EXPECT_EQ(s.acquires, 1u);
  EXPECT_EQ(s.releases, 1u);
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, TheGateOnTheRenderThreadTakesNothing) {
  gl_rt.mode = 1;
  ASSERT_NE(render_ring_alloc(2, 0, 4), nullptr);
  render_ring_commit();
  render_ring_drain();
  gl_rt.mode = 0;
  EXPECT_EQ(g_executed.load(), 1u);
  EXPECT_EQ(stats_acquires(), 0u);
  EXPECT_EQ(render_thread_held(), 0);
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, FramesWhileHeldCountAsConsumed) {
  render_thread_acquire("depth24");
  for (int i = 0; i < 5; ++i) render_ring_frame_end();
  EXPECT_EQ(render_ring_frames_in_flight(), 0);
  RenderThreadStats s{};
  render_thread_stats(&s);
  EXPECT_EQ(s.frames_produced, 5u);
  EXPECT_EQ(s.frames_consumed, 5u);
  EXPECT_EQ(s.backpressure_waits, 0u);
  render_thread_release();
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, StopWhileHeldLeavesTheContextOnTheCaller) {
  render_thread_acquire("stop");
  render_ring_stop();
  EXPECT_EQ(g_owners.load(), 1);
  EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
  EXPECT_EQ(render_thread_held(), 0);
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, StopWithoutHoldingTakesTheContextBack) {
  for (int i = 0; i < 3; ++i) record();
  render_ring_stop();
  EXPECT_EQ(g_executed.load(), 3u);
  EXPECT_EQ(g_owners.load(), 1);
  EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, HistoryKeepsTheNewest64ReasonsNewestFirst) {
  for (int i = 0; i < 70; ++i) {
    // The reason text is copied: the caller's buffer may change afterwards.
    std::string reason = "reason " + std::to_string(i);
    render_thread_acquire(i == 69 ? nullptr : reason.c_str());
    reason.assign("overwritten");
    render_ring_frame_end();
    render_thread_release();
  }
  AcquireHistoryEntry h[100];
  ASSERT_EQ(render_thread_history(h, 100), 64);
  EXPECT_STREQ(h[0].reason, "?");
  EXPECT_STREQ(h[1].reason, "reason 68");
  EXPECT_STREQ(h[63].reason, "reason 6");
  EXPECT_GT(h[0].frame, h[1].frame);
  EXPECT_EQ(render_thread_history(h, 0), 0);
  EXPECT_EQ(render_thread_history(h, 2), 2);
  EXPECT_EQ(g_faults.load(), 0);
}

TEST_F(Handoff, DeadlinesOnlyFromTheRenderThread) {
  render_thread_set_deadline(render_thread_now_ns() + 1000000000ull);
  EXPECT_EQ(on_render_thread(), 0);
  // Ignored from this thread: the render thread keeps sleeping without a deadline, so the drain below returns.
  record();
  render_ring_drain();
  EXPECT_EQ(g_executed.load(), 1u);
}

TEST_F(Handoff, ManyHandOffsBetweenRecords) {
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < round % 7; ++i) record();
    if (round % 3 == 0) render_ring_frame_end();
    render_thread_acquire("round");
    render_thread_release();
  }
  render_ring_drain();
  EXPECT_EQ(g_faults.load(), 0);
}

}  // namespace
