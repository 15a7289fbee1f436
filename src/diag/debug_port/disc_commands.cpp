// Debug commands over disc loading: the CD sectors delivered into guest RAM, the controller's read bursts and
// sector timing, the multi-disc list and the lid, and the device event ring. The memory-card manager trace and
// the CD-ROM interrupt-overwrite record are kept by nothing in this build: they answer empty and zero. Turbo
// loading, its silent sound and the loading transitions are the host frame's, through the host's debug
// operations.
#include <cstdio>
#include <string>

#include "cdrom/controller.h"
#include "core/dma.h"
#include "core/game_entry.h"
#include "core/trace_rings.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"

namespace {

using ull = unsigned long long;

// Gives the JSON literals, so a bool can be printed unquoted through %s.
const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

void dbg_cmd_card_mgr_trace(int32_t id, const char*) {
  constexpr size_t kSize = 256;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[]}", id, 0ull, 0ull);
  dbg_reply_text(buffer.get());
}

// Nothing is recorded, so there is nothing to clear and the command simply succeeds.
void dbg_cmd_card_mgr_clear(int32_t id, const char*) { dbg_reply_ok(id); }

// The last "tail" sectors delivered, oldest first, one piece each; "count" is the window, not the number listed.
void dbg_cmd_cd_read_log(int32_t id, const char* line) {
  const int32_t tail = dbg_json_int(line, "tail", 256);
  const int32_t lba_lo = dbg_json_int(line, "lba_lo", -1);
  // An absent "lba_hi" becomes 4294967295 through the cast, which no sector number exceeds, so it
  // sets no upper limit.
  const uint32_t lba_hi = static_cast<uint32_t>(dbg_json_int(line, "lba_hi", -1));
  const int32_t most = dbg_json_int(line, "max_entries", 65536);
  const uint32_t total = dma_cd_read_log_count();
  // The window is the smallest of the total, 65536 and the tail: a total of 70000 with the default
  // tail of 256 covers 69744 to 69999. A negative tail empties it. As it is at most the total, the
  // subtraction in the loop cannot wrap.
  uint32_t n = total < 65536 ? total : 65536;
  if (tail < 0) n = 0;
  if (tail >= 0 && static_cast<uint32_t>(tail) < n) n = static_cast<uint32_t>(tail);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, static_cast<int>(n));
  int32_t written = 0;
  // The walk runs forward, so "max_entries" cuts off the newest sectors of the window, not the
  // oldest. Zero or less lists nothing.
  for (uint32_t seq = total - n; seq < total && written < most; ++seq) {
    // Starts at -1, so that an entry the log leaves unfilled is dropped by the test below.
    int32_t lba = -1;
    uint32_t dest = 0;
    uint32_t size = 0;
    dma_cd_read_log_entry(seq, &lba, &dest, &size);
    // The test for a negative sector has to stand on its own: with both limits absent, -1 is not
    // below the lower limit, and its cast equals the upper one, so it would be listed.
    if (lba < 0 || lba < lba_lo || static_cast<uint32_t>(lba) > lba_hi) continue;
    dbg_reply("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written++ == 0 ? "" : ",", lba, dest, size);
  }
  dbg_reply("]}\n");
}

// The multi-disc list, after selecting disc "n" (1-based) when it is not 0.
void dbg_cmd_disc_select(int32_t id, const char* line) {
  const int32_t count = cdrom_disc_list_count();
  // Without a registered list the command fails before it looks at "n", so no selection is
  // attempted.
  if (count <= 0) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
  const int32_t n = dbg_json_int(line, "n", 0);
  // With "n" at 0 or absent the drive is left alone and the command just lists. The range of "n"
  // is not tested here but left to the selection call; if that fails, "ok" is false and the list
  // still follows.
  const bool ok = n == 0 || cdrom_select_disc(n);
  constexpr size_t kSize = 32768;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, boolean(ok), count,
              cdrom_current_disc_index());
  // Stopping at 30656 leaves room for one more path and the ending: from 30655, an escaped path of
  // 2047 characters with its quotes and comma ends at 32705 of 32768. A very long list is cut
  // here, while "count" gives the full number.
  for (int32_t disc = 1; disc <= count && text.length < 32704 - 2048; ++disc) {
    const char* path = cdrom_disc_list_path(disc);
    char escaped[2048];
    // A missing path is listed as an empty string, so that position in the array still gives the
    // disc number.
    dbg_json_escape(escaped, sizeof escaped, path != nullptr ? path : "");
    text_printf(text, "%s\"%s\"", disc == 1 ? "" : ",", escaped);
  }
  // The presence, sector count and track count are asked for after the selection, so they describe
  // the disc that is now current.
  text_printf(text, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", boolean(cdrom_disc_present()),
              cdrom_current_disc_leadout(), cdrom_current_disc_track_count());
  dbg_reply("%s", buffer.get());
}

