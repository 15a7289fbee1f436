// Debug commands over render passes, stereo pairs and the VR layer: their statistics, the dumps armed for later
// writers (paths checked beneath the working folder), the pass refusal switch, and the VR runtime's status,
// views, input and hands.
#include <cstdio>
#include <string>

#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "enhance/gl_pass_ops.h"
#include "enhance/pass_diagnostics.h"
#include "host_input/pad_frame.h"

namespace {

using ull = unsigned long long;

constexpr size_t kDetailLimit = 1152;
// Bounds both the record array and the loop that prints it in dbg_cmd_stereo_stats.
constexpr int32_t kStereoRecords = 100;

// Passing a null pointer to %s is undefined behaviour, so optional strings go through here before
// they are printed.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// A path argument (at most 399 characters) checked and armed beneath the working folder: the real path, or
// false with the error replied.
bool armed_path(int32_t id, const char* line, std::string* real) {
  // 399 characters and the terminating zero.
  char path[400];
  if (dbg_json_str(line, "path", path, sizeof path) == nullptr) {
    dbg_reply_error(id, "missing path");
    return false;
  }
  std::string error;
  // An empty path skips the check and leaves *real as the caller passed it. Both callers pass a
  // new string, so their arm call then receives an empty path.
  if (path[0] != 0 && !dbg_confined_arm(path, real, &error)) {
    dbg_reply_error(id, error.c_str());
    return false;
  }
  return true;
}

// Shared by dbg_cmd_openxr_stats and dbg_cmd_openxr_control, so a control command answers with the
// same fields as a status query. A null stage prints as "off", while a null runtime or failure
// text prints as an empty string.
void reply_xr_status(int32_t id) {
  XrStatus s{};
  xr_get_status(&s);
  // Format and arguments must stay in step: a new field needs its place in both. The casts make
  // each 64-bit argument exactly the type %llu or %lld reads, whatever integer type the struct
  // uses.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
      "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
      "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
      "\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,"
      "\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,"
      "\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
      "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,"
      "\"losses\":%llu}",
      id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
      s.stage != nullptr ? s.stage : "off", text_or_empty(s.runtime), text_or_empty(s.last_failure),
      s.last_failure_result, static_cast<ull>(s.view_flags), static_cast<ull>(s.waits), static_cast<ull>(s.submitted),
      static_cast<ull>(s.empty), static_cast<ull>(s.failures), static_cast<ull>(s.predicted_time), s.ipd_m,
      s.units_per_meter, static_cast<ull>(s.gl_version), static_cast<ull>(s.min_gl_version),
      static_cast<ull>(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer,
      static_cast<ull>(s.quad_submitted), s.submitted_source, static_cast<ull>(s.native_submitted),
      static_cast<ull>(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m, s.quad_height_m,
      static_cast<ull>(s.losses));
}

// `first` only decides the comma: the first pose of an array passes true, the ones after it false,
// so the caller writes just the brackets.
void add_pose(FixedText& text, const XrPose& p, bool first) {
  text_printf(
      text, "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
      first ? "" : ",", p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2], p.orientation_xyzw[0],
      p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
}

}  // namespace

// The abort detail is escaped and cut at 1152 bytes; the last failure is an object or a bare null.
void dbg_cmd_render_pass_stats(int32_t id, const char*) {
  // The structs in this command start zeroed, so a field its snapshot call does not write is
  // printed as 0.
  RenderPassStats s{};
  pass_stats_snapshot(&s);
  // This and the other static buffers keep several KiB off the stack but are shared between calls,
  // so the command must not run on two threads at once or call itself.
  static char detail[kDetailLimit + 1];
  // The detail is put between quotes in the reply, where a raw quote or backslash in it would end
  // the string early or break the JSON.
  dbg_json_escape(detail, sizeof detail, s.last_abort_detail);
  const RenderPassFailure& f = s.last_failure;
  const PassGlDiag& g = f.gl;
  static char failure[2048];
  // A null reason means there is no failure to describe. The text built here is a complete JSON
  // value, object or null, and goes into the reply without quotes round it.
  if (f.reason != nullptr) {
    std::snprintf(failure, sizeof failure,
                  "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%d,"
                  "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},"
                  "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
                  "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,"
                  "\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
                  "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
                  "\"gl_error_before\":%u,\"gl_error\":%u}}",
                  f.reason, static_cast<ull>(f.attempt), static_cast<ull>(f.plan), static_cast<ull>(f.guest_cycle),
                  f.status, f.alpha_q16, f.struct_size, f.x, f.y, f.w, f.h, text_or_empty(g.reason),
                  text_or_empty(g.resource), g.status, g.active, g.open_gen, g.generation, g.valid, g.promoted,
                  g.hr_scale, g.out_scale, g.source_path, g.wide, g.requested_w, g.requested_h, g.capture_w,
                  g.capture_h, g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3],
                  g.fbo_status, g.gl_error_before, g.gl_error);
  } else {
    std::snprintf(failure, sizeof failure, "null");
  }
  PassCostStats c{};
  gl_pass_ops.pass_cost_stats(&c);
  // The admission object is also formatted apart and pasted in whole, which keeps its arguments
  // out of the long lists below.
  char admission[768];
  std::snprintf(admission, sizeof admission,
                "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
                "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
                "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
                static_cast<ull>(c.plans), static_cast<ull>(c.frame), static_cast<ull>(c.zero_credit_refusals),
                c.idle_ms, c.present_ms, c.prior_pass_ms, c.present_reserve_ms, c.spare_ms, c.frame_ms, c.cost_ms,
                c.budget_ms, c.wanted, c.planned);
  PassPresentStats d{};
  gl_pass_ops.pass_diag(&d);
  PassRangeResult r{};
  pass_range_result(&r);
  // Called ahead of the print because it returns the texture count and writes the bytes through
  // the pointer. Inside one argument list C++ does not fix which of the two would be read first.
  uint64_t image_bytes = 0;
  const uint32_t image_textures = gl_pass_ops.pass_image_textures(&image_bytes);
  // The pasted parts take at most 1152 bytes of detail, 2047 of failure and 767 of admission, 3966
  // together, which leaves 4226 of the 8192 for the counters and their keys.
  static char buffer[8192];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // The reply is one JSON object written in three pieces: this one and the next end in a comma,
  // and the last closes the brace. The order of dropped[0] to dropped[5] is tied to the labels
  // spu, cd, timer, dma, gpu and other.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
              "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
              "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
              "\"verify_checks\":%llu,\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,"
              "\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
              id, static_cast<ull>(s.plans), static_cast<ull>(s.planned), static_cast<ull>(s.wanted),
              static_cast<ull>(s.refused), static_cast<ull>(s.passes), static_cast<ull>(s.aborted),
              static_cast<ull>(s.discarded), static_cast<ull>(s.watchdog), static_cast<ull>(s.vram_leaks),
              static_cast<ull>(s.nesting_repairs), static_cast<ull>(s.device_reads), s.last_device_read,
              s.last_device_read_width, static_cast<ull>(s.verify_checks), static_cast<ull>(s.verify_mismatch),
              static_cast<ull>(s.dropped[0]), static_cast<ull>(s.dropped[1]), static_cast<ull>(s.dropped[2]),
              static_cast<ull>(s.dropped[3]), static_cast<ull>(s.dropped[4]), static_cast<ull>(s.dropped[5]));
  // Three sources meet here: timings and cycles from the pass statistics in s, present counters
  // from d, and single values asked for directly while the arguments are built.
  text_printf(text,
              "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
              "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,"
              "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
              "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
              "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,"
              "\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,",
              s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
              static_cast<ull>(s.guest_cycles_last), s.disabled, static_cast<ull>(d.promotions),
              static_cast<ull>(d.pass_presents), static_cast<ull>(d.blended_presents), static_cast<ull>(d.expired),
              static_cast<ull>(d.late_presents), static_cast<ull>(d.unmatched_flips),
              static_cast<ull>(d.early_presents), static_cast<ull>(d.cost_us), static_cast<ull>(d.cost_rewarms),
              static_cast<ull>(d.frame_images), static_cast<ull>(gl_pass_ops.pass_journaled()), image_textures,
              static_cast<ull>(image_bytes), render_pass_status(), static_cast<ull>(gl_pass_ops.pass_backups_reused()));
  // admission and last_failure are inserted bare because they are JSON already, while the detail
  // is escaped text and needs its quotes. The span_fail object comes from the range result in r,
  // not from the statistics.
  text_printf(text,
              "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
              "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
              "\"local_attempts\":%llu,\"local_status\":%u,\"admission\":%s,\"last_failure\":%s,"
              "\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
              "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
              static_cast<ull>(s.pass_attempts), static_cast<ull>(s.argument_refused),
              static_cast<ull>(s.status_refused), static_cast<ull>(s.begin_refused),
              static_cast<ull>(s.checkpoint_refused), static_cast<ull>(s.spans), static_cast<ull>(s.span_failures),
              static_cast<ull>(s.local_views), static_cast<ull>(s.local_attempts), local_view_status(), admission,
              failure, detail, r.reason, r.pc, r.start, r.stop, r.ra, r.after, static_cast<ull>(r.insns));
  // Sent as finished text, not as a format string, so a percent sign in the abort detail is not
  // taken for a conversion.
  dbg_reply_text(buffer);
}

