/*
 * Turns running totals into periodic text lines and keeps two rings, of stack depth and of
 * presented frames, for later reading. The host loop's ticks read the clock and the frame number
 * through one replaceable set of function pointers, take a snapshot of the totals and print the
 * difference from the previous snapshot, which then becomes the new baseline. Each periodic line
 * is switched by an environment variable that is read at its first tick and remembered. The perf
 * tick and the frame-end call work as a pair: the span from a frame end to the next tick is
 * counted as guest work. The rings depend on none of those switches and fill whenever their record
 * functions are called.
 */
#include "app/frame/frame_diagnostics.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "app/frame/dynres_host.h"
#include "app/frame/frame_state.h"
#include "app/frame/host_frame.h"
#include "app/startup/frontend_config.h"
#include "base/trace_ring.h"
#include "core/audio_taps.h"
#include "core/guest_dispatch.h"
#include "core/vblank.h"
#include "gpu/widescreen.h"
#include "menus/osd.h"
#include "overlay/capture.h"
#include "overlay/native_dispatch.h"
#include "platform/env_switch.h"
#include "render_gl/gl_backend.h"
#include "spu/audio_output.h"

namespace {

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
uint32_t sdl_ms() { return SDL_GetTicks(); }
DiagFigures subsystem_figures() {
  DiagFigures f;
  const RenderThreadTimes r = render_thread_times();
  f.render_busy_ns = r.busy_ns;
  f.render_wait_ns = r.wait_ns;
  f.render_running = r.running;
  const DirtyRamCounters d = dirty_ram_counters();
  f.dirty_insns = d.insns_run;
  f.dirty_dispatches = d.blocks_run;
  // Only record 0, the first divergence, is looked up; with no record the address stays 0, which
  // the cadence line prints as first_div=0x00000000.
  const OverlayDivergence* first = overlay_shadow_record(0);
  f.first_divergence = first != nullptr ? first->addr : 0;
  return f;
}
// The initialisers are positional, so their order must match the members of DiagClock.
const DiagClock kSdlClock{sdl_counter, sdl_frequency, sdl_ms, host_frame_count, subsystem_figures,
                          overlay_native_take_hottest};
DiagClock g_clock = kSdlClock;

// A replaced clock may leave its figures pointer null; the real subsystem counters are used then.
DiagFigures figures() { return g_clock.figures != nullptr ? g_clock.figures() : subsystem_figures(); }

// Counters that the bench window and the cadence line take the differences of.
struct PerfSnapshot {
  // Most fields are running totals, meaningful only as the difference of two snapshots. The
  // exceptions are pending, which is a current count, and first_divergence and
  // last_dispatch_delta, which are printed from the later snapshot as they are.
  uint64_t counter, frame;
  uint64_t guest_work, pacer, autocapture, provider_poll;
  uint64_t native, interp, stale, shadow, divergences;
  uint64_t dirty_insns, dirty_dispatches;
  uint32_t first_divergence;
  uint32_t loads, invalidations, unregistered, revalidations, triggers, pending;
  uint64_t last_dispatch_delta;
  // The cadence line's audio and upload figures.
  uint64_t spu_frames, underruns, overflows;
  CpuUploadStats upload;
};

// The baseline of the last printed report line. start_ms is set once and stays, because the
// average rate is measured from it, while the other values move forward with each line.
struct FrameReport {
  int32_t period = -1;  // ms; -1 unread, 0 off
  uint32_t start_ms = 0, last_ms = 0;
  uint64_t frames = 0, counter = 0, pacer = 0;
  uint64_t render_wait_ns = 0, render_busy_ns = 0;
};

// The state of the perf diagnostics. bench_started and bench_done make the bench window run once,
// and cadence_taken tells whether the cadence snapshot holds a real baseline yet. The frequency
// starts at 1 so that it can be divided by before it is read.
struct PerfDiag {
  int read = 0;  // 0 unread, 1 read
  bool on = false;
  uint32_t interval_ms = 5000;
  uint64_t frequency = 1;
  // Counter value at the last frame end; 0 means no frame has ended yet, and the tick then adds no
  // guest work.
  uint64_t frame_end = 0;
  bool bench_set = false, bench_started = false, bench_done = false;
  uint64_t bench_start = 0, bench_end = 0;
  PerfSnapshot bench_snap{};
  bool cadence_taken = false;
  PerfSnapshot cadence{};
};

// on is -1 until the environment is read or the readout is set by a call. base_title keeps the
// window title without the readout, so each update is built from the plain title and not from the
// previous readout.
struct FpsTelemetry {
  int on = -1;
  uint64_t last_counter = 0, last_frames = 0;
  bool sampled = false;
  std::string base_title;
};

struct StackSample {
  uint32_t frame, kb;
};
struct StackProfile {
  uint32_t frame = 0, kb = 0, max_kb = 0;
  TraceRing<StackSample, 512> ring;
  uintptr_t base = 0;
  bool base_read = false;
};

FrameReport g_report;
PerfDiag g_perf;
FpsTelemetry g_fps;
uint64_t g_pacer_total = 0;  // always accumulated
// Running totals in counter ticks. The index order is relied on by take_snapshot and by the
// functions that add to them.
uint64_t g_work[4] = {};     // guest work, pacer, autocapture, provider poll
StackProfile g_stack;
TraceRing<PresentRingEntry, 4096> g_present_ring;

// Gathers the totals from the clock, the overlay loader, the capture, the audio output and the
// renderer in one go, so that two snapshots can be subtracted field by field. Values that the
// cadence line needs only as they stand now, such as the audio fill, are read when it prints
// instead.
PerfSnapshot take_snapshot() {
  PerfSnapshot s{};
  s.counter = g_clock.counter();
  s.frame = g_clock.frame();
  s.guest_work = g_work[0];
  s.pacer = g_work[1];
  s.autocapture = g_work[2];
  s.provider_poll = g_work[3];
  const OverlayLoaderCounters c = overlay_loader_counters();
  s.native = c.dispatch_native;
  s.interp = c.dispatch_interp_fallback;
  s.stale = c.stale_blocked;
  s.loads = c.loads;
  s.invalidations = c.invalidations;
  s.unregistered = static_cast<uint32_t>(c.unregistered_funcs);
  s.revalidations = c.revalidations;
  const OverlayShadowStats sh = overlay_shadow_stats();
  s.shadow = sh.shadow_calls;
  s.divergences = sh.divergences;
  const DiagFigures fig = figures();
  s.dirty_insns = fig.dirty_insns;
  s.dirty_dispatches = fig.dirty_dispatches;
  s.first_divergence = fig.first_divergence;
  const OverlayAutocaptureStats a = overlay_autocapture_stats();
  s.triggers = a.triggers;
  s.last_dispatch_delta = a.last_pressure;
  s.pending = overlay_capture_pending_count();
  s.spu_frames = audio_tap_frames(0);
  AudioOutputStats out{};
  audio_output_stats(&out);
  // The legacy audio path keeps its underruns in a separate counter, and its overflows are
  // reported as 0. Both choices must follow the same flag, or one line would mix figures of two
  // paths.
  s.underruns = out.legacy ? audio_output_push_underruns() : out.underruns;
  s.overflows = out.legacy ? 0 : out.overflow_drops;
  cpu_upload_stats(&s.upload);
  return s;
}

// Converts counter ticks to milliseconds: 25000 ticks at 10000000 per second give 2.5. A zero
// frequency gives 0 rather than a division by zero.
double ticks_ms(uint64_t ticks, uint64_t frequency) {
  return frequency == 0 ? 0.0 : static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency);
}

