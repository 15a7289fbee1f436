// Debug commands over the root counters and the device rings the CD-ROM controller and the DMA controller keep:
// the CD-ROM's register trace, command history and sector history, the DMA register and transfer trace, and the
// DMA state with its linked-list walk statistics. Each listing is built whole in a heap buffer sized from the
// count asked and handed over as one piece; a slot whose stored sequence number is not the one read (overwritten
// or cleared) is skipped.
#include "cdrom/controller.h"
#include "core/dma.h"
#include "core/root_counters.h"
#include "machine/dma_cd_history.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"

namespace {

using ull = unsigned long long;

// Reads "count" and holds it to 1..high, so 0 and negative values give 1. The handlers multiply
// the result into a buffer size, which makes the upper limit a bound on memory as well.
int32_t clamped_count(const char* line, int32_t fallback, int32_t high) {
  const int32_t v = dbg_json_int(line, "count", fallback);
  return v < 1 ? 1 : v > high ? high : v;
}

// "frame_lo" and "frame_hi" (-1: no bound).
struct FrameBounds {
  int32_t lo, hi;
  bool pass(uint32_t frame) const {
    // Both bounds are inclusive. The sign is tested before the cast, otherwise -1 would turn into
    // 4294967295 and reject nearly every frame as a lower bound. With lo = 100 and hi = -1, frame
    // 100 and everything after it pass.
    return (lo < 0 || frame >= static_cast<uint32_t>(lo)) && (hi < 0 || frame <= static_cast<uint32_t>(hi));
  }
};
FrameBounds frame_bounds(const char* line) {
  return FrameBounds{dbg_json_int(line, "frame_lo", -1), dbg_json_int(line, "frame_hi", -1)};
}

// The frame every ring listing shares: its header, entries written by the caller, the count it wrote.
struct RingListing {
  // Owns the memory that text writes into, so text is usable only after open succeeds and only
  // while this object lives.
  DbgHeap<char> buffer;
  FixedText text = fixed_text(nullptr, 0);
  uint64_t total = 0;
  uint64_t oldest = 0;
  int emitted = 0;
  // False (with "oom" replied) when the buffer cannot be had.
  bool open(int32_t id, size_t size, uint64_t ring_total, uint64_t slots) {
    // When this returns false the error reply has already been written, so the caller must just
    // return and not call close, which would add a second answer.
    buffer = dbg_heap<char>(size);
    if (!buffer) {
      dbg_reply_error(id, "oom");
      return false;
    }
    text = fixed_text(buffer.get(), size);
    total = ring_total;
    // Sequence number of the oldest record the ring can still hold: with 10000 records written and
    // 8192 slots it is 1808, and below a full ring it is 0.
    oldest = total > slots ? total - slots : 0;
    text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                static_cast<ull>(total), static_cast<ull>(oldest));
    return true;
  }
  // Counts an entry as well as giving its comma, so it must be called exactly once per entry, and
  // only after the filters have let the record through.
  const char* separator() { return emitted++ == 0 ? "" : ","; }
  void close() {
    // The count can only go at the end, since filters and space limits decide it during the loop.
    text_printf(text, "],\"emitted\":%d}", emitted);
    dbg_reply_text(buffer.get());
  }
};

const char* cdrom_trace_kind(uint8_t code) {
  // Letter case matters: 'S' is a delivered-sector kind and 's' the skipped one, and 'D', 'F' and
  // 'A' differ from 'd', 'f' and 'a' as well.
  static constexpr struct {
    char code;
    const char* name;
  } kKinds[] = {{'A', "xa_audio"}, {'C', "cmd"},         {'D', "dma"},        {'E', "read_error"}, {'F', "fire_irq"},
                {'I', "set_irq"},  {'N', "init"},        {'O', "overwrite"},  {'P', "int1_lost"},
                {'R', "read"},     {'S', "sector"},      {'W', "write"},      {'X', "xa_unsupported"},
                {'a', "xa_skip"},  {'d', "cdda_sector"}, {'f', "irq_masked"}, {'s', "sector_skip"}};
  for (const auto& k : kKinds) {
    if (k.code == static_cast<char>(code)) return k.name;
  }
  return "unknown";
}

