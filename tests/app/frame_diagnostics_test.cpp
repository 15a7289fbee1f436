// The frame loop's diagnostics: the performance switches and the bench window on an injected clock, the
// present ring's readable window, the stack profile and dynamic-resolution reports checked by Python's json at
// every buffer size, the hotkey toggles' notices, the post-load probe's stall lines and the dynamic-resolution
// set-up rules.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame/dynres_host.h"
#include "app/frame/frame_diagnostics.h"
#include "app/frame/frame_env.h"
#include "app/frame/frame_shortcuts.h"
#include "app/frame/frame_state.h"
#include "app/frame/frame_toggles.h"
#include "app/frame/host_control.h"
#include "app/frame/post_load_probe.h"

namespace {

// Hand-driven time and frame number behind the fake clocks. They keep their values from one test
// to the next, so a test that checks times sets its own start before installing a clock.
uint64_t g_now = 0, g_frame = 0;
uint64_t fake_counter() { return g_now; }
uint64_t fake_frequency() { return 1000; }  // one tick per millisecond
uint32_t fake_ms() { return static_cast<uint32_t>(g_now); }
uint64_t fake_frame() { return g_frame; }
// Names just the first four functions; the figures and the hottest-function source stay at their
// defaults, which suits tests that look at time and frames alone.
const DiagClock kFake{fake_counter, fake_frequency, fake_ms, fake_frame};
DiagFigures g_fig{};
DiagFigures fake_figures() { return g_fig; }
uint32_t g_hot_owner = 0;
uint64_t g_hot_activations = 0;
// Taking empties the source: both values go back to 0, so an activation count set once can show up
// in one line and not be reported again by a later one.
void fake_take_hottest(uint32_t* owner, uint64_t* activations) {
  *owner = g_hot_owner;
  *activations = g_hot_activations;
  g_hot_owner = 0;
  g_hot_activations = 0;
}
const DiagClock kFakeFigures{fake_counter, fake_frequency, fake_ms, fake_frame, fake_figures, fake_take_hottest};

TEST(PerfDiag, SwitchValues) {
  // Numbers outside the range are moved into it, not refused: 100 becomes 250 and 10000000 becomes
  // 600000. A unit, a sign, a trailing space, an empty text or a number too large for 64 bits is
  // refused.
  struct Row {
    const char* text;
    bool ok;
    uint32_t ms;
  } rows[] = {{"100", true, 250}, {"10000000", true, 600000}, {"5000", true, 5000}, {"5s", false, 0},
              {"", false, 0},     {"-300", false, 0},         {"+300", false, 0},   {"99999999999999999999", false, 0},
              {"300 ", false, 0}};
  for (const Row& r : rows) {
    uint32_t ms = 0;
    EXPECT_EQ(perf_diag_interval_parse(r.text, &ms), r.ok) << r.text;
    // The value is compared just for accepted texts; what a refused text leaves in it is not part
    // of the check.
    if (r.ok) {
      EXPECT_EQ(ms, r.ms) << r.text;
    }
  }
  // A window needs two plain numbers with the end after the start, so 100:100 is refused; so is a
  // start of 0, as in 0:50.
  struct Window {
    const char* text;
    bool ok;
  } windows[] = {{"100:400", true},   {"100:100", false}, {"0:50", false}, {"100", false},
                 {"100:400x", false}, {"-1:5", false},    {":5", false},   {"1:", false}};
  for (const Window& w : windows) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(bench_window_parse(w.text, &a, &b), w.ok) << w.text;
  }
}