// Prints what happened between the two snapshots, a being the earlier. Unsigned subtraction suits
// the totals, which grow, but the pending captures may also fall, so they are converted to int
// first: from 5 to 3 gives -2 and not a huge number.
void print_bench(const PerfSnapshot& a, const PerfSnapshot& b) {
  const uint64_t f = g_perf.frequency;
  std::printf(
      "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
      "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
      "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
      "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
      "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
      (unsigned long long)a.frame, (unsigned long long)b.frame, (unsigned long long)(b.frame - a.frame),
      ticks_ms(b.counter - a.counter, f), ticks_ms(b.guest_work - a.guest_work, f), ticks_ms(b.pacer - a.pacer, f),
      ticks_ms(b.autocapture - a.autocapture, f), ticks_ms(b.provider_poll - a.provider_poll, f),
      (unsigned long long)(b.dirty_insns - a.dirty_insns),
      (unsigned long long)(b.dirty_dispatches - a.dirty_dispatches), (unsigned long long)(b.native - a.native),
      (unsigned long long)(b.interp - a.interp), b.loads - a.loads, b.invalidations - a.invalidations,
      b.unregistered - a.unregistered, (unsigned long long)(b.stale - a.stale), b.revalidations - a.revalidations,
      b.triggers - a.triggers, static_cast<int>(b.pending) - static_cast<int>(a.pending),
      (unsigned long long)b.last_dispatch_delta);
  std::fflush(stdout);
}

