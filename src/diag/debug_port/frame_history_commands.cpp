// Debug commands over the run's per-frame history: the frame snapshot ring the per-frame recorder fills, the
// RAM windows it copies, and the one-shot call watch. The run is never stopped or stepped: the old pause and
// step commands answer with what to use instead.
#include <cstdio>

#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"

namespace {

// The check in frame_span counts both ends, so start 100 with end 299 is the largest span from 100
// and end 300 is refused. The fixed buffer sizes of the two list commands and the wording of the
// error both depend on this number, so they change together.
constexpr int32_t kMaxFramesPerRequest = 200;

// The frames still held: [oldest, count).
struct HistoryWindow {
  // The frame counter when the window was taken. It is one past the newest held frame, so zero
  // means that nothing is held.
  uint64_t count;
  uint64_t oldest;
  bool holds(uint64_t frame) const { return frame >= oldest && frame < count; }
};
// Before the ring has filled, the oldest frame is 0; after that it is the counter less the ring's
// size, so a counter of kFrameSnapshotRecords + 5 gives oldest 5. The comparison comes first
// because the unsigned subtraction would otherwise wrap to a huge frame number.
HistoryWindow history_window() {
  const uint64_t count = dbg_frame_counter;
  return HistoryWindow{count, count >= kFrameSnapshotRecords ? count - kFrameSnapshotRecords : 0};
}

// The record of a held frame whose slot was written for it, else null.
const FrameSnapshotRecord* held_record(uint64_t frame) {
  const FrameSnapshotRecord* ring = dbg_probe_rings().frame_snapshots;
  if (ring == nullptr || !history_window().holds(frame)) return nullptr;
  // A frame's slot is its number modulo the ring size, so frames one ring length apart share a
  // slot and the window test alone does not show whose record lies there.
  const FrameSnapshotRecord& r = ring[frame % kFrameSnapshotRecords];
  // The record keeps 32 bits of the frame number, so the 64-bit number is cut down before the two
  // are compared.
  return r.frame == static_cast<uint32_t>(frame) ? &r : nullptr;
}

// "start" and "end" of a frame list; false with the error replied.
bool frame_span(int32_t id, const char* line, int32_t* start, int32_t* end) {
  *start = dbg_json_int(line, "start", -1);
  *end = dbg_json_int(line, "end", -1);
  if (*start < 0 || *end < 0) {
    dbg_reply_error(id, "missing start/end");
    return false;
  }
  // An end below the start gives a negative difference and passes; the walk in reply_frame_list
  // then runs zero times and the reply carries an empty list.
  if (static_cast<int64_t>(*end) - *start >= kMaxFramesPerRequest) {
    dbg_reply_error(id, "max 200 frames per request");
    return false;
  }
  return true;
}

using FrameEntryWriter = void (*)(FixedText& out, int32_t frame, const FrameSnapshotRecord* record);

// The list commands' shared walk: header, one entry per frame from start to end, "]}".
void reply_frame_list(int32_t id, const char* line, size_t size, const char* member, FrameEntryWriter entry) {
  int32_t start = 0;
  int32_t end = 0;
  // frame_span has already sent the error, so a second reply here would answer the same request
  // twice.
  if (!frame_span(id, line, &start, &end)) return;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText out = fixed_text(buffer.get(), size);
  text_printf(out, "{\"id\":%d,\"ok\":true,\"%s\":[", id, member);
  for (int32_t f = start; f <= end; ++f) {
    if (f > start) text_printf(out, ",");
    // The writer is called for frames without a record too, with null. It must still write one
    // complete JSON value, because the comma before the next entry is already decided by position.
    entry(out, f, held_record(static_cast<uint64_t>(f)));
  }
  text_printf(out, "]}");
  dbg_reply_text(out.data);
}

}  // namespace

