// Debug commands over the byte watch list, the write-trace and read-trace ranges, and the memory-access trace
// rings (writes, boot-time writes, all writes, write transitions, call focus, MMIO, reads, GP1 commands). No
// recorder stores into those rings in this build: they exist once the port's start mapped them, so that they
// can be cleared, and their dumps and statistics answer empty with their fixed capacities.
#include <cstdio>
#include <cstdlib>

#include "core/bus.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"

namespace {

using ull = unsigned long long;

// Keeps the low 29 bits, which maps the MIPS cached and uncached views to one physical address:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

// What a dump's "count" sizes: its text buffer of count x per-entry bytes + 256 (the entries it would list).
struct DumpShape {
  // The count used when the command gives none.
  int32_t fallback;
  // Larger counts are lowered to this, and counts below 1 are raised to 1.
  int32_t most;
  // Multiplied by the count for the buffer size: 256 entries of 512 bytes plus 256 make 131328
  // bytes.
  size_t entry_bytes;
};

// An empty dump: the "not initialized" error without its ring, else the text buffer the count sizes ("oom"
// when it cannot be had), then the header, no entries and an emitted count of 0.
void empty_dump(int32_t id, const char* line, bool mapped, const char* missing, DumpShape shape, const char* header) {
  // Comes first, so a missing ring is reported whatever the count is, and nothing is allocated for
  // it.
  if (!mapped) return dbg_reply_error(id, missing);
  int32_t count = dbg_json_int(line, "count", shape.fallback);
  count = count < 1 ? 1 : count > shape.most ? shape.most : count;
  // The count is widened before the multiplication, so the product is formed in size_t. The
  // additional 256 bytes hold the fixed text and the header.
  const size_t size = static_cast<size_t>(count) * shape.entry_bytes + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  // The header must be finished JSON members without a comma at either end, since both commas are
  // placed here.
  text_printf(text, "{\"id\":%d,\"ok\":true,%s,\"entries\":[],\"emitted\":0}", id, header);
  dbg_reply_text(buffer.get());
}

// "lo" and "hi" as hexadecimal, masked to physical addresses; false with the error replied.
bool range_arguments(int32_t id, const char* line, uint32_t* lo, uint32_t* hi) {
  // After a missing hi, lo may already be written but is not masked, so callers must drop both
  // values when this returns false.
  if (!dbg_json_hex(line, "lo", lo)) {
    dbg_reply_error(id, "missing lo");
    return false;
  }
  if (!dbg_json_hex(line, "hi", hi)) {
    dbg_reply_error(id, "missing hi");
    return false;
  }
  *lo &= kPhysicalMask;
  *hi &= kPhysicalMask;
  return true;
}

// Appends a range to a list of `capacity` slots (the count is tested before the arguments).
void range_append(int32_t id, const char* line, uint32_t* los, uint32_t* his, uint32_t* count, uint32_t capacity) {
  // A full list is reported even if the arguments are bad as well. Either failure leaves the list
  // as it was.
  if (*count >= capacity) return dbg_reply_error(id, "max ranges reached");
  uint32_t lo = 0;
  uint32_t hi = 0;
  if (!range_arguments(id, line, &lo, &hi)) return;
  // The new range goes at the old count, which keeps the used slots dense from 0 to count - 1. The
  // two arrays are parallel and must be written at the same index.
  const uint32_t slot = (*count)++;
  los[slot] = lo;
  his[slot] = hi;
  dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, static_cast<int>(slot), lo,
            hi);
}

// A ring that was not mapped is skipped, so the reset commands answer ok in that case too.
template <class Ring> void ring_reset(Ring* ring) {
  if (ring != nullptr) ring->reset();
}

// The extra text is placed directly after the last number, so it must be empty or begin with its
// own comma.
void reply_ring_stats(int32_t id, uint32_t capacity, const char* extra) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu%s}", id,
            0ull, static_cast<int>(capacity), 0ull, 0ull, extra);
}

}  // namespace

// Takes the first inactive slot without looking for the address in the others. Watching one
// address twice uses two slots, and each unwatch frees one of them.
void dbg_cmd_watch(int32_t id, const char* line) {
  uint32_t address = 0;
  if (!dbg_json_hex(line, "addr", &address)) return dbg_reply_error(id, "missing addr");
  DbgWatchSlot* slots = dbg_watch_slots();
  for (uint32_t slot = 0; slot < kWatchSlots; ++slot) {
    if (slots[slot].active != 0) continue;
    // Stores the byte read at this moment together with the address. The address is kept as given,
    // not masked to a physical one.
    slots[slot] = DbgWatchSlot{address, static_cast<uint8_t>(bus_read8(address)), 1};
    return dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, static_cast<int>(slot), address);
  }
  // The text states the number of slots literally, so it has to be changed together with
  // kWatchSlots.
  dbg_reply_error(id, "all watchpoint slots full (max 8)");
}