void dbg_cmd_render_pass_dump(int32_t id, const char* line) {
  std::string real;
  // armed_path has already replied the error, so returning without a word keeps it to one reply
  // for the command.
  if (!armed_path(id, line, &real)) return;
  const int32_t count = dbg_json_int(line, "count", 1);
  gl_pass_ops.pass_dump_arm(real.c_str(), count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void dbg_cmd_render_pass_refuse(int32_t id, const char* line) {
  // Folds other nonzero values to 1, so on 5 arms the switch as 1 does; a line without "on"
  // switches the refusal on.
  const int32_t on = dbg_json_int(line, "on", 1) != 0 ? 1 : 0;
  gl_pass_ops.pass_force_refuse(on);
  // The status is read after the switch is set, so the reply shows the state that results from it.
  dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, render_pass_status());
}

// The capture list must fit its 32 KiB: otherwise only the overflow error is replied.
void dbg_cmd_stereo_stats(int32_t id, const char*) {
  // Static like the buffers below, so two calls must not overlap.
  static StereoCaptureRecord records[kStereoRecords];
  const int32_t n = gl_pass_ops.stereo_capture_records(records, kStereoRecords);
  static char list[32768];
  // Counts the characters written so far; it starts at 1 for the opening bracket.
  size_t used = 1;
  list[0] = '[';
  // Testing both limits keeps the loop inside the array even if the returned count is larger than
  // the room offered. A count of 0 or less gives an empty list.
  for (int32_t i = 0; i < n && i < kStereoRecords; ++i) {
    const StereoCaptureRecord& r = records[i];
    const size_t room = sizeof list - used;
    const int w = std::snprintf(list + used, room,
                                "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,\"left_eye\":0,"
                                "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                                i == 0 ? "" : ",", static_cast<ull>(r.pair_id), static_cast<ull>(r.guest_cycle),
                                r.width, r.height, r.view_offset[0][0], r.view_offset[0][1], r.view_offset[0][2],
                                r.view_offset[1][0], r.view_offset[1][1], r.view_offset[1][2]);
    // snprintf returns the length the record needs, even when it was cut. The 2 extra bytes hold
    // the closing bracket and the terminating zero: with 200 bytes left, a record of 197 passes
    // and one of 198 is refused.
    if (w < 0 || static_cast<size_t>(w) + 2 >= room) {
      dbg_reply_error(id, "capture metadata response overflow");
      return;
    }
    used += static_cast<size_t>(w);
  }
  // The test in the loop has kept room for these two bytes; with no records the result is "[]".
  list[used++] = ']';
  list[used] = 0;
  StereoStats s{};
  stereo_stats_snapshot(&s);
  StereoDiag d{};
  gl_pass_ops.stereo_diag(&d);
  // 2048 bytes larger than the capture list, which leaves that much for the fixed fields around
  // it.
  static char buffer[34816];
  // The list goes in bare as a JSON array. The eye hashes are sent as 16-digit hex strings because
  // JSON readers that hold numbers as doubles lose whole numbers above 2^53.
  std::snprintf(
      buffer, sizeof buffer,
      "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
      "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
      "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
      "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
      "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
      "\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
      "\"staged_mask\":%d,\"mode\":%d,\"presents\":%llu},\"captures\":%s}",
      id, static_cast<ull>(s.attempts), static_cast<ull>(s.pairs), static_cast<ull>(s.refused),
      static_cast<ull>(s.failed), static_cast<ull>(s.shed), stereo_status(), static_cast<ull>(s.last_pair_id),
      static_cast<ull>(s.last_guest_cycle), static_cast<ull>(s.eye_cycles[0]), static_cast<ull>(s.eye_cycles[1]),
      static_cast<ull>(s.eye_hashes[0]), static_cast<ull>(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1],
      s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye, text_or_empty(s.last_failure),
      static_cast<ull>(s.last_failed_attempt), s.last_failed_eye, text_or_empty(s.last_failed_reason),
      static_cast<ull>(s.retained_pair_id), s.last_pair_ms, s.avg_pair_ms, d.valid, static_cast<ull>(d.pair_id),
      static_cast<ull>(d.guest_cycle), d.width, d.height, d.staged_mask, d.mode, static_cast<ull>(d.presents), list);
  dbg_reply_text(buffer);
}

void dbg_cmd_stereo_dump(int32_t id, const char* line) {
  // Only tells whether a path is present, so a missing one is reported ahead of a bad count. Its
  // text is not used; armed_path reads the argument again into a full-size buffer.
  char probe[8];
  if (dbg_json_str(line, "path", probe, sizeof probe) == nullptr) {
    dbg_reply_error(id, "missing path");
    return;
  }
  const int32_t count = dbg_json_int(line, "count", 1);
  // Checked before armed_path so that a refused count arms nothing: 1 and 100 pass, 0 and 101 do
  // not.
  if (count < 1 || count > 100) {
    dbg_reply_error(id, "count must be 1..100");
    return;
  }
  std::string real;
  if (!armed_path(id, line, &real)) return;
  gl_pass_ops.stereo_dump_arm(real.c_str(), count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void dbg_cmd_openxr_stats(int32_t id, const char*) { reply_xr_status(id); }

// Four lines: the header, eye 0, eye 1, the close.
void dbg_cmd_openxr_views(int32_t id, const char*) {
  XrStatus v{};
  // One snapshot serves the header and both eyes, so the poses belong to the same state as the
  // times and pair number printed before them.
  xr_get_status(&v);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
      "\"submitted_predicted_time\":%llu,\"eyes\":[",
      id, static_cast<ull>(v.predicted_time), static_cast<ull>(v.submitted_pair_id),
      static_cast<ull>(v.submitted_guest_cycle), static_cast<ull>(v.submitted_predicted_time));
  // The header has left the eyes array open, and eye 1 brings its own comma. No single line is
  // valid JSON: a client joins the four, and a return from inside this loop would leave the object
  // unclosed.
  for (int eye = 0; eye < 2; ++eye) {
    const XrEyePose& e = v.eye_pose[eye];
    const float* f = v.fov_lrud[eye];
    const GteCameraOverride& c = v.eye_camera[eye];
    // Fixed-point values are sent as raw integers. As the keys label them, 4096 is 1.0 in
    // rotation_q12 and 65536 is 1.0 in projection_q16, whose four entries are scale x, scale y,
    // centre x and centre y.
    dbg_reply(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
        "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
        eye == 0 ? "" : ",", eye, e.position_m[0], e.position_m[1], e.position_m[2], e.orientation_xyzw[0],
        e.orientation_xyzw[1], e.orientation_xyzw[2], e.orientation_xyzw[3], f[0], f[1], f[2], f[3], c.rotation[0],
        c.rotation[1], c.rotation[2], c.rotation[3], c.rotation[4], c.rotation[5], c.rotation[6], c.rotation[7],
        c.rotation[8], c.translation_x, c.translation_y, c.translation_z, c.scale_x, c.scale_y, c.centre_x,
        c.centre_y);
  }
  dbg_reply("]}");
}

// The recenter first; a refused enable then replies the error (the recenter stays done).
void dbg_cmd_openxr_control(int32_t id, const char* line) {
  if (dbg_json_int(line, "recenter", 0) != 0) gl_pass_ops.openxr_recenter();
  // -1 stands for no request. The test below then stops before openxr_enable is called, so a line
  // with only "recenter" leaves the enable state alone; 0 asks for off and a positive number is
  // passed as 1.
  const int32_t enable = dbg_json_int(line, "enable", -1);
  if (enable >= 0 && gl_pass_ops.openxr_enable(enable != 0 ? 1 : 0) == 0) {
    dbg_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    return;
  }
  // Reached when the enable was accepted or not asked for; the status is read now, after both
  // actions.
  reply_xr_status(id);
}

void dbg_cmd_openxr_input(int32_t id, const char*) {
  XrInputState s{};
  xr_input_snapshot(&s);
  // The two-element arrays follow the snapshot's index order 0 then 1, and stick holds two axes
  // for each index. p1_source is not part of the snapshot: pad_source_registered is asked for
  // source 0 while the reply is built.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
      "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
      "\"p1_source\":%d}",
      id, static_cast<ull>(s.sequence), s.synthetic, s.focused, s.active[0], s.active[1], s.stick[0][0], s.stick[0][1],
      s.stick[1][0], s.stick[1][1], s.trigger[0], s.trigger[1], s.squeeze[0], s.squeeze[1], s.trigger_active[0],
      s.trigger_active[1], s.squeeze_active[0], s.squeeze_active[1], s.buttons[0], s.buttons[1], s.buttons_active[0],
      s.buttons_active[1], pad_source_registered(0) ? 1 : 0);
}

void dbg_cmd_openxr_hands(int32_t id, const char*) {
  XrHandsState h{};
  // Has to be set between the zeroing above and the call, because xr_get_hands is handed the
  // struct with this field already filled in.
  h.struct_size = XR_HANDS_STATE_SIZE;
  // A failed snapshot gets the error reply alone, so a client does not mistake zeroed poses for
  // real ones.
  if (!xr_get_hands(&h)) {
    dbg_reply_error(id, "hand snapshot unavailable");
    return;
  }
  // On the stack, unlike the larger static buffers of the statistics commands, so this text is not
  // shared between calls.
  char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
              "\"predicted_time\":%llu,\"age_ms\":%d,\"origin_position_m\":[%.9f,%.9f,%.9f],"
              "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
              id, static_cast<ull>(h.sequence), h.synthetic, h.focused, h.origin_valid,
              static_cast<ull>(h.predicted_time), h.age_ms, h.origin_position_m[0], h.origin_position_m[1],
              h.origin_position_m[2], h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1],
              h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
  // Gives two arrays of two poses, [[a,b],[c,d]]. The comma between hands is written here, and the
  // one inside a hand comes from add_pose with `first` false.
  for (int hand = 0; hand < 2; ++hand) {
    text_printf(text, "%s[", hand == 0 ? "" : ",");
    add_pose(text, h.pose[hand][0], true);
    add_pose(text, h.pose[hand][1], false);
    text_printf(text, "]");
  }
  // Closes the pose array and then the object opened by the header text, so it must follow the
  // loop.
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}
