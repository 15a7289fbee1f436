// Debug commands over the precision geometry's rings and shadow tables, direct VRAM reads and the host's debug
// keys (which this build does not have: the host answers each unavailable).
#include <cstdio>
#include <cstring>

#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/gpu_ports.h"
#include "gte/pgxp.h"

namespace {

using ull = unsigned long long;

// The result lies between 1 and most, with zero and negative requests becoming 1. For a limit of
// 128, 200 gives 128 and -5 gives 1, so callers can use it for allocation sizes without another
// check.
int32_t clamped(const char* line, const char* key, int32_t fallback, int32_t most) {
  const int32_t value = dbg_json_int(line, key, fallback);
  return value < 2 ? 1 : value > most ? most : value;
}

// Walks a ring from its newest record back over at most one capacity, collecting the sequence numbers of at most
// `most` records that `take` accepts; they are then listed oldest first. The count collected.
template <class Record, class Take> uint32_t collect_newest(const Record* base, uint32_t capacity, uint64_t total,
                                                            uint32_t most, uint64_t* out, Take take) {
  // The capacity must not be zero, because the slot is found by a modulo; callers test this first.
  // With capacity 8 and total 11, the walk takes sequences 10 down to 3, which lie in slots 2, 1,
  // 0, 7 and on down to 3.
  const uint64_t kept = total < capacity ? total : capacity;
  uint32_t n = 0;
  for (uint64_t k = 0; k < kept && n < most; ++k) {
    const uint64_t seq = total - 1 - k;
    // A rejected record uses up a step of the walk but no place in the output, so a narrow filter
    // reaches further back. The output needs room for most entries.
    if (take(base[seq % capacity])) out[n++] = seq;
  }
  return n;
}

const char* miss_reason_name(uint8_t reason) {
  static const char* const kNames[5] = {"?", "untracked", "mismatch", "partial", "no_z"};
  // Reasons beyond the table share the name of reason 0, so an unexpected byte cannot index past
  // the end.
  return reason < 5 ? kNames[reason] : "?";
}

}  // namespace

