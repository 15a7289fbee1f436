// Debug commands over how guest code runs: guest code run from modified RAM and the executable text guard, the
// dirty-code execution logs, the function-entry trace, BIOS and kernel calls, the guest TTY and the BIOS event
// control blocks. The flow and instruction logs and the event-block walk are kept by nothing in this build:
// they answer empty.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bios_hle.h"
#include "core/bioscall_table.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/guest_dispatch.h"
#include "core/trace_rings.h"
#include "diag/debug_port.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"

namespace {

using ull = unsigned long long;

// Bounds both the "count" of a dump and how far back from the newest sequence number it looks:
// 4194304 records.
constexpr uint64_t kFunctionTraceRecords = 0x400000;

uint32_t hex_or(const char* line, const char* key, uint32_t fallback) {
  // The fallback is stored first, so it stands whenever dbg_json_hex leaves the value alone.
  uint32_t value = fallback;
  dbg_json_hex(line, key, &value);
  return value;
}

// Appends the `code_dirty_word_count` words `word(n)` as a list: the first always, each further one while the
// text holds at most 65471 bytes.
template <class Word> void bitmap_words(FixedText& text, Word word) {
  const uint32_t count = code_dirty_word_count();
  // The limit lies 65 bytes below the 64 KiB buffer of dbg_cmd_dirty_ram_stats, which calls this
  // three times on one text. Once the text has passed it, a later list shrinks to its first word.
  for (uint32_t n = 0; n < count && (n == 0 || text.length <= 65471); ++n) {
    text_printf(text, "%s\"0x%08X\"", n == 0 ? "" : ",", word(n));
  }
}

// A dirty-code log of at most one record: its header, the record when `matches`, and the emitted count; `size`
// sizes the buffer as a full log would ("oom" as the log's own literal when it cannot be had).
template <class Entry>
void one_record_log(int32_t id, size_t size, const char* header, uint64_t total, bool matches, Entry entry) {
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  FixedText text = fixed_text(buffer.get(), size);
  // The header is pasted between two commas, so it must be complete key and value pairs without a
  // comma at either end. "available" is 0 or 1 even when the total is larger, because just the
  // latest record can be shown.
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,%s,\"entries\":[", id,
              static_cast<ull>(total), static_cast<ull>(total > 0 ? 1 : 0), header);
  // A total of 0 means nothing was logged, so the record handed in is not printed even if its
  // fields happen to match.
  const bool written = total > 0 && matches;
  if (written) entry(text);
  text_printf(text, "],\"emitted\":%d}\n", written ? 1 : 0);
  dbg_reply_text(buffer.get());
}

