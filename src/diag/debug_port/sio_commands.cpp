// Debug commands over the controller port and the memory cards: the port's registers and card counters, the
// transmit arming audit, the pacing model, the byte trace, and the two card images. The port's PC and
// control-register traces are not recorded, so their commands answer with empty lists.
#include <string>

#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "input/memcard.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"

namespace {

// Upper limit of the card dump, 131072 bytes: an offset is checked against it and a length is cut
// to what is left of it.
constexpr uint32_t kCardImageBytes = 0x20000;

char printable(uint8_t c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?'; }

// Writes one bare object with no separator around it. The trace commands put the commas between
// records themselves, since they know which record is the first one written.
void reply_byte_record(const SioByteTraceEntry& e) {
  dbg_reply(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
      "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
      "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
      e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl, e.func, e.abort, e.irq_cd, e.in_exc, e.ctr,
      e.sr, e.slot0, e.slot1);
}

// The byte ring as the commands read it: base (null while unmapped), head and the 32-bit running total.
struct ByteRing {
  const SioByteTraceEntry* base = nullptr;
  // The slot after the newest record; the readers find the newest at head - 1, masked to the ring
  // size.
  uint32_t head = 0;
  // Cut to 32 bits from the port's counter. It counts pushes rather than records held, so readers
  // cap it at the ring size before using it as a number of slots.
  uint32_t total = 0;
};
// Fetches base, head and total in one call so that a command works from a single reading of the
// ring.
ByteRing byte_ring() {
  ByteRing r;
  r.total = static_cast<uint32_t>(sio_trace_ring(&r.base, &r.head));
  // An unmapped ring counts as empty whatever the port's counter says. The trace commands rely on
  // this: they test the total, not the pointer, before they index base.
  if (r.base == nullptr) r.total = 0;
  return r;
}

// The empty traces' window replies: "missing byte_seq" or an empty list.
void reply_empty_window(int32_t id, const char* line) {
  // The default of -1 makes a missing number and a negative one the same case, so both get the
  // error.
  const int32_t seq = dbg_json_int(line, "byte_seq", -1);
  if (seq < 0) {
    dbg_reply_error(id, "missing byte_seq");
    return;
  }
  // Opens the entries array and leaves it open; the next reply call closes it. The number asked
  // for is echoed back, so a client can match the empty answer to its request.
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull, 0ull,
            seq);
  dbg_reply("],\"emitted\":%d}\n", 0);
}

// Writes one named member of the "by_device" object without a comma; the caller places the
// separators. The counters are narrowed to 32 bits to match their %u formats.
void reply_audit_kind(const char* name, const SioArmAuditKind& k) {
  dbg_reply(
      "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
      "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
      name, static_cast<uint32_t>(k.tx_total), static_cast<uint32_t>(k.armed), static_cast<uint32_t>(k.no_ack),
      static_cast<uint32_t>(k.no_ackirqen), k.ctrl_last, k.stat_pre_last, k.stat_post_last);
}

}  // namespace

// Each value is fetched by its own getter while the arguments are built, with no snapshot behind
// them. The masks keep the hex fields to their printed width: the receive byte to two digits, the
// abort and last-transmit control words to four.
void dbg_cmd_sio_state(int32_t id, const char*) {
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
      "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
      "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
      "\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_get_stat(), sio_get_ctrl(), sio_get_rx() & 0xFFu, pad_buttons_port0(), static_cast<int>(sio_mc_probes()),
      static_cast<int>(sio_mc_acks()), static_cast<int>(sio_mc_cmds()), static_cast<int>(sio_mc_reads()),
      static_cast<int>(sio_mc_read_done()), sio_mc_last_caller(), static_cast<int>(sio_mc_aborts()),
      static_cast<int>(sio_mc_abort_state()), sio_mc_abort_ctrl() & 0xFFFFu, sio_mc_max_state(), sio_tx_writes(),
      static_cast<int>(sio_tx_gated()), sio_last_ctrl_on_tx() & 0xFFFFu);
}