// Prints one cadence line for the span from a to b. Rates are divided by the measured span and not
// by the configured interval, so a late tick does not distort them. The overlay load times are
// printed as the loader reports them, without taking a difference.
void print_cadence(const PerfSnapshot& a, const PerfSnapshot& b) {
  const uint64_t f = g_perf.frequency;
  const double s = ticks_ms(b.counter - a.counter, f) / 1000.0;
  // Two snapshots with the same counter value give a rate of 0 instead of infinity or NaN.
  auto per_s = [s](double v) { return s > 0.0 ? v / s : 0.0; };
  uint64_t load_total = 0, load_max = 0, load_last = 0;
  overlay_loader_load_times(&load_total, &load_max, &load_last);
  // Taken when a line is printed, so the counts run from one line to the next.
  uint32_t hot_owner = 0;
  uint64_t hot_activations = 0;
  (g_clock.take_hottest != nullptr ? g_clock.take_hottest : overlay_native_take_hottest)(&hot_owner,
                                                                                         &hot_activations);
  AudioOutputStats out{};
  audio_output_stats(&out);
  double fill = 0.0, corr = 0.0;
  if (out.active && out.legacy) {
    // The legacy path knows only its queued bytes, and 176400 of them count as one second: 17640
    // queued bytes are shown as 100 ms. It has no rate correction to report, so corr stays 0.
    fill = audio_stream_queued_bytes() / 176400.0 * 1000.0;
  } else if (out.active) {
    fill = out.fill_ms;
    corr = out.correction;
  }
  const CpuUploadStats& u0 = a.upload;
  const CpuUploadStats& u1 = b.upload;
  std::printf(
      "corvaline: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
      "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
      "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
      "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
      "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
      "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
      per_s(static_cast<double>(b.frame - a.frame)), per_s(static_cast<double>(b.spu_frames - a.spu_frames)), fill,
      (unsigned long long)(b.underruns - a.underruns), (unsigned long long)(b.overflows - a.overflows), corr,
      per_s(static_cast<double>(u1.calls - u0.calls)), per_s(static_cast<double>(u1.rects - u0.rects)),
      per_s(static_cast<double>(u1.pixels - u0.pixels) / 1e6), per_s((u1.convert_ticks - u0.convert_ticks) / 1e6),
      per_s((u1.upload_ticks - u0.upload_ticks) / 1e6), per_s((u1.redraw_ticks - u0.redraw_ticks) / 1e6),
      per_s(ticks_ms(b.guest_work - a.guest_work, f)), per_s(ticks_ms(b.pacer - a.pacer, f)),
      per_s(ticks_ms(b.autocapture - a.autocapture, f)), per_s(ticks_ms(b.provider_poll - a.provider_poll, f)),
      per_s(static_cast<double>(b.dirty_insns - a.dirty_insns)),
      per_s(static_cast<double>(b.dirty_dispatches - a.dirty_dispatches)), (unsigned long long)(b.native - a.native),
      (unsigned long long)(b.interp - a.interp), hot_owner, (unsigned long long)hot_activations,
      (unsigned long long)(b.shadow - a.shadow),
      (unsigned long long)(b.divergences - a.divergences), b.first_divergence, b.loads - a.loads,
      b.revalidations - a.revalidations, static_cast<double>(load_total) / 1000.0,
      static_cast<double>(load_max) / 1000.0, static_cast<double>(load_last) / 1000.0, b.triggers - a.triggers,
      static_cast<int>(b.pending) - static_cast<int>(a.pending), (unsigned long long)b.last_dispatch_delta);
  std::fflush(stdout);
}

