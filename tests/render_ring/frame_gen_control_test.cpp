// Frame generation's switches, holds and rates on a clock the test controls, the force switch's values, the
// timing pair read on one thread while another writes it, the trip counters, and the statistics at every buffer
// size (Python's json parses each one in braces, the keys in their order). No OpenGL and no render thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_clock.h"
#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_backend.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"
#include "render_ring/frame_gen_frames.h"
#include "render_ring/ring_fakes.h"

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_now{1000000000ull};
uint64_t test_now() { return g_now.load(); }
void test_sleep(uint64_t ns) { g_now.fetch_add(ns); }

class FrameGenControlTest : public testing::Test {
 protected:
  void SetUp() override {
    host_clock_set(test_now, test_sleep);
    g_now = 1000000000ull;
    ::unsetenv("PSX_FRAME_GEN_FORCE");
    fg_control.hold_until = 0;
    fg_control.method = 0;
    // The clock starts over in every test: no suspension from an earlier one.
    fg_render.breaker = GenerationBreaker{};
  }
  void TearDown() override {
    frame_generation(0);
    frame_generation_method(0);
    ::unsetenv("PSX_FRAME_GEN_FORCE");
    host_clock_set(nullptr, nullptr);
  }
};

TEST_F(FrameGenControlTest, MethodSwitchAndForceValues) {
  frame_generation_method(2);
  EXPECT_EQ(frame_generation_method_get(), 0);
  frame_generation_method(1);
  EXPECT_EQ(frame_generation_method_get(), 1);
  frame_generation_method(0);
  struct Row {
    const char* value;  // null: unset
    int32_t forced;
  };
  const Row rows[] = {{nullptr, 0}, {"0", 0}, {"yes", 0}, {"", 0}, {"1", 1}, {"10", 1}};
  for (const Row& r : rows) {
    if (r.value != nullptr) ::setenv("PSX_FRAME_GEN_FORCE", r.value, 1);
    else ::unsetenv("PSX_FRAME_GEN_FORCE");
    frame_generation(1);
    EXPECT_EQ(fg_control.forced.load(), r.forced) << (r.value != nullptr ? r.value : "(unset)");
    EXPECT_EQ(frame_generation_enabled(), 1);
  }
  frame_generation(0);
  EXPECT_EQ(frame_generation_enabled(), 0);
}

TEST_F(FrameGenControlTest, HoldsAreNeverShortened) {
  const uint64_t t0 = g_now.load();
  frame_generation_hold(0, 0.25);  // off: nothing
  EXPECT_EQ(fg_control.hold_until.load(), 0u);
  frame_generation(1);
  frame_generation_method(1);
  frame_generation_hold(1, 0.1);  // reprojection ignores the over-budget hold
  EXPECT_EQ(fg_control.hold_until.load(), 0u);
  frame_generation_hold(0, 0.25);  // and limits the other to 0.05 s
  EXPECT_EQ(fg_control.hold_until.load(), t0 + 50000000u);
  EXPECT_STREQ(fg_control.pending_hold_reason.load(), "dynres stepped down");
  frame_generation_method(0);
  fg_control.hold_until = 0;
  frame_generation_hold(1, 0.1);
  EXPECT_EQ(fg_control.hold_until.load(), t0 + 100000000u);
  EXPECT_STREQ(fg_control.pending_hold_reason.load(), "dynres over budget");
  g_now += 10000000;  // a later, shorter hold leaves the longer one
  frame_generation_hold(1, 0.05);
  EXPECT_EQ(fg_control.hold_until.load(), t0 + 100000000u);
  frame_generation_hold(0, 0);  // no duration: 0.1 s from now
  EXPECT_EQ(fg_control.hold_until.load(), t0 + 110000000u);
  frame_generation_hold(0, -3);
  EXPECT_EQ(fg_control.hold_until.load(), t0 + 110000000u);
}