void dbg_cmd_mc_status(int32_t id, const char*) {
  // Both slots are formatted first and then placed in one reply. 1400 bytes hold an escaped path
  // of up to 1023 characters plus the fixed members around it.
  char slot_text[2][1400];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    std::string path;
    // Preset to zero, like the two flags below, so a field that the status call leaves alone
    // prints as not present, not dirty and magic 0000.
    uint8_t magic[2] = {0, 0};
    int32_t present = 0;
    int32_t dirty = 0;
    memcard_status(slot, &path, magic, &present, &dirty);
    char escaped[1024];
    // The path goes inside a JSON string, where a raw backslash or quote would break the reply, so
    // it is escaped first.
    dbg_json_escape(escaped, sizeof escaped, path.c_str());
    std::snprintf(slot_text[slot], sizeof slot_text[slot],
                  "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}",
                  present != 0 ? "true" : "false", dirty != 0 ? "true" : "false", escaped, printable(magic[0]),
                  printable(magic[1]), magic[0], magic[1]);
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slot_text[0], slot_text[1]);
}

// Reads a range of the raw card image and replies with it as lowercase hex. Bad arguments are
// refused in the order slot, offset, length. A length that is too large is no error: it is cut to
// the image, and "len" in the reply tells how much was really copied.
void dbg_cmd_card_buffer_dump(int32_t id, const char* line) {
  const int32_t slot = dbg_json_int(line, "slot", 0);
  const int32_t offset = dbg_json_int(line, "offset", 0);
  const int32_t len = dbg_json_int(line, "len", 256);
  if (slot != 0 && slot != 1) return dbg_reply_error(id, "bad slot");
  // The cast turns a negative offset into a huge number, so one comparison refuses both ends. An
  // offset of exactly 0x20000 passes here, but leaves no bytes to read and ends in the "slot empty
  // or read failed" reply.
  if (static_cast<uint32_t>(offset) > kCardImageBytes) return dbg_reply_error(id, "bad offset");
  if (len <= 0) return dbg_reply_error(id, "bad len");
  uint32_t length = static_cast<uint32_t>(len) < kCardImageBytes ? static_cast<uint32_t>(len) : kCardImageBytes;
  // Cuts the range at the end of the image: offset 0x1FFF0 with length 256 leaves 0x10, so 16
  // bytes are read. The subtraction cannot wrap because the offset was already checked against the
  // image size.
  if (length > kCardImageBytes - static_cast<uint32_t>(offset))
    length = kCardImageBytes - static_cast<uint32_t>(offset);
  // Asks for at least one byte, so that a zero length does not look like a failed allocation.
  DbgHeap<uint8_t> bytes = dbg_heap<uint8_t>(length > 0 ? length : 1);
  if (!bytes) return dbg_reply_error(id, "alloc failed");
  const uint32_t copied =
      length > 0 ? memcard_read_raw(static_cast<uint32_t>(slot), static_cast<uint32_t>(offset), length, bytes.get())
                 : 0;
  if (copied == 0) return dbg_reply_error(id, "slot empty or read failed");
  // Two digits for each copied byte, and 256 more for the header, the closing quote and brace and
  // the terminator. The digit loop has no bounds check of its own and depends on this size.
  const size_t size = 2 * static_cast<size_t>(copied) + 256;
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) return dbg_reply_error(id, "alloc failed");
  int pos = std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"",
                          id, slot, offset, copied);
  static constexpr char kDigits[] = "0123456789abcdef";
  // High half first: 0xA7 becomes 'a' then '7'. pos starts at the header's length, so the digits
  // overwrite the header's terminator and run on from there.
  for (uint32_t i = 0; i < copied; ++i) {
    text.get()[pos++] = kDigits[bytes.get()[i] >> 4];
    text.get()[pos++] = kDigits[bytes.get()[i] & 15];
  }
  // Closes the string and the object, and also puts back the terminator that the digit loop does
  // not write.
  std::snprintf(text.get() + pos, size - static_cast<size_t>(pos), "\"}");
  dbg_reply_text(text.get());
}

