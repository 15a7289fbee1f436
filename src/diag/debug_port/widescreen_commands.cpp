// Debug commands that inspect and tune the widescreen engine of the GPU and the widescreen parts of the GTE while
// the game runs: aspect-cone site counters, the forced margin, HUD tag rectangles and tag statistics, the squash
// ratio, the UI groups, the backdrop ring and margin, the debug draw selection with the backdrop stretch, the
// far-depth threshold, the dome squash and its probe, and the primitive census.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/trace_rings.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"

namespace {

// Answers one debug request per handler: optional arguments are read from the request's JSON line,
// handed to the GPU or GTE engine, and one reply or error goes out under the same id. No state is
// kept here between requests; settings and counters live in the engines and the renderer. Where a
// request may merely look, a missing argument becomes a marker value that skips or neutralises the
// setter. Handlers that change and then report call the setter first, so that the figures they
// read back follow the change.
constexpr size_t kUiGroupsBuffer = 0x80000;
// Like the UI-group size above, this counts the whole reply in bytes, with the opening members,
// closing brace and terminator, so the engine writer gets slightly less.
constexpr size_t kBackdropRingBuffer = 0x10000;
// Marks an absent argument where small negative numbers are real settings, such as backdrop mode
// -2, and -1 therefore cannot mean "not given".
constexpr int32_t kNoValue = -123456789;
// Sizes the probe arrays and is also the limit passed to the engine, so the two cannot drift
// apart. Raising it means checking the fixed text buffer in the probe command as well.
constexpr int kDomeProbeEntries = 48;

// Produces a bare JSON object, without an id, so that the caller can embed it in a larger reply
// through %s.
void format_tag_stats(char* out, size_t size, const WsTagStats& s) {
  using ull = unsigned long long;
  std::snprintf(out, size,
                "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                static_cast<ull>(s.tag_calls), static_cast<ull>(s.tag_rejected), static_cast<ull>(s.hit),
                static_cast<ull>(s.stale), static_cast<ull>(s.guard_mismatch), s.last_tag_frame, s.last_hit_frame);
}

// Replies "{"id":N,"ok":true," and the members an engine writer puts into a heap buffer of `size` bytes (up to 4
// bytes before its end), closed by "}", as one piece.
template <class Writer> void reply_engine_json(int32_t id, size_t size, Writer write) {
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  const int header = std::snprintf(buffer.get(), size, "{\"id\":%d,\"ok\":true,", id);
  // The four bytes held back leave room for the closing brace and the terminator added below. With
  // id 7 the header takes 18 characters, so a 0x10000 buffer offers the writer 65514.
  const int written = write(buffer.get() + header, size - 4 - static_cast<size_t>(header));
  // A negative result counts as nothing written; otherwise the end would move back into the
  // header.
  size_t end = static_cast<size_t>(header) + static_cast<size_t>(written > 0 ? written : 0);
  buffer.get()[end++] = '}';
  buffer.get()[end] = 0;
  dbg_reply_text(buffer.get());
}

const char* backdrop_mode_name(int32_t mode) {
  // This test must come before the general negative one, which would swallow it: -2 gives
  // "adaptive", -1 "whole-row", 0 "off" and 8 "widen-cols".
  if (mode == -2) return "adaptive";
  if (mode < 0) return "whole-row";
  return mode == 0 ? "off" : "widen-cols";
}

}  // namespace

void dbg_cmd_ws_aspect_cone_site(int32_t id, const char* line) {
  uint32_t address = 0;
  if (!dbg_json_hex(line, "address", &address)) return dbg_reply_error(id, "missing address");
  // Holds the address in word 0 and eight 64-bit counters as word pairs in words 2 to 17; word 1
  // is not reported.
  uint32_t s[18];
  if (!ws_aspect_cone_site_stats(address, s)) return dbg_reply_error(id, "aspect-cone site not configured");
  using ull = unsigned long long;
  // Joins a pair with the low word first. Both halves are widened before the shift, since shifting
  // a 32-bit value by 32 is undefined. Words 5 and 1 give 4294967301.
  auto counter = [&](int i) { return static_cast<ull>(s[2 + 2 * i]) | static_cast<ull>(s[3 + 2 * i]) << 32; };
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
      "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
      "\"queue_reject\":%llu}",
      id, s[0], counter(0), counter(1), counter(2), counter(3), counter(4), counter(5), counter(6), counter(7));
}

