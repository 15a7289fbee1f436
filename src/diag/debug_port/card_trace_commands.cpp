// Debug commands over the memory-card and controller-port traces: card transactions, card read summaries, RAM
// writes of card data, the port's interrupts, I_MASK changes and the card hand-off around them. No card byte
// trace is kept apart from the port's own byte trace, so card_trace_dump always lists nothing.
#include <cstdio>

#include "core/io_map.h"
#include "core/trace_rings.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "input/sio_diag.h"

namespace {

// The fallback goes through the same limits as a given value, so the result lies in low..high as
// long as low does not exceed high.
int32_t clamped(const char* line, const char* key, int32_t fallback, int32_t low, int32_t high) {
  const int32_t v = dbg_json_int(line, key, fallback);
  return v < low ? low : v > high ? high : v;
}

const char* irq_source_name(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// Writes one bare object without comma or newline. The callers place the separators, since only
// they know whether a record was written before it.
void reply_irq_record(const SioIrqEntry& e) {
  dbg_reply(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
      "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
      "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
      e.seq, irq_source_name(e.src), e.slot, e.delay, e.byte_seq, e.mc_state, e.active_device, e.ctrl, e.func,
      e.counter_7514, e.i_stat_before, e.i_stat_after);
}

// The interrupt records to visit: the newest `count` of the ring, oldest first.
struct IrqRing {
  const SioIrqEntry* base = nullptr;
  // Slot after the newest record: newest(n, n - 1) reads head - 1.
  uint32_t head = 0;
  uint32_t total = 0;
  // The subtraction may wrap below zero, and the mask brings it back into the ring, which needs a
  // power-of-two size. With head 3 and n 5, i = 0 reads the third slot from... the end minus one,
  // that is size - 2, and i = 2 reads slot 0. n must not exceed the ring size or the number of
  // records written.
  const SioIrqEntry& newest(uint32_t n, uint32_t i) const { return base[(head - n + i) & (SIO_IRQ_TRACE_SIZE - 1)]; }
};
IrqRing irq_ring() {
  IrqRing r;
  r.total = static_cast<uint32_t>(sio_irq_ring(&r.base, &r.head));
  // Callers bound their loops by total, so a zero here keeps them from reading through a null
  // base.
  if (r.base == nullptr) r.total = 0;
  return r;
}

const char* handoff_kind_name(uint8_t kind) {
  static constexpr const char* kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  // The range test keeps an unexpected kind from indexing past the table; it prints as "?".
  return kind >= 1 && kind <= 5 ? kNames[kind] : kNames[0];
}

}  // namespace

void dbg_cmd_card_trace_dump(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 200);
  if (count > 65536) count = 65536;
  // The presence of either key sets the flag, whatever its value; the addresses themselves are not
  // used.
  const bool filtered = dbg_json_value(line, "addr_lo") != nullptr || dbg_json_value(line, "addr_hi") != nullptr;
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull, count,
            filtered ? 1 : 0);
}

void dbg_cmd_card_txn_dump(int32_t id, const char* line) {
  const int32_t count = clamped(line, "count", 16, 1, 65536);
  const int32_t slot = dbg_json_int(line, "slot", -1);
  const CardTxnRecord* base = nullptr;
  uint32_t head = 0;
  const CardTxnRecord* open = nullptr;
  const uint64_t closed = card_txn_ring(&base, &head, &open);
  // The comparison is made in 64 bits, before narrowing, so a very large closed total cannot wrap
  // to a small one.
  const uint32_t n =
      closed < static_cast<uint64_t>(count) ? static_cast<uint32_t>(closed) : static_cast<uint32_t>(count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[", id,
            static_cast<uint32_t>(closed), open != nullptr ? "true" : "false", slot, static_cast<int>(n));
  int emitted = 0;
  // The slot filter works on records already chosen by position. A request for 16 records with a
  // slot set may therefore emit fewer, and older matches are not searched for. Commas follow the
  // emitted number, not the loop index, because skipped records must leave no gap in the list.
  auto write = [&](const CardTxnRecord& r, bool live) {
    if (slot >= 0 && r.port != slot) return;
    if (emitted > 0) dbg_reply_text(",");
    card_txn_reply(r, live);
    ++emitted;
  };
  if (base != nullptr) {
    for (uint32_t i = 0; i < n; ++i) write(base[(head - n + i) & (CARD_TXN_RING_SIZE - 1)], false);
  }
  // The transaction still in progress goes last, after the closed ones, and comes on top of n.
  // Without a slot filter "emitted" can thus be one more than "count".
  if (open != nullptr) write(*open, true);
  dbg_reply("],\"emitted\":%d}\n", emitted);
}

void dbg_cmd_card_read_summary(int32_t id, const char*) {
  const CardReadSummary* records = nullptr;
  const uint32_t count = card_read_summary_get(&records);
  char buffer[16384];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count,
              static_cast<int>(CARD_READ_SUMMARIES));
  // An entry is started only while at least 513 of the 16384 bytes remain, which leaves room for
  // it and the closing brackets. The "count" in the header is the number of summaries held, so the
  // list can be shorter than it says.
  for (uint32_t i = 0; i < count && records != nullptr && text.length <= 15871; ++i) {
    const CardReadSummary& r = records[i];
    char peek[33];
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in peek[32], which is why the array has 33 bytes.
    for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.data[b]);
    text_printf(text,
                "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                "\"data_peek\":\"%s\"}",
                i == 0 ? "" : ",", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc),
                r.slot, r.cmd, r.sector, r.checksum, r.data_idx, r.current_func, r.last_store_pc, r.dest_ram, peek);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