// Runs frames 1..n, 16 ms apart; returns standard output.
std::string run_frames(uint64_t n) {
  testing::internal::CaptureStdout();
  for (uint64_t f = 1; f <= n; ++f) {
    g_frame = f;
    // Time moves before the tick, so with g_now at 1000 beforehand frame 1 is seen at 1016 and
    // frame 500 at 9000. Time carries on from the caller's value, while the frame number starts
    // again at 1.
    g_now += 16;
    runtime_perf_diag_tick();
    runtime_perf_diag_frame_end();
  }
  return testing::internal::GetCapturedStdout();
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches would count
  // separately.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(PerfDiag, BenchWindowAndCadence) {
  // The switches are set before the clock is installed. Further down the same clock is installed a
  // second time after they change, and the second run then goes by the new values.
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "5s", 1);
  setenv("PSX_BENCH_WINDOW", "100:400", 1);
  g_now = 1000;
  frame_diagnostics_set_clock(&kFake);
  testing::internal::CaptureStderr();
  const std::string out = run_frames(500);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "corvaline: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n");
  // The refused "5s" does not turn the diagnostics off: they run at 5000 ms, and the bench window
  // is unaffected.
  EXPECT_NE(out.find("corvaline: runtime perf diagnostics enabled: interval=5000 ms, bench=100:400\n"),
            std::string::npos);
  // From frame 100 to frame 400 is 300 frames of 16 ms, which makes 4800 ms.
  EXPECT_EQ(count(out, "[BENCH] window=100:400 frames=300 wall_ms=4800.000"), 1u);
  // 500 frames of 16 ms: the baseline at frame 1, then one line per 5000 ms (frames 314 and later none yet).
  EXPECT_EQ(count(out, "corvaline: runtime cadence: guest="), 1u);
  // The shorter phrase occurs once as well, so no second cadence line hides behind different
  // wording. The run spans 499 x 16 = 7984 ms from its baseline, short of two periods.
  EXPECT_EQ(out.find("runtime cadence"), out.rfind("runtime cadence"));
  setenv("PSX_BENCH_WINDOW", "100:100", 1);
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
  frame_diagnostics_set_clock(&kFake);
  testing::internal::CaptureStderr();
  const std::string none = run_frames(200);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ignoring invalid PSX_BENCH_WINDOW='100:100'"),
            std::string::npos);
  // A refused window drops the bench line alone; the cadence diagnostics stay on, as the closing
  // line below shows.
  EXPECT_EQ(count(none, "[BENCH]"), 0u);
  EXPECT_EQ(count(none, "runtime cadence"), 0u);  // 200 frames are within one period
  // The run's end reports the 199 frames since the baseline (16 ms each: 62.50 Hz), once; a second end, with no
  // frame since, adds nothing.
  testing::internal::CaptureStdout();
  runtime_perf_diag_finish();
  runtime_perf_diag_finish();
  const std::string last = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(last, "corvaline: runtime cadence: guest=62.50 Hz,"), 1u) << last;
  EXPECT_EQ(count(last, "runtime cadence"), 1u) << last;
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_BENCH_WINDOW");
  // The switches are unset first, so that the diagnostics start over with them off; the silent end
  // below depends on that order.
  frame_diagnostics_set_clock(nullptr);
  // Off: the end prints nothing.
  testing::internal::CaptureStdout();
  runtime_perf_diag_finish();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(FrameReport, FirstLineOnePeriodAfterStart) {
  setenv("PSX_FRAME_REPORT_MS", "100", 1);
  g_now = 5000;
  g_frame = 10;
  frame_diagnostics_set_clock(&kFake);
  testing::internal::CaptureStdout();
  // The first tick prints the start line and takes the baseline, time 5000 and frame 10, without
  // reporting any figures.
  frame_report_tick();
  const std::string start = testing::internal::GetCapturedStdout();
  EXPECT_EQ(start, "corvaline: frame report every 100 ms\n");
  testing::internal::CaptureStdout();
  for (int i = 0; i < 6; ++i) {  // 6 frames of 16 ms: 96 ms, under one period
    g_now += 16;
    ++g_frame;
    frame_report_tick();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  g_now += 16;
  ++g_frame;
  frame_report_tick();
  const std::string line = testing::internal::GetCapturedStdout();
  // The seventh frame brings 112 ms, past the period. The rate uses frames since the baseline, 7 /
  // 0.112 s = 62.5, but the average uses the whole frame number, 17 / 0.112 s = 151.8. No pacer
  // time was added, hence 100% busy. Searching backwards from position 0 tests for a prefix.
  EXPECT_EQ(line.rfind("corvaline: frames=17 elapsed_ms=112 fps=62.5 avg_fps=151.8 emu_busy=100.0% ", 0), 0u) << line;
  unsetenv("PSX_FRAME_REPORT_MS");
  frame_diagnostics_set_clock(nullptr);
}

// Render-thread waits count against emulation work as the pacer's do; render busy is the render thread's share
// of wall time while it runs, 0 when it does not.
TEST(FrameReport, RenderThreadShares) {
  setenv("PSX_FRAME_REPORT_MS", "100", 1);
  g_now = 5000;
  g_frame = 10;
  g_fig = DiagFigures{};
  g_fig.render_busy_ns = 7'000'000;  // before the baseline: not counted
  g_fig.render_wait_ns = 3'000'000;
  frame_diagnostics_set_clock(&kFakeFigures);
  testing::internal::CaptureStdout();
  frame_report_tick();
  g_now += 100;
  g_frame += 5;
  // Added after the baseline tick, so it falls in the first reported period.
  frame_pacer_time_add(20);  // 20 ms of 100
  g_fig.render_running = 1;
  g_fig.render_busy_ns += 40'000'000;
  g_fig.render_wait_ns += 10'000'000;
  frame_report_tick();
  g_now += 100;
  g_frame += 5;
  // The thread counts as stopped for the second period, so its share must read 0 even though the
  // busy time still grows by 50 ms.
  g_fig.render_running = 0;
  g_fig.render_busy_ns += 50'000'000;
  frame_report_tick();
  const std::string out = testing::internal::GetCapturedStdout();
  // In the first 100 ms, 20 ms of pacing and 10 ms of render waits leave 70% for emulation, and 40
  // ms of render work gives 40%. The average is 15 frames over 0.1 s.
  EXPECT_NE(out.find("fps=50.0 avg_fps=150.0 emu_busy=70.0% render_busy=40.0% "), std::string::npos) << out;
  // The second period has neither pacing nor waits, so emulation is back at 100%; the average is
  // now 20 frames over 0.2 s.
  EXPECT_NE(out.find("fps=50.0 avg_fps=100.0 emu_busy=100.0% render_busy=0.0% "), std::string::npos) << out;
  unsetenv("PSX_FRAME_REPORT_MS");
  frame_diagnostics_set_clock(nullptr);
}

// The dirty-code counts reach the bench and cadence lines as deltas and rates, the first divergence as it stands,
// and the hottest native overlay function as taken since the last line.
TEST(PerfDiag, DirtyCodeAndFirstDivergence) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "1000", 1);
  // The bench window and the 1000 ms interval both run from frame 1 to frame 101, so one loop
  // produces both lines.
  setenv("PSX_BENCH_WINDOW", "1:101", 1);
  g_now = 1000;
  g_fig = DiagFigures{};
  frame_diagnostics_set_clock(&kFakeFigures);
  testing::internal::CaptureStdout();
  for (uint64_t f = 1; f <= 101; ++f) {  // 10 ms apart: frame 101 is one interval after frame 1
    g_frame = f;
    g_now += 10;
    // The totals include frame 1, which belongs to the baseline: instructions go from 10 to 1010,
    // a delta of 1000, and dispatches from 1 to 101, a delta of 100. Over one second the rates are
    // the same numbers.
    g_fig.dirty_insns = f * 10;
    g_fig.dirty_dispatches = f;
    g_fig.first_divergence = f >= 30 ? 0x80012340u : 0u;
    // Set once in mid-run, the pair must survive until the line at frame 101 takes it.
    if (f == 60) {
      g_hot_owner = 0x80045678u;
      g_hot_activations = 42;
    }
    runtime_perf_diag_tick();
    runtime_perf_diag_frame_end();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" dirty_insns=+1000 dirty_dispatches=+100 "), std::string::npos) << out;
  EXPECT_NE(out.find(", dirty=1000 insn/s 100 dispatch/s;"), std::string::npos) << out;
  EXPECT_NE(out.find(" first_div=0x80012340 "), std::string::npos) << out;
  EXPECT_NE(out.find(" hot_native_owner=0x80045678/activations>=+42 "), std::string::npos) << out;
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
  unsetenv("PSX_BENCH_WINDOW");
  frame_diagnostics_set_clock(nullptr);
}