// The backdrop ring as the engine writes it, inside this reply's braces, as one piece.
void dbg_cmd_ws_backdrop_ring(int32_t id, const char*) {
  reply_engine_json(id, kBackdropRingBuffer,
                    [](char* out, size_t room) { return ws_backdrop_ring_json(out, static_cast<int>(room)); });
}

void dbg_cmd_ws_backdrop_margin(int32_t id, const char* line) {
  const int32_t m = dbg_json_int(line, "m", kNoValue);
  if (m != kNoValue) ws_set_backdrop_mode(m);
  // Read back whether or not a mode was given, so a request without "m" is a plain query.
  const int32_t mode = ws_backdrop_mode();
  dbg_reply("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, mode, backdrop_mode_name(mode));
}

void dbg_cmd_ws_margin(int32_t id, const char* line) {
  // The default lies just below the lowest accepted value, so one check refuses both a missing
  // argument and anything under -1.
  const int32_t value = dbg_json_int(line, "value", -2);
  if (value < -1) return dbg_reply_error(id, "missing value (>=0 to force, -1 to clear)");
  ws_set_margin_override(value);
  // Fetched after the override is stored. The reply's "override" echoes the request, while the
  // other figures come from this report.
  WidescreenReport r{};
  ws_state_report(&r);
  dbg_reply("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
            r.x_margin, r.activation_margin, r.ratio_active);
}

void dbg_cmd_ws_hud_mode(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "tag_rects", -1);
  if (on < 0) return dbg_reply_error(id, "missing tag_rects (0|1)");
  ws_set_tag_rects(on != 0);
  dbg_reply("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, on != 0 ? 1 : 0);
}

void dbg_cmd_ws_tag_stats(int32_t id, const char*) {
  WsTagStats hud{};
  WsTagStats background{};
  ws_tag_stats_copy(&hud, &background);
  // Large enough for the worst case: 100 characters of fixed text, five 20-digit counters and two
  // 10-digit frame numbers make 220, plus the terminator.
  char hud_text[256];
  char background_text[256];
  format_tag_stats(hud_text, sizeof hud_text, hud);
  format_tag_stats(background_text, sizeof background_text, background);
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id,
            static_cast<unsigned long long>(dbg_frame_counter), hud_text, background_text);
}

void dbg_cmd_ws_aspect(int32_t id, const char* line) {
  const int32_t num = dbg_json_int(line, "num", 0);
  const int32_t den = dbg_json_int(line, "den", 0);
  // A missing argument reads as 0 and is refused here too, so a zero denominator never reaches the
  // GTE from this command.
  if (num <= 0 || den <= 0) return dbg_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_squash_ratio(num, den);
  dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// The UI-group scan state as the engine writes it, inside this reply's braces, as one piece.
void dbg_cmd_ws_ui_groups(int32_t id, const char*) { reply_engine_json(id, kUiGroupsBuffer, ws_ui_groups_json); }

void dbg_cmd_ws_dbg_stretch(int32_t id, const char* line) {
  int32_t mode = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  uint16_t clut = 0;
  // Loads the current selection first, because the setter below takes all four parts at once;
  // whatever the request omits is written back unchanged.
  ws_draw_selection(&mode, &low, &high, &clut);
  const int32_t new_mode = dbg_json_int(line, "mode", -1);
  const int32_t pct = dbg_json_int(line, "pct", -1);
  uint32_t value = 0;
  // The mask drops the top three address bits, so the cached and uncached views of a location
  // compare equal: 0x80012340 and 0xA0012340 both become 0x00012340.
  if (dbg_json_hex(line, "lo", &value)) low = value & 0x1FFFFFFFu;
  if (dbg_json_hex(line, "hi", &value)) high = value & 0x1FFFFFFFu;
  if (dbg_json_hex(line, "clut", &value)) clut = static_cast<uint16_t>(value);
  if (new_mode >= 0) mode = new_mode;
  ws_set_draw_selection(mode, low, high, clut);
  // Giving any mode, 0 included, also passes 1 for the stretch switch; without one, -1 leaves the
  // switch as it was.
  ws_backdrop_stretch_set(new_mode >= 0 ? 1 : -1, pct);
  ws_draw_selection(&mode, &low, &high, &clut);
  int32_t on = 0;
  int32_t percent = 0;
  ws_backdrop_stretch_get(&on, &percent);
  uint32_t matched = 0;
  uint32_t matched_tagged = 0;
  ws_selection_counts(&matched, &matched_tagged);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
      "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
      id, mode, on, percent, low, high, clut, static_cast<int>(matched), static_cast<int>(matched_tagged), 0);
}

