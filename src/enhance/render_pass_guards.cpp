// What stops a pass that does what it must not: the device-read guard and the guest-cycle watchdog (both leave the
// body by the long jump while it runs), the fault count that switches passes off, and the runner's life cycle.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/timing.h"
#include "enhance/render_pass_internal.h"
#include "platform/env_switch.h"

namespace {

PassRunner& R = pass_runner;
RenderPassStats& S = pass_stats;

// The environment can only lower this budget: render_pass_reread_env accepts 1000 to 7999999 and
// keeps this value for anything else.
constexpr uint64_t kWatchdogDefault = 8000000;
constexpr uint64_t kFaultLimit = 8;
constexpr uint32_t kLines = 4;

// Filled on first use by switches(), then kept. Later changes to the environment go unseen until
// render_pass_reread_env runs again.
struct Switches {
  bool read = false;
  uint64_t watchdog = kWatchdogDefault;
  bool verify = false;
};
Switches g_switches;

const Switches& switches() {
  if (!g_switches.read) render_pass_reread_env();
  return g_switches;
}

bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// The devices a checkpoint does not hold: the controller and memory-card ports, the CD-ROM, the MDEC and the SPU.
bool uncheckpointed_device(uint32_t a) {
  return in(a, 0x1F801040u, 0x1F80105Fu) || in(a, 0x1F801800u, 0x1F801803u) || in(a, 0x1F801820u, 0x1F801827u) ||
         in(a, 0x1F801C00u, 0x1F801FFFu);
}

// Works only while run_body is still on the stack, which is what abort_armed stands for. It is
// cleared before the jump so that nothing later can jump to the same point again. The value 1
// makes _setjmp in run_body return non-zero and take the abort path.
[[noreturn]] void leave_body() {
  R.abort_armed = false;
  _longjmp(R.abort_point, 1);
}

}  // namespace

void render_pass_reread_env() {
  // Starts from the defaults, so a variable that has since been removed falls back to its default
  // on a reread.
  Switches s;
  s.read = true;
  if (const char* text = std::getenv("PSX_RENDER_PASS_WATCHDOG")) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The whole text must be a number in range: "5000" is taken, while "5000x", "999" and
    // "8000000" leave the default.
    if (end != text && *end == '\0' && v >= 1000 && v <= 7999999) {
      s.watchdog = v;
      std::fprintf(stderr, "corvaline: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                   v);
    }
  }
  s.verify = env_set_not_zero("PSX_RENDER_PASS_VERIFY");
  g_switches = s;
}

uint64_t pass_watchdog_budget() { return switches().watchdog; }
bool pass_verify_on() { return switches().verify; }

// With old 10 and sample 20 the result is 2 + 9 = 11. An old value of 0 means no sample yet, so
// the first one is taken whole.
double pass_average(double old, double sample) { return old > 0 ? 0.1 * sample + 0.9 * old : sample; }
double pass_ms_between(uint64_t from_ns, uint64_t to_ns) {
  // A reading that runs backwards gives 0 instead of wrapping round to a huge unsigned difference.
  return to_ns >= from_ns ? static_cast<double>(to_ns - from_ns) / 1e6 : 0.0;
}

void pass_publish_failure() { S.last_failure = R.work; }