TEST(PresentRing, ReadableWindow) {
  present_ring_reset();
  // Entries are addressed by their running number, not by slot. After 5000 records the last 4096
  // are readable, so 904 is the oldest and 903 has been overwritten. The kind cycles through 0 to
  // 3, which lets an entry be recognised by its number.
  for (int i = 0; i < 5000; ++i) present_ring_record(static_cast<uint8_t>(i & 3), 320, 240, 320);
  PresentRingEntry e{};
  EXPECT_EQ(present_ring_count(), 5000u);
  EXPECT_TRUE(present_ring_get(904, &e));
  EXPECT_EQ(e.kind, 904 & 3);
  EXPECT_TRUE(present_ring_get(4999, &e));
  EXPECT_FALSE(present_ring_get(903, &e));
  EXPECT_FALSE(present_ring_get(5000, &e));
  // The difference, 0x80000004, does not fit a signed 32-bit result and is held at the largest one
  // instead of turning negative.
  EXPECT_EQ(present_ring_since(0x80000005ull, 1), 0x7FFFFFFF);
  EXPECT_EQ(present_ring_since(100, 90), 10);
  EXPECT_STREQ(present_ring_kind_name(3), "canonical");
  EXPECT_STREQ(present_ring_kind_name(9), "?");
}

#ifdef CV_PYTHON
// True when Python's json reads the text as an object (or the text is empty).
bool json_ok(const std::string& text) {
  // Empty counts as good because a buffer too small for a valid report may yield no text at all.
  if (text.empty()) return true;
  // The process id keeps test processes running side by side from writing the same file.
  const std::string path = testing::TempDir() + "/cv_diag_json_" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  const std::string cmd = std::string(CV_PYTHON) +
                          " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                          "sys.exit(0 if isinstance(d, dict) else 1)\" " +
                          path;
  // A parse error ends Python with a non-zero status too, so malformed text and a value that is
  // not an object both give false.
  return std::system(cmd.c_str()) == 0;
}