// Up to 16 bytes as "0x%02X" items, each only while the text ends more than `reserve` bytes before its end.
void byte_list(FixedText& text, const uint8_t* bytes, uint32_t count, size_t reserve) {
  // The recorded count may be larger than the list shown, so callers print it separately where it
  // matters. Adding reserve to the length, not subtracting it from the capacity, avoids unsigned
  // wrap-around on a small text.
  const uint32_t n = count < 16 ? count : 16;
  for (uint32_t i = 0; i < n && text.length + reserve < text.capacity; ++i)
    text_printf(text, "%s\"0x%02X\"", i == 0 ? "" : ",", bytes[i]);
}

}  // namespace

void dbg_cmd_timers_state(int32_t id, const char*) {
  TimersCapture t{};
  // All three counters come from one capture, so their values can be compared with each other.
  timers_capture(&t);
  char buffer[640];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
  for (int ch = 0; ch < 3; ++ch) {
    // The mode is cut to 16 bits to fit its four digits, and the toggle becomes 0 or 1. An entry
    // takes under 100 bytes, so three fit easily in the 640.
    text_printf(text, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                ch == 0 ? "" : ",", ch, t.value[ch], t.mode[ch] & 0xFFFFu, t.target[ch], t.toggle[ch] != 0 ? 1 : 0,
                t.remainder[ch]);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

// Newest first.
void dbg_cmd_cdrom_sector_history(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 64, 8192);
  uint32_t lba_value = 0;
  // The address is read as hexadecimal, so 96 selects sector 150. A value with the top bit set is
  // negative as a signed number and leaves the listing unfiltered, as does a missing key.
  const bool filtered = dbg_json_hex(line, "lba", &lba_value) && static_cast<int32_t>(lba_value) >= 0;
  const CdromSectorHistoryRecord* ring = nullptr;
  RingListing out;
  // The ring call supplies the total as its result and the ring pointer through its argument, so
  // ring is set only once open has been called. The 760 bytes per entry cover the fields and up to
  // 256 hex digits.
  if (!out.open(id, static_cast<size_t>(count) * 760 + 256, cdrom_sector_history_ring(&ring), 8192)) return;
  // The comparison happens before the decrement, so the body sees total - 1 down to oldest, and a
  // total of 0 never enters it. This is what makes counting down to 0 work with an unsigned
  // number.
  for (uint64_t seq = out.total; seq-- > out.oldest && ring != nullptr;) {
    // The count applies to entries written, not to slots visited, so a filtered search goes on
    // through older records until it has enough matches or the ring ends.
    if (out.emitted >= count || out.text.length + 760 > out.text.capacity) break;
    const CdromSectorHistoryRecord& r = ring[seq % 8192];
    // The slot's own number is checked before its other fields are used, because a slot may hold a
    // different record than the one this position stands for. The modulus above must equal the
    // slot count given to open.
    if (r.seq != seq || (filtered && r.lba != static_cast<int32_t>(lba_value))) continue;
    text_printf(out.text,
                "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,\"raw_mode\":"
                "\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
                "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                out.separator(), static_cast<ull>(r.seq), r.lba, r.size, r.frame, r.mode, r.have_raw, r.raw_mode,
                r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.data_delivered, r.xa_audio_delivered,
                r.skip_reason, r.bytes_len);
    // At most 128 bytes are dumped, while bytes_len above still reports the recorded length, so a
    // client can tell when the dump is partial.
    const uint32_t n = r.bytes_len < 128 ? r.bytes_len : 128;
    for (uint32_t i = 0; i < n && out.text.length + 4 < out.text.capacity; ++i)
      text_printf(out.text, "%02x", r.bytes[i]);
    text_printf(out.text, "\"}");
  }
  out.close();
}

void dbg_cmd_cdrom_sector_history_clear(int32_t id, const char*) {
  cdrom_sector_history_reset();
  dbg_reply_ok(id);
}

// Newest first.
void dbg_cmd_cdrom_command_history(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 128, 8192);
  const FrameBounds bounds = frame_bounds(line);
  const CdromCommandHistoryRecord* ring = nullptr;
  RingListing out;
  // Same scheme as the sector listing, with 800 bytes set aside per entry; the loop below stops
  // when less than that is left.
  if (!out.open(id, static_cast<size_t>(count) * 800 + 256, cdrom_command_history_ring(&ring), 8192)) return;
  for (uint64_t seq = out.total; seq-- > out.oldest && ring != nullptr;) {
    if (out.emitted >= count || out.text.length + 800 > out.text.capacity) break;
    const CdromCommandHistoryRecord& r = ring[seq % 8192];
    if (r.seq != seq || !bounds.pass(r.frame)) continue;
    text_printf(out.text,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                "\"params\":[",
                out.separator(), static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame,
                r.kind == 'C'   ? "exec"
                : r.kind == 'Q' ? "queued"
                                : "unknown",
                r.command, r.param_count);
    // More fields follow the parameters, so their list stops 96 bytes before the end of the text.
    // The response list below needs only its closing brackets after it and keeps 16.
    byte_list(out.text, r.params, r.param_count, 96);
    text_printf(out.text,
                "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_msf[0], r.seek_msf[1], r.seek_msf[2],
                r.read_msf[0], r.read_msf[1], r.read_msf[2], r.read_cmd, r.reading, r.pending_cmd, r.pending,
                r.queued_cmd, r.queued, r.func, r.pc, r.i_stat);
    byte_list(out.text, r.response, r.response_count, 16);
    text_printf(out.text, "]}");
  }
  out.close();
}