TEST_F(FrameGenControlTest, RatesAndCounts) {
  set_frame_generation_rates(60, 59.94);
  EXPECT_DOUBLE_EQ(set_frame_generation_rates(144, 0), 60.0);
  EXPECT_DOUBLE_EQ(fg_control.refresh_hz.load(), 144.0);
  EXPECT_DOUBLE_EQ(fg_control.guest_hz.load(), 59.94);
  set_frame_generation_rates(144, 50);
  EXPECT_DOUBLE_EQ(fg_control.guest_hz.load(), 50.0);
  set_frame_generation_rates(144, 1.0);  // not above 1 Hz: kept
  EXPECT_DOUBLE_EQ(fg_control.guest_hz.load(), 50.0);
  fg_control.generated = 5;
  fg_control.real = 2;
  uint64_t g = 0, r = 0;
  frame_generation_counts(&g, &r);
  EXPECT_EQ(g, 5u);
  EXPECT_EQ(r, 2u);
  frame_generation_counts(nullptr, nullptr);
  // Without a render thread nothing is queued and the budget is the real frame's.
  frame_generation(1);
  EXPECT_DOUBLE_EQ(frame_generation_budget_share(), 1.0);
  fg_control.generated = 0;
  fg_control.real = 0;
}

TEST_F(FrameGenControlTest, TripsCountByReasonAndHoldTheBreaker) {
  const uint32_t late = fg_counters.trips_late.load(), backed = fg_counters.trips_backed_up.load();
  const double until = frame_generation_trip("guest late");
  EXPECT_DOUBLE_EQ(until, 1.5);  // 0.5 s from t = 1 s
  frame_generation_trip("queue backed up");
  EXPECT_EQ(fg_counters.trips_late.load(), late + 1);
  EXPECT_EQ(fg_counters.trips_backed_up.load(), backed + 1);
  EXPECT_STREQ(fg_counters.last_trip.load(), "queue backed up");
  g_now += 2000000000ull;
}

// The timing pair's reader never sees a total from one sample and a count from another.
TEST_F(FrameGenControlTest, TimingPairIsConsistentAcrossThreads) {
  uint64_t frames0 = 0, ns0 = 0;
  frame_generation_timing(nullptr, &frames0, &ns0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200000; ++i) frame_gen_note_timed(1000);
    done = true;
  });
  uint64_t reads = 0, torn = 0;
  while (!done.load()) {
    uint64_t frames = 0, ns = 0;
    const uint64_t total = frame_generation_timing(nullptr, &frames, &ns);
    torn += (ns - ns0) != (frames - frames0) * 1000 || total != ns ? 1 : 0;
    ++reads;
  }
  writer.join();
  uint64_t frames = 0, ns = 0;
  frame_generation_timing(nullptr, &frames, &ns);
  EXPECT_EQ(torn, 0u) << reads;
  EXPECT_EQ(frames - frames0, 200000u);
  EXPECT_EQ(ns - ns0, 200000000u);
}

const char* const kKeys[] = {
    "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n", "slots",
    "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms", "match_ms", "prims",
    "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip", "held_s", "last_hold", "swaps",
    "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp", "real_cpu_ms", "real_gpu_ms", "ceiling",
    "trips_late", "trips_backed_up", "trips_behind", "place_camera", "place_object", "place_neighbour",
    "place_unchanged", "cam_angle_deg", "cam_shift", "clamped", "guessed", "verdict_ok", "rejected", "reject_why",
    "noplan_why", "rp_ms", "rp_zn", "reprojected", "reproject_fallback", "reproject", "np", "end_ahead", "end_bp",
    "end_phase"};