void block_entry(FixedText& text, const DirtyBlockRecord& r, bool file_order) {
  // The two layouts carry the same fields and differ in the place of sp: after t2 in the file,
  // before t0 in the reply. In both, t2 is printed as a constant 0.
  if (file_order) {
    text_printf(
        text,
        "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        static_cast<ull>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, 0u, r.sp, r.frame);
    return;
  }
  text_printf(
      text,
      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
      "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
      static_cast<ull>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, 0u, r.frame);
}

// Writes a log file "[" record "]" beneath the working folder and replies its path and record count.
void dump_file(int32_t id, const char* line, const char* fallback, uint64_t total, const DirtyBlockRecord* record) {
  char path[512];
  // The fallback name is used when the request has no "path" string. Either name then goes through
  // confined_file_open, so the file lands beneath the working folder.
  if (dbg_json_str(line, "path", path, sizeof path) == nullptr) std::snprintf(path, sizeof path, "%s", fallback);
  std::string real;
  std::FILE* file = confined_file_open(path, &real);
  if (file == nullptr) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
  char entry[512] = "";
  int entries = 0;
  // Both tests are needed: the block dump passes a pointer even when nothing was logged, and the
  // instruction dump passes none.
  if (total > 0 && record != nullptr) {
    FixedText text = fixed_text(entry, sizeof entry);
    block_entry(text, *record, true);
    entries = 1;
  }
  std::fprintf(file, "[%s]\n", entry);
  // Closing flushes the buffered text, so a write that fails late, such as on a full disk, shows
  // up here. It is answered with the same error as a failed open.
  const bool ok = std::fclose(file) == 0;
  if (!ok) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
  char escaped[1100];
  // A path may hold quotes or backslashes, which would break the JSON string if printed as they
  // are.
  dbg_json_escape(escaped, sizeof escaped, real.c_str());
  dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

uint32_t guest_word(uint32_t address) {
  uint32_t word = 0;
  // Builds the word from single bytes, lowest address first, as the guest is little-endian: bytes
  // 78 56 34 12 give 0x12345678. Reading by byte also means the address need not be aligned.
  for (uint32_t i = 0; i < 4; ++i) word |= (bus_read8(address + i) & 0xFFu) << (8 * i);
  return word;
}

}  // namespace

void dbg_cmd_dirty_ram_stats(int32_t id, const char* line) {
  const int32_t skip = dbg_json_int(line, "skip", 0);
  // Static to keep 64 KiB off the stack. Every call writes into the same memory, so two calls must
  // not overlap.
  static char buffer[65536];
  FixedText text = fixed_text(buffer, sizeof buffer);
  const DirtyRamCounters c = dirty_ram_counters();
  // Per-pc statistics are not kept in this build: no pc matches, whatever the "lo" and "hi" range.
  const int matching = 0;
  // The three zeros after insns_run are constants for aborts, guard_yields and native_handoffs;
  // only the first two counts come from the counters.
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
              "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
              id, static_cast<ull>(c.blocks_run), static_cast<ull>(c.insns_run), 0ull, 0ull, 0ull,
              code_dirty_first_word());
  // "per_pc_skipped" is the request's skip held between 0 and the number of matches. As that
  // number is 0, both skip 5 and skip -3 are reported as 0.
  text_printf(text, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
              matching, skip < matching ? (skip < 0 ? 0 : skip) : matching, 0);
  bitmap_words(text, code_dirty_word);
  uint64_t mismatches = 0;
  // Cleared beforehand, so the fields below have defined values even if the call stores nothing in
  // them.
  TextGuardMismatch last{};
  text_guard_last_mismatch(&mismatches, &last);
  text_printf(text,
              "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
              "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
              "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
              static_cast<ull>(text_guard_check_count()), text_guard_mismatch_pages(), static_cast<ull>(mismatches),
              last.range_start, last.length, last.mismatch_offset, static_cast<uint32_t>(last.live),
              static_cast<uint32_t>(last.ref));
  // This list and the next share the buffer with the first one, so the space it used counts
  // against them.
  bitmap_words(text, text_guard_touched_word);
  text_printf(text, "],\"text_diverged_bitmap_words\":[");
  bitmap_words(text, text_guard_mismatch_word);
  text_printf(text, "]}\n");
  dbg_reply_text(buffer);
}

void dbg_cmd_dirty_ram_unsupported(int32_t id, const char*) {
  const DirtyRamAbortInfo a = dirty_ram_abort_info();
  char reason[256];
  // A null reason is replaced before the call, and the text is escaped because it is placed inside
  // a JSON string.
  dbg_json_escape(reason, sizeof reason, a.reason != nullptr ? a.reason : "");
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
      id, 0ull, static_cast<ull>(a.midblock), a.entry, a.entry_ra, a.entry_sp, a.entry_insns, a.last_pc, a.last_insn,
      reason);
}

