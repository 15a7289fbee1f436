// Debug commands over the cycle watch and the PC probes that the debug probes keep.
#include <cstdlib>

#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"

namespace {

// Without state this sends a complete object. With state it stops inside the open "entries" array,
// and the caller must send the entries and the closing "]}". "region" is 1 when the watch has a
// nonzero end address.
void reply_cycle_watch_head(int32_t id, const CycleWatch& w, bool with_state) {
  if (!with_state) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
              "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
              id, w.pc, w.anchor, w.end_pc, w.end, w.end != 0 ? 1 : 0, w.capacity);
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
            "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
            id, w.pc, w.anchor, w.end_pc, w.end, w.end != 0 ? 1 : 0, w.armed, w.capacity, w.count);
}

}  // namespace

// Only pc is required. The reply is built from the watch after arming, so it shows what was stored
// rather than what was asked for.
void dbg_cmd_cyc_watch(int32_t id, const char* line) {
  uint32_t pc = 0;
  if (!dbg_json_hex(line, "pc", &pc)) {
    dbg_reply_error(id, "cyc_watch requires pc");
    return;
  }
  // Set to 0 beforehand because the result of reading the optional argument is ignored.
  uint32_t end = 0;
  dbg_json_hex(line, "end", &end);
  cycle_watch_arm(pc, end, dbg_json_int(line, "n", 16));
  reply_cycle_watch_head(id, cycle_watch(), false);
}

// Sent in pieces: the head opens the array, each record is one piece, and the last piece closes
// both array and object.
void dbg_cmd_cyc_watch_dump(int32_t id, const char*) {
  const CycleWatch& w = cycle_watch();
  reply_cycle_watch_head(id, w, true);
  // The second bound keeps the index within the record limit even if the hit count is larger. The
  // head reports the unbounded count.
  for (uint32_t i = 0; i < w.count && i < kCycleWatchMax; ++i) {
    const CycleWatchRecord& r = w.records[i];
    dbg_reply("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i == 0 ? "" : ",", r.index, r.pc,
              static_cast<unsigned long long>(r.cycles));
  }
  dbg_reply_text("]}");
}

// Replaces the entire watch with a default one, so its addresses and hit count go too, not just
// the armed flag.
void dbg_cmd_cyc_watch_clear(int32_t id, const char*) {
  cycle_watch() = CycleWatch{};
  dbg_reply_ok(id);
}

// Clears the table first, then adds the preset and the listed addresses to it, so the two sources
// can be combined. A call that adds nothing has already dropped the earlier probes.
void dbg_cmd_pc_probe_arm(int32_t id, const char* line) {
  int32_t n = dbg_json_int(line, "n", 32);
  // Limits the sample count to 1 through 64: 0 becomes 1 and 100 becomes 64.
  n = n < 1 ? 1 : n > 64 ? 64 : n;
  pc_probe_clear(static_cast<uint32_t>(n));
  const int32_t intro = dbg_json_int(line, "xq_intro", 0);
  if (intro != 0) pc_probe_add_preset(intro);
  char pcs[512];
  if (dbg_json_str(line, "pcs", pcs, sizeof pcs) != nullptr) pc_probe_add_list(pcs);
  PcProbeTable& t = pc_probe_table();
  // Tests what reached the table, not which arguments were present, so a list that yields no probe
  // is refused too. Arming comes after this test.
  if (t.count == 0) {
    dbg_reply_error(id, "pc_probe_arm needs pcs=... and/or xq_intro=1..5");
    return;
  }
  t.armed = 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"xq_intro\":%d}", id,
            static_cast<int>(t.count), t.capacity, intro);
}

// Sends the head, one piece per probe and then an empty sample list.
void dbg_cmd_pc_probe_dump(int32_t id, const char*) {
  const PcProbeTable& t = pc_probe_table();
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id, t.armed,
            static_cast<int>(t.count), t.capacity, 0u);
  for (uint32_t i = 0; i < t.count; ++i) {
    const PcProbe& p = t.probes[i];
    dbg_reply("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
              i == 0 ? "" : ",", p.pc, static_cast<unsigned long long>(p.count), p.t0_zero, p.t0_nonzero, p.last_t0,
              p.last_fp, p.last_v0, p.last_mode, p.last_depth, p.last_ot_base, p.last_ot_index, p.last_frame);
  }
  // Closes the slots and opens the samples, which the next piece closes together with the object.
  dbg_reply_text("],\"samples\":[");
  dbg_reply_text("]}");
}

void dbg_cmd_pc_probe_clear(int32_t id, const char*) {
  // Hands the current capacity back in, so the sample limit chosen when arming is kept.
  pc_probe_clear(pc_probe_table().capacity);
  dbg_reply_ok(id);
}
