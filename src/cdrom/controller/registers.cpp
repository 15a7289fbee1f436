// The drive's four byte registers, its interrupt line (IRQ 2), the event step and reset.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "core/bus.h"
#include "core/irq.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "spu/spu_ports.h"

namespace {
CdromController initial_controller() {
  CdromController k{};
  std::memcpy(k.region, "SCEA", 4);
  const uint8_t identity[4] = {0x80, 0x00, 0x00, 0x80};
  std::memcpy(k.volume, identity, 4);
  std::memcpy(k.volume_pending, identity, 4);
  k.default_speed_divisor = 1;
  k.speed_divisor = 1;
  k.instant_rate = 32;
  k.irq_enable = 0x1F;
  k.stat = 0x10;
  k.last_lba = -1;
  k.setloc_lba = -1;
  k.deferred_timing_seq = ~0ull;
  k.xa_file = k.xa_channel = k.xa_coding = 255;
  k.warm.armed_lba = k.warm.route_lba = k.warm.active_route = -1;
  return k;
}
}  // namespace

CdromController cdrom_ctl = initial_controller();

uint64_t cd_now() { return timing_now(); }

namespace {

CdromController& c = cdrom_ctl;

constexpr uint32_t kBase = 0x1F801800u;

CdromSlot& current() { return c.slots[c.current_slot % CD_SLOTS]; }

void note_starved() {
  if (!(c.request & 0x80)) return;
  if (!cd_slot_unread(current()) && c.current_slot != c.last_slot) cd_count_ring_starved();
}

void acknowledge(uint8_t value) {
  const uint8_t old = c.irq_flag;
  c.irq_flag = static_cast<uint8_t>(c.irq_flag & (static_cast<uint8_t>(~value) | 0xE0));
  if ((old & 0x1F) && !(c.irq_flag & 0x1F)) {
    c.irq_raised = 0;
    cdrom_lid_irq_check();
  }
  if (value & 0x40) c.param_count = 0;
  if (c.data_deferred && c.deferred_data_due == 0) c.deferred_data_due = cd_now() + CD_DEFERRED_DELAY;
  cdrom_second_response_check();
  if (c.queued && c.irq_flag == 0) cd_run_queued();
}

void queue_command(uint8_t value) {
  c.queued_cmd = value;
  const int n = std::clamp(c.param_count, 0, 16);
  std::memcpy(c.queued_params, c.params, sizeof c.params);
  c.queued_param_count = n;
  c.queued = 1;
  c.param_count = 0;
  cdrom_trace_record('Q', value, n, 1);
  cdrom_command_history_record('Q', value, c.queued_params, n);
  cd_rollback_line("QUEUE", value, c.queued_params, n);
}

}  // namespace

void cd_run_queued() {
  const int n = std::clamp(c.queued_param_count, 0, 16);
  std::memcpy(c.params, c.queued_params, sizeof c.params);
  c.param_count = n;
  c.queued = 0;
  c.queued_param_count = 0;
  cdrom_execute_command(c.queued_cmd);
}