// Every buffer size from 0 to the whole text: the text is a prefix-free whole, parsed by Python at sizes that
// change the result (each distinct text once).
void check_every_size(size_t (*fn)(char*, size_t), size_t whole) {
  std::vector<std::string> seen;
  // The last size, whole + 1, is the smallest that holds the full text and its terminator.
  for (size_t n = 0; n <= whole + 1; ++n) {
    // One byte more than the function is told about: it keeps its 0x7f unless the function writes
    // past its limit. At size 0 the function gets a null pointer.
    std::vector<char> buf(n + 1, '\x7f');
    const size_t len = fn(n ? buf.data() : nullptr, n);
    // For a non-empty buffer the returned length leaves out the terminator, so length plus one
    // must fit.
    ASSERT_LE(len + (n ? 1 : 0), n ? n : 1) << n;
    EXPECT_EQ(buf[n], '\x7f') << "wrote past the buffer at " << n;
    const std::string text(n ? buf.data() : "", len);
    // Neighbouring sizes often give the same text; comparing with the last one kept avoids
    // starting Python again for it.
    if (seen.empty() || seen.back() != text) seen.push_back(text);
  }
  for (const std::string& t : seen) EXPECT_TRUE(json_ok(t)) << t;
}

TEST(DiagnosticJson, StackProfileAndDynres) {
  stack_profile_reset();
  char buf[24576];
  ASSERT_GT(stack_profile_json(buf, sizeof buf), 0u);
  EXPECT_NE(std::string(buf).find("\"count\":0,\"samples\":[]}"), std::string::npos);
  // One sample is kept per 128 frames, so 1280 frames give the count of 10 checked below.
  for (uint32_t f = 1; f <= 1280; ++f) stack_profile_note(f, f % 300);
  const size_t whole = stack_profile_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"count\":10,"), std::string::npos);
  check_every_size(stack_profile_json, whole);
  const size_t dyn = dynres_report_json(buf, sizeof buf);
  ASSERT_GT(dyn, 2u);
  EXPECT_EQ(buf[0], '{');
  EXPECT_EQ(buf[dyn - 1], '}');
  check_every_size(dynres_report_json, dyn);
  // Once the render thread decides, the render-cost controller's report.
  DynresFrameFacts facts{};
  facts.entry_reached = true;
  facts.render_thread = true;
  // Stepped twice because the first step after a set-up only records the facts, as
  // FirstFrameOnlyRecords checks.
  dynres_frame_step(facts, 1000);
  dynres_frame_step(facts, 2000);
  const size_t cost = dynres_report_json(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, cost).rfind("{\"mode\":\"render_thread\",", 0), 0u) << buf;
  check_every_size(dynres_report_json, cost);
  // Leaves the controller freshly set up, so the render-thread mode does not reach later tests.
  dynres_setup();
}
#endif

