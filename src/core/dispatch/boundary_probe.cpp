/*
 * Records calls to a watched set of guest addresses and can halt the run when too many happen in
 * one frame or the host stack grows too deep. Each crossing is matched against the watch list,
 * added to the current frame's tallies and pushed into a ring; the first crossing of a new frame
 * files the previous frame's tallies as a summary. The report prints both rings as JSON. Watch
 * list and thresholds come from a setter or, failing that, once from the environment. The state is
 * plain globals without locks, so one thread has to own it.
 */
#include "core/boundary_probe.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_builder.h"
#include "base/trace_ring.h"
#include "core/cpu_context.h"
#include "core/fatal_halt.h"
#include "core/irq.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/trace_rings.h"

// Signed, and readers here tolerate a negative value: it is recorded as 0 and never raises the
// frame's maximum.
int32_t xprobe_mixed_depth = 0;

namespace {

constexpr uint32_t kCrossings = 16384;
constexpr uint32_t kSummaries = 512;
constexpr uint32_t kHot = kCoreTitleProfile.hot_dispatch_targets[1];

struct Crossing {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src, target, ds, sp, ra, stk, ist, imk;
  uint16_t depth;
  uint8_t op, site;
};
struct Summary {
  uint32_t frame, crossings, hot;
  int32_t depth;
  uint32_t stk;
  uint64_t cycles;
};

// Physical addresses, already masked by parse_list.
uint32_t g_watch[32];
uint32_t g_watch_count = 0;
// Set once the list came from either source, so the environment is read at most once and cannot
// replace an explicit list.
bool g_watch_set = false;
uint32_t g_frame_trip = 0, g_stk_kb = 0, g_warmup = 0;
bool g_env_read = false;
bool g_tripped = false;
// The frame whose tallies are open, that is, the frame of the latest watched crossing, whether or
// not anything tripped; -1 before the first.
int64_t g_trip_frame = -1;
uint32_t g_frame_crossings = 0, g_frame_hot = 0, g_frame_stk = 0;
int32_t g_frame_depth = 0;
uint64_t g_frame_start = 0;
int64_t g_first_depth_frame = -1;
uint64_t g_first_depth_cycle = 0;
TraceRing<Crossing, kCrossings> g_ring;
TraceRing<Summary, kSummaries> g_summaries;
uintptr_t g_stack_base = 0;

// Base 0 lets each number be hex, octal or decimal: "0x80012340, 16" yields 0x00012340 and 0x10.
// The first token that is not a number ends the list, keeping those before it, and entries past 32
// are ignored.
uint32_t parse_list(const char* text, uint32_t* out) {
  uint32_t n = 0;
  const char* s = text;
  while (s && *s && n < 32) {
    while (*s == ' ' || *s == '\t' || *s == ',' || *s == ';') ++s;
    if (!*s) break;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (end == s) break;
    out[n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    s = end;
  }
  return n;
}

uint32_t env_decimal(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

// Files the open frame without ending it: the tallies keep running, so a report taken mid-frame
// shows the values so far.
void close_frame() {
  if (g_trip_frame < 0) return;
  g_summaries.push() = Summary{static_cast<uint32_t>(g_trip_frame), g_frame_crossings, g_frame_hot, g_frame_depth,
                               g_frame_stk, timing_now() - g_frame_start};
}

}  // namespace

// Measures from the top of the stack of the first thread that calls it, because the base is cached
// for good; later calls belong on that thread. Returns 0 if the base cannot be found, and tries
// again next time.
size_t host_stack_in_use() {
  if (g_stack_base == 0) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      // pthread reports the lowest address, while the stack grows down from the other end.
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) g_stack_base = reinterpret_cast<uintptr_t>(addr) + size;
      pthread_attr_destroy(&attr);
    }
    if (g_stack_base == 0) return 0;
  }
  volatile char here = 0;
  const uintptr_t pos = reinterpret_cast<uintptr_t>(&here);
  // A position above the base would wrap to a huge size, so it counts as 0.
  return pos > g_stack_base ? 0 : g_stack_base - pos;
}

void xprobe_watch_set(const char* text) {
  g_watch_count = parse_list(text, g_watch);
  g_watch_set = true;
}