namespace {

// A read of the status or the interrupt register that repeats the open run's read (CdTraceRun): one record more
// of the run, whose entry already holds everything else the record shows.
inline bool trace_repeats(uint32_t read) {
  CdTraceRun& t = cd_trace_run;
  if (t.read != read || t.func != current_function || t.pc != last_store_pc ||
      t.frame != static_cast<uint32_t>(dbg_frame_counter) || t.i_stat != irq_ctl.i_stat) {
    return false;
  }
  const uint64_t seq = t.records++;
  if (t.pending) {
    t.pending_delay[seq % CDROM_TRACE_SLOTS] = static_cast<uint32_t>(cd_cycles_left(c.pending_due, cd_now()));
  }
#ifdef CV_TIMING_CHECK_EVENTS
  cd_trace_check_repeat(seq, kBase | (read >> 8 & 3u), read & 0xFFu);
#endif
  return true;
}

__attribute__((noinline)) uint8_t record_read(uint32_t a, uint8_t v) {
  cdrom_trace_record('R', static_cast<int32_t>(a), v, 0);
  return v;
}

template <uint32_t A> inline uint8_t traced_poll_read(uint8_t v) {
  return trace_repeats(cd_trace_read_key(A, v)) ? v : record_read(A, v);
}

// The status register with data requested: the sector's unread data, or a starved ring counted.
__attribute__((noinline)) uint8_t status_with_request(uint8_t v) {
  if (cd_slot_unread(current())) v |= 0x40;
  else if (c.current_slot != c.last_slot) cd_count_ring_starved();
  if (c.queued) v |= 0x80;
  return traced_poll_read<kBase>(v);
}

// The status register: the index, the parameter queue empty / not full, a response to read, sector data to read
// (a request for data with the current sector unread) and a command queued behind an unacknowledged interrupt.
inline uint8_t read_status() {
  uint8_t v = c.index;
  if (c.param_count == 0) v |= 0x18;
  else if (c.param_count < 16) v |= 0x10;
  if (c.response_read < c.response_count) v |= 0x20;
  if (c.request & 0x80) return status_with_request(v);
  if (c.queued) v |= 0x80;
  return traced_poll_read<kBase>(v);
}

inline uint8_t read_interrupt_register() {
  return traced_poll_read<kBase + 3>((c.index & 1) ? static_cast<uint8_t>(c.irq_flag | 0xE0) : c.irq_enable);
}

__attribute__((noinline)) uint8_t read_fifo_register(uint32_t a) {
  uint8_t v = 0;
  if (a == kBase + 1) {
    if (c.response_read >= 0 && c.response_read < c.response_count && c.response_read < 16) {
      v = c.response[c.response_read++];
    }
  } else {
    CdromSlot& s = current();
    if ((c.request & 0x80) && cd_slot_unread(s) && s.read_pos >= 0) v = s.data[s.read_pos++];
    note_starved();
  }
  return record_read(a, v);
}

}  // namespace

// The status and interrupt registers are the ones a poll reads: their reads change nothing, and a run of equal
// ones is one entry of the trace.
uint8_t cdrom_read_register(uint32_t address) {
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a == kBase) return read_status();
  if (a == kBase + 3) return read_interrupt_register();
  return a == kBase + 1 || a == kBase + 2 ? read_fifo_register(a) : 0;
}

void cdrom_write_register(uint32_t address, uint8_t value) {
  const uint32_t a = address & 0x1FFFFFFFu;
  if (a < kBase || a > kBase + 3) return;
  cd_moved();
  cdrom_trace_record('W', static_cast<int32_t>(a), value, 1);
  const uint32_t reg = a - kBase;
  if (reg == 0) {
    c.index = value & 3;
    return;
  }
  switch (reg * 4 + c.index) {
    case 4:  // command
      if (c.irq_flag == 0) cdrom_execute_command(value);
      else queue_command(value);
      break;
    case 7: c.volume_pending[3] = value; break;
    case 8:
      if (c.param_count >= 0 && c.param_count <= 15) c.params[c.param_count++] = value;
      break;
    case 9: c.irq_enable = value & 0x1F; break;
    case 10: c.volume_pending[0] = value; break;
    case 11: c.volume_pending[2] = value; break;
    case 12:
      c.request = value;
      if (!(value & 0x80)) current().read_pos = 0;
      break;
    case 13: acknowledge(value); break;
    case 14: c.volume_pending[1] = value; break;
    case 15:
      if (value & 0x20) std::memcpy(c.volume, c.volume_pending, 4);
      break;
    default: break;  // 0x1F801801 with index 1 or 2
  }
}

void cdrom_raise_response(uint8_t type) {
  cd_moved();
  ++c.response_serial;
  c.irq_flag = type & 7;
  c.irq_raised = 0;
  c.irq_due = cd_now() + CD_RESPONSE_DELAY;
  cdrom_trace_record('I', type, 0, 0);
  event_ring_record(10, 19, type);
}

void cd_answer(const uint8_t* bytes, int n, uint8_t type) {
  n = std::clamp(n, 0, 16);
  c.response_read = 0;
  if (n) std::memcpy(c.response, bytes, static_cast<size_t>(n));
  c.response_count = n;
  cdrom_raise_response(type);
  if (c.irq_flag != 0 && !(c.irq_flag & c.irq_enable & 7)) cdrom_trace_record('f', c.irq_flag, c.irq_enable, 0);
  cdrom_deliver_irq();
}

