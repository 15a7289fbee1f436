// Debug commands over the interrupt controller, the devices' event deadlines, the CD-ROM's sector timing and the
// motion decoder, with the movie auto-skip the host frame keeps.
#include "cdrom/controller.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counters.h"
#include "core/vblank.h"
#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"

void dbg_cmd_irq_state(int32_t id, const char*) {
  // Without a CPU context the status register counts as 0 and the command still answers, because
  // the interrupt and DMA registers do not depend on it.
  const uint32_t sr = dbg_cpu_context != nullptr ? dbg_cpu_context->cop0[COP0_SR] : 0;
  // "pending" keeps the requests that are also enabled: i_stat 0x0D with i_mask 0x05 gives 0x05.
  // IEc, IM2 and BEV are bits 0, 10 and 22 of the status register, so 0x00400401 shows all three
  // as 1.
  dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
            "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
            id, irq_ctl.i_stat, irq_ctl.i_mask, irq_ctl.i_stat & irq_ctl.i_mask, sr, static_cast<int>(sr & 1u),
            static_cast<int>((sr >> 10) & 1u), static_cast<int>((sr >> 22) & 1u), dma_dpcr_value(), dma_dicr_value());
}

// Each device's cycles to its next event given the current I_MASK (4294967295: none).
void dbg_cmd_cycles_to_next_event(int32_t id, const char*) {
  // The mask is read once, so the timers, CD-ROM, DMA and SIO deadlines are all computed for the
  // same value that the reply prints. The combined deadline takes no mask argument.
  const uint32_t mask = irq_ctl.i_mask;
  dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
            "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
            id, irq_ctl.i_stat, mask, irq_cycles_to_next_event(), timers_cycles_to_next_event(mask),
            cdrom_next_event_cycles(mask), dma_cycles_to_next_event(mask), sio_cycles_to_next_event(mask));
}

// The vertical blank's pace and the video standard. Delivered blanks, the poll-loop raise and the delivery
// offsets are not counted in this build (0, and an empty offset range).
void dbg_cmd_vblank_rate(int32_t id, const char*) {
  const VblankPacer& v = vblank_pacer;
  // The literal zeros fill, in order, "pollhack_raise", "doff_min", "doff_max" and "doff_cnt";
  // their types match the format. The frame length, line length and line count are read from the
  // pacer itself, so they follow the standard in force.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
      "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
      "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, static_cast<unsigned long long>(v.paced_raise), static_cast<unsigned long long>(vblank_deliver_count()), 0ull,
      0, 0, 0u, timing_is_pal() ? "PAL" : "NTSC", v.frame_length, v.line_cycles, v.lines_per_frame,
      timing_standard_changes());
}

