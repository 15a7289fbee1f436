// Debug commands over the guest-thread transition ("parity") ring and the device-event ring: switching them on
// and off, emptying them, and dumping their newest records.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/trace_rings.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/report_writer.h"

namespace {

// Each dump allocates one text of this size and stops listing while a reserve is still free, so
// the closing members still fit.
constexpr size_t kDumpText = 0xC00000;  // 12 MiB

// Zero and negative counts become 1, so the casts to size_t and uint32_t in the dumps get a
// positive number. With a max of 65536, -5 gives 1, 2 gives 2 and 70000 gives 65536.
int32_t clamp_count(int32_t value, int32_t max) { return value < 2 ? 1 : value > max ? max : value; }

// A dispatch record followed by one that leaves epc, state and the six watched words as they were.
bool same_dispatch(const ParityRecord& a, const ParityRecord& b) {
  // Only these fields decide: two dispatches that differ just in seq, frame, cycle, pc or target
  // still count as the same. A record of another kind matches nothing, not even an identical one.
  return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

}  // namespace

// Reset runs before arm, so one command carrying both starts recording from an emptied ring. The
// reply reads the state after both steps, and a command with neither argument is a plain status
// query.
void dbg_cmd_parity_ctl(int32_t id, const char* line) {
  if (dbg_json_int(line, "reset", 0) != 0) parity_trace_reset();
  const int32_t arm = dbg_json_int(line, "arm", -1);
  // The default of -1, like other values outside 0 and 1, leaves recording as it was.
  if (arm == 0 || arm == 1) parity_trace_enable(arm);
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, parity_trace_enabled() ? 1 : 0,
            parity_trace_frozen() ? 1 : 0, static_cast<unsigned long long>(parity_trace_total()));
}

// Follows the same order as the parity control: reset, then arm, then a reply with the resulting
// state.
void dbg_cmd_devtrace_ctl(int32_t id, const char* line) {
  if (dbg_json_int(line, "reset", 0) != 0) devtrace_reset();
  const int32_t arm = dbg_json_int(line, "arm", -1);
  if (arm == 0 || arm == 1) devtrace_enable(arm);
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, devtrace_enabled() ? 1 : 0,
            static_cast<unsigned long long>(devtrace_total()));
}

// Copies the newest records out of the ring first and formats from that copy, sending the whole
// reply as one text. With "transitions" set, a run of same dispatches becomes one entry.
void dbg_cmd_parity_dump(int32_t id, const char* line) {
  const int32_t count = clamp_count(dbg_json_int(line, "count", static_cast<int32_t>(PARITY_RING_RECORDS)),
                                    static_cast<int32_t>(PARITY_RING_RECORDS));
  const bool transitions = dbg_json_int(line, "transitions", 0) != 0;
  DbgHeap<ParityRecord> records = dbg_heap<ParityRecord>(static_cast<size_t>(count));
  DbgHeap<char> text = dbg_heap<char>(kDumpText);
  if (!records || !text) {
    dbg_reply_error(id, "oom");
    return;
  }
  // The ring may hold fewer records than were asked for, so the loop and the reported "count" use
  // what was copied, not the request.
  const uint32_t copied = parity_trace_copy(records.get(), static_cast<uint32_t>(count));
  FixedText t{text.get(), kDumpText, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
           static_cast<unsigned long long>(parity_trace_total()), parity_trace_enabled() ? 1 : 0,
           parity_trace_frozen() ? 1 : 0, copied);
  uint32_t emitted = 0;
  // Counts the records since the last emitted entry, the current one included.
  uint32_t reps = 0;
  // A pass starts only with at least 2048 bytes left, room for one entry and the closing text. At
  // length 12580864 another entry is written, at 12580865 the loop ends.
  for (uint32_t i = 0; i < copied && t.length < kDumpText - 2047; ++i) {
    const ParityRecord& r = records.get()[i];
    ++reps;
    // Skipping a record that equals its successor leaves the last one of a run to be emitted, with
    // the run's length in reps. Dispatches A, A, A, B give A with reps 3 and B with reps 1. The
    // final copied record has no successor and so is not skipped here.
    if (transitions && i + 1 < copied && same_dispatch(r, records.get()[i + 1])) continue;
    text_put(t,
             "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
             "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
             "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
             "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
             "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
             "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
             emitted == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame,
             static_cast<unsigned long long>(r.cycle), reps, parity_kind_name(r.kind), r.cur_tcb, r.pc, r.ra, r.sp,
             r.epc, r.state, r.target, r.w[0], r.w[1], r.w[2], r.w[3], r.w[4], r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2],
             r.wwpc[3], r.wwpc[4], r.wwpc[5], static_cast<unsigned long long>(r.wwcy[0]),
             static_cast<unsigned long long>(r.wwcy[1]), static_cast<unsigned long long>(r.wwcy[2]),
             static_cast<unsigned long long>(r.wwcy[3]), static_cast<unsigned long long>(r.wwcy[4]),
             static_cast<unsigned long long>(r.wwcy[5]), r.wwf[0], r.wwf[1], r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5],
             r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3], r.wwt[4], r.wwt[5]);
    ++emitted;
    reps = 0;
  }
  // Falls below "count" when runs were folded or the text filled up.
  text_put(t, "],\"emitted\":%u}\n", emitted);
  dbg_reply_text(t.data);
}

// The cycle and source filters run on the copied records, so "count" limits how many are examined,
// not how many are returned. A small count can give no events although older records in the ring
// would match.
void dbg_cmd_devtrace_dump(int32_t id, const char* line) {
  const int32_t count = clamp_count(dbg_json_int(line, "count", 0x10000), static_cast<int32_t>(DEVTRACE_RING_RECORDS));
  uint64_t cycle_lo = 0;
  // The upper bound is exclusive, so this default covers every cycle but the largest 64-bit value
  // itself.
  uint64_t cycle_hi = ~0ull;
  // The results of these two calls are not looked at, so the bounds need usable values beforehand.
  dbg_json_u64(line, "cyc_lo", &cycle_lo);
  dbg_json_u64(line, "cyc_hi", &cycle_hi);
  const int32_t source = dbg_json_int(line, "src", -1);
  DbgHeap<DevtraceRecord> records = dbg_heap<DevtraceRecord>(static_cast<size_t>(count));
  DbgHeap<char> text = dbg_heap<char>(kDumpText);
  if (!records || !text) {
    dbg_reply_error(id, "oom");
    return;
  }
  const uint32_t copied = devtrace_copy(records.get(), static_cast<uint32_t>(count));
  FixedText t{text.get(), kDumpText, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
           static_cast<unsigned long long>(devtrace_total()), devtrace_enabled() ? 1 : 0, copied);
  uint32_t emitted = 0;
  // At least 256 bytes are free at the start of a pass, for one of these shorter entries and the
  // closing text.
  for (uint32_t i = 0; i < copied && t.length < kDumpText - 255; ++i) {
    const DevtraceRecord& r = records.get()[i];
    // With bounds 100 and 200, cycles 100 to 199 pass and 200 does not. Equal or reversed bounds
    // select nothing.
    if (r.cycle < cycle_lo || r.cycle >= cycle_hi) continue;
    // A negative source, the default, means no filter.
    if (source >= 0 && r.srcn != static_cast<uint32_t>(source)) continue;
    text_put(t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
             emitted == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
             r.frame, r.srcn, devtrace_source_name(r.srcn), r.detail);
    ++emitted;
  }
  text_put(t, "],\"emitted\":%u}\n", emitted);
  dbg_reply_text(t.data);
}