void cdrom_deliver_irq() {
  if (c.irq_due != 0 && cd_now() < c.irq_due) return;
  if ((c.irq_flag & c.irq_enable & 7) && !c.irq_raised) {
    irq_raise(2, c.irq_flag);
    c.irq_raised = 1;
    c.raised_serial = c.response_serial;
    event_ring_note(3, 2);
    cdrom_trace_record('F', c.irq_flag, 0, 0);
    if (c.irq_flag == 1) cd_timing_exposed_last_armed();
  }
}

namespace {

// Nothing under way but perhaps a read, playback and a command's second response: no lid change, queued command
// or deferred data, no end to answer, no interrupt waiting to be raised.
inline bool nothing_else_under_way() {
  return !c.lid_open && !c.lid_irq_pending && !c.queued && c.deferred_data_due == 0 && !c.xa_end_pending &&
         !c.cdda_end_pending && !((c.irq_flag & c.irq_enable & 7) && !c.irq_raised);
}
// The same without playback.
inline bool only_reading_or_answering() { return !c.cdda_playing && nothing_else_under_way(); }

// cdrom_tick_idle, inline in the ticks.
inline bool tick_idle() { return !c.reading && !c.pending_active && only_reading_or_answering(); }

#ifdef CV_TIMING_CHECK_EVENTS
uint64_t g_idle_uses, g_idle_stale, g_counting_uses, g_counting_stale;
void report_idle_checks() {
  std::fprintf(stderr,
               "cdrom idle check: %llu answers from the idle flag; with the drive not idle: %llu; %llu ticks and "
               "answers from the counting state; with the drive not counting: %llu\n",
               static_cast<unsigned long long>(g_idle_uses), static_cast<unsigned long long>(g_idle_stale),
               static_cast<unsigned long long>(g_counting_uses), static_cast<unsigned long long>(g_counting_stale));
}
#endif

// The idle flag (clock_cdrom_idle) stands: the drive is idle, and a tick or a question need not test it again.
// The check build counts where the flag would answer with the drive not idle, and takes the whole way.
inline bool idle_known() {
#ifdef CV_TIMING_CHECK_EVENTS
  if (clock_cdrom_idle) {
    if (g_idle_uses++ + g_counting_uses == 0) std::atexit(report_idle_checks);
    if (!tick_idle()) ++g_idle_stale;
  }
  return false;
#else
  return clock_cdrom_idle != 0;
#endif
}

inline bool answer_waits() { return c.irq_flag != 0 || cd_now() < c.pending_due; }

// A read counting its sector delay down at the normal rate, playback counting its own, a command's second
// response waiting, or any of them together, with nothing else under way, the read and playback still short of
// their delays' ends after `elapsed` more cycles and the response short of its due cycle at the drive's time (or
// held until the guest acknowledges the first): every check of the tick finds nothing to do and the pipeline only
// counts, so the drive's next event stays on its cycle. The response's due cycle is among the events the drive
// reports, so a catch-up short of every event never reaches it. What the delays and the time do not move:
inline bool counting_may_go_on() {
  return (c.reading || c.pending_active || c.cdda_playing) && nothing_else_under_way() &&
         (!c.reading || (c.speed_divisor == 1 && !cd_warm_route_active()));
}
// And what they move.
inline bool counting_goes_on(uint32_t elapsed) {
  return (!c.reading || cd_count_down(c.read_delay, elapsed) > 0) && (!c.pending_active || answer_waits()) &&
         (!c.cdda_playing || cd_count_down(c.cdda_delay, elapsed) > 0);
}
inline bool tick_only_counts(uint32_t elapsed) { return counting_may_go_on() && counting_goes_on(elapsed); }
// The drive's last tick only counted and nothing has moved it since (cd_counting): counting_may_go_on still
// holds. The check build counts where it would not, and takes the whole way.
inline bool counting_known() {
#ifdef CV_TIMING_CHECK_EVENTS
  if (cd_counting) {
    if (g_counting_uses++ + g_idle_uses == 0) std::atexit(report_idle_checks);
    if (!counting_may_go_on()) ++g_counting_stale;
  }
  return false;
#else
  return cd_counting != 0;
#endif
}
// tick_only_counts, after a tick that only counted with only its second half.
inline bool tick_still_counts(uint32_t elapsed) {
  return counting_known() ? counting_goes_on(elapsed) : tick_only_counts(elapsed);
}

}  // namespace