void dbg_cmd_cdrom_command_history_clear(int32_t id, const char*) {
  cdrom_command_history_reset();
  dbg_reply_ok(id);
}

// Oldest first, over the last `count` records.
void dbg_cmd_cdrom_trace_dump(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 256, static_cast<int32_t>(CDROM_TRACE_SLOTS));
  const FrameBounds bounds = frame_bounds(line);
  const size_t size = static_cast<size_t>(count) * 640 + 256;
  RingListing out;
  if (!out.open(id, size, cdrom_trace_count(), CDROM_TRACE_SLOTS)) return;
  // The window is the last count sequence numbers, chosen before the frame filter: with 1000
  // records and a count of 256 it starts at 744. Frame bounds can therefore leave fewer entries
  // than asked for, unlike in the newest-first listings, which keep searching.
  const uint64_t first = out.total > static_cast<uint64_t>(count) ? out.total - static_cast<uint64_t>(count) : 0;
  for (uint64_t seq = first > out.oldest ? first : out.oldest; seq < out.total; ++seq) {
    // Stops once fewer than 640 bytes remain, the share each entry was given in size. Even for a
    // count of 1 the limit is 256, which the listing's header stays below.
    if (out.text.length >= size - 256 - 384) break;
    CdromTraceRecord r;
    // Records are fetched by sequence number into a local one; a number that yields no record is
    // passed over without ending the dump.
    if (!cdrom_trace_get(seq, &r) || !bounds.pass(r.frame)) continue;
    text_printf(out.text,
                "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":"
                "\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,"
                "\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,"
                "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\","
                "\"read_delay\":%d}",
                out.separator(), static_cast<ull>(r.seq), cdrom_trace_kind(r.kind), r.addr, r.val, r.w, r.func, r.pc,
                r.frame, r.i_stat, r.index, r.stat, r.request, r.irq_enable, r.irq_flag, r.mode, r.param, r.resp_read,
                r.resp_count, r.sector_avail, static_cast<int32_t>(r.sector_pos), static_cast<int32_t>(r.sector_size),
                r.pending_cmd, r.pending, static_cast<int32_t>(r.pending_delay), r.reading, r.read_cmd, r.read_delay);
  }
  out.close();
}