bool xprobe_watch_get(uint32_t index, uint32_t* address) {
  if (index >= g_watch_count) return false;
  if (address) *address = g_watch[index];
  return true;
}

uint32_t xprobe_watch_count() { return g_watch_count; }

bool xprobe_is_watched(uint32_t address) {
  if (!g_watch_set) {
    g_watch_set = true;
    if (const char* v = std::getenv("PSX_XPROBE_WATCH")) g_watch_count = parse_list(v, g_watch);
  }
  // Dropping the segment bits makes 0x80012340 and 0xA0012340 both match the entry 0x00012340.
  const uint32_t p = address & 0x1FFFFFFFu;
  for (uint32_t i = 0; i < g_watch_count; ++i) {
    if (g_watch[i] == p) return true;
  }
  return false;
}

// Rearms the trip and marks the environment as read, so the next crossing does not overwrite these
// values.
void xprobe_set_thresholds(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup) {
  g_frame_trip = frame_trip;
  g_stk_kb = stk_kb;
  g_warmup = warmup;
  g_tripped = false;
  g_env_read = true;
}

// Returns r4, the first argument, before the call and r2, the result, after it, on every path and
// whether or not the target is watched.
uint32_t xprobe_note_crossing(CpuContext* ctx, uint32_t target, uint32_t return_address, uint8_t after) {
  const uint32_t carried = after ? ctx->gpr[2] : ctx->gpr[4];
  if (!xprobe_is_watched(target)) return carried;
  const uint32_t frame = static_cast<uint32_t>(dbg_frame_counter);
  // Compared as 64-bit values so that no frame number can equal the initial -1.
  if (static_cast<int64_t>(frame) != g_trip_frame) {
    close_frame();
    g_trip_frame = frame;
    g_frame_crossings = 1;
    g_frame_hot = 0;
    g_frame_depth = 0;
    g_frame_stk = 0;
    g_frame_start = timing_now();
    // Cleared before the maximum is taken below, so depth left from an earlier frame does not
    // count in this one.
    xprobe_mixed_depth = 0;
  } else {
    ++g_frame_crossings;
  }
  if (target == kHot) ++g_frame_hot;
  if (xprobe_mixed_depth > g_frame_depth) g_frame_depth = xprobe_mixed_depth;
  if (xprobe_mixed_depth > 0 && g_first_depth_frame < 0) {
    g_first_depth_frame = frame;
    g_first_depth_cycle = timing_now();
  }
  const uint32_t stk = static_cast<uint32_t>(host_stack_in_use() / 1024);
  if (stk > g_frame_stk) g_frame_stk = stk;
  const int32_t d = xprobe_mixed_depth < 0 ? 0 : xprobe_mixed_depth;
  // Op 6 is "RES" in the report's table; site 20 marks the record made before the call and 21 the
  // one after. Depth saturates at 65535 to fit its 16 bits.
  g_ring.push() = Crossing{frame, timing_now(), return_address, target, carried, ctx->gpr[29],
                           ctx->gpr[31], stk, irq_ctl.i_stat, irq_ctl.i_mask,
                           static_cast<uint16_t>(d > 0xFFFF ? 0xFFFF : d), 6, static_cast<uint8_t>(after ? 21 : 20)};
  // Read on the first watched crossing; an unset variable keeps the current value.
  if (!g_env_read) {
    g_env_read = true;
    g_frame_trip = env_decimal("PSX_XPROBE_FRAME_TRIP", g_frame_trip);
    g_stk_kb = env_decimal("PSX_XPROBE_STK_KB", g_stk_kb);
    g_warmup = env_decimal("PSX_XPROBE_WARMUP", g_warmup);
  }
  if (g_tripped || frame < g_warmup) return carried;
  // Zero disables a limit, and each must be exceeded: with a frame limit of 100, the 101st
  // crossing halts.
  if ((g_frame_trip > 0 && g_frame_crossings > g_frame_trip) || (g_stk_kb > 0 && stk > g_stk_kb)) {
    // Latched first, so the halt is requested once until the thresholds are set again or the probe
    // is reset.
    g_tripped = true;
    fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
               "— see xprobe rings)");
  }
  return carried;
}

