// Debug commands over the sampling profiler and the captures: phase shares over a window of seconds, the
// capture mark and the display ring's state.
#include <cstring>

#include "core/trace_rings.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/profiler.h"
#include "diag/debug_port/reply.h"
#include "diag/report_writer.h"
#include "platform/host_clock.h"

namespace {

// Relaxed order is enough here because the two totals are printed as independent numbers and no
// other data is read on the strength of them.
constexpr auto kRelaxed = std::memory_order_relaxed;

// An empty window gives 0.0 instead of 0/0, whose NaN would print as text that is not JSON. 25 of
// 1000 samples give 0.0250 in the reply.
double share(uint32_t part, uint32_t samples) {
  return samples == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(samples);
}


}  // namespace

// Shares of the phases over the window's whole seconds before the current one.
void dbg_cmd_phase_profile(int32_t id, const char* line) {
  int32_t window = dbg_json_int(line, "window", 10);
  // The ring has 64 one-second buckets and the current second is filling one of them, so 62
  // earlier seconds leave one to spare. A window of 0 becomes 1, and 500 becomes 62.
  window = window < 1 ? 1 : window > 62 ? 62 : window;
  const ProfilerState& p = profiler_state();
  // The second must come from host_time_ms, the clock profiler_loop stamps the buckets with; with
  // another clock the stamps would not match and the window would come out empty.
  const PhaseWindow w = profiler_window(host_time_ms() / 1000, window);
  const uint32_t samples = w.samples, interp = w.interp, native = w.native, statik = w.statik, gpu = w.gpu,
                 exc = w.exc;
  // The remainder covers phase 0 and unknown phases. exc is not subtracted because an exception
  // sample is counted on top of its phase: 1000 samples with 600 interp and 300 static leave 100
  // other, whatever exc is.
  const uint32_t other = samples - interp - gpu - statik - native;
  dbg_reply("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
            "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
            "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
            "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
            id, window, samples, interp, share(interp, samples), native, share(native, samples), statik,
            share(statik, samples), gpu, share(gpu, samples), other, share(other, samples), exc,
            share(exc, samples), static_cast<unsigned long long>(p.total.load(kRelaxed)),
            static_cast<unsigned long long>(p.interp_total.load(kRelaxed)));
}