void dbg_cmd_cdrom_trace_clear(int32_t id, const char*) {
  cdrom_trace_reset();
  dbg_reply_ok(id);
}

void dbg_cmd_dma_state(int32_t id, const char*) {
  DmaStateReport report{};
  // Registers and channels come from this report, and the list-walk statistics from the snapshot
  // taken right after it.
  dma_state_report(&report);
  DmaStateSnapshot snap{};
  dma_state_snapshot(&snap);
  char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, report.dpcr,
              report.dicr);
  // The limit leaves 192 bytes and a channel entry takes at most 134, so an entry that is started
  // also fits.
  for (int ch = 0; ch < 7 && text.length < 3904; ++ch) {
    const DmaChannelReport& c = report.chan[ch];
    text_printf(
        text,
        "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,\"remaining_words\":%u,"
        "\"cycles_accum\":%u}",
        ch == 0 ? "" : ",", ch, c.madr, c.bcr, c.chcr, c.active ? 1u : 0u, c.remaining_words, c.cycles_accum);
  }
  const DmaListStats& l = snap.list;
  text_printf(
      text,
      "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
      "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u}",
      static_cast<ull>(l.starts), static_cast<ull>(l.starts_dropped), static_cast<ull>(l.completes),
      static_cast<ull>(l.cancels), l.nodes_last, l.nodes_max, l.words_last, l.words_max,
      static_cast<ull>(l.cycles_last), static_cast<ull>(l.cycles_max), snap.walk_active ? 1u : 0u);
  text_printf(text,
              ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":"
              "\"0x%08X\"},\"gpu_ot_cancels\":[",
              static_cast<ull>(l.reads_total), static_cast<ull>(l.reads_in_walk),
              static_cast<uint32_t>(snap.cancel_ring_count), snap.initiator_pc);
  // The cancellations sit in a ring of 8 and are listed oldest first: with a count of 11, n runs
  // from 3 to 10 and visits slots 3 to 7, then 0 to 2.
  const uint64_t first = snap.cancel_ring_count > 8 ? snap.cancel_ring_count - 8 : 0;
  for (uint64_t n = first; n < snap.cancel_ring_count && text.length < 3904; ++n) {
    const DmaListCancel& c = snap.cancels[n % 8];
    // Comparing n with first is enough for the comma because no entry is skipped in this loop.
    text_printf(text, "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                n == first ? "" : ",", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
  }
  text_printf(text, "]}");
  dbg_reply_text(buffer);
}

// Oldest first, over the last `count` records.
void dbg_cmd_dma_trace_dump(int32_t id, const char* line) {
  const int32_t count = clamped_count(line, 256, static_cast<int32_t>(DMA_TRACE_SLOTS));
  const DmaTraceRecord* ring = nullptr;
  const size_t size = static_cast<size_t>(count) * 512 + 256;
  RingListing out;
  if (!out.open(id, size, dma_trace_ring(&ring), DMA_TRACE_SLOTS)) return;
  // As in the CD-ROM trace, the window is counted in sequence numbers, so slots skipped below
  // reduce the number of entries and are not made up by older ones.
  const uint64_t first = out.total > static_cast<uint64_t>(count) ? out.total - static_cast<uint64_t>(count) : 0;
  for (uint64_t seq = first > out.oldest ? first : out.oldest; seq < out.total && ring != nullptr; ++seq) {
    // Ends the listing while a full 512-byte share is still free, which also leaves room for the
    // closing text.
    if (out.text.length >= size - 512) break;
    const DmaTraceRecord& r = ring[seq % DMA_TRACE_SLOTS];
    if (r.seq != seq) continue;
    text_printf(out.text,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":"
                "\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":"
                "\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":"
                "\"0x%08X\"}",
                out.separator(), static_cast<ull>(r.seq), r.frame,
                r.kind == 'W'   ? "write"
                : r.kind == 'S' ? "start"
                : r.kind == 'C' ? "complete"
                                : "unknown",
                r.ch, r.words, r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.i_stat_before,
                r.i_stat_after, r.func, r.pc);
  }
  out.close();
}