bool cdrom_tick_idle() { return tick_idle(); }

uint32_t cdrom_quiet_span() {
  if (idle_known()) return 0xFFFFFFFFu;
  // tick_only_counts (elapsed) holds exactly for elapsed below a positive read delay, and for any elapsed short
  // of a waiting response's due cycle, which the drive's next event keeps the bound ahead of. Playback's sector
  // delay is no event the bound is kept ahead of: with playback, none. A drive whose last tick only counted,
  // without playback, is neither idle nor held from counting on by anything but its delays.
  const bool counting = counting_known() && !c.cdda_playing;
  if (!counting) {
    if (tick_idle()) return 0xFFFFFFFFu;
    if (!(c.reading || c.pending_active) || !only_reading_or_answering()) return 0;
  }
  if (c.pending_active && !answer_waits()) return 0;
  if (!c.reading) return 0xFFFFFFFFu;
  if ((counting || (c.speed_divisor == 1 && !cd_warm_route_active())) && c.read_delay > 0) {
    return static_cast<uint32_t>(c.read_delay);
  }
  return 0;
}

namespace {

// A tick of an idle drive changes nothing: the clock may take its answer ("none") as known until it moves.
inline bool tick_finds_idle() {
  if (idle_known()) return true;
  if (!tick_idle()) return false;
  clock_cdrom_idle = 1;
  return true;
}

// A tick for which tick_only_counts holds counts and leaves (the playback's delay is not among what the trace
// shows).
inline bool tick_counts_only(uint32_t elapsed) {
  if (!tick_still_counts(elapsed)) return false;
  cd_counting = 1;
  if (c.reading) {
    c.read_delay = cd_count_down(c.read_delay, elapsed);
    cd_trace_run.read = 0;  // the record shows the read's delay
  }
  if (c.cdda_playing) c.cdda_delay = cd_count_down(c.cdda_delay, elapsed);
  return true;
}

}  // namespace

void cdrom_tick(uint32_t elapsed) {
  if (tick_finds_idle() || tick_counts_only(elapsed)) return;
  cdrom_tick_busy(elapsed);
}

void cdrom_tick_busy(uint32_t elapsed) {
  cd_moved();
  cdrom_lid_irq_check();
  cd_lid_close_check();
  cdrom_deliver_irq();
  cdrom_second_response_check();
  if (c.queued && c.irq_flag == 0) cd_run_queued();
  if (c.deferred_data_due != 0 && cd_now() >= c.deferred_data_due) {
    c.deferred_data_due = 0;
    if (c.data_deferred && c.irq_flag == 0) cd_deliver_deferred();
  }
  if (c.reading) cd_read_pipeline(elapsed);
  if (c.cdda_playing) cd_cdda_tick(elapsed);
  cdrom_data_end_check();
  if (c.xa_end_pending && c.irq_flag == 0) {
    c.xa_end_pending = 0;
    cd_answer1(c.stat, 4);
  }
  cdrom_lid_irq_check();
  cd_lid_close_check();
  cdrom_deliver_irq();
}

CdromQuietTick cdrom_tick_quiet(uint32_t elapsed) {
  if (tick_finds_idle()) return CDROM_TICK_IDLE;
  if (tick_counts_only(elapsed)) return CDROM_TICK_COUNTED;
  cdrom_tick_busy(elapsed);
  return CDROM_TICK_RAN;
}

void cdrom_tick_1ms() { cdrom_tick(33868); }

