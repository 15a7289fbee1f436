// A stereo pair: both eyes run from the same checkpoint (each a pass of its own), checked to have started from the
// same machine, then published together to the renderer; a pair that cannot keep up with the game is shed.
#include "core/bus.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "enhance/render_pass_internal.h"
#include "platform/host_clock.h"

namespace {

PassRunner& R = pass_runner;
StereoStats& T = stereo_stats;

constexpr uint32_t kShedLimit = 29;  // consecutive skips; the next pair runs anyway

int fail_pair(const char* reason) {
  if (R.pair_reason == nullptr) R.pair_reason = reason;
  T.last_failure = R.pair_reason;
  ++T.failed;
  T.last_failed_attempt = T.attempts;
  T.last_failed_eye = T.last_eye;
  T.last_failed_reason = R.pair_reason;
  T.retained_pair_id = T.last_pair_id;
  gl_pass_ops.stereo_stage_reset();
  R.stereo_running = false;
  T.last_eye = -1;
  return 0;
}

}  // namespace

int render_pass_run_stereo(CpuContext* context, const RenderPassRequest* request, RenderPassBody eye_body,
                           void* user) {
  // 1, 2.
  if (R.stereo_running) return 0;
  ++T.attempts;
  T.last_eye = -1;
  if (context == nullptr || request == nullptr || eye_body == nullptr || request->struct_size < 16 ||
      request->w == 0 || request->h == 0 || request->alpha_q16 < 1 || request->alpha_q16 > 8 ||
      request->x + request->w > 1024 || request->y + request->h > 512) {
    ++T.refused;
    T.last_failure = "arguments";
    return 0;
  }
  if (stereo_status() != 0) {
    ++T.refused;
    T.last_failure = "status";
    return 0;
  }
  // 3. Shedding: a pair must fit 80% of the game frame (guest cycles at 33868.8 a millisecond).
  const double allowed = static_cast<double>(vblank_pacer.frame_length) * request->alpha_q16 / 33868.8 * 0.8;
  if (T.avg_pair_ms > allowed && R.stereo_shed_run < kShedLimit) {
    ++R.stereo_shed_run;
    ++T.shed;
    return 0;
  }
  R.stereo_shed_run = 0;
  // 4.
  if (bus_view.store_observer != nullptr) bus_view.store_observer(0, 0);
  const uint64_t cycle = timing_now();
  const uint64_t stores = bus_counters.core_stores;
  const uint64_t mismatches = pass_stats.verify_mismatch;
  R.pair_reason = nullptr;
  T.last_failure = nullptr;
  for (int e = 0; e < 2; ++e) T.eye_cycles[e] = T.eye_hashes[e] = 0;
  gl_pass_ops.stereo_stage_reset();
  R.stereo_running = true;
  ++R.plan_counter;
  const uint64_t start = host_clock_now_ns();
  // 5. Each eye from the same machine.
  for (int32_t eye = 0; eye < 2; ++eye) {
    if (timing_now() != cycle || bus_counters.core_stores != stores) return fail_pair("checkpoint_changed");
    T.last_eye = eye;
    const uint64_t aborted = pass_stats.aborted;
    const RenderPassRequest q{.struct_size = 16, .alpha_q16 = 0, .x = request->x, .y = request->y, .w = request->w,
                              .h = request->h};
    if (render_pass_run(context, &q, eye_body, user, eye) == 0)
      return fail_pair(pass_stats.aborted == aborted ? "eye_refused_or_discarded" : "eye_abort");
  }
  T.last_eye = -1;  // both eyes ran: a failure from here is the pair's, not an eye's
  // 6.
  const bool verify = pass_verify_on();
  if (pass_stats.verify_mismatch != mismatches || T.eye_cycles[0] != T.eye_cycles[1] ||
      (verify && T.eye_hashes[0] != T.eye_hashes[1]))
    if (R.pair_reason == nullptr) R.pair_reason = "eye_checkpoint_mismatch";
  // 7.
  T.last_pair_ms = pass_ms_between(start, host_clock_now_ns());
  T.avg_pair_ms = pass_average(T.avg_pair_ms, T.last_pair_ms);
  if (R.pair_reason != nullptr) return fail_pair(R.pair_reason);
  // 8. Publish.
  if (!gl_pass_ops.stereo_publish(T.attempts, cycle, T.eye_view)) return fail_pair("pair_publish");
  ++T.pairs;
  T.last_pair_id = T.attempts;
  T.last_guest_cycle = cycle;
  R.stereo_running = false;
  T.last_eye = -1;
  return 1;
}