void dbg_cmd_cd_reinsert(int32_t id, const char*) {
  // The lid is cycled first, so "has_disc" tells what the controller reports afterwards.
  cdrom_lid_cycle();
  dbg_reply("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, boolean(cdrom_disc_present()));
}

// The device event ring as a JSON file beneath the working folder.
void dbg_cmd_event_ring_dump(int32_t id, const char* line) {
  // The default name stands when no "path" is given; either way the name goes through the
  // confinement check below.
  char path[256] = "event_ring.json";
  dbg_json_str(line, "path", path, sizeof path);
  std::string real;
  std::string error;
  // The writer opens a plain path, so it may run only after the check has accepted the name and
  // made its folders, and it gets the resolved path instead of the caller's text. A refused name
  // counts as -1 and ends in the same error reply as a failed write.
  const int entries = dbg_confined_arm(path, &real, &error) ? event_ring_write_json_file(real.c_str()) : -1;
  if (entries < 0) return dbg_reply_error(id, "event_ring file open failed");
  char escaped[1100];
  dbg_json_escape(escaped, sizeof escaped, real.c_str());
  dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void dbg_cmd_event_ring_tail(int32_t id, const char* line) {
  int32_t n = dbg_json_int(line, "n", 64);
  n = n < 1 ? 1 : n > 4000 ? 4000 : n;
  // Reserves 256 bytes an entry plus 512: the default of 64 entries takes 16896 bytes.
  const size_t size = static_cast<size_t>(n) * 256 + 512;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"ring\":", id);
  // The ring writes its JSON directly at the end of the text, so the length is moved on by the
  // count it returns. Two bytes are held back for the closing brace and its terminator.
  text.length += event_ring_tail_json(buffer.get() + text.length, size - text.length - 2, n);
  text_printf(text, "}");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_event_ring_clear(int32_t id, const char*) {
  event_ring_reset();
  dbg_reply("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void dbg_cmd_cdrom_instant_rate(int32_t id, const char* line) {
  const int32_t n = dbg_json_int(line, "n", 0);
  // Zero, a negative number or no "n" leaves the rate alone; the reply reads back the rate in
  // force.
  if (n > 0) cdrom_set_instant_rate(n);
  dbg_reply("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void dbg_cmd_cd_overwrite(int32_t id, const char*) {
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
      "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
      id, 0u, 0u, 0u, 0u, 0u, 0u, 0u);
}

// The newest read bursts first, one piece each.
void dbg_cmd_cdrom_bursts(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 32);
  // The upper limit equals the size of the array below, and the two must change together, since
  // the count is what bounds the copy.
  count = count < 1 ? 1 : count > 128 ? 128 : count;
  CdromReadBurst bursts[128];
  const int32_t copied = cdrom_bursts_copy(bursts, count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id, cdrom_bursts_count(),
            cdrom_get_instant_rate());
  for (int32_t i = 0; i < copied; ++i) {
    const CdromReadBurst& b = bursts[i];
    // Both end frames belong to the burst, hence the added 1: frames 100 to 102 count as 3. The
    // duration is a plain difference between the two times.
    dbg_reply(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
        "\"divisor\":%u}",
        i == 0 ? "" : ",", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
        static_cast<ull>(b.end_ms - b.start_ms), b.sectors, static_cast<uint32_t>(b.rate),
        static_cast<uint32_t>(b.divisor));
  }
  dbg_reply("]}\n");
}

void dbg_cmd_cdrom_timing(int32_t id, const char* line) {
  // The reset comes before the summary, so a command with "reset" set to 1 reports the cleared
  // figures, not those it discarded.
  if (dbg_json_int(line, "reset", 0) == 1) cdrom_timing_reset();
  char summary[2048] = "";
  cdrom_timing_summary_json(summary, sizeof summary);
  // The summary is a run of bare members placed inside this object, without braces of its own.
  dbg_reply("{\"id\":%d,\"ok\":true,%s}\n", id, summary);
}

void dbg_cmd_turbo_loads(int32_t id, const char* line) {
  const int32_t n = dbg_json_int(line, "n", -1);
  const auto op = debug_port_host.turbo_loads;
  uint64_t frames = 0;
  // The host's operation is called even without "n" and then gets -1; what a number does is
  // decided there. With no operation installed, "enabled" and the frame count are 0, but the
  // loading and game-start flags still come from the core.
  const int32_t enabled = op != nullptr ? op(n, &frames) : 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", id,
            enabled, cdrom_data_loading_active() ? 1 : 0, game_entry_reached() ? 1 : 0, static_cast<ull>(frames));
}

void dbg_cmd_turbo_audio_sink(int32_t id, const char* line) {
  const int32_t n = dbg_json_int(line, "n", -1);
  const auto op = debug_port_host.turbo_audio_sink;
  int32_t active = 0;
  uint64_t discarded = 0;
  // The operation returns the setting and fills the other two values through pointers; without one
  // they keep their zeros.
  const int32_t enabled = op != nullptr ? op(n, &active, &discarded) : 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id, enabled, active,
            static_cast<ull>(discarded));
}

// A piece per edge, so the reply has a line per entry and ends with an empty line.
void dbg_cmd_load_transitions(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 128);
  count = count < 1 ? 1 : count > 512 ? 512 : count;
  const DebugPortHost& ops = debug_port_host;
  const uint64_t total = ops.load_transition_count != nullptr ? ops.load_transition_count() : 0;
  // The smaller of the total and the count, so the start of the loop cannot wrap: a total of 40
  // with the default of 128 lists from 0. Without a host counter the total is 0 and the loop does
  // not run.
  const uint64_t n = total < static_cast<uint64_t>(count) ? total : static_cast<uint64_t>(count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<ull>(total));
  int written = 0;
  for (uint64_t seq = total - n; seq < total; ++seq) {
    HostLoadTransition t{};
    // An edge that cannot be fetched is left out, so "seq" may have gaps. The separator depends on
    // the entries written, not on the loop position, which keeps the commas right when the first
    // one is missing.
    if (ops.load_transition_get == nullptr || !ops.load_transition_get(seq, &t)) continue;
    dbg_reply("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
              written++ == 0 ? "" : ",", static_cast<ull>(seq), t.host_frame, t.ms, t.data_read_active, t.loading,
              t.fast_loading, t.loading_frames);
  }
  dbg_reply("]}\n");
}
