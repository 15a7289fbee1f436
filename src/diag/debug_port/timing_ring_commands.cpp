// Debug commands over the performance instruments: the profiler's hot-address tables, the guest cycle profiler
// ring, the frame latency probes, the GPU timeline, the presented-image ring, the launch timings, and the
// presentation logs of the host frame and of the renderer (without them, a full reply with nothing in it).
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/launch_stage.h"
#include "core/trace_rings.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/confined_file.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/png_capture.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "diag/present_images.h"
#include "gpu/renderer_services.h"
#include "platform/host_clock.h"

namespace {

using ull = unsigned long long;
// The profiler's counters are read one at a time with no ordering between them. A listing taken
// while samples are being added may pair an address with a slightly newer count or total.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Keeps the argument between 1 and most, so that it can be used directly as an array size. Zero
// and negative numbers become 1, and the fallback goes through the same limits.
int32_t clamp_arg(const char* line, const char* key, int32_t fallback, int32_t most) {
  const int32_t value = dbg_json_int(line, key, fallback);
  return value < 2 ? 1 : value > most ? most : value;
}

// Returns 0 for an empty whole, because 0/0 would print as nan, which is not valid JSON. 1 of 4
// gives 0.25.
double ratio(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// A presentation log's listing: the header, then entries from the newest `n` on while the text stays below
// `limit` (the buffer holds one more entry past it), then the close. `entry` writes one entry with its separator
// and returns false for an entry the log no longer keeps.
template <typename Entry>
void reply_log(int32_t id, uint64_t total, const char* extra, int32_t n, size_t per_entry, size_t limit_less,
               size_t spare, Entry entry) {
  // The size grows with the number of entries asked for: 300 at 128 bytes with 96 spare give 38496
  // bytes.
  const size_t size = per_entry * static_cast<size_t>(n) + spare;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu%s,\"events\":[", id, static_cast<ull>(total), extra);
  // Both terms are unsigned, so limit_less must not be larger than per_entry * n. The room between
  // this limit and the end of the buffer is limit_less + spare, 128 bytes in the example above,
  // and has to hold one whole entry and the closing brackets.
  const size_t limit = per_entry * static_cast<size_t>(n) - limit_less;
  // The window is the last n sequence numbers: total 1000 and n 300 start at 700. Numbers for
  // which `entry` returns false still use up a place, so fewer than n may be printed.
  const uint64_t first = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0;
  bool written = false;
  for (uint64_t seq = first; seq < total && text.length < limit; ++seq) {
    // The comma appears once something has been written, so skipped entries leave no stray
    // separator. This needs `entry` to write nothing before it returns false.
    if (entry(text, seq, written ? "," : "")) written = true;
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// An index past the table reads "?", so a value without a name does not read beyond the array.
const char* name_of(const char* const* names, size_t count, uint32_t index) {
  return index < count ? names[index] : "?";
}

// The cycle-profiler column a "key" names by its first letter.
uint32_t gcp_column(const GcpRow& r, char key) {
  // Letters other than these four fall to the function address, so a misspelled key still gives a
  // listing and not an error.
  switch (key) {
    case 'r': return r.ra;
    case 'n': return r.native;
    case 'b': return r.block;
    case 'd': return r.disp;
    default: return r.fn;
  }
}

// One slot of the open-addressed table that adds up weight per address.
struct GcpSlot {
  uint32_t key;
  uint64_t weight;
  // Marks a taken slot, since address 0 is a possible key and cannot stand for empty. The listing
  // also clears it to take out a slot it has already printed.
  bool used;
};
// Must stay a power of two, because probing wraps with a mask. The same value, one past the last
// slot, also serves as "none found" when the listing looks for the largest weight.
constexpr uint32_t kGcpSlots = 16384;

}  // namespace

// The top addresses of one hot table (native overlay code, or with a "set" beginning "s" compiled code).
void dbg_cmd_phase_hot(int32_t id, const char* line) {
  // The limit of 64 is the size of the two local arrays; they have to change together.
  const int32_t top = clamp_arg(line, "top", 20, 64);
  char set[16] = "native";
  dbg_json_str(line, "set", set, sizeof set);
  const bool statik = set[0] == 's';
  const ProfilerState& p = profiler_state();
  const ProfilerHistogram& h = statik ? p.static_hist : p.native_hist;
  const uint64_t total = (statik ? p.static_total : p.native_total).load(kRelaxed);
  // Two parallel arrays sorted by falling count, with the first `kept` places in use. One pass
  // over the table fills them, without copying or sorting the table itself.
  uint32_t address[64];
  uint64_t count[64];
  int32_t kept = 0;
  for (uint32_t slot = 0; slot < kProfilerHistogramSlots; ++slot) {
    const uint32_t a = h.address[slot].load(kRelaxed);
    // Address 0 marks a slot without a sample.
    if (a == 0) continue;
    const uint64_t c = h.count[slot].load(kRelaxed);
    // Once the list is full, a count must beat the smallest one kept to get in. Equal counts leave
    // the earlier slot in place.
    if (kept == top && c <= count[kept - 1]) continue;
    // Starts at the first free place, or at the last one when the list is full, where the smallest
    // entry is given up. With top 3 and counts 9, 5, 2, a new 7 shifts the 5 down over the 2 and
    // gives 9, 7, 5.
    int32_t at = kept < top ? kept : top - 1;
    while (at > 0 && count[at - 1] < c) {
      address[at] = address[at - 1];
      count[at] = count[at - 1];
      --at;
    }
    address[at] = a;
    count[at] = c;
    if (kept < top) ++kept;
  }
  char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
              id, statik ? "static" : "native", static_cast<ull>(total), static_cast<ull>(h.dropped.load(kRelaxed)));
  // Stopping at 4000 leaves 96 of the 4096 bytes, enough for one more entry of under 70 characters
  // and the closing brackets.
  for (int32_t i = 0; i < kept && text.length < 4000; ++i) {
    text_printf(text, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i == 0 ? "" : ",", address[i],
                static_cast<ull>(count[i]), ratio(count[i], total));
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

// The guest cycle profiler: its extent, a CSV file of a frame window, or the window's rows grouped by a column.
void dbg_cmd_gcp_ring(int32_t id, const char* line) {
  // The reply takes one of three forms. A "path" that is not empty writes the window to a file,
  // otherwise a "key" groups the window's rows, and with neither the extent is returned alone. A
  // request with both gets the file.
  int32_t frame_lo = dbg_json_int(line, "frame_lo", 0);
  int32_t frame_hi = dbg_json_int(line, "frame_hi", -1);
  if (frame_lo < 0) frame_lo = 0;
  if (frame_hi < 0) frame_hi = -1;
  const uint64_t lo = static_cast<uint64_t>(frame_lo);
  // A missing or negative upper frame means no upper limit. Both ends are included, so the same
  // number for both selects a single frame.
  const uint64_t hi = frame_hi < 0 ? UINT64_MAX : static_cast<uint64_t>(frame_hi);
  const uint64_t total = gcp_total();
  const uint64_t oldest = gcp_oldest();
  GcpRow first{};
  GcpRow last{};
  // If the ring is empty or either end cannot be read, both rows are zeroed, so the extent does
  // not mix a real end with a blank one.
  if (total == 0 || !gcp_get(oldest, &first) || !gcp_get(total - 1, &last)) first = last = GcpRow{};
  // Holds the members shared by all three forms without the opening brace; each reply adds its own
  // braces around them.
  char base[384];
  FixedText head = fixed_text(base, sizeof base);
  text_printf(head,
              "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
              "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
              id, gcp_period(), static_cast<ull>(total), gcp_capacity(), first.frame, last.frame,
              static_cast<ull>(first.cycle), static_cast<ull>(last.cycle));
  char path[512];
  if (dbg_json_str(line, "path", path, sizeof path) != nullptr && path[0] != 0) {
    std::string real;
    std::string error;
    uint64_t rows = 0;
    uint64_t weight = 0;
    // The path is resolved first, and the writer runs if that succeeds, with the resolved path and
    // not the client's text. Both failures get the same answer.
    if (!dbg_confined_arm(path, &real, &error) || !gcp_write_csv(real.c_str(), lo, hi, &rows, &weight)) {
      return dbg_reply_error(id, "cannot open path");
    }
    return dbg_reply("{%s,\"rows\":%llu,\"weight\":%llu}", base, static_cast<ull>(rows), static_cast<ull>(weight));
  }
  char key[16];
  if (dbg_json_str(line, "key", key, sizeof key) == nullptr || key[0] == 0) return dbg_reply("{%s}", base);
  const int32_t top = clamp_arg(line, "top", 32, 256);
  DbgHeap<GcpSlot> slots = dbg_heap<GcpSlot>(kGcpSlots);
  // 96 bytes per listed address, and 1024 for the shared members, the escaped key, the three sums
  // and the close.
  const size_t size = 96 * static_cast<size_t>(top) + 1024;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!slots || !buffer) return dbg_reply_error(id, "oom");
  GcpSlot* table = slots.get();
  // Probing reads `used` before anything has been stored, so the table has to start as zeros.
  std::memset(table, 0, kGcpSlots * sizeof(GcpSlot));
  uint64_t rows = 0;
  uint64_t weight = 0;
  uint64_t drops = 0;
  for (uint64_t seq = oldest; seq < total; ++seq) {
    GcpRow r{};
    // Rows that can no longer be read are skipped like rows outside the window, and count in
    // neither sum.
    if (!gcp_get(seq, &r) || r.frame < lo || r.frame > hi) continue;
    ++rows;
    weight += r.weight;
    const uint32_t value = gcp_column(r, key[0]);
    // Drops the two low bits, which are zero in the address of an aligned 4-byte instruction, and
    // spreads the rest: 0x40 becomes 16 * 14769 = 236304, which the mask takes to slot 6928.
    const uint32_t h = (value >> 2) * 14769u;
    bool placed = false;
    // Looks at up to 64 slots in a row from the hashed one, so a crowded table costs a bounded
    // search per row.
    for (uint32_t j = 0; j < 64 && !placed; ++j) {
      GcpSlot& s = table[(h + j) & (kGcpSlots - 1)];
      // Claiming an empty slot also stores the key, so the comparison below then succeeds and adds
      // the weight in the same step.
      if (!s.used) s = GcpSlot{value, 0, true};
      if (s.key == value) {
        s.weight += r.weight;
        placed = true;
      }
    }
    // The dropped amount is weight, not a number of rows. It is already part of the total weight,
    // so the printed shares stay relative to the whole window.
    if (!placed) drops += r.weight;
  }
  // The key is the client's own text and is sent back, so it is escaped first. At most 15
  // characters arrive, so even six characters for each fit in 100 bytes.
  char key_text[100];
  dbg_json_escape(key_text, sizeof key_text, key);
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", base, key_text,
              static_cast<ull>(rows), static_cast<ull>(weight), static_cast<ull>(drops));
  // Each turn searches the whole table for the largest weight left, up to 256 turns over 16384
  // slots. On equal weights the lower slot comes first.
  for (int32_t n = 0; n < top; ++n) {
    uint32_t best = kGcpSlots;
    for (uint32_t i = 0; i < kGcpSlots; ++i) {
      if (table[i].used && (best == kGcpSlots || table[i].weight > table[best].weight)) best = i;
    }
    // No used slot is left, so fewer addresses than asked for are listed.
    if (best == kGcpSlots) break;
    text_printf(text, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n == 0 ? "" : ",", table[best].key,
                static_cast<ull>(table[best].weight), ratio(table[best].weight, weight));
    table[best].used = false;
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// The starvation ring is not kept in this build: its count is 0 and nothing can be read.
void dbg_cmd_starv_ring(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[]}", id, 0ull, 0);
}

void dbg_cmd_latency(int32_t id, const char* line) {
  // Static, to keep 18 KiB off the stack. Calls share both buffers, so the command must not run
  // twice at the same time.
  static char summary[2048];
  static char frames[0x4000];
  const int32_t window = dbg_json_int(line, "window", 240);
  const int32_t raw = dbg_json_int(line, "raw", 0);
  const int32_t count = dbg_json_int(line, "count", 120);
  latency_summary_json(summary, sizeof summary, window);
  // Without "raw" the per-frame list is not built at all, and "count" has no effect.
  if (raw == 0) return dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
  latency_frames_json(frames, sizeof frames, count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}

// No Vulkan renderer in this build: its frame timings are an empty list.
void dbg_cmd_vk_perf(int32_t id, const char*) { dbg_reply("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, "[]"); }

void dbg_cmd_gpu_timeline(int32_t id, const char* line) {
  const uint64_t total = gpu_timeline_total();
  // The ring keeps the last GPU_TIMELINE_ENTRIES events, and sequence numbers start at 0, so this
  // is the first one that may still be there.
  const uint64_t oldest = total > GPU_TIMELINE_ENTRIES ? total - GPU_TIMELINE_ENTRIES : 0;
  GpuTimelineEntry first{};
  GpuTimelineEntry last{};
  if (total > 0) {
    gpu_timeline_get(oldest, &first);
    gpu_timeline_get(total - 1, &last);
  }
  // Without arguments the window is the newest frame and the seven before it: newest 100 gives 93
  // to 100, and newest 3 gives 0 to 3. The subtraction is done in 64 bits so that a very low "to"
  // cannot overflow.
  const int32_t to = dbg_json_int(line, "to", static_cast<int32_t>(last.frame));
  const int64_t fallback = static_cast<int64_t>(to) - 7;
  int32_t from = dbg_json_int(line, "from", fallback < 0 ? 0 : static_cast<int32_t>(fallback));
  if (from < 0) from = 0;
  // "from" is at least 0 by now, so a negative "to" is refused here as well.
  if (to < from) return dbg_reply_error(id, "to < from");
  constexpr size_t kSize = 0x50100;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
              static_cast<ull>(total), first.frame, last.frame);
  uint32_t written = 0;
  // The length is checked before an entry is written. 327807 leaves 129 of the buffer's 327936
  // bytes, for one more entry and the closing text.
  for (uint64_t seq = oldest; seq < total && written < 4096 && text.length <= 327807; ++seq) {
    GpuTimelineEntry e{};
    if (!gpu_timeline_get(seq, &e)) continue;
    if (e.frame < static_cast<uint32_t>(from) || e.frame > static_cast<uint32_t>(to)) continue;
    // The increment sits in the arguments: the old value decides the separator, and the new one
    // counts the entry against the limit of 4096.
    text_printf(text, "%s[%llu,%llu,%u,\"%s\",%u,%u]", written++ == 0 ? "" : ",", static_cast<ull>(seq),
                static_cast<ull>(e.cycle), e.frame, gpu_timeline_kind_name(e.kind), e.a, e.b);
  }
  text_printf(text, "],\"truncated\":%s}", written == 4096 ? "true" : "false");
  dbg_reply_text(buffer.get());
}

// The host frame's present ring: [sequence, frame, kind, the present width, width and lines the present path
// passed, game mode, 4:3 picture, fallback, frames since the last sprite tag, native extra, projections,
// off-screen polygons, recent cover].
void dbg_cmd_present_ring(int32_t id, const char* line) {
  // The host fills these hooks in, and either may be null. Without a counter the total is 0 and
  // the reply is a complete, empty list.
  const DebugPortHost& host = debug_port_host;
  const int32_t n = clamp_arg(line, "n", 300, 4096);
  const uint64_t total = host.present_ring_count != nullptr ? host.present_ring_count() : 0;
  reply_log(id, total, "", n, 128, 32, 96, [&](FixedText& text, uint64_t seq, const char* comma) {
    PresentRingEntry e{};
    // False tells the listing that the entry is gone, and nothing has been written at that point.
    if (host.present_ring_get == nullptr || !host.present_ring_get(seq, &e)) return false;
    text_printf(text, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", comma, static_cast<ull>(seq), e.frame,
                present_ring_kind_name(e.kind), e.present_width, e.width, e.lines, e.gameplay, e.is_2d, e.fallback,
                static_cast<long>(e.since_sprite_tag), e.native_extra, e.projections, e.offscreen_polys,
                e.recent_cover);
    return true;
  });
}

// The renderer's present probes: [sequence, frame, path, tick, the path's arguments and source size, the output
// rectangle, the window's centre pixel, the GL error, the VRAM centre pixel and whether it was read]; "now_ms" is
// the host's millisecond clock.
void dbg_cmd_gl_present_ring(int32_t id, const char* line) {
  static const char* const kPaths[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
  const int32_t n = clamp_arg(line, "n", 300, 4096);
  const uint64_t total = renderer_services.pres_total();
  char now[32];
  // Passed as the header's extra text, which is inserted right after the total. That is why it
  // begins with its own comma.
  std::snprintf(now, sizeof now, ",\"now_ms\":%u", static_cast<uint32_t>(host_time_ms()));
  reply_log(id, total, now, n, 112, 64, 96, [](FixedText& text, uint64_t seq, const char* comma) {
    PresentProbeRecord e{};
    if (renderer_services.pres_get(seq, &e) == 0) return false;
    // The GL error is cut to 16 bits before it is widened, so a negative stored value prints as
    // its 16-bit code: -1 reads 65535, not 4294967295.
    text_printf(text, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", comma,
                static_cast<ull>(seq), e.frame, name_of(kPaths, std::size(kPaths), e.path), e.tick_ms, e.arg0, e.arg1,
                e.src_w, e.src_h, e.out_x, e.out_y, e.out_w, e.out_h, e.r, e.g, e.b,
                static_cast<uint32_t>(static_cast<uint16_t>(e.gl_error)), e.vram_r, e.vram_g, e.vram_b,
                e.vram_sampled);
    return true;
  });
}

// The renderer's coherence log: [sequence, frame, kind, x0, y0, x1, y1], from "frame_min" on when it is given.
void dbg_cmd_gl_coh_ring(int32_t id, const char* line) {
  static const char* const kKinds[] = {"flush", "fill",   "copy_src", "copy", "draw", "pack",
                                       "ensure", "present", "upload",   "peek", "diff"};
  const int32_t n = clamp_arg(line, "n", 200, 8192);
  // -1 means no lower limit; frame 0 is a valid value for it.
  const int32_t frame_min = dbg_json_int(line, "frame_min", -1);
  const uint64_t total = renderer_services.coh_total();
  reply_log(id, total, "", n, 64, 64, 64, [frame_min](FixedText& text, uint64_t seq, const char* comma) {
    CoherenceEntry e{};
    if (renderer_services.coh_get(seq, &e) == 0) return false;
    // The filter works inside the window of the last n numbers. It shortens the list and does not
    // reach further back for more matches.
    if (frame_min >= 0 && e.frame < static_cast<uint32_t>(frame_min)) return false;
    // Names start at kind 1: 1 is "flush", 11 is "diff", and 0 or 12 reads "?".
    const char* kind = e.kind == 0 ? "?" : name_of(kKinds, std::size(kKinds), e.kind - 1u);
    text_printf(text, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", comma, static_cast<ull>(seq), e.frame, kind, e.x0, e.y0, e.x1,
                e.y1);
    return true;
  });
}

void dbg_cmd_present_image_ring_stats(int32_t id, const char*) {
  // Done before the image ring is touched, here and in the command that fetches an image.
  dbg_render_context_take("present_image_ring");
  int32_t oldest = 0;
  int32_t newest = 0;
  int count = 0;
  int32_t oldest_seq = 0;
  int32_t newest_seq = 0;
  present_image_frame_range(&oldest, &newest, &count);
  present_image_seq_range(&oldest_seq, &newest_seq);
  // Images can be asked for by frame or by sequence, so both ranges are given. Capacity and height
  // are build constants, not measured values.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
      "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
      id, static_cast<uint32_t>(oldest), static_cast<uint32_t>(newest), count, static_cast<uint32_t>(oldest_seq),
      static_cast<uint32_t>(newest_seq), present_image_frozen() ? 1 : 0, static_cast<int>(PRESENT_IMAGE_SLOTS),
      static_cast<int>(PRESENT_IMAGE_LINES));
}

void dbg_cmd_present_image_ring_get(int32_t id, const char* line) {
  dbg_render_context_take("present_image_ring");
  // Not const, because a lookup by sequence writes the image's frame number back into it for the
  // reply.
  int32_t frame = dbg_json_int(line, "frame", -1);
  const int32_t sequence = dbg_json_int(line, "sequence", -1);
  char path[512];
  const bool has_path = dbg_json_str(line, "path", path, sizeof path) != nullptr;
  if ((frame < 0 && sequence < 0) || !has_path) return dbg_reply_error(id, "need frame or sequence and path");
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The sequence wins when both are given.
  const bool found = sequence >= 0 ? present_image_by_seq(sequence, &pixels, &width, &height, &frame)
                                   : present_image_by_frame(frame < 0 ? 0 : frame, &pixels, &width, &height);
  if (!found) return dbg_reply_error(id, "image not in presented-image ring");
  // Takes over the pixel buffer as soon as the lookup succeeds, so it is released on the error
  // return as well as on success.
  const DbgHeap<uint8_t> image(pixels);
  std::FILE* file = confined_file_open(path, nullptr);
  // A file that could not be opened skips the encoder and ends in the same error as a failed
  // write.
  bool written =
      file != nullptr && png_write_rgb(file, pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // The file is closed even when encoding failed. The result counts too, since buffered data may
  // be written out only at this point and a full disk would show up here.
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) return dbg_reply_error(id, "png write failed");
  // After a lookup by frame, "sequence" is the -1 it started with.
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
            static_cast<uint32_t>(frame), sequence, width, height);
}

// The render thread's statistics come from the renderer; without one (or with nothing written) the reply says it
// is not active.
void dbg_cmd_render_thread(int32_t id, const char*) {
  char members[4096];
  const int32_t n = renderer_services.render_thread_stats_json(members, static_cast<int32_t>(sizeof members));
  // The renderer's text is placed inside this object, so it must be bare members without outer
  // braces. The buffer is not initialised and is printed just when n says that something was
  // written.
  dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, n > 0 ? members : "\"active\":0");
}

// Frame generation's statistics come from the renderer; without one (or with nothing written) the reply says it
// is off.
void dbg_cmd_frame_gen(int32_t id, const char*) {
  char members[4096];
  const int32_t n = renderer_services.frame_generation_stats(members, static_cast<int32_t>(sizeof members));
  // The same rule as for the render thread: bare members from the renderer, or the single fallback
  // member when n is 0 or less.
  dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, n > 0 ? members : "\"enabled\":0");
}

void dbg_cmd_host_launch_timings(int32_t id, const char* line) {
  const int32_t count = clamp_arg(line, "count", 256, 256);
  DbgHeap<LaunchTimingEntry> entries = dbg_heap<LaunchTimingEntry>(static_cast<size_t>(count));
  if (!entries) return dbg_reply_error(id, "alloc failed");
  uint64_t total = 0;
  uint64_t overwritten = 0;
  uint32_t copied = 0;
  // Without the host's hook the counts stay 0, and the reply is complete with an empty list.
  if (debug_port_host.launch_timings_copy != nullptr) {
    copied = debug_port_host.launch_timings_copy(entries.get(), static_cast<uint32_t>(count), &total, &overwritten);
  }
  // 1536 bytes per entry cover two escaped labels of up to 383 characters each, the stage name and
  // the numbers. 256 entries give 393728 bytes.
  const size_t size = 1536 * static_cast<size_t>(copied) + 512;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
              "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
              id, 256u, static_cast<ull>(total), static_cast<ull>(overwritten));
  for (uint32_t i = 0; i < copied; ++i) {
    const LaunchTimingEntry& e = entries.get()[i];
    char package[384];
    char feature[384];
    // The labels are free text, so both are escaped before they go into the JSON.
    dbg_json_escape(package, sizeof package, e.label1);
    dbg_json_escape(feature, sizeof feature, e.label2);
    text_printf(text,
                "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                i == 0 ? "" : ",", static_cast<ull>(e.seq), static_cast<ull>(e.scope_id), static_cast<ull>(e.parent_id),
                launch_stage_name(e.stage), static_cast<ull>(e.start_us), static_cast<ull>(e.duration_us), e.ok,
                package, feature, e.labels_truncated);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}
