// Debug commands that steer and report the overlay code system's loader and its native-code interrupt policy:
// the loader's status, interrupt suppression and its rate limit, the device event granularity, the
// function-pointer call log written to a file, the dispatcher's probe, a capture snapshot on request and the
// background compiler.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/irq_delivery.h"
#include "core/timing.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "overlay/host_table.h"
#include "overlay/native_dispatch.h"

namespace {

using ull = unsigned long long;

// Both the size of the checked array and the limit on how many of its entries are printed.
constexpr int kCheckedShown = 8;

}  // namespace

// One text: the loader's set-up and what its last lazy load checked, its counters, the interrupt admission
// counts and the warm-load queue. The cache folder and the loader's last message are escaped for JSON; the
// first region's validity figures are not kept in this build and read 0.
void dbg_cmd_overlay_loader_status(int32_t id, const char*) {
  uint32_t checked[kCheckedShown] = {};
  const OverlayLoaderInfo info = overlay_loader_info(checked, kCheckedShown);
  const OverlayLoaderStatus status = overlay_loader_status();
  char cache_dir[768];
  char game_id[64];
  char message[512];
  // A null folder, id or message is replaced by an empty string before it is formatted, here and
  // in the two cases below.
  dbg_json_escape(cache_dir, sizeof cache_dir, info.cache_root != nullptr ? info.cache_root : "");
  std::snprintf(game_id, sizeof game_id, "%s", info.game_id != nullptr ? info.game_id : "");
  char escaped_id[192];
  dbg_json_escape(escaped_id, sizeof escaped_id, game_id);
  const char* last = overlay_loader_last_message();
  dbg_json_escape(message, sizeof message, last != nullptr ? last : "");
  char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  // The reply is built piece by piece in one buffer. The object opened here stays open until the
  // last piece closes it, so each piece in between must begin with a comma and add no closing
  // brace.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
              "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
              id, info.active ? 1 : 0, info.registered, status.regions_checked, info.last_crc, status.last_file_found,
              cache_dir, escaped_id, message);
  // info.regions can be larger than the array, so the loop is held to 8 entries: 20 regions print
  // 8 values, while "regions" further on still reports 20.
  const int shown = info.regions < kCheckedShown ? info.regions : kCheckedShown;
  // With no regions the "checked" member is left out altogether, not sent as an empty array.
  if (shown > 0) {
    text_printf(text, ",\"checked\":[");
    for (int i = 0; i < shown; ++i) text_printf(text, "%s\"0x%08X\"", i == 0 ? "" : ",", checked[i]);
    text_printf(text, "]");
  }
  const OverlayLoaderCounters c = overlay_loader_counters();
  // The 64-bit counters are cast because uint64_t need not be unsigned long long, which %llu
  // requires. Arguments are matched to the format by position only, so a new member has to be
  // added at the same place in both lists.
  text_printf(text,
              ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
              "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
              "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
              info.regions, c.loads, c.invalidations, c.revalidations, static_cast<uint32_t>(c.unregistered_funcs),
              static_cast<ull>(c.dispatch_native), static_cast<ull>(c.dispatch_interp_fallback),
              static_cast<ull>(c.stale_blocked), c.last_write_pc, c.last_write_address, c.last_write_size);
  // The first five arguments are the constants for r0_valid through r0_crc_live; the live counters
  // begin at reval_attempts.
  text_printf(text,
              ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
              "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
              "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
              "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
              "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
              0, 0u, 0u, 0u, 0u, static_cast<uint32_t>(c.reval_attempts), static_cast<uint32_t>(c.reval_crc_miss),
              c.last_reval_crc, static_cast<ull>(overlay_gen_fastpath_hits()), overlay_range_links(),
              overlay_range_index_overflow() ? 1 : 0, overlay_lazy_manifests(),
              overlay_lazy_manifest_overflow() ? 1 : 0, static_cast<ull>(overlay_candidate_overflow()),
              static_cast<ull>(overlay_pair_aliases()), static_cast<ull>(overlay_segment_alias_interp()),
              static_cast<ull>(overlay_segment_native()));
  // The six slots are named purely by their index in the reply below, so the order
  // irq_admission_counts fills them in must match these members.
  uint64_t admission[6] = {};
  irq_admission_counts(admission);
  text_printf(text,
              ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
              "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
              static_cast<ull>(admission[0]), static_cast<ull>(admission[1]), static_cast<ull>(admission[2]),
              static_cast<ull>(admission[3]), static_cast<ull>(admission[4]), static_cast<ull>(admission[5]));
  uint32_t pending = 0, loaded = 0;
  // The pending count is the first argument here but the second in the reply, where the loaded
  // count is printed first.
  overlay_warm_counters(&pending, &loaded);
  text_printf(text, ",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n", static_cast<long>(loaded),
              static_cast<long>(pending));
  // Sent through "%s" so that a percent sign in the cache folder or the message is not taken as a
  // format.
  dbg_reply("%s", buffer);
}