// Reads the settings once; the flag is set first, so a run with the diagnostics off does not look
// at the environment again. The interval and the bench window are parsed only when the main switch
// is on. A bad interval leaves the default of 5000 ms and a bad window leaves the bench off, each
// with a message.
void perf_diag_read() {
  g_perf.read = 1;
  g_perf.on = env_text_set_not_zero(std::getenv("PSX_RUNTIME_PERF_DIAG"));
  if (!g_perf.on) return;
  const uint64_t f = g_clock.frequency();
  // The frequency is a divisor later on, so a clock that reports 0 is stored as 1.
  g_perf.frequency = f == 0 ? 1 : f;
  if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
    if (!perf_diag_interval_parse(v, &g_perf.interval_ms)) {
      std::fprintf(stderr, "corvaline: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    }
  }
  if (const char* v = std::getenv("PSX_BENCH_WINDOW")) {
    g_perf.bench_set = bench_window_parse(v, &g_perf.bench_start, &g_perf.bench_end);
    if (!g_perf.bench_set) {
      std::fprintf(stderr,
                   "corvaline: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                   "start)\n",
                   v);
    }
  }
  std::printf("corvaline: runtime perf diagnostics enabled: interval=%u ms", g_perf.interval_ms);
  if (g_perf.bench_set) {
    std::printf(", bench=%llu:%llu", (unsigned long long)g_perf.bench_start, (unsigned long long)g_perf.bench_end);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// A base-10 unsigned number filling the whole text.
bool whole_number(const char* text, const char* end_at, unsigned long long* out) {
  // strtoull itself would accept leading spaces and a sign, even turning "-1" into a huge value,
  // so the first character must be a digit. The same test rejects an empty part, as after the
  // colon in "5:".
  if (text == end_at || *text < '0' || *text > '9') return false;
  // strtoull sets errno only on failure, so an old ERANGE has to be cleared first.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // Parsing must stop exactly at end_at. For "10:20" the first part ends at the colon and passes;
  // "1x:20" stops at the x and fails.
  if (errno == ERANGE || end != end_at) return false;
  *out = v;
  return true;
}

// Finds the highest address of the calling thread's stack and keeps it for all later calls, so the
// samples must come from the thread that made the first one. The flag is set before the lookup, so
// a failed lookup is not repeated. Outside Linux, or on failure, the base is 0 and the depth is
// reported as 0.
uintptr_t stack_base() {
  if (g_stack.base_read) return g_stack.base;
  g_stack.base_read = true;
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) {
      // pthread_attr_getstack gives the lowest address of the stack; adding the size gives the end
      // from which it grows down.
      g_stack.base = reinterpret_cast<uintptr_t>(address) + size;
    }
    pthread_attr_destroy(&attr);
  }
#endif
  return g_stack.base;
}

}  // namespace

// Accepts a whole decimal number and clamps it to 250..600000: "100" gives 250, "5000" stays 5000.
// Null or malformed text answers false and leaves *ms alone, which is how the caller keeps its
// default.
bool perf_diag_interval_parse(const char* text, uint32_t* ms) {
  if (text == nullptr) return false;
  unsigned long long v = 0;
  if (!whole_number(text, text + std::strlen(text), &v)) return false;
  *ms = static_cast<uint32_t>(v < 250 ? 250 : (v > 600000 ? 600000 : v));
  return true;
}