void dbg_cmd_dirty_block_log(int32_t id, const char* line) {
  const uint32_t lo = hex_or(line, "target_lo", 0);
  const uint32_t hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
  const DirtyBlockRecord r = dirty_block_log_latest();
  char header[96];
  std::snprintf(header, sizeof header, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", lo, hi);
  // The range is half open: a block at target_lo matches and one at target_hi does not. The filter
  // sees just the latest block, so an earlier block inside the range is not found. The lambda may
  // hold r by reference because it runs before this call returns.
  one_record_log(id, 4u << 20, header, dirty_block_log_total(), r.target >= lo && r.target < hi,
                 [&](FixedText& text) { block_entry(text, r, false); });
}

// The flow and instruction logs are kept by nothing in this build.
void dbg_cmd_dirty_flow_log(int32_t id, const char* line) {
  char header[96];
  std::snprintf(header, sizeof header, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"",
                hex_or(line, "target_lo", 0), hex_or(line, "target_hi", 0xFFFFFFFFu));
  // With a total of 0 the record writer is not called; the lambda is there to satisfy the
  // template. The reply keeps the shape of the block log and echoes the range.
  one_record_log(id, 2u << 20, header, 0, false, [](FixedText&) {});
}

void dbg_cmd_dirty_insn_log(int32_t id, const char* line) {
  char header[128];
  // The filters are parsed and echoed, so a client sees how its request was understood, but there
  // are no records for them to act on.
  std::snprintf(header, sizeof header, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d",
                hex_or(line, "pc_lo", 0), hex_or(line, "pc_hi", 0xFFFFFFFFu),
                dbg_json_int(line, "changed_only", 0) != 0 ? 1 : 0);
  one_record_log(id, 16u << 20, header, 0, false, [](FixedText&) {});
}

void dbg_cmd_dirty_insn_dump_file(int32_t id, const char* line) {
  // Total 0 and no record: a file is still created and the reply reports 0 entries.
  dump_file(id, line, "dirty_insn_log.json", 0, nullptr);
}

void dbg_cmd_dirty_block_dump_file(int32_t id, const char* line) {
  // A local copy of the record, which outlives the call that gets its address.
  const DirtyBlockRecord r = dirty_block_log_latest();
  dump_file(id, line, "dirty_block_log.json", dirty_block_log_total(), &r);
}

void dbg_cmd_fntrace_arm(int32_t id, const char* line) {
  char text[32];
  // Read as text first, just to tell a missing target from one that is 0, since 0 has a meaning of
  // its own below.
  if (dbg_json_str(line, "target", text, sizeof text) == nullptr) return dbg_reply_error(id, "missing target");
  uint32_t target = 0;
  dbg_json_hex(line, "target", &target);
  // Target 0 disarms everything instead of arming an address, the same as
  // dbg_cmd_fntrace_arm_clear.
  if (target == 0) {
    fntrace_clear_targets();
    return dbg_reply_ok(id);
  }
  fntrace_add_target(static_cast<int32_t>(target));
  dbg_reply("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_armed_count());
}

void dbg_cmd_fntrace_arm_clear(int32_t id, const char*) {
  fntrace_clear_targets();
  dbg_reply_ok(id);
}

void dbg_cmd_fntrace_armed(int32_t id, const char*) {
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  const uint32_t count = fntrace_armed_count();
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, count);
  for (uint32_t i = 0; i < count; ++i) text_printf(text, "%s\"0x%08X\"", i == 0 ? "" : ",", fntrace_armed_get(i));
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

void dbg_cmd_fntrace_clear(int32_t id, const char*) {
  fntrace_reset();
  dbg_reply_ok(id);
}

// Newest first, or with "seq_lo"/"seq_hi" a range oldest first; filtered by target.
void dbg_cmd_fntrace_dump(int32_t id, const char* line) {
  const uint32_t lo = hex_or(line, "target_lo", 0);
  const uint32_t hi = hex_or(line, "target_hi", 0xFFFFFFFFu);
  int32_t count = dbg_json_int(line, "count", 256);
  count = count < 1                                             ? 1
          : count > static_cast<int32_t>(kFunctionTraceRecords) ? static_cast<int32_t>(kFunctionTraceRecords)
                                                                : count;
  uint64_t seq_lo = 0;
  uint64_t seq_hi = 0;
  const bool has_lo = dbg_json_u64(line, "seq_lo", &seq_lo);
  const bool has_hi = dbg_json_u64(line, "seq_hi", &seq_hi);
  const bool range = has_lo || has_hi;
  const uint64_t total = fntrace_sequence();
  // At most the last 4194304 sequence numbers are considered. With a total of 5000000 the oldest
  // one is 805696.
  const uint64_t available = total < kFunctionTraceRecords ? total : kFunctionTraceRecords;
  if (range) {
    // A start before the oldest sequence number is moved up to it, so the walk does not spend time
    // on records that are out of reach.
    if (seq_lo < total - available) seq_lo = total - available;
    // seq_hi is exclusive, and 0 stands for the end of the trace. A request with just seq_lo
    // therefore runs up to the newest record.
    if (seq_hi == 0 || seq_hi > total) seq_hi = total;
    // A start beyond the end becomes an empty range; without this the subtraction for visits would
    // wrap to a huge number.
    if (seq_lo > seq_hi) seq_lo = seq_hi;
  } else {
    seq_lo = seq_hi = 0;
  }
  constexpr size_t kSize = 4u << 20;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
              "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
              id, static_cast<ull>(total), static_cast<ull>(available), static_cast<ull>(seq_lo),
              static_cast<ull>(seq_hi), lo, hi, fntrace_armed_count());
  int emitted = 0;
  const uint64_t visits = range ? seq_hi - seq_lo : available;
  for (uint64_t k = 0; k < visits && emitted < count; ++k) {
    // A range runs upwards from seq_lo, while the plain dump runs down from total - 1. So count
    // keeps the oldest matches in the first case and the newest in the second.
    const uint64_t seq = range ? seq_lo + k : total - 1 - k;
    const uint32_t* r = fntrace_record(seq);
    // r[1] is the target, compared as a half-open range, and r[0] is the frame printed at the end.
    // Records that fail are skipped before the count, so "count" limits matches and not visits.
    if (r == nullptr || r[1] < lo || r[1] >= hi) continue;
    // Leaves 256 bytes of the 4 MiB buffer. An entry needs fewer than 200 at its longest, so the
    // closing text still fits.
    if (text.length > 0x3FFF00) break;
    text_printf(
        text,
        "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        emitted++ == 0 ? "" : ",", static_cast<ull>(seq), r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[0]);
  }
  text_printf(text, "],\"emitted\":%d}\n", emitted);
  dbg_reply_text(buffer.get());
}

// The BIOS call counts (table and index filters), or with "tail" the last calls oldest first.
void dbg_cmd_bioscall_dump(int32_t id, const char* line) {
  const int32_t tail = dbg_json_int(line, "tail", 0);
  const int32_t index = dbg_json_int(line, "index", -1);
  char table_text[32];
  // No "table" string means every table passes, and the 0 stored in table is then not compared.
  const bool any_table = dbg_json_str(line, "table", table_text, sizeof table_text) == nullptr;
  // Base 0 lets the text choose its notation: 0xA0, 160 and 0240 all name the same table.
  const uint32_t table = any_table ? 0 : static_cast<uint32_t>(std::strtoul(table_text, nullptr, 0));
  // Shared by both modes. A negative index accepts every index.
  auto passes = [&](uint32_t t, uint32_t i) {
    return (index < 0 || i == static_cast<uint32_t>(index)) && (any_table || t == table);
  };
  constexpr size_t kSize = 2u << 20;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), kSize);
  const uint64_t total = bioscall_total();
  int written = 0;
  if (tail <= 0) {
    text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, static_cast<ull>(total),
                static_cast<int>(bioscall_unique()));
    for (uint32_t n = 0; n < BIOSCALL_SLOTS; ++n) {
      uint32_t t = 0;
      uint32_t i = 0;
      const uint64_t c = bioscall_slot(n, &t, &i);
      // Slots with a count of 0 are left out. "unique" and "total" in the header are not narrowed
      // by the filters.
      if (c == 0 || !passes(t, i)) continue;
      if (text.length > 0x1FFF00) break;
      text_printf(text, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", written++ == 0 ? "" : ",", t, i,
                  static_cast<ull>(c));
    }
  } else {
    uint64_t n = static_cast<uint64_t>(tail);
    if (n > BIOSCALL_RING) n = BIOSCALL_RING;
    // Limiting n by the total keeps total - n from wrapping when fewer calls were made than asked
    // for. With 10 calls and a tail of 50 the walk starts at 0.
    if (n > total) n = total;
    text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, static_cast<ull>(total),
                static_cast<int>(n));
    for (uint64_t seq = total - n; seq < total; ++seq) {
      const BiosCallEntry e = bioscall_entry(static_cast<uint32_t>(seq));
      // The filters act within the tail, so "tail" reports the calls visited and the list may hold
      // fewer.
      if (!passes(e.table, e.index)) continue;
      // These entries are longer than the count entries, so 512 bytes are held back here where the
      // other mode keeps 256.
      if (text.length > 0x1FFE00) break;
      text_printf(
          text,
          "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,"
          "\"frame\":%u}",
          written++ == 0 ? "" : ",", static_cast<ull>(e.seq), e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra,
          e.current, static_cast<uint32_t>(e.in_exception), e.frame);
    }
  }
  text_printf(text, "]}\n");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_guest_tty_dump(int32_t id, const char* line) {
  int32_t tail = dbg_json_int(line, "tail", 4096);
  tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
  // The extra byte keeps the request above zero when tail is 0.
  DbgHeap<char> bytes = dbg_heap<char>(static_cast<size_t>(tail) + 1);
  if (!bytes) return dbg_reply_error(id, "oom");
  uint64_t total = 0;
  // With a tail of 0 no destination is passed; the call is still made for the total.
  const size_t got = tty_ring_read(tail > 0 ? bytes.get() : nullptr, static_cast<size_t>(tail), &total);
  // Two hex digits for each byte, plus 160 for the keys, the numbers and the terminator: 4096
  // bytes need 8352.
  const size_t size = 2 * got + 160;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, static_cast<ull>(total),
              static_cast<ull>(got));
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < got; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes.get()[i]);
    // Splits the byte into its high and low half, so 0x4A becomes "4a". As hex, control characters
    // and quotes from the guest need no escaping.
    const char pair[3] = {kDigits[b >> 4], kDigits[b & 15u], 0};
    text_printf(text, "%s", pair);
  }
  text_printf(text, "\"}\n");
  dbg_reply_text(buffer.get());
}