// True lets the read go ahead: no pass is running, or the checkpoint covers the address. False is
// returned only when a pass is running with the abort point unarmed, as during the rollback; when
// it is armed the function leaves by the jump instead.
bool pass_runner_device_read(uint32_t address, uint32_t width) {
  if (!R.running || !uncheckpointed_device(address)) return true;
  R.device_read_failed = true;
  ++S.device_reads;
  S.last_device_read = address;
  S.last_device_read_width = width;
  if (R.context != nullptr && R.device_read_lines < kLines) {
    ++R.device_read_lines;
    std::fprintf(stderr,
                 "corvaline: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 address, R.context->pc, current_function, R.context->gpr[31], last_store_pc);
  }
  // The record is published before the jump because nothing after leave_body runs.
  R.work.reason = "device_read";
  pass_publish_failure();
  if (R.abort_armed) leave_body();
  return false;
}

void pass_watchdog_fired(uint64_t /*budget*/) {
  ++S.watchdog;
  // Outlives the jump: render_pass_run reads it to name the fault, then clears it for the next
  // pass.
  R.watchdog_fired = true;
  if (R.context != nullptr && R.watchdog_lines < kLines) {
    ++R.watchdog_lines;
    std::fprintf(stderr, "corvaline: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 R.context->pc, current_function, R.context->gpr[31], last_store_pc);
  }
  if (R.abort_armed) leave_body();
}

void pass_note_fault(const char* reason) {
  ++S.aborted;
  if (R.rollback_lines < kLines) {
    ++R.rollback_lines;
    const bool report = R.nesting_report[0] != '\0';
    std::fprintf(stderr, "corvaline: render pass rolled back (%s%s%s)\n", reason,
                 report ? "; restored skipped exits: " : "", report ? R.nesting_report : "");
  }
  // Emptied even when no line was printed, so that one fault's report never shows up under the
  // next.
  R.nesting_report[0] = '\0';
  // The sum counts events, not passes: five leaks, two watchdog stops and one device read make
  // eight, and a single pass with eight leaks gets there alone.
  if (S.vram_leaks + S.watchdog + S.device_reads >= kFaultLimit && !R.disabled) {
    R.disabled = true;
    S.disabled = 1;
    std::fprintf(stderr, "corvaline: render passes disabled for this session after %u faults\n",
                 static_cast<unsigned>(kFaultLimit));
  }
}

void pass_stats_snapshot(RenderPassStats* out) {
  if (out == nullptr) return;
  *out = S;
  // These three fields live outside S, so they are filled in after the whole-structure copy, which
  // would otherwise overwrite them.
  std::memcpy(out->dropped, bus_counters.pass_refused_stores, sizeof out->dropped);
  out->disabled = R.disabled ? 1 : 0;
  out->watchdog_fired = R.watchdog_fired ? 1 : 0;
}

void stereo_stats_snapshot(StereoStats* out) {
  if (out != nullptr) *out = stereo_stats;
}

// Clears counters, plan and backup reuse but leaves R.disabled set, so a switch-off for faults
// lasts through a reset.
void pass_system_reset() {
  R.dual_allow = 0;
  S = RenderPassStats{};
  std::memset(bus_counters.pass_refused_stores, 0, sizeof bus_counters.pass_refused_stores);
  R.planned = false;
  R.device_read_failed = false;
  R.reuse_valid = false;
  R.work = RenderPassFailure{};
  stereo_stats = StereoStats{};
  stereo_stats.last_eye = -1;
  R.stereo_running = false;
  R.stereo_shed_run = 0;
  gl_pass_ops.stereo_reset();
  gl_pass_ops.pass_set_flip_shown(0);
}

int32_t pass_dual_allow(int32_t flag) {
  // Read by render_pass_availability, where it lets extra and stereo passes run during netplay.
  R.dual_allow = flag != 0 ? 1 : 0;
  return 1;
}
int32_t pass_dual_allowed() { return R.dual_allow; }

int32_t render_pass_set_flip_shown(uint32_t value) {
  if (value > 1) return 0;
  gl_pass_ops.pass_set_flip_shown(value == 1 ? 1 : 0);
  return 1;
}

int32_t render_pass_set_stereo_presentation(uint32_t mode) {
  if (mode > 1) return 0;
  return gl_pass_ops.stereo_set_presentation(mode) ? 1 : 0;
}

int32_t render_pass_run_span(CpuContext* context, uint32_t start, uint32_t end) {
  if (!R.running || context == nullptr) return 0;
  if (dispatch_run_range(context, start, end, 1000000)) {
    ++S.spans;
    return 1;
  }
  ++S.span_failures;
  return 0;
}

bool local_view_active() { return R.local_view; }