// The address must have the same form as in the watch command: a watch on 0x80010000 is not found
// as 0x00010000.
void dbg_cmd_unwatch(int32_t id, const char* line) {
  uint32_t address = 0;
  if (!dbg_json_hex(line, "addr", &address)) return dbg_reply_error(id, "missing addr");
  DbgWatchSlot* slots = dbg_watch_slots();
  for (uint32_t slot = 0; slot < kWatchSlots; ++slot) {
    // Inactive slots are passed over because a freed slot keeps its old address.
    if (slots[slot].active == 0 || slots[slot].addr != address) continue;
    slots[slot].active = 0;
    return dbg_reply_ok(id);
  }
  dbg_reply_error(id, "watchpoint not found");
}

void dbg_cmd_wtrace_arm(int32_t id, const char* line) {
  WriteWatchRanges& r = write_watch_ranges();
  range_append(id, line, r.lo, r.hi, &r.count, kWriteWatchSlots);
}

// Removes one range by moving the later ones down, which renumbers them: after slot 1 of three is
// removed, the former slot 2 is slot 1. Slot numbers a client saved earlier may then name other
// ranges.
void dbg_cmd_wtrace_disarm(int32_t id, const char* line) {
  WriteWatchRanges& r = write_watch_ranges();
  const int32_t slot = dbg_json_int(line, "slot", -1);
  // An absent slot arrives as -1 and fails here, as does any slot while the list is empty. The
  // decrement below relies on this, since the count is unsigned.
  if (slot < 0 || static_cast<uint32_t>(slot) >= r.count) return dbg_reply_error(id, "invalid slot");
  // Both arrays move together to keep each lo with its hi. Removing the last slot moves nothing.
  for (uint32_t i = static_cast<uint32_t>(slot); i + 1 < r.count; ++i) {
    r.lo[i] = r.lo[i + 1];
    r.hi[i] = r.hi[i + 1];
  }
  --r.count;
  dbg_reply_ok(id);
}

void dbg_cmd_wtrace_disarm_all(int32_t id, const char*) {
  // Dropping the count is enough, because entries at or beyond it are not read as ranges.
  write_watch_ranges().count = 0;
  dbg_reply_ok(id);
}

// Empties the ring only; the armed ranges stay.
void dbg_cmd_wtrace_reset(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().writes);
  dbg_reply_ok(id);
}

// The list in a 2048-byte text: ranges stop being listed once fewer than 64 bytes are left.
void dbg_cmd_wtrace_ranges(int32_t id, const char*) {
  const WriteWatchRanges& r = write_watch_ranges();
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, static_cast<int>(r.count));
  // An entry takes about 48 bytes, so the 64 also cover the closing characters and the terminator.
  // "count" still gives the full number when the list is cut short.
  for (uint32_t i = 0; i < r.count && text.length + 64 < sizeof buffer; ++i) {
    text_printf(text, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i == 0 ? "" : ",", static_cast<int>(i),
                r.lo[i], r.hi[i]);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

// Replaces the whole list with one range in slot 0, unlike the arm command, which appends. Bad
// arguments leave the old list in place.
void dbg_cmd_wtrace_range(int32_t id, const char* line) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  if (!range_arguments(id, line, &lo, &hi)) return;
  WriteWatchRanges& r = write_watch_ranges();
  r.lo[0] = lo;
  r.hi[0] = hi;
  // Equal bounds clear the list. The comparison follows the masking, so 0x80000000 and 0x00000000
  // count as equal.
  r.count = lo == hi ? 0 : 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// The PC bounds are optional, default to the full 32-bit range and are echoed in the header
// without masking.
void dbg_cmd_wtrace_dump(int32_t id, const char* line) {
  uint32_t pc_lo = 0;
  uint32_t pc_hi = 0xFFFFFFFFu;
  dbg_json_hex(line, "pc_lo", &pc_lo);
  dbg_json_hex(line, "pc_hi", &pc_hi);
  char header[128];
  std::snprintf(header, sizeof header, "\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\"", pc_lo,
                pc_hi);
  empty_dump(id, line, dbg_probe_rings().writes != nullptr, "trace not initialized", {256, 2048, 512}, header);
}

// Does not look at the ring, so it answers even where the dump would report that the trace is not
// initialized.
void dbg_cmd_wtrace_stats(int32_t id, const char*) {
  char ranges[32];
  std::snprintf(ranges, sizeof ranges, ",\"ranges\":%d", static_cast<int>(write_watch_ranges().count));
  reply_ring_stats(id, 262144, ranges);
}

void dbg_cmd_wtrace_boot_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().boot_writes != nullptr, "boot trace not initialized", {256, 1024, 512},
             "\"total\":0,\"stored\":0");
}