// The CD-ROM's sector timing records of the last `tail` sequence numbers still kept, within an LBA range.
void dbg_cmd_cdrom_timing_dump(int32_t id, const char* line) {
  int32_t tail = dbg_json_int(line, "tail", 1024);
  // The window is held to 1..4096 sequence numbers, so 0 or a negative "tail" still looks at one.
  tail = tail < 1 ? 1 : tail > 4096 ? 4096 : tail;
  const int32_t lba_lo = dbg_json_int(line, "lba_lo", -1);
  const int32_t lba_hi = dbg_json_int(line, "lba_hi", -1);
  const uint64_t total = cdrom_timing_record_count();
  // The reply is sent in pieces, and this one opens the array before any record is read. From here
  // the function must run on to the closing piece, since an error reply or an early return would
  // leave broken JSON.
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  // The comparison keeps the unsigned subtraction from wrapping: a total of 5000 with a tail of
  // 1024 starts at 3976, and a total of 100 starts at 0.
  const uint64_t first = total > static_cast<uint64_t>(tail) ? total - static_cast<uint64_t>(tail) : 0;
  int written = 0;
  for (uint64_t seq = first; seq < total; ++seq) {
    CdromTimingRecord r{};
    // A sequence number whose record cannot be had is passed over, so gaps in "seq" are possible
    // and fewer entries than the tail may appear.
    if (!cdrom_timing_record_get(seq, &r)) continue;
    // Both limits are inclusive and a negative one is off. The filter acts inside the window and
    // does not widen it, so sectors older than the tail stay hidden even when few entries match.
    if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
    using ull = unsigned long long;
    // The flag word is split into its low six bits, from "data" in bit 0 to "intc_seen" in bit 5.
    // A value of 0x13 has bits 0, 1 and 4 set and so shows "data", "dma" and "irq_armed" as 1.
    dbg_reply(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
        written++ > 0 ? "," : "", static_cast<ull>(r.seq), r.lba, r.frame, static_cast<ull>(r.due),
        static_cast<ull>(r.buffer), static_cast<ull>(r.irq_arm), static_cast<ull>(r.intc), r.flags & 1u,
        (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
  }
  // Closes the array and the object opened before the loop, also when no record matched.
  dbg_reply_text("]}\n");
}

void dbg_cmd_mdec_state(int32_t id, const char*) {
  MdecStatusSnapshot s{};
  // The decoder's fields come from one snapshot call; the trace total is asked for separately when
  // the reply is built.
  mdec_debug_snapshot(&s);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
      "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
      "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
      "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
      "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
      "\"trace_total\":%llu}",
      id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth, s.output_signed,
      s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
      s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end, s.dma_in_words, s.dma_out_words,
      s.dma_read_underflows, static_cast<unsigned long long>(mdec_trace_total()));
}

// The MDEC keeps no trace records in this build: the window is computed from its total and lists nothing.
void dbg_cmd_mdec_trace(int32_t id, const char* line) {
  const uint64_t total = mdec_trace_total();
  // The window covers at most the last 4096 sequence numbers and defaults to the last 256: with a
  // total of 5000 the oldest is 904 and "seq_lo" starts at 4744. The comparisons keep both
  // subtractions from wrapping on a small total.
  const uint64_t oldest = total < 4096 ? 0 : total - 4096;
  uint64_t seq_lo = total < 256 ? 0 : total - 256;
  uint64_t seq_hi = total;
  // The result is ignored, because the default set above is meant to stand when the key is absent.
  dbg_json_u64(line, "seq_lo", &seq_lo);
  // Just a value that was given needs the cap, as the default already equals the total.
  if (dbg_json_u64(line, "seq_hi", &seq_hi) && seq_hi > total) seq_hi = total;
  // Applied after the argument is read, so a request from before the window is moved up to its
  // start: 10 becomes 904 for a total of 5000.
  if (seq_lo < oldest) seq_lo = oldest;
  using ull = unsigned long long;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
      "\"emitted\":%u}",
      id, static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(seq_lo), static_cast<ull>(seq_hi), 0u);
}

void dbg_cmd_mdec_trace_clear(int32_t id, const char*) {
  mdec_trace_reset();
  dbg_reply_ok(id);
}

void dbg_cmd_cdrom_state(int32_t id, const char*) {
  CdromStatusSnapshot s{};
  // One call fills the whole record, and everything below except the id is printed from it.
  cdrom_status_snapshot(&s);
  using ull = unsigned long long;
  // Several JSON names differ from the snapshot's fields: "accel_consumer_waits" prints
  // accel_waits, "sector_read_pos" prints sector_pos, and the "delay" inside "pending" prints
  // pending_due_in. When a member is added, the format and the argument list have to change at the
  // same position.
  dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
            "\"sector_read_pos\":%d,"
            "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
            "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
            "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
            "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
            "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
            "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
            "\"i_stat\":\"0x%08X\"}",
            id, static_cast<ull>(s.seq), s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode,
            s.param_count, s.response_read, s.response_count, s.sector_avail, s.sector_pos, s.sector_size, s.reading,
            s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_cmd, s.read_delay, static_cast<ull>(s.read_hold_cycles),
            static_cast<ull>(s.read_hold_events), static_cast<ull>(s.int1_pended), static_cast<ull>(s.int1_lost),
            s.int1_pending_now, static_cast<ull>(s.accel_waits), static_cast<ull>(s.accel_wait_cycles),
            static_cast<ull>(s.ring_starved), static_cast<ull>(s.ring_dropped), s.filter_file, s.filter_channel,
            s.muted, s.seek_msf[0], s.seek_msf[1], s.seek_msf[2], s.pending_cmd, s.pending_active, s.pending_due_in,
            s.pending_phase, s.last_lba, s.last_size, s.last_frame, s.last_mode, s.last_have_raw, s.i_stat);
}