size_t xprobe_report_json(char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  close_frame();
  FixedText t = fixed_text(buffer, length);
  static const char* const kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
  text_printf(
      t,
      "{\n  \"tripped\": %s,\n  \"trip_frame\": %lld,\n  \"mixed_depth_now\": %d,\n  \"first_depth_frame\": %lld,\n"
      "  \"first_depth_cycle\": %llu,\n  \"frame_trip\": %u,\n  \"stk_kb_trip\": %u,\n  \"warmup\": %u,\n",
      g_tripped ? "true" : "false", static_cast<long long>(g_trip_frame), xprobe_mixed_depth,
      static_cast<long long>(g_first_depth_frame), static_cast<unsigned long long>(g_first_depth_cycle), g_frame_trip,
      g_stk_kb, g_warmup);
  auto record = [&](const Crossing& c, bool detail) {
    const char* op = c.op <= 6 && (!detail || c.op <= 5) ? kOps[c.op] : "?";
    text_printf(
        t,
        "    {\"f\": %u, \"cyc\": %llu, \"op\": \"%s\", \"site\": %u, \"src\": \"0x%08X\", \"tgt\": \"0x%08X\", "
        "\"ds\": \"0x%08X\", \"sp\": \"0x%08X\", \"ra\": \"0x%08X\", \"d\": %u, \"stk\": %u",
        c.frame, static_cast<unsigned long long>(c.cycle), op, c.site, c.src, c.target, c.ds, c.sp, c.ra, c.depth,
        c.stk);
    if (detail) text_printf(t, ", \"ist\": \"0x%X\", \"imk\": \"0x%X\"", c.ist, c.imk);
    text_printf(t, "}");
  };
  const uint64_t total = g_ring.total();
  const uint64_t first = g_ring.oldest();
  text_printf(t, "  \"watched\": [\n");
  bool comma = false;
  // Stops while 240 characters remain, leaving space for the closing brackets and later headings.
  for (uint64_t s = first; s < total && text_room(t) >= 240; ++s) {
    const Crossing& c = g_ring.slot(s);
    // Rows with op 6 passed the watch test when recorded, so they stay listed even if the list has
    // changed since.
    if (c.op != 6 && !xprobe_is_watched(c.target)) continue;
    if (comma) text_printf(t, ",\n");
    record(c, false);
    comma = true;
  }
  text_printf(t, "\n  ],\n  \"summary\": [\n");
  comma = false;
  for (uint64_t s = g_summaries.oldest(); s < g_summaries.total() && text_room(t) >= 160; ++s) {
    const Summary& m = g_summaries.slot(s);
    if (comma) text_printf(t, ",\n");
    text_printf(t, "    {\"f\": %u, \"cr\": %u, \"a954\": %u, \"dmax\": %d, \"stk\": %u, \"cyc\": %llu}", m.frame,
                m.crossings, m.hot, m.depth, m.stk, static_cast<unsigned long long>(m.cycles));
    comma = true;
  }
  text_printf(t, "\n  ],\n  \"detail\": [\n");
  // Detail defaults to the last 24 rows. If the ring still holds the open frame, it starts 24 rows
  // before that frame's first one: with the oldest row 0 and the frame starting at row 900, from
  // row 876.
  uint64_t start = total > 24 ? total - 24 : 0;
  for (uint64_t s = first; s < total; ++s) {
    if (static_cast<int64_t>(g_ring.slot(s).frame) == g_trip_frame) {
      start = s > first + 24 ? s - 24 : first;
      break;
    }
  }
  comma = false;
  for (uint64_t s = start < first ? first : start; s < total && text_room(t) >= 240; ++s) {
    if (comma) text_printf(t, ",\n");
    record(g_ring.slot(s), true);
    comma = true;
  }
  text_printf(t, "\n  ]\n  }");
  return t.length;
}

// Clearing both "read" flags makes the next use consult the environment again. The stack base
// stays, since it belongs to the thread and not to the run.
void xprobe_reset() {
  g_watch_count = 0;
  g_watch_set = false;
  g_frame_trip = g_stk_kb = g_warmup = 0;
  g_env_read = false;
  g_tripped = false;
  g_trip_frame = -1;
  g_first_depth_frame = -1;
  g_ring.reset();
  g_summaries.reset();
  xprobe_mixed_depth = 0;
}
