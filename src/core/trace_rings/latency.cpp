// Frame latency probes: four CLOCK_MONOTONIC stamps of every host frame (input, end of pacing, start and end
// of the buffer swap) in a 4096-frame ring, summarised as JSON.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text_builder.h"
#include "base/trace_ring.h"
#include "core/trace_rings.h"

namespace {

// Collects the time stamps of host frames and reports how long their stages took.
// latency_frame_begin opens a record, and latency_stamp and latency_restamp_begin then change that
// newest record, so they belong between one begin and the next. A stamp of 0 means the stage was
// not reached, and the reports treat it so. latency_summary_json gives statistics over a window,
// latency_frames_json the single frames.
constexpr double kTicksPerSecond = 1e9;  // CLOCK_MONOTONIC nanoseconds

TraceRing<LatencyRecord, LATENCY_RECORDS> g_ring;
char g_backend[16] = "";
int g_present_mode = 0;

uint64_t now_ticks() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

bool held(uint64_t seq) { return g_ring.holds(seq); }
const LatencyRecord& at(uint64_t seq) { return g_ring.slot(seq); }
// For example, 2,500,000 ticks are 2500 microseconds.
double to_us(uint64_t ticks) { return static_cast<double>(ticks) * 1e6 / kTicksPerSecond; }

void json_escape(char* out, size_t size, const char* in) {
  size_t o = 0;
  // The longest escape takes six characters, and one more is needed for the terminator, so the
  // loop stops before either could overrun. size must not be 0.
  for (const char* p = in; *p != '\0' && o + 7 < size; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out[o++] = '\\';
      out[o++] = static_cast<char>(c);
    } else if (c < 0x20) {
      o += static_cast<size_t>(std::snprintf(out + o, size - o, "\\u00%02X", c));
    } else {
      out[o++] = static_cast<char>(c);
    }
  }
  out[o] = '\0';
}

// One member's values over the window, in microseconds, sorted; n of them.
int member_values(int member, uint64_t first, double* values) {
  int n = 0;
  for (uint64_t seq = first; seq < g_ring.total() && n < static_cast<int>(LATENCY_RECORDS); ++seq) {
    if (!held(seq)) continue;
    const LatencyRecord& r = at(seq);
    uint64_t a = 0, b = 0;
    switch (member) {
      case 0:
        // A period needs the previous frame inside the window as well, so a window of 240 frames
        // yields at most 239 periods. The continue skips the frame in the outer loop.
        if (seq == 0 || seq - 1 < first || !held(seq - 1)) continue;
        a = at(seq - 1).input;
        b = r.input;
        break;
      case 1: a = r.input, b = r.swap_begin; break;
      case 2: a = r.swap_begin, b = r.swap_end; break;
      default: a = r.input, b = r.paced; break;
    }
    // Leaves out frames with a missing stamp or with stamps out of order, which would wrap in the
    // unsigned subtraction. latency_restamp_begin can cause the latter by moving input past a
    // later stage.
    if (a == 0 || b == 0 || b < a) continue;
    values[n++] = to_us(b - a);
  }
  std::sort(values, values + n);
  return n;
}

}  // namespace

void latency_frame_begin() {
  const uint64_t seq = g_ring.total();
  g_ring.push() = LatencyRecord{now_ticks(), 0, 0, 0, seq};
}

void latency_stamp(int stage) {
  // Without a begun frame there is no record to stamp, and an unknown stage is ignored.
  if (g_ring.total() == 0 || stage < 1 || stage > 3) return;
  LatencyRecord& r = g_ring.slot(g_ring.total() - 1);
  const uint64_t t = now_ticks();
  if (stage == 1) r.paced = t;
  else if (stage == 2) r.swap_begin = t;
  else r.swap_end = t;
}

void latency_restamp_begin() {
  if (g_ring.total() != 0) g_ring.slot(g_ring.total() - 1).input = now_ticks();
}