// Bytes of the last sector read, from an offset: the current sector buffer, the last sector and the copy.
void dbg_cmd_cdrom_sector_dump(int32_t id, const char* line) {
  int32_t offset = dbg_json_int(line, "offset", 0);
  // A negative offset is taken as 0, since the copy takes it as unsigned and -1 would become the
  // largest offset.
  if (offset < 0) offset = 0;
  int32_t len = dbg_json_int(line, "len", 128);
  // The limit of 2340 bounds both allocations below; 0 or less asks for one byte.
  len = len < 1 ? 1 : len > 2340 ? 2340 : len;
  DbgHeap<uint8_t> bytes = dbg_heap<uint8_t>(static_cast<size_t>(len));
  if (!bytes) return dbg_reply_error(id, "oom");
  CdromLastSectorInfo info{};
  // The number of bytes copied may be lower than the length asked for. From here on that number
  // sizes the text, ends the hex loop and is reported as "len".
  const uint32_t copied =
      cdrom_copy_last_sector(static_cast<uint32_t>(offset), static_cast<uint32_t>(len), bytes.get(), &info);
  // Two digits a byte plus 512 for the members around them: 128 bytes reserve 768.
  const size_t size = 2 * static_cast<size_t>(copied) + 512;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
              "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
              id, info.sector_avail, info.read_pos, info.size, info.last_lba, info.last_size, info.last_frame,
              info.last_mode, info.last_have_raw, offset, copied);
  for (uint32_t i = 0; i < copied; ++i) text_printf(text, "%02x", bytes.get()[i]);
  text_printf(text, "\"}");
  dbg_reply_text(buffer.get());
}

// The configuration path is escaped for JSON ("(null)" without one); the CD-ROM deliveries count the interrupt
// deliveries with the CD-ROM's interrupt pending and enabled.
void dbg_cmd_fmv_state(int32_t id, const char*) {
  // These stay 0 when the host has installed no operation, and the reply is then sent with zeros
  // and "(null)" as the path.
  int32_t auto_skip = 0, no_xa_hold = 0;
  uint32_t table_total = 0, movie_id = 0;
  const auto op = debug_port_host.fmv_skip_state;
  // The operation fills the four values through pointers and returns the path, which may itself be
  // null. Its order is skip, table, movie, hold, while the reply prints the hold flag second.
  const char* path = op != nullptr ? op(&auto_skip, &table_total, &movie_id, &no_xa_hold) : nullptr;
  // The path is escaped because a quote or backslash in it would break the JSON string.
  char escaped[1024];
  dbg_json_escape(escaped, sizeof escaped, path != nullptr ? path : "(null)");
  MdecStatusSnapshot m{};
  // Supplies the macroblock and DMA output counts; the decode count has a function of its own.
  mdec_debug_snapshot(&m);
  // The stream state is reduced to 0 or 1 whatever nonzero value the controller returns, and the
  // pad's buttons are printed as four hex digits.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
      "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped, auto_skip, no_xa_hold, table_total, movie_id, mdec_decode_count(), m.decode_macroblocks,
      m.dma_out_words, cdrom_xa_stream_active() != 0 ? 1 : 0, static_cast<unsigned long long>(cdrom_dataready_fires()),
      static_cast<unsigned long long>(irq_delivery.cdrom_deliveries), pad_buttons_port0());
}