// The host profile's samples binned by exact address (4096 bins in the order addresses first appear), and the
// top bins by count. Nothing feeds the profile in this build, so the reply holds "seq" 0 and an empty list.
void dbg_cmd_host_profile(int32_t id, const char* line) {
  // A negative since or pass turns that filter off, and frames filters only when above 0; pass 0
  // is a real filter value.
  const int32_t since = dbg_json_int(line, "since", -1);
  const int32_t frames = dbg_json_int(line, "frames", -1);
  const int32_t pass = dbg_json_int(line, "pass", -1);
  int32_t top = dbg_json_int(line, "top", 60);
  top = top < 1 ? 1 : top > 400 ? 400 : top;
  constexpr uint32_t kBins = 4096;
  // Static because the two arrays take 48 KiB. Entries left by an earlier call do no harm, as only
  // the first `bins` are read and each is rewritten when its bin is opened.
  static uint64_t bin_address[kBins];
  static uint32_t bin_count[kBins];
  uint32_t bins = 0;
  uint64_t samples = 0;
  uint64_t unbinned = 0;
  const uint64_t seq = host_profile_count();
  // Older entries would be refused by host_profile_entry, so the walk starts at the last 65536:
  // seq 70000 starts at 4464. A larger since moves the start forward, a smaller one changes
  // nothing.
  uint64_t first = seq > 0x10000 ? seq - 0x10000 : 0;
  if (since >= 0 && static_cast<uint64_t>(since) > first) first = static_cast<uint64_t>(since);
  for (uint64_t i = first; i < seq; ++i) {
    HostProfileEntry e{};
    if (host_profile_entry(i, &e) == 0) continue;
    // The sum is made in 64 bits so that a frame number near the 32-bit limit cannot wrap. At
    // frame 100 with frames 10, an entry of frame 90 stays and one of 89 is skipped.
    if (frames > 0 && e.frame + static_cast<uint64_t>(frames) < dbg_frame_counter) continue;
    if (pass >= 0 && e.pass != static_cast<uint32_t>(pass)) continue;
    ++samples;
    uint32_t b = 0;
    while (b < bins && bin_address[b] != e.address) ++b;
    if (b == bins) {
      // With the table full, a new address is counted in both samples and unbinned, while
      // addresses that already have a bin go on counting.
      if (bins == kBins) {
        ++unbinned;
        continue;
      }
      bin_address[bins] = e.address;
      bin_count[bins++] = 0;
    }
    ++bin_count[b];
  }
  // A row takes at most 34 characters with its comma, so 48 for each row plus 256 for the header
  // and the close hold the longest reply.
  const size_t size = 48 * static_cast<size_t>(top) + 256;
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) {
    dbg_reply_error(id, "oom");
    return;
  }
  FixedText t{text.get(), size, 0};
  text_put(t,
           "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
           "\"unbinned\":%llu,\"top\":[",
           id, host_profile_enabled(), static_cast<unsigned long long>(seq),
           static_cast<unsigned long long>(host_profile_image_base()), static_cast<unsigned long long>(samples),
           static_cast<unsigned long long>(unbinned));
  for (int32_t n = 0; n < top; ++n) {
    // kBins stands for "none found yet". Each round takes the largest count left and zeroes it, so
    // the next round finds the runner-up; equal counts go to the address seen first.
    uint32_t best = kBins;
    for (uint32_t b = 0; b < bins; ++b) {
      if (bin_count[b] != 0 && (best == kBins || bin_count[b] > bin_count[best])) best = b;
    }
    if (best == kBins) break;
    text_put(t, "%s[\"0x%llX\",%u]", n == 0 ? "" : ",", static_cast<unsigned long long>(bin_address[best]),
             bin_count[best]);
    bin_count[best] = 0;
  }
  text_put(t, "]}");
  dbg_reply_text(t.data);
}

// An unknown op is refused before anything changes. The three valid ones share the reply below,
// which is read after the action, so mark and release answer with the state they led to.
void dbg_cmd_capture_mark(int32_t id, const char* line) {
  char op[16] = "status";
  dbg_json_str(line, "op", op, sizeof op);
  if (std::strcmp(op, "mark") == 0) {
    capture_mark();
  } else if (std::strcmp(op, "release") == 0) {
    capture_mark_release();
  } else if (std::strcmp(op, "status") != 0) {
    dbg_reply_error(id, "op must be status|mark|release");
    return;
  }
  uint32_t lowest = 0;
  uint32_t highest = 0;
  dbg_render_context_take("display_ring");
  display_ring_frames(&lowest, &highest);
  const CaptureMarkState& m = capture_mark_state();
  char path[1100];
  dbg_json_escape(path, sizeof path, m.last_file);
  // The GP0 ring recorder keeps no frames in this build: its range is [0,0].
  dbg_reply("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
            "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
            id, m.frozen, static_cast<unsigned long long>(m.mark_frame), static_cast<unsigned long long>(m.count),
            path, m.last_ok, lowest, highest, 0u, 0u, static_cast<unsigned long long>(dbg_frame_counter));
}

void dbg_cmd_display_ring_stats(int32_t id, const char*) {
  dbg_render_context_take("display_ring");
  int32_t valid = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;
  // Without a ring the valid count stays 0 and the command still replies ok.
  if (const DisplayRingEntry* ring = display_ring()) {
    for (uint32_t i = 0; i < kDisplayRingSlots; ++i) valid += ring[i].valid != 0 ? 1 : 0;
  }
  display_ring_frames(&lowest, &highest);
  dbg_reply("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
            static_cast<int>(kDisplayRingSlots), valid, lowest, highest);
}