void dbg_cmd_card_read_summary_reset(int32_t id, const char*) {
  card_read_summary_clear();
  dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

void dbg_cmd_card_data_writes(int32_t id, const char* line) {
  // The upper limit is the ring's capacity, so the window read below cannot visit a slot twice.
  const int32_t count = clamped(line, "count", 256, 1, static_cast<int32_t>(CARD_DATA_WRITES));
  const CardDataWrite* records = nullptr;
  uint64_t total = 0;
  uint32_t head = 0;
  const uint32_t available = card_data_writes_get(&records, &total, &head);
  const uint32_t n = available < static_cast<uint32_t>(count) ? available : static_cast<uint32_t>(count);
  constexpr size_t kSize = 65536;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
              static_cast<unsigned long long>(total), available, static_cast<int>(n));
  // 0xFE00 leaves 512 bytes of the 64 KiB buffer for the last entry and the closing brackets. As
  // the walk goes from old to new, a full buffer cuts off the newest writes.
  for (uint32_t i = 0; i < n && records != nullptr && text.length < 0xFE00; ++i) {
    const CardDataWrite& w = records[(head - n + i) & (CARD_DATA_WRITES - 1)];
    text_printf(text,
                "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                i == 0 ? "" : ",", static_cast<unsigned long long>(w.seq), static_cast<unsigned long long>(w.cyc),
                w.addr, w.value, w.width, w.mc_state, w.mc_idx, w.slot, w.store_pc, w.func);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_card_data_writes_reset(int32_t id, const char*) {
  card_data_writes_clear();
  dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

void dbg_cmd_sio_irq_dump(int32_t id, const char* line) {
  const int32_t count = clamped(line, "count", 64, 1, static_cast<int32_t>(SIO_IRQ_TRACE_SIZE));
  const int32_t src = dbg_json_int(line, "src", -1);
  const IrqRing ring = irq_ring();
  const uint32_t shown = ring.total < static_cast<uint32_t>(count) ? ring.total : static_cast<uint32_t>(count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, ring.total,
            static_cast<int>(shown), src);
  int emitted = 0;
  for (uint32_t i = 0; i < shown; ++i) {
    const SioIrqEntry& e = ring.newest(shown, i);
    // Filtering happens inside the chosen window: "shown" is the window's length and "emitted" the
    // number of records that passed. A negative src accepts every source.
    if (src >= 0 && e.src != src) continue;
    if (emitted > 0) dbg_reply_text(",");
    reply_irq_record(e);
    ++emitted;
  }
  dbg_reply("],\"emitted\":%d}\n", emitted);
}

void dbg_cmd_sio_irq_window(int32_t id, const char* line) {
  // The fallback of -1 stands for a missing key, so a negative number in the request is refused in
  // the same way.
  const int32_t byte_seq = dbg_json_int(line, "byte_seq", -1);
  if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
  const uint32_t before = static_cast<uint32_t>(dbg_json_int(line, "before", 8));
  const uint32_t after = static_cast<uint32_t>(dbg_json_int(line, "after", 16));
  const int32_t src = dbg_json_int(line, "src", -1);
  const IrqRing ring = irq_ring();
  // The whole ring is searched here, because records are chosen by their byte sequence and not by
  // their position.
  const uint32_t available = ring.total < SIO_IRQ_TRACE_SIZE ? ring.total : SIO_IRQ_TRACE_SIZE;
  const uint32_t centre = static_cast<uint32_t>(byte_seq);
  // The lower bound stops at 0 instead of wrapping: byte_seq 5 with 8 before starts at 0. Both
  // ends are inclusive, so byte_seq 100 with the defaults covers 92 to 116.
  const uint32_t low = before < centre ? centre - before : 0;
  const uint32_t high = centre + after;
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
            ring.total, available, byte_seq, src);
  int emitted = 0;
  for (uint32_t i = 0; i < available; ++i) {
    const SioIrqEntry& e = ring.newest(available, i);
    if (e.byte_seq < low || e.byte_seq > high || (src >= 0 && e.src != src)) continue;
    if (emitted > 0) dbg_reply_text(",");
    reply_irq_record(e);
    ++emitted;
  }
  dbg_reply("],\"emitted\":%d}\n", emitted);
}

void dbg_cmd_imask_trace(int32_t id, const char* line) {
  const int32_t count = dbg_json_int(line, "count", 64);
  const bool only_b7c = dbg_json_int(line, "only_b7c", 0) != 0;
  uint32_t head = 0;
  uint32_t total = 0;
  const ImaskTraceRecord* ring = imask_trace_ring(&head, &total);
  // A negative count is taken as 0 for the unsigned comparison, where it would otherwise look
  // huge. The next line then holds n between 1 and the ring size, so a count of 0 still visits one
  // slot.
  int64_t n = total < static_cast<uint32_t>(count < 0 ? 0 : count) ? total : count;
  n = n < 1 ? 1 : n > IMASK_TRACE_SLOTS ? IMASK_TRACE_SLOTS : n;
  dbg_reply("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
            static_cast<int>(sio_irq_enable_edges), static_cast<int>(sio_irq_disable_edges), static_cast<int>(total),
            static_cast<int>(n));
  int written = 0;
  for (int64_t i = 0; i < n && ring != nullptr; ++i) {
    const ImaskTraceRecord& r =
        ring[(head - static_cast<uint32_t>(n) + static_cast<uint32_t>(i)) & (IMASK_TRACE_SLOTS - 1)];
    // Applied after the window is chosen, so "count" in the header can be larger than the number
    // of entries listed.
    if (only_b7c && r.b7c == 0) continue;
    if (written++ > 0) dbg_reply_text(",");
    dbg_reply(
        "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
        "\"b7c\":%d,\"exc\":%d}",
        r.old_mask, r.new_mask, r.func, r.pc, r.w, r.b7s, r.b7c, r.exc);
  }
  dbg_reply_text("]}\n");
}

void dbg_cmd_card_handoff(int32_t id, const char* line) {
  const int32_t count = dbg_json_int(line, "count", 64);
  uint32_t head = 0;
  uint64_t total = 0;
  const CardHandoffEntry* ring = card_handoff_ring(&head, &total);
  const uint32_t capacity = card_handoff_capacity();
  int64_t n = count;
  // The request is limited by what was recorded, then by the ring's capacity, and last raised to 0
  // if negative or if there is no ring. The header prints the final n, which is the number of
  // entries that follow.
  if (static_cast<uint64_t>(n < 0 ? 0 : n) > total) n = static_cast<int64_t>(total);
  if (n > capacity) n = capacity;
  if (n < 0 || ring == nullptr) n = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
            card_handoff_armed() ? 1 : 0, static_cast<int>(total), static_cast<int>(n));
  for (int64_t i = 0; i < n; ++i) {
    const CardHandoffEntry& e =
        ring[(head + capacity - static_cast<uint32_t>(n) + static_cast<uint32_t>(i)) % capacity];
    if (i > 0) dbg_reply_text(",");
    dbg_reply(
        "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
        handoff_kind_name(e.kind), e.byte, e.imask, e.pc, e.func, e.ctrl, e.stat, e.card_state,
        static_cast<unsigned long long>(e.cyc));
  }
  dbg_reply_text("]}\n");
}