TEST(Toggles, FastForwardNotices) {
  // 16 is taken as given, and 0 and MAX both mean no limit. 1, 17 and 2x are not usable speeds and
  // give 4x.
  struct Row {
    const char* speed;
    const char* text;
  } rows[] = {{"1", "Fast forward: 4x (locked)"},    {"17", "Fast forward: 4x (locked)"},
              {"16", "Fast forward: 16x (locked)"},  {"0", "Fast forward: max (locked)"},
              {"MAX", "Fast forward: max (locked)"}, {"2x", "Fast forward: 4x (locked)"}};
  for (const Row& r : rows) {
    setenv("PSX_FAST_FORWARD_SPEED", r.speed, 1);
    // The setting is held after it is read, so a changed variable needs a reload before the toggle
    // can see it.
    frame_env_reload();
    ShortcutEdges e{};
    uint32_t ms = 0;
    fast_forward_toggle_on(&e);
    EXPECT_TRUE(e.fast_forward_toggle);
    EXPECT_STREQ(host_last_notice(&ms), r.text) << r.speed;
    EXPECT_EQ(ms, 900u);
    // Despite its name the function flips the lock: a second call with the same edges releases it.
    fast_forward_toggle_on(&e);
    EXPECT_STREQ(host_last_notice(&ms), "Fast forward: off");
  }
  unsetenv("PSX_FAST_FORWARD_SPEED");
  frame_env_reload();
}

TEST(Toggles, FpsReadoutStartsFromTheSwitch) {
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  frame_diagnostics_set_clock(nullptr);
  // The switch has the read-out on from the start, so the first toggle turns it off.
  fps_display_toggle();
  uint32_t ms = 0;
  EXPECT_STREQ(host_last_notice(&ms), "FPS readout off");
  EXPECT_EQ(ms, 1500u);
  EXPECT_FALSE(fps_readout_on());
  fps_display_toggle();
  EXPECT_STREQ(host_last_notice(&ms), "FPS readout on");
  unsetenv("PSX_FPS_TELEMETRY");
  frame_diagnostics_set_clock(nullptr);
}

// The read-out keeps the title the window had when it started; switching off restores it only when one was saved.
TEST(Toggles, FpsReadoutRestoresOnlyASavedTitle) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  // A real but hidden window, because the titles are set and read through SDL itself.
  SDL_Window* w = SDL_CreateWindow("Game", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  g_frontend.window = w;
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  frame_diagnostics_set_clock(&kFake);
  fps_telemetry_tick();  // the first sample keeps "Game" as the base
  EXPECT_STREQ(fps_saved_title(), "Game");
  // Stands in for a title the read-out has decorated, so that restoring "Game" is a visible
  // change.
  SDL_SetWindowTitle(w, "Game  [Game 60 fps 1.00x]");
  fps_display_toggle();  // off: the base comes back
  EXPECT_STREQ(SDL_GetWindowTitle(w), "Game");
  EXPECT_STREQ(fps_saved_title(), "");
  SDL_SetWindowTitle(w, "Renamed");
  fps_display_toggle();  // on
  fps_display_toggle();  // off with nothing saved: the title stays
  EXPECT_STREQ(SDL_GetWindowTitle(w), "Renamed");
  // The shared pointer is cleared before the window is destroyed, so the frame code is not left
  // pointing at a dead window.
  g_frontend.window = nullptr;
  SDL_DestroyWindow(w);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  unsetenv("PSX_FPS_TELEMETRY");
  frame_diagnostics_set_clock(nullptr);
}

// The probe's sample: GP0 writes stop between steps `stall_from` and `stall_to` (inclusive).
int g_stall_from = 0, g_stall_to = 0, g_step = 0;
void fake_sample(PostLoadProbeSample* s) {
  *s = PostLoadProbeSample{};
  // The counter lives on across runs and does not restart; a stall shows as a missing increase, so
  // its absolute value does not matter.
  static uint64_t gp0 = 0;
  if (!(g_step >= g_stall_from && g_step <= g_stall_to)) gp0 += 10;
  s->gp0 = gp0;
  // The live address alternates between 0x80010000 on even steps and 0x80010004 on odd ones, while
  // the interrupt address stays fixed.
  s->live = 0x80010000u + static_cast<uint32_t>(g_step % 2) * 4;
  s->irq_pc = 0x80020000u;
}