// Splits "start:end" at the first colon. "100:200" passes; "0:5", "7:7" and "1:2:3" fail, the last
// because its second part is not a whole number. The outputs are written only on success.
bool bench_window_parse(const char* text, uint64_t* start, uint64_t* end) {
  if (text == nullptr) return false;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  unsigned long long a = 0, b = 0;
  if (!whole_number(text, colon, &a) || !whole_number(colon + 1, colon + 1 + std::strlen(colon + 1), &b)) return false;
  if (a < 1 || b <= a) return false;
  *start = a;
  *end = b;
  return true;
}

// Null restores the SDL clock. The report, perf and fps state are reset with the clock because
// their baselines are counter values of the old one; this also makes the next ticks read the
// environment again. The stack profile and the present ring are kept.
void frame_diagnostics_set_clock(const DiagClock* clock) {
  g_clock = clock ? *clock : kSdlClock;
  g_report = FrameReport{};
  g_perf = PerfDiag{};
  g_fps = FpsTelemetry{};
  g_pacer_total = 0;
  for (uint64_t& w : g_work) w = 0;
}

// Ticks must come from the same counter as the clock. They go to two totals: one for the frame
// report and one for the perf snapshots.
void frame_pacer_time_add(uint64_t ticks) {
  g_pacer_total += ticks;
  g_work[1] += ticks;
}

uint64_t frame_pacer_total_ticks() { return g_pacer_total; }

void frame_overlay_time_add(uint64_t autocapture, uint64_t provider_poll) {
  g_work[2] += autocapture;
  g_work[3] += provider_poll;
}

namespace {

// Stores the values the next report line subtracts. The caller passes the readings it has just
// printed, so no time falls between one line and the next.
void report_baseline(FrameReport& r, uint32_t now, uint64_t frames, uint64_t counter, const DiagFigures& fig) {
  r.last_ms = now;
  r.frames = frames;
  r.counter = counter;
  r.pacer = g_pacer_total;
  r.render_wait_ns = fig.render_wait_ns;
  r.render_busy_ns = fig.render_busy_ns;
}

// A render-thread total since a baseline; a restarted thread counts from 0 again.
uint64_t since(uint64_t total, uint64_t base) { return total >= base ? total - base : total; }

}  // namespace

// Prints a line once the period has passed. The first call reads the setting and takes the
// baseline, so the first line also covers a full period. Unset, non-numeric or non-positive text
// turns the report off for good, until the clock is replaced.
void frame_report_tick() {
  FrameReport& r = g_report;
  if (r.period < 0) {
    const char* v = std::getenv("PSX_FRAME_REPORT_MS");
    const int n = v != nullptr && *v != '\0' ? std::atoi(v) : 0;
    r.period = n >= 1 ? n : 0;
    r.start_ms = g_clock.ms();
    report_baseline(r, r.start_ms, g_clock.frame(), g_clock.counter(), figures());
    if (r.period != 0) std::printf("corvaline: frame report every %d ms\n", r.period);
  }
  if (r.period == 0) return;
  const uint32_t now = g_clock.ms();
  // Unsigned subtraction keeps the elapsed time right when the 32-bit millisecond counter wraps:
  // from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (now - r.last_ms < static_cast<uint32_t>(r.period)) return;
  const uint64_t frames = g_clock.frame(), counter = g_clock.counter();
  const uint64_t f = g_clock.frequency();
  const double since_last = (now - r.last_ms) / 1000.0, since_start = (now - r.start_ms) / 1000.0;
  // The busy shares use the fine counter, while the frame rates use the milliseconds. With 1.0 s
  // of wall time, 0.3 s in the pacer and 0.1 s waiting on the render thread, emu_busy is 60%.
  const double wall = f == 0 ? 0.0 : static_cast<double>(counter - r.counter) / static_cast<double>(f);
  const double pacer = f == 0 ? 0.0 : static_cast<double>(g_pacer_total - r.pacer) / static_cast<double>(f);
  const DiagFigures fig = figures();
  // Time the emulation thread waited on the render thread is not emulation work, as the pacer's wait is not.
  const double waited = pacer + static_cast<double>(since(fig.render_wait_ns, r.render_wait_ns)) * 1e-9;
  const double render = wall > 0.0 && fig.render_running != 0
                            ? static_cast<double>(since(fig.render_busy_ns, r.render_busy_ns)) * 100.0 * 1e-9 / wall
                            : 0.0;
  // The renderer's level and the render-cost controller's last load; frame generation does not run in this
  // build, so its rates are 0.
  DynresSnapshot level{};
  dynres_snapshot(&level);
  std::printf(
      "corvaline: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
      "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
      (unsigned long long)frames, (unsigned long long)(now - r.start_ms),
      since_last > 0.0 ? (frames - r.frames) / since_last : 0.0, since_start > 0.0 ? frames / since_start : 0.0,
      wall > 0.0 ? (1.0 - waited / wall) * 100.0 : 0.0, render, level.level, dynres_render_cost_load(), 0.0, 0.0);
  std::fflush(stdout);
  report_baseline(r, now, frames, counter, fig);
}

