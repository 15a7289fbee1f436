// Debug commands over the guest CPU and memory: the frame counter, the registers, memory through the bus, and
// the frame read log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"
#include "diag/report_writer.h"

namespace {

// A clamp 1..max: values below 2 become 1.
int32_t clamp_count(int32_t value, int32_t max) { return value < 2 ? 1 : value > max ? max : value; }

// Widened once here, so that the handlers can print the frame counter with %llu.
unsigned long long frame_now() { return static_cast<unsigned long long>(dbg_frame_counter); }

}  // namespace

void dbg_cmd_ping(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
            "\"segment_miss_total\":%llu}",
            id, frame_now(), static_cast<unsigned long long>(dispatch_miss_total()),
            static_cast<int>(dispatch_miss_unique()), static_cast<unsigned long long>(segment_miss_total()));
}

void dbg_cmd_frame(int32_t id, const char*) { dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, frame_now()); }

void dbg_cmd_get_registers(int32_t id, const char*) {
  const CpuContext* c = dbg_cpu_context;
  // The context pointer may still be null, so it is tested before any register is read and the
  // command answers with an error.
  if (c == nullptr) {
    dbg_reply_error(id, "no cpu");
    return;
  }
  constexpr size_t size = 4096;
  // The handle owns the text, so no return path below releases it by hand.
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  FixedText t{text.get(), size, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, frame_now());
  // The 32 registers take 32 * 13 - 1 = 415 characters, so together with the fixed members the
  // reply stays far below the 4096 bytes reserved.
  for (int i = 0; i < 32; ++i) text_put(t, "%s\"0x%08X\"", i == 0 ? "" : ",", c->gpr[i]);
  // The registers come from the CPU context, but i_stat and i_mask come from the interrupt
  // controller's global record. Arguments must keep the order of the names in the format.
  text_put(
      t,
      "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
      "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
      c->hi, c->lo, c->cop0[COP0_SR], c->cop0[COP0_CAUSE], c->cop0[COP0_EPC], irq_ctl.i_stat, irq_ctl.i_mask, c->pc);
  dbg_reply_text(t.data);
}

void dbg_cmd_read_ram(int32_t id, const char* line) {
  uint32_t address = 0;
  if (!dbg_json_hex(line, "addr", &address)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  int32_t length = dbg_json_int(line, "len", 1);
  // A length of 0 or less reads one byte, the same as leaving "len" out.
  if (length < 2) length = 1;
  const uint32_t ram = bus_ram_size();
  // The cap bounds the allocation below, whatever length is asked for. The length is at least 1
  // here, so the cast to unsigned cannot wrap.
  if (static_cast<uint32_t>(length) > ram) length = static_cast<int32_t>(ram);
  // Two hex digits a byte, plus 256 for the opening members, the closing text and the terminator:
  // 16 bytes reserve 288.
  const size_t size = 2 * static_cast<size_t>(length) + 256;
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  FixedText t{text.get(), size, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, address, length);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int32_t i = 0; i < length; ++i) {
    // Each byte goes through the bus at the address given, so the reply shows what the bus returns
    // there. The sum is unsigned and wraps to 0 after 0xFFFFFFFF.
    const uint32_t v = bus_read8(address + static_cast<uint32_t>(i));
    // The digits are stored directly and the length is advanced by hand, without a bounds check;
    // the two characters a byte reserved in the size are what make this fit. A byte 0xA5 gives
    // index 10 and then 5, written as "a5".
    t.data[t.length++] = kDigits[(v >> 4) & 15];
    t.data[t.length++] = kDigits[v & 15];
  }
  // The direct writes leave no terminator behind them, so it is put back before the formatted
  // closing text is appended.
  t.data[t.length] = '\0';
  text_put(t, "\"}");
  dbg_reply_text(t.data);
}