// Passes 0 as the second argument, where overlay_irq_ratelimit passes at least 1, so this asks for
// suppression without a rate figure.
void dbg_cmd_overlay_irq_suppress_on(int32_t id, const char*) {
  overlay_irq_configure(true, 0);
  dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void dbg_cmd_overlay_irq_suppress_off(int32_t id, const char*) {
  // Read before the configure call, so the reply gives the count as it stood before suppression
  // was switched off.
  const uint64_t suppressed = overlay_irq_settings().suppressed;
  overlay_irq_configure(false, 0);
  dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, static_cast<ull>(suppressed));
}

// Also switches suppression on, so no separate overlay_irq_suppress_on is needed. A missing n
// counts as 1, and so does 0 or a negative one; without that limit, -5 would become 4294967291 in
// the unsigned cast.
void dbg_cmd_overlay_irq_ratelimit(int32_t id, const char* line) {
  int32_t n = dbg_json_int(line, "n", 1);
  if (n < 1) n = 1;
  overlay_irq_configure(true, static_cast<uint32_t>(n));
  dbg_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

// Exactly "conservative" steps the devices one cycle at a time; any other mode (a capital letter too) is normal.
void dbg_cmd_overlay_native_event_granularity(int32_t id, const char* line) {
  char mode[32];
  // Only a missing key is an error. An empty or unknown mode passes and selects normal stepping.
  if (dbg_json_str(line, "mode", mode, sizeof mode) == nullptr) {
    dbg_reply_error(id, "missing mode (conservative|normal)");
    return;
  }
  const bool conservative = std::strcmp(mode, "conservative") == 0;
  cycle_clock.conservative = conservative;
  // Must follow the store to cycle_clock.conservative, so that the refresh runs with the new mode
  // already in place.
  timing_refresh_charge_path();
  // The reply names the mode chosen, not the text sent: "Conservative" is answered with "normal",
  // which shows the caller that the word was not recognised.
  dbg_reply("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id, conservative ? "conservative" : "normal");
}

// The call log goes beneath the working folder only; the reply names the file's real path.
void dbg_cmd_overlay_fp_dump(int32_t id, const char* line) {
  char path[512];
  // The default name applies only when the key is absent; an empty path is passed on as it is.
  if (dbg_json_str(line, "path", path, sizeof path) == nullptr) std::snprintf(path, sizeof path, "overlay_fp.json");
  std::string real, error;
  // Runs before the log is written, and a refusal ends the command with the reason as its error.
  // The write below uses the path returned here, not the one from the request.
  if (!dbg_confined_arm(path, &real, &error)) {
    dbg_reply_error(id, error.c_str());
    return;
  }
  const int entries = overlay_fp_log_write(real.c_str(), &error);
  // Only a negative result is a failure; a log with 0 entries is still a success and is reported
  // with its file name.
  if (entries < 0) {
    dbg_reply_error(id, error.c_str());
    return;
  }
  // A quote or backslash in the path would otherwise break the JSON string.
  char escaped[1536];
  dbg_json_escape(escaped, sizeof escaped, real.c_str());
  dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

// Arms the probe when "addr" is given and then reports its result in either case. To follow a
// probe already armed, send the command without "addr", since repeating it arms the probe again.
void dbg_cmd_overlay_cps_probe(int32_t id, const char* line) {
  uint32_t address = 0;
  if (dbg_json_hex(line, "addr", &address)) overlay_cps_probe_arm(address);
  const OverlayCpsProbe r = overlay_cps_probe_result();
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
      id, r.address, static_cast<ull>(r.count), r.chosen_addr, r.candidate, r.chosen_ranges, r.in_range,
      r.crc_matched, r.outcome);
}

void dbg_cmd_overlay_capture_dump(int32_t id, const char*) {
  // The number replied is what the request call returns; the reply does not say whether a snapshot
  // has been written.
  const uint32_t pending = overlay_capture_dump_request();
  dbg_reply("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, static_cast<int>(pending));
}

void dbg_cmd_autocompile_status(int32_t id, const char*) {
  // Static, so the 8 KB stay off the stack; the text is overwritten by the next call.
  static char members[8192];
  overlay_autocompile_status_members(members, sizeof members);
  // The text goes in without braces or quotes of its own, so it must be a list of complete
  // members. An empty one would leave a comma before the closing brace.
  dbg_reply("{\"id\":%d,\"ok\":true,%s}\n", id, members);
}

void dbg_cmd_autocompile_run(int32_t id, const char*) {
  const char* backend = "";
  // A run that does not start is not an error here: "ok" stays true and "started" is 0, so callers
  // must look at "started".
  const bool started = overlay_autocompile_run_request(&backend);
  char escaped[256];
  // The backend starts as an empty string and is tested for null again after the call, so the
  // reply has a string in either case.
  dbg_json_escape(escaped, sizeof escaped, backend != nullptr ? backend : "");
  dbg_reply("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started ? 1 : 0, escaped);
}