// The kernel-call summary, or with "tail" the calls from a start (or "since"), filtered by fn and route.
void dbg_cmd_hle_dump(int32_t id, const char* line) {
  const int32_t tail = dbg_json_int(line, "tail", 0);
  const int32_t fn = dbg_json_int(line, "fn", -1);
  const int32_t route = dbg_json_int(line, "route", -1);
  const int32_t since = dbg_json_int(line, "since", -1);
  const uint64_t total = hle_call_ring_count();
  // Without a positive tail the filters are ignored and just the backend state and the total are
  // sent.
  if (tail <= 0) {
    return dbg_reply(
        "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
        "\"total\":%llu}\n",
        id, bios_backend_label(), bios_shell_skip_enabled() ? 1 : 0, bios_shell_skip_pending() ? 1 : 0,
        static_cast<ull>(total));
  }
  const uint64_t kept = total < HLE_CALL_RING ? total : HLE_CALL_RING;
  // The tail is limited to the calls still kept. With 100 calls, all of them kept, a tail of 10
  // starts at 90.
  uint64_t start = total - (static_cast<uint64_t>(tail) < kept ? static_cast<uint64_t>(tail) : kept);
  // A "since" replaces the start worked out from tail, whose size then no longer matters. One
  // older than the ring is raised to the oldest kept call; one at or past the total gives an empty
  // list.
  if (since >= 0) start = static_cast<uint64_t>(since) < total - kept ? total - kept : static_cast<uint64_t>(since);
  constexpr size_t kSize = 8u << 20;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), kSize);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, static_cast<ull>(total),
              static_cast<ull>(start));
  int written = 0;
  int truncated = 0;
  for (uint64_t seq = start; seq < total; ++seq) {
    const HleCallRecord* r = hle_call_ring_entry(seq);
    // A negative fn or route accepts every value. A null record is skipped like one that does not
    // match.
    if (r == nullptr || (fn >= 0 && r->fn != static_cast<uint32_t>(fn)) ||
        (route >= 0 && r->route != static_cast<uint32_t>(route))) {
      continue;
    }
    // Tested after the filters, so "truncated" is set only when a matching call found no room. The
    // reply then holds the older matches and lacks the newer ones.
    if (text.length > 0x7FFE00) {
      truncated = 1;
      break;
    }
    text_printf(
        text,
        "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
        "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
        written++ == 0 ? "" : ",", static_cast<ull>(r->seq), static_cast<ull>(r->cycle),
        static_cast<ull>(r->cycle_last), r->vec, r->fn, r->a0, r->a1, r->a2, r->a3, r->ra, r->v0, r->repeat, r->tcb,
        static_cast<uint32_t>(r->exc), static_cast<uint32_t>(r->route));
  }
  text_printf(text, "],\"truncated\":%d}\n", truncated);
  dbg_reply_text(buffer.get());
}