// Called once per host frame. It closes the guest-work span first, so that the snapshots taken
// below already include this frame's work.
void runtime_perf_diag_tick() {
  if (g_perf.read == 0) perf_diag_read();
  if (!g_perf.on) return;
  const uint64_t now = g_clock.counter();
  // Skips the first frame, which has no end before it, and a counter that went backwards, whose
  // unsigned difference would be huge. A second tick without a frame end between would add the
  // same span again.
  if (g_perf.frame_end != 0 && g_perf.frame_end <= now) g_work[0] += now - g_perf.frame_end;
  const uint64_t frame = g_clock.frame();
  if (g_perf.bench_set && !g_perf.bench_done) {
    // The bounds are compared for equality, so a tick has to see exactly those frame numbers. A
    // window of 100:200 takes its snapshots at frames 100 and 200 and reports 100 frames.
    if (!g_perf.bench_started && frame == g_perf.bench_start) {
      g_perf.bench_snap = take_snapshot();
      g_perf.bench_started = true;
    } else if (g_perf.bench_started && frame == g_perf.bench_end) {
      print_bench(g_perf.bench_snap, take_snapshot());
      g_perf.bench_done = true;
    }
  }
  // Multiplying before dividing keeps the precision: 5000 ms at 10000000 ticks per second gives
  // 50000000 ticks.
  const uint64_t due = static_cast<uint64_t>(g_perf.interval_ms) * g_perf.frequency / 1000;
  if (!g_perf.cadence_taken) {
    g_perf.cadence = take_snapshot();
    g_perf.cadence_taken = true;
  } else if (now - g_perf.cadence.counter >= due) {
    // One snapshot serves as the end of this line and the start of the next, so nothing is lost or
    // counted twice between them.
    const PerfSnapshot s = take_snapshot();
    print_cadence(g_perf.cadence, s);
    g_perf.cadence = s;
  }
}

// Prints the last, partial interval at shutdown. Nothing is printed when no baseline was taken or
// no frame has passed since the last line, and moving the baseline makes a second call silent.
void runtime_perf_diag_finish() {
  if (!g_perf.on || !g_perf.cadence_taken) return;
  const PerfSnapshot s = take_snapshot();
  if (s.frame == g_perf.cadence.frame) return;
  print_cadence(g_perf.cadence, s);
  g_perf.cadence = s;
}

void runtime_perf_diag_frame_end() {
  if (g_perf.on) g_perf.frame_end = g_clock.counter();
}

// Makes the next tick take a new baseline without printing, so that a pause is not averaged into
// the rate. The switch and the saved title are kept.
void fps_counters_reset() {
  g_fps.last_counter = 0;
  g_fps.last_frames = 0;
  g_fps.sampled = false;
}