void dbg_cmd_write_ram(int32_t id, const char* line) {
  uint32_t address = 0;
  uint32_t value = 0;
  if (!dbg_json_hex(line, "addr", &address)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  if (!dbg_json_hex(line, "val", &value)) {
    dbg_reply_error(id, "missing val");
    return;
  }
  // One byte is written and the higher bits of "val" are dropped: 0x1234 stores 0x34.
  bus_host_write8(address, value & 0xFFu);
  dbg_reply_ok(id);
}

void dbg_cmd_mem_words(int32_t id, const char* line) {
  uint32_t address = 0;
  if (!dbg_json_hex(line, "addr", &address)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  const int32_t count = clamp_count(dbg_json_int(line, "count", 16), 256);
  // A word needs at most 13 characters of its 32, so 256 words use 3327 of 8448 bytes and the
  // length test in the loop is not what ends the list.
  const size_t size = 32 * static_cast<size_t>(count) + 256;
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) {
    dbg_reply_error(id, "oom");
    return;
  }
  FixedText t{text.get(), size, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, address);
  for (int32_t i = 0; i < count && t.length < size - 32; ++i) {
    // Words lie 4 bytes apart from the address as given, which is not rounded to a multiple of 4
    // here.
    text_put(t, "%s\"0x%08X\"", i == 0 ? "" : ",", bus_read32(address + 4u * static_cast<uint32_t>(i)));
  }
  text_put(t, "]}");
  dbg_reply_text(t.data);
}

void dbg_cmd_record_frame(int32_t id, const char* line) {
  const int32_t frame = dbg_json_int(line, "frame", -1);
  // Any negative frame is passed as -1. The reply reads the frame back from the log after arming,
  // so it shows what the log took, next to the current frame for comparison.
  frame_read_log_arm(frame < 0 ? -1 : frame);
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
            static_cast<long long>(frame_read_log().frame), frame_now());
}

namespace {

// The frame read log's entries from `offset`, at most `count` of those that `wanted` accepts; `offset_among_wanted`
// counts the offset among accepted entries only (record_reads_dump) rather than among all (record_frame_dump).
template <class Wanted, class Write>
void walk_read_log(int32_t offset, int32_t count, bool offset_among_wanted, Wanted wanted, Write write) {
  const FrameReadLog& log = frame_read_log();
  int32_t skipped = 0;
  int32_t emitted = 0;
  // With entries of kind 1, 3, 3, 3, a filter for kind 3 and offset 1, counting among all starts
  // at index 1 and writes 1, 2 and 3. Counting among the wanted starts at 0, skips index 1 and
  // writes 2 and 3. The offset must not be negative, which log_dump_begin ensures.
  const uint32_t start = offset_among_wanted ? 0u : static_cast<uint32_t>(offset);
  // A log without storage, or an offset at or past its end, gives an empty list and no error.
  for (uint32_t i = start; i < log.count && emitted < count && log.entries != nullptr; ++i) {
    const FrameReadEntry& e = log.entries[i];
    if (!wanted(e)) continue;
    if (offset_among_wanted && skipped < offset) {
      ++skipped;
      continue;
    }
    // The writer gets the entry's index in the log, not its place in the reply, and a separator
    // that is empty for the first entry written, however many were filtered out before it.
    write(i, e, emitted++ == 0 ? "" : ",");
  }
}

// The shared start of the two log dumps: "offset" (negative: 0), "count" (default 1500, clamp 1..4000) and a
// text of per_entry bytes an entry plus 512; false, with "oom" replied, when the text cannot be had.
struct LogDump {
  int32_t offset = 0;
  int32_t count = 0;
  // Owns the bytes that t writes into, so the struct must live until the reply has been sent.
  DbgHeap<char> text;
  FixedText t{};
};

bool log_dump_begin(int32_t id, const char* line, size_t per_entry, LogDump* d) {
  d->offset = dbg_json_int(line, "offset", 0);
  if (d->offset < 0) d->offset = 0;
  d->count = clamp_count(dbg_json_int(line, "count", 1500), 4000);
  // The size follows the clamped count: at 160 bytes an entry the default of 1500 reserves 240512
  // bytes.
  const size_t size = per_entry * static_cast<size_t>(d->count) + 512;
  d->text = dbg_heap<char>(size);
  if (!d->text) {
    dbg_reply_error(id, "oom");
    return false;
  }
  d->t = FixedText{d->text.get(), size, 0};
  return true;
}

}  // namespace