void latency_set_backend(const char* name) {
  if (name == nullptr) return;
  // Names longer than 15 characters are cut. strncpy adds no terminator in that case, hence the
  // next line.
  std::strncpy(g_backend, name, sizeof g_backend - 1);
  g_backend[sizeof g_backend - 1] = '\0';
}

void latency_set_present_mode(int swap_interval) { g_present_mode = swap_interval; }
uint64_t latency_total() { return g_ring.total(); }

bool latency_get(uint64_t seq, LatencyRecord* out) {
  if (!held(seq)) return false;
  if (out) *out = at(seq);
  return true;
}

// Takes finished stamps instead of reading the clock. They must be in nanoseconds, since the
// reports convert them as such.
void latency_record_stamps(uint64_t input, uint64_t paced, uint64_t swap_begin, uint64_t swap_end) {
  const uint64_t seq = g_ring.total();
  g_ring.push() = LatencyRecord{input, paced, swap_begin, swap_end, seq};
}

void latency_reset() { g_ring.reset(); }

size_t latency_summary_json(char* buffer, size_t size, int window) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const uint64_t w = window <= 0 ? 240 : static_cast<uint64_t>(window);
  const uint64_t total = g_ring.total();
  const uint64_t first = total > w ? total - w : 0;
  // Up to 15 characters of at most six each fit here, so the escaped name is not cut.
  char backend[sizeof g_backend * 6 + 1];
  json_escape(backend, sizeof backend, g_backend);
  FixedText t = fixed_text(buffer, size);
  text_printf(t, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", backend, g_present_mode,
              static_cast<unsigned long long>(total));
  static const char* const kNames[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
  // Static to keep a large array off the stack. Calls share it, so two summaries must not run at
  // the same time.
  static double values[LATENCY_RECORDS];
  for (int m = 0; m < 4; ++m) {
    const int n = member_values(m, first, values);
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (n > 0) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += values[i];
      mean = sum / n;
      lo = values[0];
      hi = values[n - 1];
      // Picks an element of the sorted values without interpolating. With 10 values, p50 is
      // values[5] and p95 is values[9], the largest.
      p50 = values[n / 2];
      const int i95 = static_cast<int>(std::floor(static_cast<double>(n) * 0.95));
      p95 = values[std::min(i95, n - 1)];
    }
    text_printf(t,
                "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                m == 0 ? "" : ",", kNames[m], mean, lo, hi, p50, p95, n);
  }
  text_printf(t, "}");
  return t.length;
}

size_t latency_frames_json(char* buffer, size_t size, int count) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const uint64_t c = count <= 0 ? 120 : static_cast<uint64_t>(count);
  const uint64_t total = g_ring.total();
  const uint64_t first = total > c ? total - c : 0;
  FixedText t = fixed_text(buffer, size);
  text_printf(t, "[");
  bool any = false;
  uint64_t base = 0;
  for (uint64_t seq = first; seq < total; ++seq) {
    if (!held(seq)) continue;
    // Stops early to leave room for the closing bracket. Frames run oldest first, so a small
    // buffer loses the newest.
    if (text_room(t) < 128) break;
    const LatencyRecord& r = at(seq);
    if (!any) base = r.input;
    // Times are microseconds from the input stamp of the first frame written. With base 5,000,000,
    // a stamp of 7,500,000 gives 2500.0, and a missing stamp gives -1.0. The subtraction is done
    // in double because a stamp may lie before base.
    auto rel = [base](uint64_t s) { return s == 0 ? -1.0 : (static_cast<double>(s) - static_cast<double>(base)) * 1e6 / kTicksPerSecond; };
    text_printf(t, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", any ? "," : "",
                static_cast<unsigned long long>(seq), rel(r.input), rel(r.paced), rel(r.swap_begin), rel(r.swap_end));
    any = true;
  }
  text_printf(t, "]");
  return t.length;
}