void dbg_cmd_pause(int32_t id, const char*) {
  dbg_reply_error(id,
                  "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                  "instead of synthesizing a snapshot");
}

void dbg_cmd_continue(int32_t id, const char*) {
  dbg_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}

void dbg_cmd_step(int32_t id, const char*) {
  dbg_reply_error(id,
                  "step is removed; query a ring buffer over the window of interest instead of advancing N "
                  "frames synchronously");
}

void dbg_cmd_run_to_frame(int32_t id, const char*) {
  dbg_reply_error(id,
                  "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                  "instead");
}

// Both bounds are read and checked before the watch is touched, so a refused request leaves an
// earlier watch and its captured registers as they were.
void dbg_cmd_dirty_break_range(int32_t id, const char* line) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  if (!dbg_json_hex(line, "lo", &lo)) return dbg_reply_error(id, "missing lo");
  if (!dbg_json_hex(line, "hi", &hi)) return dbg_reply_error(id, "missing hi");
  if (lo >= hi) return dbg_reply_error(id, "invalid range");
  DbgDirtyBreak& b = dbg_dirty_break();
  // The hit total is carried over the reset and so counts across re-arming, while the target,
  // registers and frame of the previous hit are cleared with the rest.
  const uint64_t hits = b.hits;
  b = DbgDirtyBreak{};
  b.hits = hits;
  b.lo = lo;
  b.hi = hi;
  b.active = 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void dbg_cmd_dirty_break_clear(int32_t id, const char*) {
  // Only the flag drops. The bounds, the hit total and the registers of the last hit stay readable
  // through dbg_cmd_dirty_break_state.
  dbg_dirty_break().active = 0;
  dbg_reply("{\"id\":%d,\"ok\":true}", id);
}

void dbg_cmd_dirty_break_state(int32_t id, const char*) {
  const DbgDirtyBreak& b = dbg_dirty_break();
  // "paused" is a constant false, kept as a reply field although the watch does not stop the run.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
      "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
      "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":%s}",
      id, b.active != 0 ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target, b.ra, b.a0,
      b.a1, b.a2, b.a3, b.sp, b.frame, "false");
}

void dbg_cmd_history(int32_t id, const char*) {
  const HistoryWindow w = history_window();
  // With no frames yet, count - 1 would wrap to the largest 64-bit value, so newest is reported as
  // 0. A client must look at count to tell an empty history from one that holds only frame 0.
  dbg_reply("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
            static_cast<unsigned long long>(w.count), static_cast<unsigned long long>(w.oldest),
            static_cast<unsigned long long>(w.count == 0 ? 0 : w.count - 1));
}

void dbg_cmd_get_frame(int32_t id, const char* line) {
  const int32_t frame = dbg_json_int(line, "frame", -1);
  if (frame < 0) return dbg_reply_error(id, "missing frame");
  const FrameSnapshotRecord* ring = dbg_probe_rings().frame_snapshots;
  // held_record gives null for an absent ring, a frame outside the window and a slot written for
  // another frame alike. Testing the first two here lets the reply separate "not in buffer" from
  // "record mismatch".
  if (ring == nullptr || !history_window().holds(static_cast<uint64_t>(frame))) {
    return dbg_reply_error(id, "frame not in buffer");
  }
  const FrameSnapshotRecord* r = held_record(static_cast<uint64_t>(frame));
  if (r == nullptr) return dbg_reply_error(id, "frame record mismatch");
  constexpr size_t kSize = 8192;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  char last_function[2 * sizeof r->last_function];
  char name[sizeof r->last_function + 1];
  // The precision limits the read to the field's own size, so a name that fills the field without
  // a terminating zero is not read past its end. The copy is then terminated and can be escaped.
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof r->last_function), r->last_function);
  dbg_json_escape(last_function, sizeof last_function, name);
  FixedText out = fixed_text(buffer.get(), kSize);
  // "diff_count" is a constant 0 here, as in dbg_cmd_first_failure. The pad and serial words are
  // masked to 16 bits so that they keep to four hex digits.
  text_printf(out,
              "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
              "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
              "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
              "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
              "\"last_func\":\"%s\",\"gpr\":[",
              id, r->frame, r->verify, 0, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->display_x, r->display_y,
              r->display_w, r->display_h, r->display_disabled, r->pad_word & 0xFFFFu, r->sio_status & 0xFFFFu,
              r->sio_control & 0xFFFFu, r->dispatch_count, static_cast<unsigned long long>(r->dispatch_total),
              last_function);
  for (int i = 0; i < 32; ++i) text_printf(out, i == 0 ? "\"0x%08X\"" : ",\"0x%08X\"", r->gpr[i]);
  text_printf(out, "]}");
  dbg_reply_text(out.data);
}