void dbg_cmd_pgxp_tri_ring(int32_t id, const char* line) {
  const int32_t frame = dbg_json_int(line, "frame", -1);
  const int32_t pass = dbg_json_int(line, "pass", -1);
  // The rectangle filter is switched on by the text of the "x0" key alone. A request with only y0,
  // x1 or y1 is not filtered by position.
  const bool by_position = std::strstr(line, "\"x0\"") != nullptr;
  const int32_t x0 = dbg_json_int(line, "x0", -2048), y0 = dbg_json_int(line, "y0", -2048);
  const int32_t x1 = dbg_json_int(line, "x1", 2047), y1 = dbg_json_int(line, "y1", 2047);
  const int32_t count = clamped(line, "count", 4096, 0x4000);
  const PgxpTriangleRecord* base = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_tri_ring_view(&base, &capacity);
  DbgHeap<uint64_t> seqs = dbg_heap<uint64_t>(static_cast<size_t>(count));
  if (!seqs) return dbg_reply_error(id, "oom");
  const uint32_t n =
      base == nullptr || capacity == 0
          ? 0
          : collect_newest(base, capacity, total, static_cast<uint32_t>(count), seqs.get(),
                           [&](const PgxpTriangleRecord& r) {
                             if (frame >= 0 && r.frame != static_cast<uint32_t>(frame)) return false;
                             // A negative pass means no filter. Otherwise only its low byte
                             // counts, so 257 selects the same records as 1.
                             if (pass >= 0 && r.checkpoint_open != (static_cast<uint32_t>(pass) & 0xFFu)) return false;
                             if (!by_position) return true;
                             // One corner inside the rectangle, edges included, is enough. A large
                             // triangle that covers the rectangle with all three corners outside
                             // is not listed.
                             for (int v = 0; v < 3; ++v) {
                               if (r.raw_x[v] >= x0 && r.raw_x[v] <= x1 && r.raw_y[v] >= y0 && r.raw_y[v] <= y1) {
                                 return true;
                               }
                             }
                             return false;
                           });
  const size_t size = 400 * static_cast<size_t>(n) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, static_cast<ull>(total),
              static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    // The sequences were collected newest first, so they are read from the back: with n = 3 the
    // order is 2, 1, 0, which puts the oldest triangle first.
    const PgxpTriangleRecord& r = base[seqs.get()[n - 1 - i] % capacity];
    text_printf(text, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                i == 0 ? "" : ",", static_cast<ull>(r.sequence), r.frame, r.source, r.opcode & 0xFFu,
                static_cast<uint32_t>(r.checkpoint_open));
    for (int v = 0; v < 3; ++v) {
      // Packs y into the high half and x into the low half. The mask keeps the sign bits of a
      // negative x out of the y half: x = -1 and y = 2 give 0x0002FFFF.
      const uint32_t word = (static_cast<uint32_t>(r.raw_y[v]) << 16) | (static_cast<uint32_t>(r.raw_x[v]) & 0xFFFFu);
      text_printf(text, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v == 0 ? "" : ",", static_cast<uint32_t>(r.index[v]),
                  word, r.raw_x[v], r.raw_y[v], r.px[v], r.py[v], static_cast<uint32_t>(r.resolved[v]),
                  static_cast<uint32_t>(r.z[v]));
    }
    text_printf(text, "]}");
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_pgxp_store_ring(int32_t id, const char* line) {
  const PgxpStoreRecord* base = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_store_ring_view(&base, &capacity);
  // This has to come before the walk, which divides by the capacity and reads through the base
  // pointer.
  if (base == nullptr || capacity == 0)
    return dbg_reply_error(id, "pgxp store ring not allocated (engine never armed)");
  uint32_t lo = 0;
  // The upper bound is exclusive in the test below, so addr_lo 0x100 with addr_hi 0x104 takes in
  // 0x100 to 0x103.
  uint32_t hi = 0xFFFFFFFFu;
  uint32_t pc = 0;
  dbg_json_hex(line, "addr_lo", &lo);
  dbg_json_hex(line, "addr_hi", &hi);
  // Whether "pc" was sent is kept apart from its value, so that 0 can be searched for like any
  // other pc.
  const bool by_pc = dbg_json_hex(line, "pc", &pc);
  const int32_t frame = dbg_json_int(line, "frame", -1);
  const int32_t count = clamped(line, "count", 1024, 0x10000);
  DbgHeap<uint64_t> seqs = dbg_heap<uint64_t>(static_cast<size_t>(count));
  if (!seqs) return dbg_reply_error(id, "oom");
  const uint32_t n =
      collect_newest(base, capacity, total, static_cast<uint32_t>(count), seqs.get(), [&](const PgxpStoreRecord& r) {
        return (frame < 0 || r.frame == static_cast<uint32_t>(frame)) && r.address >= lo && r.address < hi &&
               (!by_pc || r.pc == pc);
      });
  const size_t size = 200 * static_cast<size_t>(n) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, static_cast<ull>(total),
              static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const PgxpStoreRecord& r = base[seqs.get()[n - 1 - i] % capacity];
    text_printf(
        text,
        "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
        "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
        i == 0 ? "" : ",", static_cast<ull>(r.sequence), r.frame, r.pc, r.address, r.value, r.opcode, r.reg, r.reg_live,
        r.reg_flags, r.mem_flags, r.mem_x16, r.mem_y16);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// The shadow slots of a space from a first key: CPU registers ("gpr"), GTE registers ("gte") or memory.
void dbg_cmd_pgxp_shadow(int32_t id, const char* line) {
  char space[16] = "";
  dbg_json_str(line, "space", space, sizeof space);
  // Any name other than the two register spaces selects memory, and so does a missing one.
  const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
  uint32_t key = 0;
  // Memory is addressed by a hex "addr" and registers by an integer "index"; the key that belongs
  // to the other kind is ignored.
  if (kind == 0) {
    dbg_json_hex(line, "addr", &key);
  } else {
    key = static_cast<uint32_t>(dbg_json_int(line, "index", 0));
  }
  const int32_t count = clamped(line, "count", 1, 256);
  // One buffer serves all calls, so the text must be sent before the command runs again, and two
  // calls must not overlap.
  static char buffer[28800];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
  // Memory keys advance by a word and register keys by one: addr 0x100 with count 3 asks for
  // 0x100, 0x104 and 0x108. The last entry may start at length 0x6FFF, or 28671, which leaves 129
  // of the 28800 bytes for it and the closing brackets.
  for (int32_t i = 0; i < count && text.length <= 0x6FFF; ++i, key += kind == 0 ? 4 : 1) {
    bool live = false;
    PgxpShadow s{};
    // A refused key ends the list without an error, so the reply may hold fewer slots than were
    // asked for.
    if (!pgxp_shadow_query(kind, key, &live, &s)) break;
    text_printf(text,
                "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                i == 0 ? "" : ",", key, live ? 1 : 0, s.value, s.flags, s.x16, s.y16, static_cast<uint32_t>(s.z));
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

void dbg_cmd_pgxp_miss_ring(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 256);
  // Zero is a valid count here and returns the total alone, which is why this command does not use
  // clamped, whose least result is 1.
  if (count < 0) count = 0;
  const PgxpMissRecord* base = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_miss_ring_view(&base, &capacity);
  // n ends up as the least of the total, the capacity, 8192 and the requested count. With total
  // 10000, capacity 4096 and count 256, the loop lists sequences 9744 to 9999, already oldest
  // first.
  uint64_t n = total < capacity ? total : capacity;
  if (n > 8192) n = 8192;
  if (n > static_cast<uint64_t>(count)) n = static_cast<uint64_t>(count);
  // With n at 0 the loop starts at total and does not run, so neither the null base nor a zero
  // capacity is used.
  if (base == nullptr) n = 0;
  const size_t size = 160 * static_cast<size_t>(n) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
  for (uint64_t seq = total - n; seq < total; ++seq) {
    const PgxpMissRecord& r = base[seq % capacity];
    text_printf(
        text,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
        "\"reason\":\"%s\"}",
        seq == total - n ? "" : ",", static_cast<ull>(r.sequence), r.address, r.requested, r.recorded, r.flags, r.live,
        miss_reason_name(r.reason));
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

// VRAM pixels row by row (0 outside the 1024 x 512 words).
void dbg_cmd_vram_peek(int32_t id, const char* line) {
  const int32_t x = dbg_json_int(line, "x", 0);
  const int32_t y = dbg_json_int(line, "y", 0);
  const int32_t w = clamped(line, "w", 8, 128);
  const int32_t h = clamped(line, "h", 1, 128);
  // Four digits per pixel and a final zero: the largest request, 128 by 128, needs 65537 bytes.
  DbgHeap<char> hex = dbg_heap<char>(4 * static_cast<size_t>(w) * static_cast<size_t>(h) + 1);
  if (!hex) return dbg_reply_error(id, "alloc failed");
  static const char kDigits[] = "0123456789abcdef";
  char* p = hex.get();
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t i = 0; i < w; ++i) {
      // The coordinates are added as unsigned values, where wrapping is well defined. A negative
      // start becomes a very large coordinate that lies outside VRAM: from x = -1 the first pixel
      // reads at 0xFFFFFFFF and the second at 0.
      const uint16_t pixel = gpu_vram_peek(static_cast<uint32_t>(x) + static_cast<uint32_t>(i),
                                           static_cast<uint32_t>(y) + static_cast<uint32_t>(r));
      // The highest four bits are written first, so a pixel of 0x7C1F appears as "7c1f".
      for (int shift = 12; shift >= 0; shift -= 4) *p++ = kDigits[(pixel >> shift) & 15u];
    }
  }
  *p = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h, hex.get());
}

// Keys 0..9 and 110..112 ('b', 'c', 'd') go to the host's debug keys; the state it answers keeps no quote or
// backslash. Without the host's keys they are unavailable.
void dbg_cmd_debug_key(int32_t id, const char* line) {
  const int32_t key = dbg_json_int(line, "key", -1);
  const bool digit = key >= 0 && key <= 9, letter = key >= 110 && key <= 112;
  char state[256] = "";
  int ok = 0;
  // Any other key skips the host altogether and is answered with ok false and an empty state.
  if (digit || letter) {
    // The letter keys sit 12 above their character codes: 110 becomes 98, which is 'b', and 112
    // becomes 100, which is 'd'. A digit key 5 becomes the character '5'.
    const int32_t character = digit ? '0' + key : key - 12;
    if (debug_port_host.debug_key != nullptr) {
      ok = debug_port_host.debug_key(character, state, static_cast<int32_t>(sizeof state));
    } else {
      std::snprintf(state, sizeof state, "%s", "unavailable (debug tools not built)");
    }
  }
  // The host may have filled the whole buffer, so the last byte is forced to zero before the loop
  // below goes looking for the end.
  state[sizeof state - 1] = '\0';
  for (char* c = state; *c != '\0'; ++c) {
    // An unescaped quote or backslash would break the JSON string in the reply. Replacing it with
    // an apostrophe keeps the length, so the text can be changed in place.
    if (*c == '"' || *c == '\\') *c = '\'';
  }
  dbg_reply("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, ok != 0 ? "true" : "false", state);
}