bool fps_readout_on() {
  // The environment is consulted only while the switch is unread; a call to fps_readout_set before
  // this takes precedence over it.
  if (g_fps.on < 0) g_fps.on = env_text_set_not_zero(std::getenv("PSX_FPS_TELEMETRY")) ? 1 : 0;
  return g_fps.on == 1;
}

void fps_readout_set(bool on) { g_fps.on = on ? 1 : 0; }

const char* fps_saved_title() { return g_fps.base_title.c_str(); }

void fps_saved_title_clear() { g_fps.base_title.clear(); }

// Updates the window title, the on-screen text and stderr about once a second. The first tick only
// records a baseline, and headless runs get just the stderr line.
void fps_telemetry_tick() {
  if (!fps_readout_on()) return;
  FpsTelemetry& t = g_fps;
  const uint64_t now = g_clock.counter(), frames = g_clock.frame(), f = g_clock.frequency();
  if (!t.sampled) {
    t.sampled = true;
    t.last_counter = now;
    t.last_frames = frames;
    // The title is saved only when none is held. After a counter reset the window may still show
    // the readout, and saving that would append a second one to it.
    if (g_frontend.window != nullptr && t.base_title.empty()) t.base_title = SDL_GetWindowTitle(g_frontend.window);
    return;
  }
  if (f == 0 || now - t.last_counter < f) return;
  const double seconds = static_cast<double>(now - t.last_counter) / static_cast<double>(f);
  const double game = static_cast<double>(frames - t.last_frames) / seconds;
  // Speed is relative to the console's nominal rate: 59.94 frames per second give 1.00x for NTSC,
  // and 50 give 1.00x for PAL.
  const double speed = game / (timing_is_pal() ? 50.0 : 59.94);
  double display = 0.0;
  if (g_present.frame_interpolation && g_frontend.gl_active) {
    const int32_t rate = frontend_config().frame_interpolation_fps;
    // A configured rate below 1 means that the display rate follows the host's refresh rate.
    display = rate >= 1 ? static_cast<double>(rate) : g_pacing.host_refresh_hz;
  }
  if (!g_frontend.headless) {
    char text[96];
    if (g_frontend.window != nullptr) {
      char title[256];
      if (display > 0.0) {
        std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", t.base_title.c_str(), game,
                      speed, display);
      } else {
        std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", t.base_title.c_str(), game, speed);
      }
      SDL_SetWindowTitle(g_frontend.window, title);
    }
    if (display > 0.0)
      std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
    else std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx", game, speed);
    osd_set_fps_text(text);
  }
  std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed, (unsigned long long)frames);
  std::fflush(stderr);
  t.last_counter = now;
  t.last_frames = frames;
}

void stack_profile_note(uint32_t frame, uint32_t kb) {
  g_stack.frame = frame;
  g_stack.kb = kb;
  if (kb > g_stack.max_kb) g_stack.max_kb = kb;
  // The maximum follows each sample, but only frames divisible by 128 enter the ring, so a short
  // peak may show in max_kb and in no stored sample.
  if (frame % 128 == 0) g_stack.ring.push() = StackSample{frame, kb};
}

void stack_profile_reset() {
  g_stack.frame = g_stack.kb = g_stack.max_kb = 0;
  g_stack.ring.reset();
}

void stack_profile_sample(const void* frame_local) {
  const uintptr_t base = stack_base();
  const uintptr_t here = reinterpret_cast<uintptr_t>(frame_local);
  // The stack grows down, so the depth is the base minus the address of the caller's local: 20480
  // bytes give 20. An unknown base of 0 gives 0 instead of an underflow.
  const uint32_t kb = base > here ? static_cast<uint32_t>((base - here) / 1024) : 0;
  stack_profile_note(static_cast<uint32_t>(g_clock.frame()), kb);
}