void dbg_cmd_record_frame_dump(int32_t id, const char* line) {
  LogDump d;
  if (!log_dump_begin(id, line, 160, &d)) return;
  const int32_t offset = d.offset, count = d.count;
  // A negative or absent "kind" accepts every entry; otherwise the number must equal the entry's
  // kind.
  const int32_t kind = dbg_json_int(line, "kind", -1);
  const FrameReadLog& log = frame_read_log();
  FixedText& t = d.t;
  text_put(t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
           static_cast<long long>(log.frame), log.count, log.overflow, offset);
  // The offset is an index into the whole log here, so a caller can continue a dump from the last
  // "i" received plus 1.
  walk_read_log(
      offset, count, false, [kind](const FrameReadEntry& e) { return kind < 0 || e.kind == kind; },
      [&t](uint32_t i, const FrameReadEntry& e, const char* sep) {
        text_put(
            t,
            "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"cyc\":%llu}",
            sep, i, frame_read_kind_name(e.kind), e.address, e.value, e.pc, e.ra,
            static_cast<unsigned long long>(e.cycle));
      });
  text_put(t, "]}\n");
  dbg_reply_text(t.data);
}

void dbg_cmd_record_reads_dump(int32_t id, const char* line) {
  LogDump d;
  if (!log_dump_begin(id, line, 112, &d)) return;
  const int32_t offset = d.offset, count = d.count;
  const FrameReadLog& log = frame_read_log();
  FixedText& t = d.t;
  text_put(t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
           static_cast<long long>(log.frame), log.count, offset);
  // Entries of kind 3 alone are listed and the offset counts just those, so the next page starts
  // at the old offset plus the number of entries received, not at an "i". "total" still counts
  // every kind.
  walk_read_log(
      offset, count, true, [](const FrameReadEntry& e) { return e.kind == 3; },
      [&t](uint32_t i, const FrameReadEntry& e, const char* sep) {
        text_put(t, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", sep, i, e.address, e.value,
                 e.pc);
      });
  text_put(t, "]}\n");
  dbg_reply_text(t.data);
}

void dbg_cmd_frame_fingerprint(int32_t id, const char* line) {
  // A nonzero "reset_on_load" arms the reset and returns without a dump, so the other arguments
  // are ignored in that call. A zero does not disarm; it falls through to the dump.
  if (dbg_json_int(line, "reset_on_load", 0) != 0) {
    dbg_fingerprint_set_reset_on_load(true);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    return;
  }
  const int32_t count = clamp_count(dbg_json_int(line, "count", 1024), static_cast<int32_t>(kFingerprintRecords));
  const int32_t frame_lo = dbg_json_int(line, "frame_lo", -1);
  const int32_t frame_hi = dbg_json_int(line, "frame_hi", -1);
  const size_t size = 320 * static_cast<size_t>(count) + 512;
  DbgHeap<char> text = dbg_heap<char>(size);
  if (!text) {
    dbg_reply_error(id, "oom");
    return;
  }
  const FingerprintRing& ring = fingerprint_ring();
  const uint64_t total = ring.records.total();
  const uint32_t available = static_cast<uint32_t>(ring.records.held());
  FixedText t{text.get(), size, 0};
  text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
           static_cast<unsigned long long>(total), available);
  int32_t emitted = 0;
  // Sequence numbers run over everything recorded, and the walk goes from the oldest record still
  // held to the newest. When "count" stops it early it is the newest records that are left out;
  // raising "frame_lo" reaches them.
  for (uint64_t seq = ring.records.oldest(); seq < total && emitted < count; ++seq) {
    const FingerprintRecord& e = ring.records.slot(seq);
    // Both ends are inclusive and each works alone: 10 and 12 keep frames 10, 11 and 12, and a
    // negative end sets no limit. The test comes first because an unsigned cast of -1 would become
    // the largest frame number. Rejected records do not use up "count".
    if ((frame_lo >= 0 && e.frame < static_cast<uint32_t>(frame_lo)) ||
        (frame_hi >= 0 && e.frame > static_cast<uint32_t>(frame_hi))) {
      continue;
    }
    // Widens a value for %llu; the indices 0 to 9 below follow the order of the names in the
    // format.
    auto u = [&e](int i) { return static_cast<unsigned long long>(e.v[i]); };
    text_put(t,
             "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
             "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
             emitted++ == 0 ? "" : ",", e.frame, u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9));
  }
  text_put(t, "]}\n");
  dbg_reply_text(t.data);
}