// A live view of the BIOS event control blocks: the table at the kernel words 0x120 and 0x124, at most 32.
void dbg_cmd_evcb_snapshot(int32_t id, const char*) {
  // Needed for the a0, a1 and v0 values in the header, which are general registers 4, 5 and 2.
  const CpuContext* c = dbg_cpu_context;
  if (c == nullptr) return dbg_reply_error(id, "no cpu ptr");
  const uint32_t base = guest_word(0x120u);
  const uint32_t bytes = guest_word(0x124u);
  // A block takes 28 bytes, so a table of 448 bytes holds 16. Larger tables are cut at 32 entries,
  // while "evcb_total_bytes" still shows the full size.
  const uint32_t count = bytes / 28 < 32 ? bytes / 28 : 32;
  const uint32_t ram = bus_ram_size();
  // Drops the segment bits to get an offset into RAM, which relies on the RAM size being a power
  // of two. With 2 MiB, 0x8000E028 becomes 0xE028.
  const uint32_t first = base & (ram - 1) & 0x7FFFFFu;
  dbg_reply("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  dbg_reply(
      "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
      "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
      "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
      ~0ull, ~0ull, "entry", base, bytes, count, c->gpr[4], c->gpr[5], c->gpr[2], guest_word(0x7514u),
      bus_read8(0x755Au) & 0xFFu, guest_word(0x75C0u), static_cast<uint32_t>(dbg_frame_counter));
  if (bytes >= 28) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = first + 28 * i;
      uint32_t w[5] = {};
      // A block that would reach past the end of RAM is not read. It is still listed, with zeros,
      // so the entry numbers and "entry_count" stay in step.
      if (at + 28 <= ram) {
        // Reads the first five of the block's seven words; the step of 28 bytes passes over the
        // other two.
        for (uint32_t k = 0; k < 5; ++k) w[k] = guest_word(at + 4 * k);
      }
      if (i > 0) dbg_reply_text(",");
      dbg_reply(
          "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
          "\"fhandler\":\"0x%08X\"}",
          i, w[0], w[1], w[2], w[3], w[4]);
    }
  }
  // Closes the entry list and the snapshot object; the next call closes the reply that was opened
  // before them.
  dbg_reply_text("]}");
  dbg_reply_text("}\n");
}

void dbg_cmd_evcb_walk_dump(int32_t id, const char*) {
  // A missing ring is reported as an error, which a client can tell apart from the empty list
  // given otherwise.
  if (dbg_probe_rings().evcb_walks == nullptr) return dbg_reply_error(id, "evcb ring not allocated");
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
      "\"snapshots\":[",
      id, 0ull, 0ull, 0ull, 0);
  dbg_reply_text("]}\n");
}

void dbg_cmd_evcb_walk_stats(int32_t id, const char*) {
  // The reply consists of constants apart from the id and, unlike the dump, does not depend on the
  // ring being allocated.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
      "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
      id, 0ull, 0ull, 0ull, 0ull, 0, 4096, 32);
}