// Writes the profile as JSON, oldest sample first, and returns the length without the terminator.
// When even the head does not fit it leaves an empty string and returns 0. When samples run out of
// room the newest are left out and the text is still closed properly; count gives the samples
// held, not those written.
size_t stack_profile_json(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  const uint64_t total = g_stack.ring.total();
  const uint32_t n = static_cast<uint32_t>(g_stack.ring.held());
  int w = std::snprintf(buffer, length,
                        "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                        g_stack.frame, g_stack.kb, g_stack.max_kb, 128u, n);
  // Room for the closing "]}" and its terminator is kept at every step.
  if (w < 0 || static_cast<size_t>(w) + 3 > length) {
    buffer[0] = '\0';
    return 0;
  }
  size_t used = static_cast<size_t>(w);
  for (uint32_t i = 0; i < n; ++i) {
    // Ring positions are absolute sequence numbers, so the oldest held sample is at total minus n.
    const StackSample& s = g_stack.ring.slot(total - n + i);
    char item[48];
    // An item needs at most 33 characters even with two ten-digit numbers, so it is not truncated
    // and k can be used as its length.
    const int k = std::snprintf(item, sizeof item, "%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", s.frame, s.kb);
    if (used + static_cast<size_t>(k) + 3 > length) break;
    std::memcpy(buffer + used, item, static_cast<size_t>(k));
    used += static_cast<size_t>(k);
  }
  // The three bytes include the terminator, for which the checks above kept room.
  std::memcpy(buffer + used, "]}", 3);
  return used + 2;
}

int32_t present_ring_since(uint64_t frame, uint32_t last_tag_frame) {
  // The subtraction is done in 32 bits, so it survives a wrap of the frame number. A tag frame
  // ahead of the current one gives a huge distance, capped below: frame 5 with tag 10 gives
  // 0x7FFFFFFF.
  const uint64_t d = static_cast<uint32_t>(frame) - last_tag_frame;
  return d > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

// Records one presented frame together with the widescreen state of that moment. The pointer leads
// into the ring itself, so the caller can still amend the entry, such as fallback, which starts at
// 0; it should not be kept, since later records may reuse the slot.
PresentRingEntry* present_ring_record(uint8_t kind, uint16_t width, uint16_t lines, uint16_t present_width) {
  WidescreenReport ws{};
  ws_state_report(&ws);
  PresentRingEntry& e = g_present_ring.push();
  e.frame = static_cast<uint32_t>(ws.frame);
  e.width = width;
  e.lines = lines;
  e.present_width = present_width;
  e.native_extra = static_cast<uint16_t>(ws.native_total_extra < 0 ? 0 : ws.native_total_extra);
  e.kind = kind;
  e.fallback = 0;
  e.gameplay = static_cast<uint8_t>(ws.gameplay);
  e.is_2d = static_cast<uint8_t>(ws.is_2d);
  e.since_sprite_tag = present_ring_since(ws.frame, ws.last_sprite_tag_frame);
  // The counts are clamped to 0..65535 before narrowing; a plain cast would turn 65536 into 0 and
  // a negative count into a large one.
  e.projections = static_cast<uint16_t>(
      ws.prev_projection_count > 0xFFFF ? 0xFFFF : (ws.prev_projection_count < 0 ? 0 : ws.prev_projection_count));
  e.offscreen_polys = static_cast<uint16_t>(
      ws.prev_offscreen_count > 0xFFFF ? 0xFFFF : (ws.prev_offscreen_count < 0 ? 0 : ws.prev_offscreen_count));
  e.recent_cover = static_cast<uint8_t>(ws.coverage[5] != 0 ? 1 : 0);
  return &e;
}

uint64_t present_ring_count() { return g_present_ring.total(); }

// Copies the entry out, so the caller's copy is unaffected by later records. A sequence number for
// which the ring returns no entry, or a null out, answers false and writes nothing.
bool present_ring_get(uint64_t sequence, PresentRingEntry* out) {
  const PresentRingEntry* e = g_present_ring.at(sequence);
  if (e == nullptr || out == nullptr) return false;
  *out = *e;
  return true;
}

void present_ring_reset() { g_present_ring.reset(); }