uint32_t cdrom_next_event_cycles(uint32_t interrupt_mask) {
  if (!(interrupt_mask & 4u) || idle_known()) return 0xFFFFFFFFu;
  const uint64_t now = cd_now();
  auto left = [now](uint64_t due) -> uint32_t {
    return due <= now ? 0u : static_cast<uint32_t>(std::min<uint64_t>(due - now, 0x7FFFFFFFu));
  };
  uint32_t r = 0xFFFFFFFFu;
  // A drive that only counts has no interrupt waiting to be raised, no deferred data and no warm route.
  const bool counting = counting_known();
  // An interrupt already raised needs no further tick until the guest acknowledges it.
  if (!counting && (c.irq_flag & c.irq_enable & 7) && !c.irq_raised) r = c.irq_due == 0 ? 0u : left(c.irq_due);
  if (c.pending_active) {
    if (c.pending_due > now) r = std::min(r, left(c.pending_due));
    else if (!c.irq_flag) r = 0;
  }
  if (!counting && c.deferred_data_due != 0) {
    r = c.deferred_data_due <= now ? 0u : std::min(r, left(c.deferred_data_due));
  }
  if (c.reading && (counting || !(cd_warm_route_active() && cd_consumer_busy()))) {
    if (c.read_delay > 0 && static_cast<uint32_t>(c.read_delay) < r) r = static_cast<uint32_t>(c.read_delay);
  }
  return r;
}

bool cdrom_tick_timing_sensitive() {
  // Playback counts its sector delay down unreported, and the lid closes at the first tick past its due cycle.
  if (c.cdda_playing || c.lid_open) return true;
  // A read that load acceleration holds, or that a warm route pauses for its consumer, counts its time unreported.
  if (c.reading && (c.speed_divisor != 1 || cd_warm_route_active())) return true;
  // Work that waits only for the acknowledged flag runs at the first tick, wherever it falls.
  return c.irq_flag == 0 && (c.queued || c.lid_irq_pending || c.xa_end_pending || c.cdda_end_pending);
}

bool cdrom_disc_present() { return c.disc != nullptr && c.lid_open == 0; }

void cdrom_init(const char* path) {
  cd_moved();
  std::memset(c.params, 0, sizeof c.params);
  for (CdromSlot& s : c.slots) s = CdromSlot{};
  c.current_slot = c.last_slot = 0;
  std::memset(c.last_sector, 0, sizeof c.last_sector);
  c.speed_divisor = 1;
  c.index = c.request = c.irq_flag = 0;
  c.irq_enable = 0x1F;
  c.lid_open = c.shell_opened = c.lid_irq_pending = 0;
  c.lid_close_due = 0;
  c.irq_raised = c.response_serial = c.raised_serial = 0;
  c.irq_due = 0;
  c.param_count = c.response_read = c.response_count = 0;
  std::memset(c.response, 0, sizeof c.response);
  c.last_lba = -1;
  c.last_size = 0;
  c.last_frame = 0;
  c.last_mode = c.last_have_raw = c.last_header_mode = c.last_file = c.last_channel = c.last_submode = c.last_coding = 0;
  cd_stop_reading();
  c.accel_hold = 0;
  cd_stop_audio();
  c.cdda_lba = 0;
  c.cdda_sectors = 0;
  c.mode = c.filter_file = c.filter_channel = c.muted = 0;
  c.xa_end_pending = 0;
  cd_xa_reset();
  spu_cd_audio_clear();
  c.pending_cmd = 0;
  c.pending_active = c.pending_phase = 0;
  c.pending_due = 0;
  c.queued_cmd = 0;
  std::memset(c.queued_params, 0, sizeof c.queued_params);
  c.queued_param_count = c.queued = 0;
  for (int i = 0; i < 3; ++i) c.read_msf[i] = 0;
  std::memset(c.seek_msf, 0, sizeof c.seek_msf);
  c.setloc_lba = -1;
  c.setloc_pending = 0;
  c.long_seek = 0;
  cd_warm_route_clear_all();
  if (path) {
    cdrom_disc_close(c.disc);
    c.disc = cdrom_disc_open(path);
  }
  c.stat = cdrom_disc_present() ? 0x02 : 0x10;
  cd_diag_clear_on_init();
  cdrom_trace_record('N', cdrom_disc_present() ? 1 : 0, 0, 0);
}

void cdrom_shutdown() {
  cdrom_disc_close(cdrom_ctl.disc);
  cdrom_ctl.disc = nullptr;
  cdrom_init(nullptr);
}