std::string run_probe(int stall_from, int stall_to, int steps) {
  g_stall_from = stall_from;
  g_stall_to = stall_to;
  g_step = 0;
  post_load_probe_set_enabled(1);
  post_load_probe_set_reader(fake_sample);
  testing::internal::CaptureStderr();
  // Armed inside the capture, so the armed line opens the returned text and the step lines follow
  // it.
  post_load_probe_arm();
  // The loop counter is the global that the fake sample reads, which ties the stall range to the
  // probe's own numbering.
  for (g_step = 1; g_step <= steps; ++g_step) post_load_probe_step(0, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  post_load_probe_set_reader(nullptr);
  return err;
}

// Needs a line break before the match, so it cannot find the very first line; the armed line takes
// that place in these captures.
bool has_line(const std::string& s, const std::string& start) { return s.find("\n" + start) != std::string::npos; }

TEST(PostLoadProbe, StallRows) {
  const std::string a = run_probe(40, 44, 46);
  for (int n = 40; n <= 44; ++n) EXPECT_TRUE(has_line(a, "post_load_probe #" + std::to_string(n) + ": ")) << n;
  EXPECT_TRUE(has_line(a, "post_load_probe STALL_END at #45 after 5 vblanks"));
  // All five stalled vblanks share one interrupt address. The two bytes are the UTF-8
  // multiplication sign, and the literal is split after them because a hex escape would otherwise
  // swallow the digit 5.
  EXPECT_TRUE(has_line(a,
                       "post_load_probe stall_pcs (end): 0x80020000\xC3\x97"
                       "5\n"));
  // Steps 40, 42 and 44 hit this address and 41 and 43 the other, so it leads the list with three
  // of five.
  EXPECT_TRUE(has_line(a, "post_load_probe live_pcs (end): 0x80010000\xC3\x97"));
  EXPECT_TRUE(has_line(a, "post_load_probe #45: "));
  EXPECT_FALSE(has_line(a, "post_load_probe #46: "));
  EXPECT_FALSE(has_line(a, "post_load_probe #39: "));
  EXPECT_TRUE(has_line(a, "post_load_probe #32: "));

  const std::string b = run_probe(40, 46, 48);
  EXPECT_TRUE(has_line(b, "post_load_probe STALL_END at #47 after 7 vblanks"));
  // The end of a stall does not bring a row by itself: #47 has none, although #45 above had one.
  EXPECT_FALSE(has_line(b, "post_load_probe #47: "));

  // The stall outlasts the probe's 300 vblanks, so it is reported as still going, ahead of the
  // closing line, and the probe then goes inactive.
  const std::string c = run_probe(290, 400, 300);
  EXPECT_TRUE(has_line(c, "post_load_probe stall_pcs (done-still-stalled): "));
  EXPECT_TRUE(has_line(c, "post_load_probe DONE: n=300 "));
  EXPECT_LT(c.find("done-still-stalled"), c.find("DONE: n=300"));
  EXPECT_FALSE(post_load_probe_active());

  // Arming again restarts the count.
  const std::string d = run_probe(0, -1, 5);
  EXPECT_EQ(d.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
            0u);
  EXPECT_TRUE(post_load_probe_active());
  testing::internal::CaptureStderr();
  post_load_probe_arm();
  post_load_probe_step(0, 0);
  EXPECT_TRUE(has_line(testing::internal::GetCapturedStderr(), "post_load_probe #1: "));

  post_load_probe_set_enabled(0);
  testing::internal::CaptureStderr();
  post_load_probe_arm();
  post_load_probe_step(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  post_load_probe_set_enabled(-1);
}

TEST(DynresSetup, FloorLineAndForce) {
  // The level is the lines divided by the reference, rounded up and kept between 1 and the
  // ceiling: 1440 / 240 = 6 is cut to 4, and 200 gives 1. A reference of 0 counts as 240, so 721
  // lines need level 4.
  EXPECT_EQ(dynres_floor_level(720, 240, 6), 3);
  EXPECT_EQ(dynres_floor_level(1440, 240, 4), 4);
  EXPECT_EQ(dynres_floor_level(1, 240, 6), 1);
  EXPECT_EQ(dynres_floor_level(200, 240, 6), 1);
  EXPECT_EQ(dynres_floor_level(721, 0, 6), 4);
  // The first argument wins when set, then the second; with neither, the display's lines are
  // scaled, 1080 x 1.5 = 1620.
  EXPECT_EQ(dynres_floor_target(-1, 0, 1080, 1.5f), 1620);
  EXPECT_EQ(dynres_floor_target(-1, 960, 1080, 1.0f), 960);
  EXPECT_EQ(dynres_floor_target(720, 960, 1080, 1.0f), 720);
  char line[128];
  dynres_range_line(line, sizeof line, true, 3, 6, 240);
  EXPECT_STREQ(line, "corvaline: dynamic resolution on: 3x..6x (720..1440 lines)\n");
  dynres_range_line(line, sizeof line, false, 4, 4, 240);
  EXPECT_STREQ(line, "corvaline: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n");
  // Refused texts give the same 0 as a plain "0", so callers cannot tell a bad value from no
  // forced level.
  const char* none[] = {"0", "x", "", "-2", "3x", "99999999999"};
  for (const char* t : none) EXPECT_EQ(dynres_force_parse(t), 0) << t;
  EXPECT_EQ(dynres_force_parse("3"), 3);
  dynres_setup();  // OpenGL does not present: off
  EXPECT_EQ(dynres_force_level(3), -1);
}

TEST(DynresSetup, FirstFrameOnlyRecords) {
  dynres_setup();
  DynresFrameFacts facts{};
  // Fills in what the controller remembers from the last step. It is called again before the
  // second step, so that step sees the entry as known and the window size as unchanged.
  dynres_frame_facts_previous(&facts);
  facts.entry_reached = true;
  facts.window_w = 640;
  facts.window_h = 480;
  EXPECT_FALSE(dynres_frame_step(facts, 1000));
  dynres_frame_facts_previous(&facts);
  EXPECT_TRUE(facts.entry_seen_before);
  EXPECT_EQ(facts.last_window_w, 640);
  EXPECT_TRUE(dynres_frame_step(facts, 2000));
}

TEST(DynresSetup, ReasonAndHold) {
  // The facts are filled by position: entry reached and entry seen before come first, then the
  // other flags, the current window size, the last one, and the render-thread flag. Reordering the
  // structure's flags would still compile and quietly change these rows.
  struct Row {
    const char* what;
    DynresFrameFacts facts;
    double load_hold;
    const char* reason;
    double hold;
    bool skipped;
  } rows[] = {
      {"boot", {false, false, false, false, false, false, false, 640, 480, 640, 480, false}, 0, "boot", 0, true},
      {"entry", {true, false, false, false, false, false, false, 640, 480, 640, 480, false}, 0, "game entry", 5, false},
      {"entry render thread",
       {true, false, false, false, false, false, false, 640, 480, 640, 480, true},
       0,
       "game entry",
       0.5,
       false},
      {"FMV",
       {true, true, false, true, false, false, false, 640, 480, 640, 480, false},
       0,
       "FMV or no display",
       1,
       true},
      {"fast-forward",
       {true, true, false, false, true, false, false, 640, 480, 640, 480, false},
       0,
       "fast-forward",
       1,
       true},
      {"resize",
       {true, true, false, false, false, false, false, 800, 600, 640, 480, false},
       0,
       "window resize",
       1,
       false},
      {"first size", {true, true, false, false, false, false, false, 800, 600, 0, 0, false}, 0, "", 0, false},
      {"load over FMV",
       {true, true, true, false, false, false, false, 640, 480, 640, 480, false},
       3,
       "savestate load",
       3,
       true},
  };
  for (const Row& r : rows) {
    // The load's hold goes in through this variable and comes back in the result. It is used up on
    // the way, hence the 0 expected afterwards. In the last row the load supplies the reason and
    // its 3 seconds, while the FMV still makes the frame skipped.
    double hold = r.load_hold;
    const DynresFrameReason got = dynres_frame_reason(r.facts, &hold);
    EXPECT_STREQ(got.reason, r.reason) << r.what;
    EXPECT_DOUBLE_EQ(got.hold, r.hold) << r.what;
    EXPECT_EQ(got.skipped, r.skipped) << r.what;
    EXPECT_EQ(hold, 0.0) << r.what;
  }
}

}  // namespace