// Each text on its own line after its returned length; Python checks the length, parses it in braces and checks
// that its keys are the leading keys of the full list, in order.
bool python_accepts(const std::vector<std::string>& texts, const std::vector<int32_t>& lengths, std::string* why) {
  const fs::path dir = fs::temp_directory_path() / ("cv_fg_json_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "texts.txt");
    for (size_t i = 0; i < texts.size(); ++i) out << lengths[i] << '\t' << texts[i] << '\n';
    std::ofstream keys(dir / "keys.txt");
    for (const char* k : kKeys) keys << k << '\n';
  }
  {
    std::ofstream py(dir / "judge.py");
    py << "import json,sys\n"
          "keys=open(sys.argv[2]).read().split()\n"
          "for n,line in enumerate(open(sys.argv[1])):\n"
          "  length,text=line.rstrip('\\n').split('\\t',1)\n"
          "  assert int(length)==len(text),(n,length,len(text))\n"
          "  if not text: continue\n"
          "  got=list(json.loads('{'+text+'}'))\n"
          "  assert got==keys[:len(got)],(n,got)\n"
          "  assert got[0]=='enabled'\n"
          "print('ok')\n";
  }
  const std::string cmd = std::string(CV_PYTHON) + " " + (dir / "judge.py").string() + " " +
                          (dir / "texts.txt").string() + " " + (dir / "keys.txt").string() + " > " +
                          (dir / "verdict.txt").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(dir / "verdict.txt");
  std::string verdict((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  *why = verdict;
  return rc == 0 && verdict == "ok\n";
}

TEST_F(FrameGenControlTest, StatisticsAtEveryBufferSize) {
  frame_generation(0);
  char off[64];
  ASSERT_GT(frame_generation_stats(off, sizeof off), 0);
  EXPECT_EQ(std::string(off).rfind("\"enabled\":0,", 0), 0u);
  frame_generation(1);
  frame_gen_set_noplan("display size changed 320x240@0,0 -> 368x240@0,0");
  fg_counters.reject_why = "few pairs";
  char full[4096];
  const int32_t n = frame_generation_stats(full, sizeof full);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, 4095);
  std::vector<std::string> texts;
  std::vector<int32_t> lengths;
  for (int32_t size = 1; size <= n + 2; ++size) {
    std::vector<char> b(static_cast<size_t>(size) + 8, '\x7f');
    const int32_t got = frame_generation_stats(b.data(), size);
    ASSERT_LT(got, size);
    for (size_t i = static_cast<size_t>(size); i < b.size(); ++i) ASSERT_EQ(b[i], '\x7f') << size;  // nothing past
    texts.emplace_back(b.data(), static_cast<size_t>(got));
    lengths.push_back(got);
  }
  EXPECT_EQ(frame_generation_stats(nullptr, 10), 0);
  EXPECT_EQ(frame_generation_stats(full, 0), 0);
  std::string why;
  EXPECT_TRUE(python_accepts(texts, lengths, &why)) << why;
  const std::string all(full, static_cast<size_t>(n));
  EXPECT_NE(all.find("\"noplan_why\":\"display size changed 320x240@0,0 -> 368x240@0,0\""), std::string::npos);
  EXPECT_NE(all.find("\"reject_why\":\"few pairs\""), std::string::npos);
  fg_counters.reject_why = nullptr;
  frame_gen_set_noplan(nullptr);
}

}  // namespace