// Takes one snapshot and sends the reply in pieces: header, then the card, pad and none groups
// with commas sent between them, then the closing braces. The order of the calls is the JSON
// itself, so a new group needs its own comma.
void dbg_cmd_sio_arm_audit(int32_t id, const char*) {
  SioArmAudit audit{};
  sio_arm_audit_snapshot(&audit);
  dbg_reply("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
            sio_countdown_after_last_card());
  reply_audit_kind("card", audit.card);
  dbg_reply_text(",");
  reply_audit_kind("pad", audit.pad);
  dbg_reply_text(",");
  reply_audit_kind("none", audit.none);
  dbg_reply_text("}}\n");
}

void dbg_cmd_sio_burst_stats(int32_t id, const char*) {
  SioBurstStats s{};
  sio_burst_stats_fill(&s);
  static constexpr const char* kReasons[] = {"n/a", "idle", "mode_clear", "capped"};
  // The ninth word is a code, not a counter. It is compared as 64 bits before it is used as an
  // index, so a large value cannot be narrowed into a valid one.
  const uint64_t reason = s.words[8];
  // Words 0 to 7 are printed in index order, so the member names here are the key to that array.
  // Reason codes 1 to 3 pick their names, and others give "n/a": 2 reads "mode_clear", 7 reads
  // "n/a".
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}\n",
      id, static_cast<unsigned long long>(s.words[0]), static_cast<unsigned long long>(s.words[1]),
      static_cast<unsigned long long>(s.words[2]), static_cast<unsigned long long>(s.words[3]),
      static_cast<unsigned long long>(s.words[4]), static_cast<unsigned long long>(s.words[5]),
      static_cast<unsigned long long>(s.words[6]), static_cast<unsigned long long>(s.words[7]),
      reason >= 1 && reason <= 3 ? kReasons[reason] : kReasons[0]);
}

void dbg_cmd_pace_state(int32_t id, const char*) {
  SioPaceState p{};
  sio_pace_snapshot(&p);
  int pending = 0;
  int countdown = 0;
  sio_irq_state(&pending, &countdown, nullptr, nullptr, nullptr);
  static constexpr const char* kOwners[] = {"none", "card", "pad"};
  using ull = unsigned long long;
  // Model 1 is reported as "cycle_paced" and other values as "access_legacy". The counters are
  // widened to match %llu, so the format does not depend on the width of the snapshot's fields.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
      "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
      "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
      "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
      "\"cross_device_pad_during_card\":%llu}\n",
      id, p.sio_model == 1 ? "cycle_paced" : "access_legacy", static_cast<ull>(p.sio_quantum_cycles),
      static_cast<int>(sio_trace_tx_buffered()), static_cast<ull>(p.shift_active), static_cast<ull>(p.shift_remaining),
      static_cast<ull>(p.tx_buffered), static_cast<ull>(p.ack_active), static_cast<ull>(p.ack_remaining),
      p.bus_owner <= 2 ? kOwners[p.bus_owner] : "unknown", static_cast<ull>(p.bus_byte_index),
      static_cast<ull>(p.tx_writes_buffered), static_cast<ull>(p.tx_writes_dropped_busy),
      static_cast<ull>(p.tx_writes_dropped_cross_device), static_cast<ull>(p.tx_buffer_promoted),
      static_cast<ull>(p.tx_buffer_promoted_during_card), static_cast<ull>(p.pad_byte_processed_in_card_data),
      static_cast<ull>(p.cross_device_pad_during_card));
}

// Lists the newest "count" records, oldest of them first. The count is held between 1 and the ring
// size, so no slot is printed twice.
void dbg_cmd_sio_trace(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 64);
  if (count < 1) count = 1;
  if (count > static_cast<int32_t>(SIO_BYTE_TRACE_SIZE)) count = static_cast<int32_t>(SIO_BYTE_TRACE_SIZE);
  const ByteRing ring = byte_ring();
  // No more records than were ever pushed, so unwritten slots stay out of the list. With an
  // unmapped ring this is 0 and base is not touched.
  const uint32_t n = ring.total < static_cast<uint32_t>(count) ? ring.total : static_cast<uint32_t>(count);
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, ring.total, static_cast<int>(n));
  // Steps back n slots from head. The subtraction may go below zero; the mask brings it back into
  // the ring, which needs a power of two as ring size. With head 3 and n 8 the list starts five
  // slots before the ring's end and finishes at slot 2.
  const uint32_t first = (ring.head - n) & (SIO_BYTE_TRACE_SIZE - 1);
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0) dbg_reply_text(",");
    reply_byte_record(ring.base[(first + i) & (SIO_BYTE_TRACE_SIZE - 1)]);
  }
  dbg_reply_text("]}\n");
}