void dbg_cmd_ws_far_threshold(int32_t id, const char* line) {
  const int32_t t = dbg_json_int(line, "t", kNoValue);
  // The cast keeps the bit pattern and the reply casts back, so a request for -1 is stored as
  // 0xFFFFFFFF and shown as -1.
  if (t != kNoValue) gte_set_far_threshold(static_cast<uint32_t>(t));
  uint32_t sz_min = 0;
  uint32_t sz_max = 0;
  uint32_t sz_n = 0;
  uint32_t sz_far = 0;
  gte_far_threshold_stats(&sz_min, &sz_max, &sz_n, &sz_far);
  dbg_reply("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
            static_cast<int32_t>(gte_far_threshold()), static_cast<int32_t>(sz_min), static_cast<int32_t>(sz_max), sz_n,
            sz_far);
}

void dbg_cmd_ws_dome(int32_t id, const char* line) {
  // Unlike its neighbours, this command has no query form: a request without arguments switches
  // the dome squash on at 16:9.
  const int32_t on = dbg_json_int(line, "on", 1) != 0 ? 1 : 0;
  const int32_t num = dbg_json_int(line, "num", 16);
  const int32_t den = dbg_json_int(line, "den", 9);
  gte_set_dome(on != 0, num, den);
  dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

// The probe's call sites, busiest first (equal counts keep the table's order).
void dbg_cmd_ws_dome_probe(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "on", -1);
  const int32_t threshold = dbg_json_int(line, "thr", 0);
  // Without "on" the probe is left as it is and only its results are listed. A negative threshold
  // is passed as 0, since the cast would turn it into a huge one.
  if (on >= 0) gte_dome_probe_arm(on != 0, threshold > 0 ? static_cast<uint32_t>(threshold) : 0);
  uint32_t sites[kDomeProbeEntries];
  uint32_t counts[kDomeProbeEntries];
  uint32_t max_sz[kDomeProbeEntries];
  const uint32_t n = gte_dome_probe_results(sites, counts, max_sz, kDomeProbeEntries);
  // Insertion sort that moves the three parallel arrays together, so each site keeps its own count
  // and depth. The strict comparison stops at equal counts, which preserves their order: counts 5,
  // 9, 9 become 9, 5, 9 and then 9, 9, 5 without the two nines changing places.
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t s = sites[i], c = counts[i], m = max_sz[i];
    uint32_t j = i;
    for (; j > 0 && counts[j - 1] < c; --j) {
      sites[j] = sites[j - 1];
      counts[j] = counts[j - 1];
      max_sz[j] = max_sz[j - 1];
    }
    sites[j] = s;
    counts[j] = c;
    max_sz[j] = m;
  }
  char text[4096];
  int pos = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, static_cast<int>(n));
  // An entry takes at most 56 characters, so one begun at 4015 ends by 4071, leaving room for the
  // closing "]}" and the terminator. This also keeps the remaining size from wrapping below zero.
  for (uint32_t i = 0; i < n && pos < 4016; ++i) {
    pos += std::snprintf(text + pos, sizeof text - static_cast<size_t>(pos),
                         "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i == 0 ? "" : ",", sites[i], counts[i],
                         static_cast<int32_t>(max_sz[i]));
  }
  std::snprintf(text + pos, sizeof text - static_cast<size_t>(pos), "]}");
  dbg_reply_text(text);
}