namespace {

class FrameGenFlipTest : public FrameGenControlTest {
 protected:
  void SetUp() override {
    FrameGenControlTest::SetUp();
    fg_render.cost = GenerationCostModel{};
    fg_render.controllers_made = 0;
    frame_generation(1);
    set_frame_generation_rates(120, 60);
  }
};

TEST_F(FrameGenFlipTest, DoubleBufferedFramesRotateThroughTheSlots) {
  warm_up();
  const FrameSlotSet& S = fg_slots;
  EXPECT_EQ(S.rect_count, 2);
  EXPECT_EQ(S.last, 0);
  EXPECT_EQ(S.before, -1);
  EXPECT_EQ(S.current, 1);
  // The finished slot journalled its 40 triangles (hints are not journalled), its log holds every one and the
  // ordinal map points each record at its log entry.
  const FrameSlot& s0 = S.slot[0];
  EXPECT_EQ(s0.valid, 1);
  EXPECT_EQ(s0.journal.count, 40u);
  EXPECT_EQ(s0.log.count, 40u);
  EXPECT_EQ(s0.display[1], 0.0f);
  for (uint32_t i = 0; i < s0.journal.count; ++i) {
    FrameJournalEntry e{};
    ASSERT_TRUE(frame_journal_entry(s0.journal, i, &e));
    EXPECT_EQ(e.op, 9);
    EXPECT_EQ(e.length, 28u);
    EXPECT_EQ(s0.ordinal_map[i], static_cast<int32_t>(i));
  }
  // The next slot is never the last finished one nor the one before it.
  struct Row {
    int32_t y, last, current;
  };
  const Row rows[] = {{256, 1, 2}, {0, 2, 0}, {256, 0, 1}, {0, 1, 2}};
  for (const Row& r : rows) {
    draw_frame(0.0, r.y, 320);
    flip(r.y);
    EXPECT_EQ(S.last, r.last) << r.y;
    EXPECT_EQ(S.current, r.current) << r.y;
  }
}

TEST_F(FrameGenFlipTest, AFillInAnotherDisplayStartsANewSlot) {
  warm_up();
  const int32_t area[4] = {0, 256, 319, 495};
  const int32_t before = fg_slots.current;
  const uint8_t fill[20] = {};  // at (0, 0): the buffer shown, while the slot draws into the other one
  draw_frame(0.0, 256, 320, 2);
  EXPECT_EQ(fg_slots.display_index, 1);
  frame_gen_bookkeeping(7, 0, fill, sizeof fill, area);
  EXPECT_EQ(fg_slots.display_index, 0);
  EXPECT_NE(fg_slots.current, before);
  EXPECT_EQ(fg_slots.last, before);
  EXPECT_EQ(fg_slots.slot[fg_slots.current].journal.count, 1u);
}

TEST_F(FrameGenFlipTest, ASixtyHertzGuestPlansOneFrameAt120AndArmsTheSchedule) {
  warm_up(0.0);
  const uint64_t flips = fg_counters.flips.load(), dups = fg_counters.dups.load();
  draw_frame(0.02, 256, 320);
  EXPECT_TRUE(flip(256)) << "the real frame is held";
  EXPECT_EQ(fg_counters.flips.load(), flips + 1);
  EXPECT_EQ(fg_counters.views.load(), 1u);
  EXPECT_EQ(fg_counters.prims.load(), 40u);
  EXPECT_GE(fg_counters.pairs.load(), 100u);
  EXPECT_EQ(fg_counters.verdict_ok.load(), 1);
  EXPECT_NEAR(fg_counters.cam_angle_deg.load(), 0.02 * 57.29578, 0.2);
  EXPECT_EQ(fg_counters.last_n.load(), 1);  // no cost measured yet: the probe
  const GenerationSchedule& G = fg_schedule;
  EXPECT_EQ(G.armed, 1);
  EXPECT_EQ(G.planned, 1);
  EXPECT_EQ(G.older_slot, 0);
  EXPECT_EQ(G.newer_slot, 1);
  EXPECT_EQ(fg_slots.present_due, 1);
  // The first deadline was the flip itself: the frame for phase 0.5 came at once (drawn by nothing here: no GL).
  const uint64_t now = g_now.load();
  EXPECT_EQ(G.period_ns, static_cast<uint64_t>(std::llround(slot_period(1 / 60.0, 120, 1) * 1e9)));
  EXPECT_EQ(G.next, 2);
  EXPECT_EQ(G.deadline, now + G.period_ns);
  // A repeat of the flip while the sequence runs is dropped here.
  EXPECT_TRUE(flip(256));
  EXPECT_EQ(fg_counters.dups.load(), dups + 1);
  EXPECT_EQ(render_thread_deadline(0, now + 1000), now + G.period_ns) << "not due yet";
  EXPECT_EQ(render_thread_deadline(0, now + G.period_ns), 0u);
  EXPECT_EQ(G.armed, 0);
  EXPECT_EQ(fg_slots.present_due, 0);
  EXPECT_EQ(render_thread_deadline(0, now + 2 * G.period_ns), 0u) << "nothing armed";
}

TEST_F(FrameGenFlipTest, AThreeSlotRefreshArmsThreeFramesWhenForced) {
  ::setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  frame_generation(1);
  set_frame_generation_rates(240, 60);
  warm_up(0.0);
  draw_frame(0.03, 256, 320, 7);  // too few pairs for a solve: forced all the same
  EXPECT_TRUE(flip(256));
  EXPECT_EQ(fg_counters.last_n.load(), 3);
  EXPECT_EQ(fg_schedule.planned, 3);
  EXPECT_STREQ(fg_counters.reject_why.load(), "few pairs");
  const uint64_t now = g_now.load();
  EXPECT_EQ(fg_schedule.next, 2);
  for (int i = 1; i < 3; ++i) EXPECT_NE(render_thread_deadline(0, now + i * fg_schedule.period_ns), 0u) << i;
  EXPECT_EQ(fg_schedule.next, 4);
  EXPECT_EQ(render_thread_deadline(0, now + 3 * fg_schedule.period_ns), 0u);
}

// A render thread too late for a frame's phase (its moment would come at or past the next real frame) shows the
// held real frame instead and counts the early end.
TEST_F(FrameGenFlipTest, ADeadlineTooLateForItsPhaseEndsTheSequence) {
  ::setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  frame_generation(1);
  set_frame_generation_rates(240, 60);
  warm_up(0.0);
  const uint64_t phase = fg_counters.end_phase.load(), flushed = fg_counters.flushed.load();
  draw_frame(0.03, 256, 320, 7);
  EXPECT_TRUE(flip(256));
  ASSERT_EQ(fg_schedule.planned, 3);
  ASSERT_EQ(fg_schedule.next, 2);
  const uint64_t now = g_now.load();
  // Three periods late for the second frame: shown one period on, it would stand at the next real frame.
  EXPECT_EQ(render_thread_deadline(0, now + 3 * fg_schedule.period_ns), 0u);
  EXPECT_EQ(fg_counters.end_phase.load(), phase + 1);
  EXPECT_EQ(fg_counters.flushed.load(), flushed + 1);
  EXPECT_EQ(fg_schedule.next, 2) << "no frame drawn for it";
  EXPECT_EQ(fg_schedule.armed, 0);
  EXPECT_EQ(fg_slots.present_due, 0);
  EXPECT_EQ(render_thread_deadline(0, now + 4 * fg_schedule.period_ns), 0u) << "nothing armed";
}

TEST_F(FrameGenFlipTest, AFewPairsSolveIsRejectedAndTheFrameShownAtOnce) {
  warm_up(0.0);
  const uint64_t rejected = fg_counters.rejected.load();
  draw_frame(0.02, 256, 320, 7);
  EXPECT_FALSE(flip(256)) << "presented without delay";
  EXPECT_EQ(fg_counters.rejected.load(), rejected + 1);
  EXPECT_STREQ(fg_counters.reject_why.load(), "few pairs");
  EXPECT_EQ(fg_counters.last_n.load(), 0);
  EXPECT_EQ(fg_schedule.armed, 0);
}

TEST_F(FrameGenFlipTest, AFrameOfAnotherSizePlansNothingAndSaysWhy) {
  warm_up(0.0);
  const uint64_t not_planned = fg_counters.not_planned.load();
  draw_frame(0.02, 256, 368);
  EXPECT_FALSE(flip(256, 368));
  char stats[4096];
  const std::string s(stats, static_cast<size_t>(frame_generation_stats(stats, sizeof stats)));
  EXPECT_NE(s.find("\"noplan_why\":\"display size changed 320x240@0,0 -> 368x240@0,256\""), std::string::npos) << s;
  EXPECT_EQ(fg_counters.not_planned.load(), not_planned + 1);
}

std::atomic<int32_t> g_block{0};
void blocking_exec(uint64_t, const RenderRecordHeader*, const uint8_t*) {
  while (g_block.load() != 0) std::this_thread::yield();
}

TEST_F(FrameGenFlipTest, AFrameQueuedAtTheDeadlineEndsTheSequence) {
  // One frame queued behind the one the render thread is on: not behind for the planner, ahead for the deadline.
  g_block = 1;
  RenderThreadConfig c = fake_ring_config(kRenderRingMinSize, 4, blocking_exec);
  ASSERT_EQ(render_ring_start(&c), 1);
  ASSERT_NE(render_ring_alloc(7, 0, 0), nullptr);
  render_ring_commit();
  render_ring_frame_end();
  render_ring_frame_end();
  ASSERT_EQ(render_ring_frames_in_flight(), 1);
  warm_up(0.0);
  const uint64_t ahead = fg_counters.end_ahead.load(), flushed = fg_counters.flushed.load();
  draw_frame(0.02, 256, 320);
  EXPECT_TRUE(flip(256));
  EXPECT_EQ(fg_counters.last_n.load(), 1);
  EXPECT_EQ(fg_counters.end_ahead.load(), ahead + 1);
  EXPECT_EQ(fg_counters.flushed.load(), flushed + 1);
  EXPECT_EQ(fg_schedule.armed, 0);
  EXPECT_EQ(fg_slots.present_due, 0);
  g_block = 0;
  render_ring_stop();
}

TEST_F(FrameGenFlipTest, LatenessCountsOnlyWhileGeneratedFramesAreShown) {
  warm_up(0.0);
  const uint64_t ignored = fg_counters.ignored_late.load();
  const uint32_t late = fg_counters.trips_late.load();
  // No generated frame shown lately: the late guest is ignored.
  fg_control.guest_late = 1;
  draw_frame(0.0, 256, 320, 7);
  flip(256);
  EXPECT_EQ(fg_control.guest_late.load(), 0) << "taken by the flip";
  EXPECT_EQ(fg_counters.ignored_late.load(), ignored + 1);
  // One shown 0.1 s ago: the breaker trips.
  fg_schedule.last_generated_present = g_now.load() - 100000000;
  fg_control.guest_late = 1;
  draw_frame(0.0, 0, 320, 7);
  flip(0);
  EXPECT_EQ(fg_counters.ignored_late.load(), ignored + 1);
  EXPECT_EQ(fg_counters.trips_late.load(), late + 1);
  EXPECT_STREQ(fg_counters.last_trip.load(), "guest late");
}

TEST_F(FrameGenFlipTest, AHandOffShowsTheHeldFrameAndRestartsTheHistory) {
  warm_up(0.0);
  draw_frame(0.02, 256, 320);
  ASSERT_TRUE(flip(256));
  fg_schedule.next = 1;  // as if its frame had not come yet
  const uint64_t flushed = fg_counters.flushed.load();
  frame_gen_context_handoff();
  EXPECT_EQ(fg_slots.present_due, 0);
  EXPECT_EQ(fg_schedule.armed, 0);
  EXPECT_EQ(fg_counters.flushed.load(), flushed + 1);
  EXPECT_EQ(fg_schedule.reset_pending, 1);
  // The next flip forgets the frames before the hand-off: nothing to pair with.
  draw_frame(0.03, 0, 320);
  EXPECT_FALSE(flip(0));
  EXPECT_EQ(fg_schedule.reset_pending, 0);
  char stats[4096];
  const std::string s(stats, static_cast<size_t>(frame_generation_stats(stats, sizeof stats)));
  EXPECT_NE(s.find("\"noplan_why\":\"older list invalid\""), std::string::npos) << s;
}

// The executor journals only while frame generation is on, and times frames for it.
TEST_F(FrameGenFlipTest, TheExecutorJournalsOnlyWhileGenerationIsOn) {
  const uint8_t area[16] = {};
  RenderRecordHeader h{};
  h.op = 20;
  h.payload_length = sizeof area;
  const uint32_t before = fg_slots.slot[fg_slots.current].journal.count;
  render_thread_execute(0, &h, area);
  EXPECT_EQ(fg_slots.slot[fg_slots.current].journal.count, before + 1);
  frame_generation(0);
  render_thread_execute(0, &h, area);
  EXPECT_EQ(fg_slots.slot[fg_slots.current].journal.count, 0u);
}

// Generated frames drawn between a real frame's records do not count in its CPU time.
TEST_F(FrameGenFlipTest, TheRealFrameTimingStandsStillWhileGenerating) {
  const uint8_t area[16] = {};
  RenderRecordHeader h{};
  h.op = 20;
  h.payload_length = sizeof area;
  RenderRecordHeader end{};
  end.op = 37;
  end.payload_length = 4;
  const uint8_t zero[4] = {};
  fg_control.real_cpu_samples = 0;
  render_thread_execute(0, &end, zero);  // whatever was timed before ends here
  fg_control.real_cpu_samples = 0;
  render_thread_execute(0, &h, area);  // the frame's timing begins
  g_now += 2000000;
  frame_timing_suspend();
  g_now += 5000000;
  frame_timing_resume();
  g_now += 1000000;
  render_thread_execute(0, &end, zero);
  EXPECT_NEAR(fg_control.real_cpu_avg.load(), 0.003, 1e-9);
}

// Hints at the integer limits and with no depth reach the log as numbers: no NaN in a capture or a solve.
TEST_F(FrameGenFlipTest, ExtremeHintsStayNumbers) {
  ::setenv("PSX_FRAME_GEN_FORCE", "1", 1);
  frame_generation(1);
  const auto draw = [](int32_t origin_y) {
    const int32_t area[4] = {0, origin_y, 319, origin_y + 239};
    for (int t = 0; t < 30; ++t) {
      FrameGenHint hint{};
      for (int k = 0; k < 3; ++k) {
        hint.keys[k] = static_cast<uint32_t>(1 + 3 * t + k);
        hint.view[3 * k] = t % 2 == 0 ? INT32_MIN : INT32_MAX;
        hint.view[3 * k + 2] = t % 3 == 0 ? 0 : INT32_MIN;
        hint.h[k] = t % 5 == 0 ? 0 : INT32_MIN;
        hint.screen[2 * k + 1] = origin_y;
      }
      uint8_t payload[28] = {};
      for (int k = 0; k < 3; ++k) std::memcpy(payload + 8 * k + 4, &origin_y, 4);
      frame_gen_bookkeeping(38, 0, reinterpret_cast<const uint8_t*>(&hint), sizeof hint, area);
      frame_gen_bookkeeping(9, 0, payload, sizeof payload, area);
    }
  };
  for (int32_t y : {0, 256, 0, 256}) {
    draw(y);
    flip(y);
  }
  EXPECT_EQ(fg_counters.prims.load(), 30u);
  EXPECT_FALSE(std::isnan(fg_counters.cam_angle_deg.load()));
  EXPECT_FALSE(std::isnan(fg_counters.cam_shift.load()));
}

}  // namespace
