// One render pass: refusal by arguments and availability, the renderer's open, the checkpoint, the body under the
// watchdog's budgeted run (left by a long jump when it reads a device or runs away), the renderer's close, the
// rollback, the averages, verification and the fault count.
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/dma.h"
#include "core/host_state.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/timing.h"
#include "enhance/pass_checkpoint.h"
#include "enhance/render_pass_internal.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "platform/host_clock.h"

PassRunner pass_runner{};
RenderPassStats pass_stats{};
// Eye numbers start at 0, so a zeroed last_eye would name the first eye; -1 stands for none.
StereoStats stereo_stats = [] {
  StereoStats t{};
  t.last_eye = -1;
  return t;
}();

namespace {

PassRunner& R = pass_runner;
RenderPassStats& S = pass_stats;

// What the attempt carries across the long jump (locals there would be undefined after it).
struct Attempt {
  int32_t mode;
  uint64_t t0, t1, t2, t3;
  uint64_t leaks_before;
  uint64_t hash_before;
  uint64_t begin_cycle;
  int result;
};
// One record is enough: render_pass_availability answers PASS_NOT_NOW while R.running is set, so a
// call from inside a body is refused before it can overwrite this.
Attempt A{};

// For a stereo pass the mode is also the eye number and indexes the eye arrays in stereo_stats.
bool is_stereo(int32_t mode) { return mode == 0 || mode == 1; }
int32_t kind_of(int32_t mode) {
  if (is_stereo(mode)) return PASS_KIND_STEREO;
  return mode == PASS_MODE_LOCAL_VIEW ? PASS_KIND_LOCAL_VIEW : PASS_KIND_EXTRA;
}

void call_cycle_hook() {
  if (bus_view.store_observer != nullptr) bus_view.store_observer(0, 0);
}

// Returns 0 so that callers can refuse and leave in one statement. The reason and status must be
// in R.work before it is published.
int refuse(const char* reason, uint64_t* counter, int32_t status) {
  ++*counter;
  R.work.reason = reason;
  R.work.status = status;
  pass_publish_failure();
  return 0;
}

bool gl_begin(int32_t mode, const RenderPassRequest& q, bool reuse) {
  if (is_stereo(mode)) return gl_pass_ops.stereo_begin(q.x, q.y, q.w, q.h, reuse);
  if (mode == PASS_MODE_LOCAL_VIEW) return gl_pass_ops.local_view_begin(q.x, q.y, q.w, q.h);
  // Only the first extra pass after a plan asks for this. R.planned is cleared once the open has
  // succeeded, so a refused open leaves it for the next attempt.
  const bool open_gen = mode == PASS_MODE_EXTRA && R.planned;
  return gl_pass_ops.pass_begin(q.x, q.y, q.w, q.h, open_gen, R.plan_frames, reuse);
}

bool gl_end(int32_t mode, uint32_t alpha, bool keep) {
  if (is_stereo(mode)) return gl_pass_ops.stereo_end(mode, keep);
  if (mode == PASS_MODE_LOCAL_VIEW) return gl_pass_ops.local_view_end(keep);
  gl_pass_ops.pass_end(alpha, keep);
  return true;
}

// The body itself, under the abort point. The abort path (a long jump from the guard or the watchdog) builds the
// nesting report of what the skipped exits left behind; the checkpoint's restore then puts it right.
void run_body(CpuContext* context, RenderPassBody body, void* user, uint32_t alpha) {
  // Returns 0 when the point is set and 1 when leave_body jumps back here. What is needed after
  // the jump is read from A and R, not from locals changed in between.
  if (_setjmp(R.abort_point) == 0) {
    R.context = context;
    R.abort_armed = true;
    A.result = body(context, user, alpha);
    // Disarmed before the function returns, since a jump into a frame that has ended is undefined.
    R.abort_armed = false;
    // A body that returns 0 asks for its drawing to be dropped. That is counted here and by itself
    // is no fault.
    if (A.result == 0) ++S.discarded;
    if (pass_verify_on() && !pass_host_nesting_balanced()) {
      ++S.verify_mismatch;
      std::fprintf(stderr, "corvaline: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
      // Only a stereo eye fails over this; for the other modes the mismatch is counted and
      // printed.
      if (is_stereo(A.mode)) A.result = 0;
    }
    return;
  }
  R.abort_armed = false;
  call_cycle_hook();
  if (pass_host_nesting_report(static_cast<int32_t>(R.budget.code_depth), R.nesting_report,
                               sizeof R.nesting_report) > 0)
    ++S.nesting_repairs;
  // Keeps a copy for the statistics, because pass_note_fault empties R.nesting_report.
  std::memcpy(S.last_abort_detail, R.nesting_report, sizeof S.last_abort_detail);
  A.result = 0;
}

// Eyes are 0 and 1 only: the stereo records hold two.
bool request_ok(const RenderPassRequest* q, int32_t mode) {
  if (mode > 1 || q == nullptr || q->struct_size < sizeof(RenderPassRequest) || q->w == 0 || q->h == 0) return false;
  // Stereo eyes and local views arrive with an alpha of 0, so the range applies to extra passes
  // alone.
  return mode != PASS_MODE_EXTRA || (q->alpha_q16 >= 1 && q->alpha_q16 <= 65535);
}

}  // namespace

// Until R.running is set, a failure returns through refuse() and the body has not run. After that
// there is no early way out before the rollback: success, discard and abort all go through the
// renderer's close and the checkpoint's restore. The result is 1 only when the drawing was kept
// and the renderer closed the pass successfully.
int render_pass_run(CpuContext* context, const RenderPassRequest* request, RenderPassBody body, void* user,
                    int32_t mode) {
  // 1. The attempt's record.
  R.work = RenderPassFailure{};
  ++S.pass_attempts;
  R.work.attempt = S.pass_attempts;
  R.work.plan = R.plan_counter;
  R.work.guest_cycle = timing_now();
  if (request != nullptr) {
    R.work.struct_size = request->struct_size;
    // A structure too short for the full request has only its size recorded, so no field beyond
    // its end is read.
    if (request->struct_size >= sizeof(RenderPassRequest)) {
      R.work.alpha_q16 = request->alpha_q16;
      R.work.x = request->x;
      R.work.y = request->y;
      R.work.w = request->w;
      R.work.h = request->h;
    }
  }
  // 2, 3. Arguments and availability.
  const int32_t status = render_pass_availability(kind_of(mode));
  // Arguments are judged before availability, so a bad request counts as an argument refusal even
  // when passes are unavailable; the status is still recorded with it.
  if (context == nullptr || body == nullptr || !request_ok(request, mode))
    return refuse("arguments", &S.argument_refused, status);
  if (status != PASS_AVAILABLE) return refuse("status", &S.status_refused, status);
  // A copy, so the alpha given to gl_end is the one checked above even if the body changes the
  // caller's request.
  const RenderPassRequest q = *request;
  A = Attempt{};
  A.mode = mode;

  // 4, 5. The cycle hook, the start time, backup reuse.
  call_cycle_hook();
  R.work.guest_cycle = timing_now();
  A.t0 = host_clock_now_ns();
  // The old backup still holds only if neither the guest clock nor the store count has moved under
  // the same plan. If the last pass ended at cycle 5000 with 120 stores, one more store makes 121
  // and forces a new backup. A stereo pair raises plan_counter once before both eyes, so the first
  // eye backs up afresh and the second can reuse that backup.
  const bool reuse = mode != PASS_MODE_LOCAL_VIEW && !(mode == PASS_MODE_EXTRA && R.planned) && R.reuse_valid &&
                     R.reuse_plan == R.plan_counter && R.reuse_cycle == timing_now() &&
                     R.reuse_stores == bus_counters.core_stores;

  // 6. The renderer opens the pass (and backs up what it may overwrite).
  if (!gl_begin(mode, q, reuse)) {
    gl_pass_ops.pass_begin_diag(&R.work.gl);
    return refuse(R.work.gl.reason != nullptr ? R.work.gl.reason : "gl_begin", &S.begin_refused, R.work.gl.status);
  }
  // 7, 8. The checkpoint.
  R.planned = false;
  A.leaks_before = gl_pass_ops.pass_leaks();
  if (!pass_checkpoint_save(context)) {
    // The renderer has already opened the pass, so this refusal must close it without keeping
    // anything. Its diagnostics are fetched before the close.
    gl_pass_ops.pass_begin_diag(&R.work.gl);
    gl_end(mode, 0, false);
    const char* detail = pass_checkpoint_failure();
    return refuse(detail != nullptr ? detail : "checkpoint", &S.checkpoint_refused, render_pass_availability(kind_of(mode)));
  }
  // 9, 10.
  const bool verify = pass_verify_on();
  A.hash_before = verify ? pass_state_hash(context) : 0;
  A.t1 = host_clock_now_ns();
  // Turns on the device-read guard and lets the body set the camera; it also makes further passes
  // unavailable until the rollback is done.
  R.running = true;
  R.device_read_failed = false;
  A.begin_cycle = timing_now();
  if (is_stereo(mode)) {
    stereo_stats.eye_cycles[mode] = A.begin_cycle;
    stereo_stats.eye_hashes[mode] = A.hash_before;
  }
  // 11. The budgeted run: from here stores go through the sandbox and device reads through the guard.
  timing_budget_begin(&R.budget, pass_watchdog_budget(), pass_watchdog_fired);
  if (mode == PASS_MODE_LOCAL_VIEW) {
    R.local_view = true;
    ws_set_own_view_pass(1);
  }
  // 12. The body (or the abort).
  run_body(context, body, user, is_stereo(mode) ? static_cast<uint32_t>(mode) : q.alpha_q16);
  // 13.
  S.guest_cycles_last = timing_now() - A.begin_cycle;
  // Taken before the rollback, while the camera is still as the eye's body left it; stereo_publish
  // receives both eyes' values.
  if (is_stereo(mode)) gte_get_camera_translation(stereo_stats.eye_view[mode]);
  A.t2 = host_clock_now_ns();
  // The guards print their lines only with a context, so nothing they catch during the close or
  // rollback is reported as the body's.
  R.context = nullptr;
  const uint64_t leaks_after = gl_pass_ops.pass_leaks();
  // 14. The renderer closes the pass: VRAM goes back unless a local view keeps its drawing.
  const bool leaked = leaks_after != A.leaks_before;
  bool keep = false;
  // A count that goes from 3 to 5 adds 2, so one pass can move more than one step towards the
  // fault limit. A leak also leaves keep false, whatever the body returned.
  if (leaked) S.vram_leaks += leaks_after - A.leaks_before;
  else keep = A.result != 0 && !R.device_read_failed;
  const bool ended = gl_end(mode, keep ? q.alpha_q16 : 0, keep);
  const bool success = keep && ended;
  // The first reason recorded for a pair stands; later ones do not replace it.
  if (is_stereo(mode) && keep && !ended && R.pair_reason == nullptr) R.pair_reason = "eye_capture";
  // 15. The rollback.
  A.t3 = host_clock_now_ns();
  if (R.local_view) {
    R.local_view = false;
    ws_set_own_view_pass(0);
  }
  // R.running falls only after the restore and the end of the budget, so the device-read guard
  // stays on throughout. The abort point is no longer armed, so the guard cannot jump out of a
  // half-finished restore.
  pass_checkpoint_restore(context);
  timing_budget_end(&R.budget);
  R.running = false;
  // 16. Backup reuse: a kept local view changed VRAM.
  R.reuse_valid = !success || mode != PASS_MODE_LOCAL_VIEW;
  // Noted after the rollback, so they are the values the next pass will see if the guest has not
  // run in between.
  R.reuse_plan = R.plan_counter;
  R.reuse_cycle = timing_now();
  R.reuse_stores = bus_counters.core_stores;
  // 17.
  const uint64_t t4 = host_clock_now_ns();
  // With verification on, the begin time includes the first state hash, because t1 is read after
  // it. The second hash comes after t4 and shows only in the whole-pass time.
  S.avg_begin_ms = pass_average(S.avg_begin_ms, pass_ms_between(A.t0, A.t1));
  S.avg_guest_ms = pass_average(S.avg_guest_ms, pass_ms_between(A.t1, A.t2));
  S.avg_end_ms = pass_average(S.avg_end_ms, pass_ms_between(A.t2, A.t3));
  S.avg_restore_ms = pass_average(S.avg_restore_ms, pass_ms_between(A.t3, t4));
  // 18. Verification: the machine and VRAM as they were.
  bool result = success;
  if (verify) {
    const uint64_t after = pass_state_hash(context);
    ++S.verify_checks;
    if (after != A.hash_before || !gl_pass_ops.pass_verify_vram()) {
      ++S.verify_mismatch;
      // A mismatch turns a stereo eye into a failure. An extra pass or local view keeps its
      // result, and the mismatch is only counted and printed.
      if (is_stereo(mode)) {
        result = false;
        if (R.pair_reason == nullptr) R.pair_reason = "restore_verify";
      }
      if (S.verify_mismatch <= 8)
        std::fprintf(stderr, "corvaline: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(A.hash_before), static_cast<unsigned long long>(after));
    }
  }
  // 19, 20.
  const uint64_t end = host_clock_now_ns();
  S.last_pass_ms = pass_ms_between(A.t0, end);
  S.avg_pass_ms = pass_average(S.avg_pass_ms, S.last_pass_ms);
  if (mode == PASS_MODE_EXTRA) gl_pass_ops.pass_note_cost(end - A.t0);
  // Leaves early, so a successful local view counts in local_views and not in passes, and has to
  // clear watchdog_fired itself.
  if (mode == PASS_MODE_LOCAL_VIEW && result) {
    ++S.local_views;
    render_pass_host.netplay_note_render_pass();
    R.watchdog_fired = false;
    return 1;
  }
  // 21. Faults are the three kinds that say the body did what a pass must not.
  if (result) {
    ++S.passes;
  } else if (leaked) {
    // Only the first matching kind is reported, with a leak ahead of the others. A pass that was
    // merely discarded matches none and does not count as aborted.
    pass_note_fault("VRAM write outside the pass rect");
  } else if (R.watchdog_fired) {
    pass_note_fault("guest-cycle watchdog");
  } else if (R.device_read_failed) {
    pass_note_fault("read from an uncheckpointed device");
  }
  // 22.
  R.watchdog_fired = false;
  if (mode == PASS_MODE_EXTRA) gl_pass_ops.pass_service_presents();
  return result ? 1 : 0;
}

int render_pass_run_extra(CpuContext* context, const RenderPassRequest* request, RenderPassBody body, void* user) {
  return render_pass_run(context, request, body, user, PASS_MODE_EXTRA);
}

int render_pass_run_local_view(CpuContext* context, const RenderPassRequest* request, RenderPassBody body,
                               void* user) {
  ++S.local_attempts;
  // The size test comes first so that the rectangle is read only from a structure of at least 16
  // bytes. The edges are inclusive: x 1000 with w 24 ends at 1024 and passes, w 25 does not.
  const bool inside = request != nullptr && request->struct_size > 15 && request->x + request->w <= 1024 &&
                      request->y + request->h <= 512;
  if (!inside) {
    R.work = RenderPassFailure{};
    // No new attempt is counted here, since render_pass_run is never reached; the record carries
    // the latest attempt's number.
    R.work.attempt = S.pass_attempts;
    if (request != nullptr) R.work.struct_size = request->struct_size;
    return refuse("arguments", &S.argument_refused, render_pass_availability(PASS_KIND_LOCAL_VIEW));
  }
  RenderPassRequest copy = *request;
  copy.alpha_q16 = 0;
  return render_pass_run(context, &copy, body, user, PASS_MODE_LOCAL_VIEW);
}

// The first obstacle in this order is the one reported. Local views need netplay to be active,
// while the other kinds need it inactive or dual_allow set. A non-zero renderer code is passed on
// unchanged, ahead of the momentary PASS_NOT_NOW.
int32_t render_pass_availability(int32_t kind) {
  if (R.disabled) return PASS_DISABLED;
  const HostState& host = host_state();
  if (kind == PASS_KIND_LOCAL_VIEW) {
    if (!host.netplay_active) return PASS_NOT_IN_STATE;
  } else if (host.netplay_active && R.dual_allow == 0) {
    return PASS_NOT_IN_STATE;
  }
  if (host.netplay_resimulating || render_pass_host.rollback_check_busy() || render_pass_host.rewind_open() ||
      lockstep_record_active() || lockstep_replay_active())
    return PASS_NOT_IN_STATE;
  if (render_pass_host.fast_forward_active()) return PASS_BUSY;
  if (kind == PASS_KIND_LOCAL_VIEW && render_pass_host.netplay_pass_blocked()) return PASS_BUSY;
  const int32_t gl = kind == PASS_KIND_EXTRA    ? gl_pass_ops.pass_unavailable()
                     : kind == PASS_KIND_STEREO ? gl_pass_ops.stereo_unavailable()
                                                : gl_pass_ops.local_view_unavailable();
  if (gl != 0) return gl;
  if (R.running || cycle_clock.budget_active || irq_in_exception() || dma_gpu_list_active()) return PASS_NOT_NOW;
  return PASS_AVAILABLE;
}

uint32_t render_pass_status() { return static_cast<uint32_t>(render_pass_availability(PASS_KIND_EXTRA)); }
uint32_t local_view_status() { return static_cast<uint32_t>(render_pass_availability(PASS_KIND_LOCAL_VIEW)); }
// R.running is false between the two eyes, so stereo_running covers the gap for outside callers.
// The eyes themselves are not blocked by it, because render_pass_run asks render_pass_availability
// directly.
uint32_t stereo_status() {
  return R.stereo_running ? static_cast<uint32_t>(PASS_NOT_NOW) : static_cast<uint32_t>(render_pass_availability(PASS_KIND_STEREO));
}

uint32_t render_pass_plan(uint32_t frames, uint32_t offset, uint32_t* times, uint32_t capacity) {
  // The earlier plan is dropped even when this call goes on to fail.
  R.planned = false;
  if (offset > 8 || frames < 1 || frames > 8 || times == nullptr || capacity == 0 || render_pass_status() != 0)
    return 0;
  uint32_t found = 0;
  const uint32_t count = gl_pass_ops.pass_plan(frames, offset, times, capacity, &found);
  S.wanted += found;
  if (count == 0) {
    if (found > 0) ++S.refused;
    return 0;
  }
  // The new number also ends backup reuse, since R.reuse_plan no longer matches.
  ++R.plan_counter;
  ++S.plans;
  S.planned += count;
  R.planned = true;
  R.plan_frames = frames;
  return count;
}

int32_t render_pass_set_camera(const GteCameraOverride* camera) {
  // Every check comes before gte_set_camera_override, so a refused camera changes nothing. The
  // limits are inclusive: a rotation value of 4096 passes and 4097 does not. The scales matter
  // only in projection mode 1.
  if (!R.running || camera == nullptr || camera->size < 76) return 0;
  if (camera->projection_mode != 0 && camera->projection_mode != 1) return 0;
  if (camera->projection_distance > 0xFFFF) return 0;
  for (int32_t v : camera->rotation)
    if (v < -4096 || v > 4096) return 0;
  for (int32_t v : {camera->translation_x, camera->translation_y, camera->translation_z})
    if (v < -65536 || v > 65536) return 0;
  if (camera->projection_mode == 1 && (camera->scale_x <= 0 || camera->scale_y <= 0)) return 0;
  gte_set_camera_override(camera);
  return 1;
}

int32_t render_pass_set_camera_translation(int32_t x, int32_t y, int32_t z) {
  if (!R.running) return 0;
  gte_set_camera_translation(x, y, z);
  return 1;
}