void dbg_cmd_frame_range(int32_t id, const char* line) {
  // The buffer is 256 bytes for each of the 200 permitted frames plus 256 for the header and tail:
  // 200 * 256 + 256 = 51456. A longer entry or a higher frame limit needs a larger size.
  reply_frame_list(id, line, 51456, "frames", [](FixedText& out, int32_t f, const FrameSnapshotRecord* r) {
    if (r == nullptr) {
      text_printf(out, "{\"frame\":%d,\"available\":false}", f);
      return;
    }
    text_printf(out, "{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                r->frame, r->verify, r->sr, r->i_stat, r->pad_word & 0xFFFFu);
  });
}

void dbg_cmd_frame_timeseries(int32_t id, const char* line) {
  // Sized as 200 * 320 + 256 = 64256 bytes. A frame without a record becomes a bare null that
  // carries no number, so a client finds an entry's frame by its position: the third entry belongs
  // to start + 2.
  reply_frame_list(id, line, 64256, "ts", [](FixedText& out, int32_t, const FrameSnapshotRecord* r) {
    if (r == nullptr) {
      text_put_raw(out, "null", 4);
      return;
    }
    text_printf(
        out, "{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
        r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad_word & 0xFFFFu, r->dispatch_count);
  });
}

void dbg_cmd_first_failure(int32_t id, const char*) {
  const HistoryWindow w = history_window();
  // Going from oldest to newest makes the first match the earliest failure still held. An earlier
  // one that has left the window is not found, and slots without a matching record are passed
  // over.
  for (uint64_t f = w.oldest; f < w.count; ++f) {
    const FrameSnapshotRecord* r = held_record(f);
    if (r != nullptr && r->verify == 0) {
      return dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, 0);
    }
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void dbg_cmd_read_frame_ram(int32_t id, const char* line) {
  const int32_t frame = dbg_json_int(line, "frame", -1);
  if (frame < 0) return dbg_reply_error(id, "missing frame");
  const FrameSnapshotRecord* ring = dbg_probe_rings().frame_snapshots;
  if (ring == nullptr) return dbg_reply_error(id, "ring buffer not allocated");
  uint32_t addr = 0;
  if (!dbg_json_hex(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  int32_t len = dbg_json_int(line, "len", 1);
  // 128 bytes is the size of one copied RAM window, so a longer read could not be met from a
  // single window.
  len = len < 1 ? 1 : len > 128 ? 128 : len;
  if (!history_window().holds(static_cast<uint64_t>(frame))) return dbg_reply_error(id, "frame not in buffer");
  const FrameSnapshotRecord& r = ring[static_cast<uint64_t>(frame) % kFrameSnapshotRecords];
  for (int k = 0; k < 4; ++k) {
    const uint32_t base = r.ram_address[k];
    // A base of 0 marks an unused window. The whole read must lie in one window: with base
    // 0x80010000 and addr 0x80010070, len 16 ends exactly at the limit and 17 does not fit. The
    // sum is made in 64 bits so that an address near the top cannot wrap and pass.
    if (base == 0 || addr < base || static_cast<uint64_t>(addr) + static_cast<uint32_t>(len) > base + 128ull) continue;
    char hex[2 * 128 + 1];
    // Each call writes two digits and a zero, and the next byte's digits overwrite that zero; this
    // is why the size is 3 and the buffer has one byte beyond the digits.
    for (int32_t i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r.ram[k][addr - base + i]);
    hex[2 * len] = 0;
    return dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, frame,
                     addr, len, hex);
  }
  dbg_reply_error(id, "address not in any snapshot region for this frame");
}

void dbg_cmd_set_snapshot(int32_t id, const char* line) {
  const int32_t slot = dbg_json_int(line, "slot", -1);
  if (slot < 0 || slot > 3) return dbg_reply_error(id, "invalid slot (0-3)");
  uint32_t addr = 0;
  if (!dbg_json_hex(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  // The address is stored as given, and 0 leaves the slot inactive. dbg_cmd_read_frame_ram matches
  // against the addresses kept in each frame's record, not against this table.
  frame_snapshot_addresses()[slot] = addr;
  dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void dbg_cmd_get_snapshots(int32_t id, const char*) {
  const uint32_t* a = frame_snapshot_addresses();
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,"
      "\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,"
      "\"addr\":\"0x%08X\",\"active\":%d}]}",
      id, a[0], a[0] != 0 ? 1 : 0, a[1], a[1] != 0 ? 1 : 0, a[2], a[2] != 0 ? 1 : 0, a[3], a[3] != 0 ? 1 : 0);
}