// The window is taken in the port's own byte numbers (the first byte ever is 1): the records held are the last
// min(total, ring size) pushed, the newest carrying the newest number, so a number's slot is found from the
// newest record's and its stored number confirms it (a byte that found the ring unmapped left none).
void dbg_cmd_sio_trace_window(int32_t id, const char* line) {
  // Number 0 is accepted although the first byte is 1; it just falls below the oldest number and
  // the window is moved up.
  const int32_t seq = dbg_json_int(line, "seq", -1);
  if (seq < 0) return dbg_reply_error(id, "missing seq");
  int32_t before = dbg_json_int(line, "before", 8);
  int32_t after = dbg_json_int(line, "after", 16);
  if (before < 0) before = 0;
  if (after < 0) after = 0;
  const ByteRing ring = byte_ring();
  constexpr uint32_t kMask = SIO_BYTE_TRACE_SIZE - 1;
  const uint32_t held = ring.total < SIO_BYTE_TRACE_SIZE ? ring.total : SIO_BYTE_TRACE_SIZE;
  const uint32_t newest_slot = (ring.head - 1u) & kMask;
  const uint32_t newest = ring.total != 0 ? ring.base[newest_slot].seq : 0;
  // With 100 records held and 100 as the newest number, the oldest is 1. If the newest number is
  // too small for the count held, 0 is used instead of letting the subtraction wrap.
  const uint32_t oldest = ring.total != 0 && newest + 1u >= held ? newest + 1u - held : 0;
  const uint32_t useq = static_cast<uint32_t>(seq);
  // Stops at 0 rather than wrapping: number 5 with 8 before it starts at 0, and the next line then
  // raises it to the oldest one held.
  uint32_t first = useq < static_cast<uint32_t>(before) ? 0 : useq - static_cast<uint32_t>(before);
  if (first < oldest) first = oldest;
  uint64_t last = static_cast<uint64_t>(useq) + static_cast<uint32_t>(after);
  // A number past the newest gives an empty list, not an error: with newest 100, number 200 and 8
  // before it, first is 192 and last is 100, so the loop does not run.
  if (last > newest) last = newest;
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, ring.total, oldest, seq);
  int emitted = 0;
  if (ring.total != 0) {
    // The counter is 64 bits wide so that the loop still ends when last is 0xFFFFFFFF; a 32-bit
    // counter would wrap to 0 and go on.
    for (uint64_t number = first; number <= last; ++number) {
      // Walks back from the newest slot by the distance in numbers: with 100 in slot 99, number 97
      // is looked for in slot 96.
      const SioByteTraceEntry& e = ring.base[(newest_slot - (newest - static_cast<uint32_t>(number))) & kMask];
      if (e.seq != number) continue;
      // The comma depends on what was written, not on the loop position, because numbers without a
      // record are skipped.
      if (emitted > 0) dbg_reply_text(",");
      reply_byte_record(e);
      ++emitted;
    }
  }
  dbg_reply("],\"emitted\":%d}\n", emitted);
}

// The request line is ignored, so unlike the two window commands this one has no argument that can
// fail.
void dbg_cmd_sio_pc_trace(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
  dbg_reply_text("]}\n");
}

void dbg_cmd_sio_pc_window(int32_t id, const char* line) { reply_empty_window(id, line); }

void dbg_cmd_sio_ctrl_reg_trace(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
  dbg_reply_text("]}\n");
}

void dbg_cmd_sio_ctrl_reg_window(int32_t id, const char* line) { reply_empty_window(id, line); }

// These traces hold nothing, so there is nothing to clear; the command answers ok and changes no
// state.
void dbg_cmd_sio_ctrl_reg_clear(int32_t id, const char*) { dbg_reply_ok(id); }