// Needs the ring to be mapped, whereas the boot statistics reply without it.
void dbg_cmd_wtrace_boot_summary(int32_t id, const char*) {
  if (dbg_probe_rings().boot_writes == nullptr) return dbg_reply_error(id, "boot trace not initialized");
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", id);
}

void dbg_cmd_wtrace_boot_stats(int32_t id, const char*) {
  const WriteWatchRanges& r = write_watch_ranges();
  char error[200];
  // The error is free text placed inside a JSON string, so quotes and similar characters must be
  // escaped first.
  dbg_json_escape(error, sizeof error, r.error);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":%d,"
      "\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, static_cast<int>(r.boot_ranges), static_cast<int>(r.env_ranges), error);
}

void dbg_cmd_wtrace_boot_reset(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().boot_writes);
  dbg_reply_ok(id);
}

// Entries are sized at 200 bytes here, so the largest count needs 2048 x 200 + 256 = 409856 bytes.
void dbg_cmd_wtrace_all_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().all_writes != nullptr, "wtrace_all not initialized", {256, 2048, 200},
             "\"total\":0,\"available\":0");
}

void dbg_cmd_wtrace_all_stats(int32_t id, const char*) { reply_ring_stats(id, 4194304, ""); }

void dbg_cmd_wtrace_all_reset(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().all_writes);
  dbg_reply_ok(id);
}

void dbg_cmd_wtrace_trans_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().write_transitions != nullptr, "wtrace_trans not initialized", {256, 2048, 448},
             "\"total\":0,\"available\":0");
}

void dbg_cmd_wtrace_trans_stats(int32_t id, const char*) {
  const WriteWatchRanges& r = write_watch_ranges();
  char error[200];
  dbg_json_escape(error, sizeof error, r.error);
  // Large enough for the three labels, two full-width integers and 199 characters of escaped
  // error, 260 characters in all.
  char extra[320];
  std::snprintf(extra, sizeof extra, ",\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"",
                static_cast<int>(r.trans_ranges), static_cast<int>(r.env_ranges), error);
  reply_ring_stats(id, 1048576, extra);
}

void dbg_cmd_wtrace_trans_reset(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().write_transitions);
  dbg_reply_ok(id);
}

// Has the largest entry size of these dumps and a lower limit on the count: 512 x 1280 + 256 =
// 655616 bytes at most.
void dbg_cmd_call_focus_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().call_focus != nullptr, "call_focus not initialized", {256, 512, 1280},
             "\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0");
}

void dbg_cmd_call_focus_stats(int32_t id, const char*) { reply_ring_stats(id, 1048576, ""); }

void dbg_cmd_call_focus_reset(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().call_focus);
  dbg_reply_ok(id);
}

// The default count alone asks for 65536 x 512 + 256 = 33554688 bytes, so "oom" is a realistic
// answer on a small host.
void dbg_cmd_mmio_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().mmio != nullptr, "mmio trace not initialized", {65536, 262144, 512},
             "\"total\":0,\"available\":0");
}

void dbg_cmd_mmio_clear(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().mmio);
  dbg_reply_ok(id);
}

void dbg_cmd_rtrace_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().read_trace != nullptr, "rtrace not initialized", {65536, 262144, 512},
             "\"total\":0,\"available\":0");
}

void dbg_cmd_rtrace_clear(int32_t id, const char*) {
  ring_reset(dbg_probe_rings().read_trace);
  dbg_reply_ok(id);
}

// Read-trace ranges live in the MMIO watch, apart from the write ranges, but share the append
// rules and the physical masking.
void dbg_cmd_rtrace_arm(int32_t id, const char* line) {
  MmioWatch& w = mmio_watch();
  range_append(id, line, w.lo, w.hi, &w.count, kReadTraceRangeSlots);
}

// One piece per range and per comma between two.
void dbg_cmd_rtrace_ranges(int32_t id, const char*) {
  // Sending piece by piece needs no local buffer, so this list is not cut short as the write-range
  // list can be.
  const MmioWatch& w = mmio_watch();
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, static_cast<int>(w.count));
  for (uint32_t i = 0; i < w.count; ++i) {
    if (i > 0) dbg_reply_text(",");
    dbg_reply("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", static_cast<int>(i), w.lo[i], w.hi[i]);
  }
  dbg_reply_text("]}");
}

void dbg_cmd_rtrace_stats(int32_t id, const char*) {
  char ranges[32];
  std::snprintf(ranges, sizeof ranges, ",\"ranges\":%d", static_cast<int>(mmio_watch().count));
  reply_ring_stats(id, 262144, ranges);
}

// Allows the highest count of these dumps: 524288 entries need 268435712 bytes, while the default
// of 4096 needs 2097408.
void dbg_cmd_gp1_dump(int32_t id, const char* line) {
  empty_dump(id, line, dbg_probe_rings().gp1 != nullptr, "gp1 trace not initialized", {4096, 524288, 512},
             "\"total\":0,\"available\":0");
}
