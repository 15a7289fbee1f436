// Debug commands over guest-call dispatch: its counters, the misses of the dispatcher and of the segment
// aliasing, and the (empty) static dispatch table.
#include <cstdlib>
#include <memory>

#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/report_writer.h"

namespace {

// Handlers here receive the request id and the raw request line and answer with one JSON object.
// Short answers are formatted straight into the reply. The two miss logs compose theirs in a heap
// buffer through FixedText and hand it over whole at the end, with a positive "tail" choosing
// single records and anything else a summary. Figures come from the miss recorders' totals, rings
// and count tables; the unknown-dispatch summary is the one request that also changes such a
// table. 64-bit counters pass through the cast below so that their type matches %llu on every
// platform.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void dbg_cmd_dispatch_stats(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
            "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
            id, 0ull, ull(dispatch_miss_total()), static_cast<int>(dispatch_miss_unique()), ull(segment_miss_total()),
            segment_miss_unique());
}

// The static dispatch table is empty in this build: only address 0 is "found".
void dbg_cmd_dispatch_check(int32_t id, const char* line) {
  char text[32];
  // Base 0 lets strtoul read "0x80010000" as hex, "4096" as decimal and "010" as octal 8. A
  // missing address and text that is no number both become 0, which the reply reports as found.
  const uint32_t address =
      dbg_json_str(line, "addr", text, sizeof text) != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id, address,
            address == 0 ? "true" : "false", 0ull);
}

void dbg_cmd_dispatch_tail(int32_t id, const char*) {
  // Leaves the array open; the next call closes it, so both pieces together make one valid object.
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
  dbg_reply_text("]}\n");
}

// With "tail" above 0 the newest misses; otherwise the most frequent addresses, after which the count table is
// rebuilt from the misses the ring still holds.
void dbg_cmd_unknown_dispatch_log(int32_t id, const char* line) {
  constexpr size_t kSize = 2u << 20;
  DbgHeap<char> text = dbg_heap<char>(kSize);
  if (!text) {
    dbg_reply_error(id, "oom");
    return;
  }
  FixedText t{text.get(), kSize, 0};
  const uint64_t total = dispatch_miss_total();
  const int32_t tail = dbg_json_int(line, "tail", 0);
  if (tail > 0) {
    uint64_t n = static_cast<uint64_t>(tail);
    // The ring holds no more than its size, and early on fewer misses than that may have happened:
    // with a total of 5, a tail of 50 becomes 5, so total - n below cannot wrap.
    if (n > DISPATCH_MISS_RING) n = DISPATCH_MISS_RING;
    if (n > total) n = total;
    text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id, ull(total),
             static_cast<int>(dispatch_miss_unique()), static_cast<int>(n));
    // Runs oldest to newest: total 1000 and n 10 give 990 to 999. The length limit keeps 256 of
    // the 2097152 bytes free, enough for one more row (under 150 characters) and the closing
    // brackets. If it ends the loop early, "tail" still states the clamped request.
    for (uint64_t seq = total - n; seq < total && t.length <= 0x1FFF00; ++seq) {
      const DispatchMissEntry e = dispatch_miss_entry(static_cast<uint32_t>(seq));
      text_put(t,
               "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
               "\"a1\":\"0x%08X\",\"frame\":%u}",
               seq == total - n ? "" : ",", ull(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
    }
  } else {
    text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, ull(total),
             static_cast<int>(dispatch_miss_unique()));
    // Static to keep the tables off the stack. They are overwritten by each summary, which works
    // because the dispatcher runs one command at a time.
    static uint32_t phys[DISPATCH_MISS_SLOTS];
    static uint64_t counts[DISPATCH_MISS_SLOTS];
    dispatch_miss_table_copy(phys, counts);
    for (int n = 0; n < 200 && t.length <= 0x1FFF80; ++n) {
      // The slot count, one past the last index, stands for "none found yet".
      uint32_t best = DISPATCH_MISS_SLOTS;
      for (uint32_t s = 0; s < DISPATCH_MISS_SLOTS; ++s) {
        // The strict comparison gives ties to the lower slot: counts 3, 7, 7 are listed as slots
        // 1, 2, 0.
        if (counts[s] != 0 && phys[s] != 0 && (best == DISPATCH_MISS_SLOTS || counts[s] > counts[best])) best = s;
      }
      if (best == DISPATCH_MISS_SLOTS) break;
      text_put(t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", n == 0 ? "" : ",", phys[best], ull(counts[best]));
      // Clearing the copied count takes this slot out of the next pass, so up to 200 passes yield
      // the rows in falling order without a sort.
      counts[best] = 0;
    }
    // Comes after the rows are written from the copy, so this reply still shows the counts from
    // before the rebuild.
    dispatch_miss_table_rebuild();
  }
  text_put(t, "]}\n");
  dbg_reply_text(t.data);
}

void dbg_cmd_segment_misses(int32_t id, const char* line) {
  constexpr size_t kSize = 512u << 10;
  DbgHeap<char> text = dbg_heap<char>(kSize);
  if (!text) {
    dbg_reply_error(id, "oom");
    return;
  }
  FixedText t{text.get(), kSize, 0};
  const uint64_t total = segment_miss_total();
  text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, ull(total), segment_miss_unique());
  const int32_t tail = dbg_json_int(line, "tail", 0);
  if (tail <= 0) {
    uint32_t pc[200], home[200], kind[200];
    uint64_t count[200];
    const uint32_t n = segment_miss_top(200, pc, home, count, kind);
    text_put(t, "\"summary\":[");
    // Stops 112 bytes short of the 524288-byte buffer, leaving room for the row being added and
    // the closing brackets.
    for (uint32_t i = 0; i < n && t.length < 524176; ++i) {
      text_put(t, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i == 0 ? "" : ",", pc[i],
               home[i], ull(count[i]), segment_name(kind[i]));
    }
  } else {
    uint64_t n = static_cast<uint64_t>(tail);
    if (n > total) n = total;
    if (n > SEGMENT_MISS_RING) n = SEGMENT_MISS_RING;
    text_put(t, "\"tail\":%d,\"entries\":[", static_cast<int>(n));
    // Oldest first, as in the dispatch log; these rows are longer, so 160 bytes are kept free.
    for (uint64_t seq = total - n; seq < total && t.length < 524128; ++seq) {
      const SegmentMissRecord& r = segment_miss_entry(seq);
      // The "ra" and "sp" fields are r31 and r29, the MIPS return address and stack pointer.
      text_put(t,
               "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,"
               "\"kind\":\"%s\"}",
               seq == total - n ? "" : ",", ull(r.sequence), r.pc, r.home, r.r31, r.r29, r.frame, segment_name(r.kind));
    }
  }
  text_put(t, "]}\n");
  dbg_reply_text(t.data);
}
