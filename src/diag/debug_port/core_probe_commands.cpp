// Debug commands over the execution core's checkers and probes: lockstep verification, idle-loop skipping, the
// vertical-blank query shortcut, the kernel bless cache and the interpreter/compiled boundary probe. Each
// report is the core's own JSON, which these handlers give a buffer and embed.
#include <cstdio>
#include <cstring>

#include "core/boundary_probe.h"
#include "core/code_validity.h"
#include "core/idle_skip.h"
#include "core/lockstep.h"
#include "core/vsync_hle.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/fatal.h"

namespace {

using ReportJson = int (*)(char* buffer, size_t size);

// The lockstep commands: "record_only" (when >= 0) sets the mode, "lo" and "hi" (both >= 0) the frame window.
void lockstep_command(int32_t id, const char* line, const char* key, void (*set_mode)(bool),
                      void (*set_window)(uint32_t, uint32_t), ReportJson report, size_t size) {
  // Each argument defaults to -1, so a command without any of them changes no setting and just
  // returns the current report.
  const int32_t record_only = dbg_json_int(line, "record_only", -1);
  const int32_t lo = dbg_json_int(line, "lo", -1);
  const int32_t hi = dbg_json_int(line, "hi", -1);
  if (record_only >= 0) set_mode(record_only != 0);
  // Both ends must be given together: a lone "lo" or "hi" leaves the earlier window in force. Zero
  // is a valid end, which is why absence is marked by -1.
  if (lo >= 0 && hi >= 0) set_window(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  // One static buffer serves both lockstep commands, which keeps 8 KB off the stack but means two
  // calls must not overlap. The first byte is cleared so that text left by an earlier command
  // cannot be sent again if the report writes nothing.
  static char text[8192];
  text[0] = '\0';
  // The report is told the caller's limit, capped at the buffer itself: lockstep gets 4096 bytes
  // and lockstep_func the full 8192. Raising a caller's limit above 8192 has no effect unless the
  // array grows too.
  report(text, size < sizeof text ? size : sizeof text);
  dbg_reply("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, text);
}

}  // namespace

void dbg_cmd_lockstep(int32_t id, const char* line) {
  lockstep_command(id, line, "lockstep", lockstep_set_mode, lockstep_set_window, lockstep_report_json, 4096);
}

void dbg_cmd_lockstep_func(int32_t id, const char* line) {
  lockstep_command(id, line, "lockstep_func", lockstep_func_set_mode, lockstep_func_set_window,
                   lockstep_func_report_json, 8192);
}

void dbg_cmd_idle_skip(int32_t id, const char* line) {
  const int32_t enable = dbg_json_int(line, "enable", -1);
  // Just 0 and 1 switch the skipper; an absent key or a value such as 2 leaves it as it is and the
  // command becomes a plain query.
  if (enable == 0 || enable == 1) idle_skip_set(enable == 1);
  // Read after the switch, like "enabled" in the reply, so both describe the state the command
  // leaves behind.
  const IdleSkipStats s = idle_skip_stats();
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
            "\"last_quantum\":%u}",
            id, idle_skip_enabled() ? 1 : 0, static_cast<unsigned long long>(s.skips),
            static_cast<unsigned long long>(s.cycles_skipped), s.last_pc, s.last_period);
}

void dbg_cmd_vsync_query_hle(int32_t id, const char* line) {
  const int32_t enable = dbg_json_int(line, "enable", -1);
  const int32_t horizon = dbg_json_int(line, "horizon", -1);
  const int32_t extra = dbg_json_int(line, "extra", -1);
  // The three switches are independent: a command may carry one of them, and the others keep their
  // setting.
  if (enable == 0 || enable == 1) vsync_hle_enable(enable == 1);
  if (horizon == 0 || horizon == 1) vsync_hle_horizon_enable(horizon == 1);
  if (extra == 0 || extra == 1) vsync_hle_extra_enable(extra == 1);
  char members[512];
  members[0] = '\0';
  // The statistics are bare members without enclosing braces, because the reply format places them
  // straight after "ok" inside its own object.
  vsync_hle_stats_json(members, sizeof members);
  dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void dbg_cmd_kernel_bless(int32_t id, const char*) {
  KernelBlessStats s{};
  kernel_bless_stats(&s);
  // The counters are widened to unsigned long long to match %llu whatever integer type the record
  // declares.
  dbg_reply("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
            "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
            id, static_cast<unsigned long long>(s.entries), static_cast<unsigned long long>(s.clean),
            static_cast<unsigned long long>(s.mismatch), static_cast<unsigned long long>(s.native_hits),
            static_cast<unsigned long long>(s.verifies), static_cast<unsigned long long>(s.invalidations),
            static_cast<unsigned long long>(s.patch_ranges), static_cast<unsigned long long>(s.patch_skips));
}

void dbg_cmd_xprobe(int32_t id, const char*) {
  // Static because 56000 bytes is a heavy load for a stack; the text is complete JSON and becomes
  // the value of "xprobe".
  static char report[56000];
  report[0] = '\0';
  xprobe_report_json(report, sizeof report);
  dbg_reply("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, report);
}

void dbg_cmd_xprobe_arm(int32_t id, const char* line) {
  // An absent threshold is passed on as 0 and does not keep its previous value, so a caller
  // changing one must send all three.
  const int32_t frame_trip = dbg_json_int(line, "frame_trip", 0);
  const int32_t stk_kb = dbg_json_int(line, "stk_kb", 0);
  const int32_t warmup = dbg_json_int(line, "warmup", 0);
  xprobe_set_thresholds(static_cast<uint32_t>(frame_trip), static_cast<uint32_t>(stk_kb),
                        static_cast<uint32_t>(warmup));
  // The reply echoes the arguments as parsed; it does not read the thresholds back from the probe.
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb, warmup);
}

void dbg_cmd_xprobe_watch(int32_t id, const char* line) {
  char targets[512];
  // Without "targets" the present list is kept and merely shown; with it, the raw string goes to
  // the probe, which does the parsing.
  if (dbg_json_str(line, "targets", targets, sizeof targets) != nullptr) xprobe_watch_set(targets);
  const uint32_t count = xprobe_watch_count();
  char list[768];
  size_t at = 0;
  list[0] = '\0';
  // An entry takes 12 characters plus a comma, so 57 entries fill 740 and the 58th still starts
  // below 744 and ends at 753, inside the 768 bytes. Longer lists are cut there, while "count"
  // still gives the full number.
  for (uint32_t i = 0; i < count && at < 744; ++i) {
    uint32_t address = 0;
    if (!xprobe_watch_get(i, &address)) break;
    const int n = std::snprintf(list + at, sizeof list - at, "%s\"0x%08X\"", i == 0 ? "" : ",", address);
    if (n < 0) break;
    // snprintf returns the length it wanted to write, which may exceed the room left; the clamp
    // then keeps the position on the terminator instead of past the array.
    at += static_cast<size_t>(n) < sizeof list - at ? static_cast<size_t>(n) : sizeof list - at - 1;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, static_cast<int>(count), list,
            count != 0 ? ""
                       : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
                         "the game calls; pass targets=0x... to watch\"");
}

void dbg_cmd_stack_profile(int32_t id, const char*) {
  static char report[0x6000];
  report[0] = '\0';
  host_stack_profile_json(report, sizeof report);
  dbg_reply("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, report);
}

// The call-depth profile has no source in this build: the same empty object every time.
void dbg_cmd_ce_profile(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"ce\":{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
            "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}}",
            id, 0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
}