void dbg_cmd_dma_trace_clear(int32_t id, const char*) {
  dma_trace_reset();
  dbg_reply_ok(id);
}

// Channel-3 transfers, oldest first: from the oldest kept, or with "newest" the last `count`; each with the
// controller's sector state at its start and end and its first and last 16 words (in the order moved).
void dbg_cmd_dma_cdrom_history(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 256);
  // Any count below 2, including 0 and negatives, becomes 1; the upper limit bounds the buffer at
  // 8192 shares of 1152 bytes.
  count = count < 2 ? 1 : count > 8192 ? 8192 : count;
  const FrameBounds bounds = frame_bounds(line);
  const bool newest = dbg_json_int(line, "newest", 0) != 0;
  const size_t size = static_cast<size_t>(count) * 1152 + 256;
  const DmaCdHistoryRecord* ring = nullptr;
  RingListing out;
  if (!out.open(id, size, dma_cdrom_history_ring(&ring), DMA_CD_HISTORY_SLOTS)) return;
  uint64_t seq = out.oldest;
  // "newest" moves the start so that only the last count records are considered: with oldest 1000,
  // total 5000 and count 256 it begins at 4744, and frame bounds then thin out that window.
  // Without it the loop walks from the oldest until count matches are written.
  if (newest && out.total - out.oldest > static_cast<uint64_t>(count)) seq = out.total - static_cast<uint64_t>(count);
  for (; seq < out.total && ring != nullptr && out.emitted < count; ++seq) {
    if (out.text.length >= size - 896) break;
    const DmaCdHistoryRecord& r = ring[seq % DMA_CD_HISTORY_SLOTS];
    // Only the starting frame is tested, so a transfer that began before frame_lo is left out even
    // if it ended inside the range.
    if (r.seq != seq || !bounds.pass(r.frame_start)) continue;
    const uint32_t moved = r.moved_words;
    const uint32_t kept = moved < 16 ? moved : 16;
    uint32_t last[16];
    // r.last is itself a ring of 16 indexed by word number, unrolled here into the order moved.
    // After 20 words the reading starts at slot 4 and wraps to end at slot 3; after 5 words it is
    // slots 0 to 4. Entries of the local array past kept stay unset, so the list below must be
    // given kept and not 16.
    for (uint32_t i = 0; i < kept; ++i) last[i] = r.last[(moved - kept + i) % 16];
    // The address, sector size and mode are those at the start of the transfer; only the read
    // position and the availability are shown for both ends. A transfer counts as completed when
    // it moved at least the words requested.
    text_printf(
        out.text,
        "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
        "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
        "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
        "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
        "\"completed\":%u,\"first_words\":",
        out.separator(), static_cast<ull>(r.seq), r.frame_start, r.frame_end, r.start_addr, r.final_addr,
        r.requested_words, moved, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start, r.i_stat_end, r.func,
        r.pc, r.cdrom.last_lba, r.cdrom.sector_size, r.cdrom.sector_pos, r.cdrom_end.sector_pos, r.cdrom.mode,
        static_cast<uint32_t>(r.cdrom.sector_avail), static_cast<uint32_t>(r.cdrom_end.sector_avail),
        moved >= r.requested_words ? 1u : 0u);
    // For up to 16 moved words both lists hold the same words, and for none both are empty. A full
    // list takes at most 209 bytes.
    dbg_hex_list_append(out.text, r.first, kept);
    text_printf(out.text, ",\"last_words\":");
    dbg_hex_list_append(out.text, last, kept);
    text_printf(out.text, "}");
  }
  out.close();
}