// "on" / "off" switch the census; otherwise frames start..end go to a CSV file beneath the working folder.
void dbg_cmd_ws_census(int32_t id, const char* line) {
  using ull = unsigned long long;
  char action[16];
  if (dbg_json_str(line, "action", action, sizeof action) != nullptr) {
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
      // Only "on" and "off" get this far, so the second letter tells them apart. Any other action
      // falls through to the frame-range form.
      const int on = action[1] == 'n' ? 1 : 0;
      ws_census_enable(on);
      return dbg_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, static_cast<ull>(ws_census_count()));
    }
  }
  // Frame 0 is a valid bound, hence -1 for a missing one.
  const int32_t start = dbg_json_int(line, "start", -1);
  const int32_t end = dbg_json_int(line, "end", -1);
  if (start < 0 || end < 0) return dbg_reply_error(id, "missing start/end (or action on|off)");
  char out[256];
  // An empty name is treated like a missing one and gets the default file name.
  if (dbg_json_str(line, "out", out, sizeof out) == nullptr || out[0] == 0) {
    std::snprintf(out, sizeof out, "psx_census.csv");
  }
  std::string path;
  std::string error;
  // The file is opened through the path produced here, not through the requested name; on refusal
  // the error text becomes the reply.
  if (!dbg_confined_arm(out, &path, &error)) return dbg_reply_error(id, error.c_str());
  const int64_t rows = ws_census_write_csv(static_cast<uint32_t>(start), static_cast<uint32_t>(end), path.c_str());
  // Only a negative count is a failure; a range without rows still succeeds with 0.
  if (rows < 0) return dbg_reply_error(id, "census dump: cannot open file");
  // A backslash or quote in the path would otherwise break the JSON string in the reply.
  char escaped[1024];
  dbg_json_escape(escaped, sizeof escaped, path.c_str());
  dbg_reply("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, static_cast<int>(rows), escaped,
            static_cast<ull>(ws_census_count()));
}

// The stretch settings (each stored when >= 0), then the renderer's figures of the last presented frame; the
// backdrop and source address windows are not recorded in this build.
void dbg_cmd_ws_backdrop_stretch(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "on", -1);
  const int32_t pct = dbg_json_int(line, "pct", -1);
  // Any positive "on" is reduced to 1, while -1 passes through as "keep".
  ws_backdrop_stretch_set(on >= 0 ? (on != 0 ? 1 : 0) : -1, pct);
  ws_backdrop_stretch_tuning_set(dbg_json_int(line, "thresh", -1), dbg_json_int(line, "mode", -1));
  int32_t enabled = 0, percent = 0, threshold = 0, mode = 0;
  ws_backdrop_stretch_get(&enabled, &percent);
  ws_backdrop_stretch_tuning_get(&threshold, &mode);
  const auto counter = debug_port_host.renderer_counter;
  int32_t c[6] = {};
  // Relies on the six stretch counters standing next to each other in HostRendererCounter, in the
  // order the reply prints them: index 0 is the applied count and index 5 the wide offset.
  // Inserting or reordering enumerators there would mislabel the figures. Without a renderer hook
  // the loop does not run and all six stay 0.
  for (int i = 0; i < 6 && counter != nullptr; ++i) {
    c[i] = static_cast<int32_t>(counter(HOST_RENDER_STRETCH_APPLIED + i));
  }
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,\"prims\":%d,"
      "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\","
      "\"src_hi\":\"%08x\"}}",
      id, enabled, percent, threshold, mode, c[0], c[1], c[2], c[3], c[4], c[5], 0u, 0u, 0u, 0u);
}
