// What the drive records about itself: the command trace ring, command and sector histories, read bursts,
// sector timing records with their summary, counters, the status snapshot and the optional text lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/trace_ring.h"
#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "core/host_state.h"
#include "core/irq.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "core/bus.h"
#include "platform/env_switch.h"

namespace {

CdromController& c = cdrom_ctl;

// Used for two separate rings, so the command history and the sector history each keep this many
// records before the oldest are overwritten.
constexpr uint32_t kHistorySlots = 8192;
constexpr int32_t kStatusRegister = 0x1F801800, kInterruptRegister = 0x1F801803;

// The register trace's entries: a record, or the first of a run of equal reads (CdTraceRun).
TraceRing<CdromTraceRecord, CDROM_TRACE_SLOTS> g_trace;
TraceRing<CdromCommandHistoryRecord, kHistorySlots> g_commands;
TraceRing<CdromSectorHistoryRecord, kHistorySlots> g_sectors;
TraceRing<CdromReadBurst, 128> g_bursts;
TraceRing<CdromTimingRecord, 4096> g_timing;
// Sequence number of the timing record whose interrupt was armed last. It starts at the highest
// 64-bit value, which stands for no record yet.
uint64_t g_last_armed_seq = ~0ull;

// Totals since the last cdrom_timing_reset. A reset moves start_seq forward instead of emptying
// the timing ring, so record numbers held by the read pipeline stay valid across it.
struct TimingWindow {
  uint64_t start_seq, start_cycle, stream_starts;
  uint64_t count[5], cycles[5];  // read start, pause, seek, motor, stop
} g_window{};

// Running totals that neither cdrom_timing_reset nor cd_diag_clear_on_init sets back, so a reader
// that wants a rate has to take the difference of two snapshots.
struct Counters {
  uint64_t dataready, pended, lost, starved, dropped, accel_waits, accel_wait_cycles;
} g_counters{};

uint32_t frame_number() { return static_cast<uint32_t>(dbg_frame_counter); }

// Taken from the steady clock, so two values can be subtracted to get a duration, but one value
// alone says nothing about the time of day.
uint64_t host_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}


int32_t cycles_until(uint64_t due) { return cd_cycles_left(due, cd_now()); }

// Writes n bytes as comma-separated hex, cutting the list at a whole entry when the buffer runs
// out. The 64-byte buffers of cd_rollback_line hold a full list: 16 bytes give 2 + 15 * 3 = 47
// characters and the terminator.
void hex_list(char* out, size_t cap, const uint8_t* b, int n) {
  size_t used = 0;
  out[0] = '\0';
  // An entry needs at most three characters and a terminator. Stopping while four bytes are still
  // free means snprintf does not truncate, so its return value can be added to used as the true
  // length.
  for (int i = 0; i < n && used + 4 < cap; ++i) {
    used += static_cast<size_t>(std::snprintf(out + used, cap - used, i ? ",%02x" : "%02x", b[i]));
  }
}

}  // namespace

CdTraceRun cd_trace_run{};

// Fills a record from the live controller state, apart from its number, which the caller sets
// afterwards. Both the normal record path and the repeat check use it, so a field added here is
// covered by both.
void cd_trace_gather(CdromTraceRecord& r, uint8_t kind, int32_t a, int32_t b, uint8_t flag) {
  const CdromSlot& s = c.slots[c.current_slot % CD_SLOTS];
  r.seq = 0;
  r.addr = static_cast<uint32_t>(a);
  r.val = static_cast<uint32_t>(b);
  r.func = current_function;
  r.pc = last_store_pc;
  r.frame = frame_number();
  r.i_stat = irq_ctl.i_stat;
  r.kind = kind;
  r.w = flag;
  r.index = c.index;
  r.stat = c.stat;
  r.irq_enable = c.irq_enable;
  r.irq_flag = c.irq_flag;
  r.param = static_cast<uint8_t>(c.param_count);
  r.resp_read = static_cast<uint8_t>(c.response_read);
  r.resp_count = static_cast<uint8_t>(c.response_count);
  r.sector_avail = cd_slot_unread(s) ? 1 : 0;
  r.request = c.request;
  r.mode = c.mode;
  r.pending_cmd = c.pending_cmd;
  r.pending = static_cast<uint8_t>(c.pending_active);
  r.reading = static_cast<uint8_t>(c.reading);
  r.read_cmd = c.read_cmd;
  r.sector_pos = static_cast<uint32_t>(s.read_pos);
  r.sector_size = static_cast<uint32_t>(s.size);
  // The remaining delay depends on the current cycle, so it differs between reads that are
  // otherwise equal. That is why cdrom_trace_record also stores it per record number, outside the
  // ring entry.
  r.pending_delay = c.pending_active ? static_cast<uint32_t>(cycles_until(c.pending_due)) : 0;
  r.read_delay = c.read_delay;
}

// Adds an entry to the ring and leaves cd_trace_run describing it, so that equal register reads
// that follow can count as its repeats without entries of their own.
void cdrom_trace_record(uint8_t kind, int32_t a, int32_t b, uint8_t flag) {
  CdTraceRun& t = cd_trace_run;
  // Numbers come from the run state and not from the ring's total, because a repeated read uses up
  // a number without taking an entry.
  const uint64_t seq = t.records++;
  CdromTraceRecord& r = g_trace.push();
  cd_trace_gather(r, kind, a, b, flag);
  r.seq = seq;
  t.pending_delay[seq % CDROM_TRACE_SLOTS] = r.pending_delay;
  // Only the two registers a poll reads without changing anything open a run; a pending flag other than 0 or 1
  // would not survive the record's byte.
  const bool opens = kind == 'R' && (a == kStatusRegister || a == kInterruptRegister) &&
                     (c.pending_active == 0 || c.pending_active == 1);
  // A key of 0 means no run is open. Commands, sectors, writes and reads of other registers all
  // end up here with 0, which closes the run before them.
  t.read = opens ? cd_trace_read_key(r.addr, static_cast<uint8_t>(b)) : 0;
  t.func = r.func;
  t.pc = r.pc;
  t.frame = r.frame;
  t.i_stat = r.i_stat;
  t.pending = r.pending;
}

// Counts records including the repeats inside runs, so it can be larger than cd_trace_entries,
// which counts what was really pushed to the ring.
uint64_t cdrom_trace_count() { return cd_trace_run.records; }
uint64_t cd_trace_entries() { return g_trace.total(); }

// Rebuilds the record with number seq, whether it has its own entry or is a repeat within a run.
// With entries starting at 10, 11 and 15, asking for 13 finds entry 11, copies it, and puts in
// number 13 and the delay kept for 13.
bool cdrom_trace_get(uint64_t seq, CdromTraceRecord* out) {
  const uint64_t records = cd_trace_run.records;
  // The per-record delays live in an array of CDROM_TRACE_SLOTS places, so a number further back
  // than that has had its delay overwritten, even if the entry of its run is still in the ring.
  if (!out || seq >= records || records - seq > CDROM_TRACE_SLOTS || g_trace.data() == nullptr) return false;
  // The entry of `seq` is the newest whose first record is not after it (entries start at rising numbers).
  uint64_t lo = g_trace.oldest(), hi = g_trace.total();
  if (lo == hi) return false;
  // Binary search over entry positions: hi stays just past the candidates, and lo moves up to
  // entries that start at or before seq. An entry that cannot be read counts as too new.
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const CdromTraceRecord* m = g_trace.at(mid);
    if (m != nullptr && m->seq <= seq) lo = mid;
    else hi = mid;
  }
  const CdromTraceRecord* e = g_trace.at(lo);
  // The search begins with the oldest entry as lo without testing it, so it can end on an entry
  // that starts after seq when the right one has already been overwritten.
  if (e == nullptr || e->seq > seq) return false;
  *out = *e;
  // Within a run the reads differ just in number and remaining delay. A delay is looked up only
  // when the entry had a command pending; otherwise it is 0, as cd_trace_gather would have
  // written.
  if (seq != e->seq) {
    out->seq = seq;
    out->pending_delay = e->pending ? cd_trace_run.pending_delay[seq % CDROM_TRACE_SLOTS] : 0;
  }
  return true;
}

// Numbering starts again at 0 together with the ring. Clearing the key matters as well: an open
// run would otherwise go on counting repeats of an entry that is gone. The old delays can stay, as
// numbers at or above the count are refused.
void cdrom_trace_reset() {
  g_trace.reset();
  cd_trace_run.records = 0;
  cd_trace_run.read = 0;
}

#ifdef CV_TIMING_CHECK_EVENTS
namespace {
uint64_t g_repeat_checks, g_repeat_stale;
void report_repeat_checks() {
  std::fprintf(stderr, "cdrom trace check: %llu repeated reads; records unlike the read's whole gather: %llu\n",
               static_cast<unsigned long long>(g_repeat_checks), static_cast<unsigned long long>(g_repeat_stale));
}
}  // namespace

// Compares the record rebuilt through the run state with one gathered afresh from the controller,
// and counts a mismatch. It has to run before the controller state or the cycle count moves on, or
// the two would differ for that reason alone.
void cd_trace_check_repeat(uint64_t seq, uint32_t addr, uint32_t value) {
  // The count is tested before it is raised, so the exit report is registered once, on the first
  // check.
  if (g_repeat_checks++ == 0) std::atexit(report_repeat_checks);
  CdromTraceRecord whole{}, kept{};
  cd_trace_gather(whole, 'R', static_cast<int32_t>(addr), static_cast<int32_t>(value), 0);
  whole.seq = seq;
  if (!cdrom_trace_get(seq, &kept) || std::memcmp(&whole, &kept, sizeof whole) != 0) ++g_repeat_stale;
}
#endif

// Saves the command with the controller state around it at this moment. The caller's kind tells
// the events of a command apart; params may be null, which leaves the parameter bytes zero while
// param_count still holds the clamped count.
void cdrom_command_history_record(uint8_t kind, uint8_t command, const uint8_t* params, int count) {
  const uint64_t seq = g_commands.total();
  CdromCommandHistoryRecord& r = g_commands.push();
  // The ring hands back a used slot once it has wrapped. Clearing it keeps parameter bytes of an
  // older command from showing behind a shorter list.
  r = CdromCommandHistoryRecord{};
  r.seq = seq;
  r.cycle = cd_now();
  r.frame = frame_number();
  r.func = current_function;
  r.pc = last_store_pc;
  r.i_stat = irq_ctl.i_stat;
  r.kind = kind;
  r.command = command;
  // Clamped before it is narrowed, because the result is also the copy length for the 16-byte
  // parameter field: a count of 20 becomes 16 and a negative one becomes 0.
  r.param_count = static_cast<uint8_t>(std::clamp(count, 0, 16));
  if (params) std::memcpy(r.params, params, r.param_count);
  r.stat = c.stat;
  r.request = c.request;
  r.irq_enable = c.irq_enable;
  r.irq_flag = c.irq_flag;
  r.mode = c.mode;
  std::memcpy(r.seek_msf, c.seek_msf, 3);
  for (int i = 0; i < 3; ++i) r.read_msf[i] = static_cast<uint8_t>(c.read_msf[i]);
  r.read_cmd = c.read_cmd;
  r.reading = c.reading ? 1 : 0;
  r.pending_cmd = c.pending_cmd;
  r.pending = c.pending_active ? 1 : 0;
  r.queued_cmd = c.queued_cmd;
  r.queued = c.queued ? 1 : 0;
  r.response_count = static_cast<uint8_t>(std::clamp(c.response_count, 0, 16));
  // Copies the whole response buffer whatever the count says, so bytes from response_count onward
  // may be left over from an earlier answer.
  std::memcpy(r.response, c.response, 16);
}

// Gives out the ring's storage and returns how many records were ever pushed, not how many are
// held. A reader needs both to find the newest record once the ring has wrapped.
uint64_t cdrom_command_history_ring(const CdromCommandHistoryRecord** out) {
  if (out) *out = g_commands.data();
  return g_commands.total();
}

void cdrom_command_history_reset() { g_commands.reset(); }

// The header fields come from the controller's last_ members, so cdrom_read_sector must set those
// before it calls this. bytes must point to at least 128 readable bytes.
void cd_sector_history(int32_t lba, int32_t size, bool delivered, bool xa_audio, bool skip, const uint8_t* bytes) {
  const uint64_t seq = g_sectors.total();
  CdromSectorHistoryRecord& r = g_sectors.push();
  r.seq = seq;
  r.lba = lba;
  r.size = size;
  r.frame = frame_number();
  r.mode = c.mode;
  r.have_raw = c.last_have_raw;
  r.raw_mode = c.last_header_mode;
  r.xa_file = c.last_file;
  r.xa_channel = c.last_channel;
  r.xa_submode = c.last_submode;
  r.xa_coding = c.last_coding;
  r.data_delivered = delivered ? 1 : 0;
  r.xa_audio_delivered = xa_audio ? 1 : 0;
  r.skip_reason = skip ? 1 : 0;
  r.bytes_len = 128;
  std::memcpy(r.bytes, bytes, 128);
}

uint64_t cdrom_sector_history_ring(const CdromSectorHistoryRecord** out) {
  if (out) *out = g_sectors.data();
  return g_sectors.total();
}

void cdrom_sector_history_reset() { g_sectors.reset(); }

// Groups delivered sectors into bursts. A sector up to 30 frames after the last one extends the
// burst: after a sector in frame 100, frame 130 still joins and frame 131 opens a new burst.
void cd_burst_note() {
  const uint32_t frame = frame_number();
  const bool route = cd_warm_route_active() && c.warm.active_route >= 0 && c.warm.active_route < c.warm.routes;
  CdromReadBurst* b = g_bursts.total() ? &g_bursts.slot(g_bursts.total() - 1) : nullptr;
  // The sum is made in 64 bits so that it cannot wrap near the top of the frame counter. A frame
  // number lower than end_frame also passes and extends the burst.
  if (b && static_cast<uint64_t>(b->end_frame) + 30 >= frame) {
    ++b->sectors;
  } else {
    b = &g_bursts.push();
    *b = CdromReadBurst{};
    b->start_frame = frame;
    b->start_ms = host_ms();
    b->sectors = 1;
  }
  b->end_frame = frame;
  b->end_ms = host_ms();
  // Overwritten with each sector, so a burst shows the speed of its last one. While a warm route
  // is active, divisor holds the route's index instead of the speed divisor.
  b->rate = route ? c.warm.routes_table[c.warm.active_route].rate : c.instant_rate;
  b->divisor = route ? c.warm.active_route : c.speed_divisor;
}

uint32_t cdrom_bursts_count() { return static_cast<uint32_t>(std::min<uint64_t>(g_bursts.total(), 0xFFFFFFFFu)); }

// Copies at most max bursts and no more than the ring holds, and returns the number copied, which
// is 0 for a null target or a max of zero or less.
int32_t cdrom_bursts_copy(CdromReadBurst* out, int32_t max) {
  if (!out || max <= 0) return 0;
  // Newest first, unlike the other copies.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(max), g_bursts.held());
  for (uint64_t i = 0; i < n; ++i) out[i] = g_bursts.slot(g_bursts.total() - 1 - i);
  return static_cast<int32_t>(n);
}

// Stays true for 30 frames after the last delivered sector, so the short gaps between two reads do
// not look like the end of loading. A running XA stream makes it false even while the drive reads.
bool cdrom_data_loading_active() {
  if (c.xa_stream_active) return false;
  if (c.reading) return true;
  if (!g_bursts.total()) return false;
  return static_cast<uint64_t>(g_bursts.slot(g_bursts.total() - 1).end_frame) + 30 >= frame_number();
}

// Opens the record of one sector: due is when it was scheduled, buffer is the present cycle. The
// returned number is the caller's handle for the flags and the interrupt time that follow.
uint64_t cd_timing_begin(uint64_t due, int32_t lba) {
  const uint64_t seq = g_timing.total();
  CdromTimingRecord& r = g_timing.push();
  r = CdromTimingRecord{};
  r.seq = seq;
  r.due = due;
  r.buffer = cd_now();
  r.frame = frame_number();
  r.lba = lba;
  return r.seq;
}

// The read pipeline sets 0x01 for a sector the summary should count, 0x02 for one taken by a
// running DMA, 0x04 for a held interrupt and 0x08 for a lost one. A number without a record in the
// ring is ignored.
void cd_timing_flag(uint64_t seq, uint8_t flags) {
  if (CdromTimingRecord* r = g_timing.at(seq)) r->flags |= flags;
}

// Marks the moment the sector's interrupt was answered and remembers the record, so
// cd_timing_exposed_last_armed can find it without being given a number.
void cd_timing_armed(uint64_t seq) {
  if (CdromTimingRecord* r = g_timing.at(seq)) {
    r->flags |= 0x10;
    r->irq_arm = cd_now();
    g_last_armed_seq = seq;
  }
}

void cd_timing_exposed_last_armed() {
  if (CdromTimingRecord* r = g_timing.at(g_last_armed_seq)) {
    // The first exposure counts. Without this test a later call for the same record would move its
    // time and stretch the measured delay.
    if (!(r->flags & 0x20)) {
      r->flags |= 0x20;
      r->intc = cd_now();
    }
  }
}

void cdrom_timing_reset() {
  g_window = TimingWindow{};
  g_window.start_seq = g_timing.total();
  g_window.start_cycle = cd_now();
}

uint64_t cdrom_timing_record_count() { return g_timing.total(); }

bool cdrom_timing_record_get(uint64_t seq, CdromTimingRecord* out) {
  const CdromTimingRecord* r = g_timing.at(seq);
  if (!out || !r) return false;
  *out = *r;
  return true;
}

void cd_stats_delay(int kind, uint64_t d) {
  // Kind 4, the read start, goes to place 0 and kinds 0 to 3 move up by one to pause, seek, motor
  // and stop. Kinds above 4 land outside the arrays and are dropped by the next line.
  const int k = kind == 4 ? 0 : kind + 1;
  if (k < 0 || k > 4) return;
  ++g_window.count[k];
  g_window.cycles[k] += d;
}

void cd_stats_stream_start() { ++g_window.stream_starts; }

// Walks the window's records that are still in the ring and prints the totals as JSON members
// without the enclosing braces, which the caller has to add. The result is snprintf's length, so a
// value of length or more means the text was cut.
int32_t cdrom_timing_summary_json(char* buffer, size_t length) {
  if (!buffer || length < 1) return 0;
  const uint64_t count = g_timing.total();
  const uint64_t total = count - std::min(g_window.start_seq, count);
  // Records of the window that were already overwritten are reported as dropped. With a window
  // starting at 1000, a count of 6000 and 4096 records held, total is 5000, the loop starts at
  // 1904 and 904 are dropped.
  const uint64_t examined = std::min<uint64_t>(total, g_timing.held());
  uint64_t counted = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, first_due = ~0ull, last_buffer = 0;
  for (uint64_t s = count - examined; s < count; ++s) {
    const CdromTimingRecord* r = g_timing.at(s);
    // Sectors that neither reached the guest nor raised an interrupt lack flag 0x01, such as audio
    // sectors that were decoded or filtered out.
    if (!r || !(r->flags & 0x01)) continue;
    ++counted;
    const uint64_t d = r->due, b = r->buffer;
    if (b == d) ++exact;
    else if (b < d) ++early;
    else ++late;
    if (b >= d) {
      const uint64_t l = b - d;
      late_sum += l;
      late_max = std::max(late_max, l);
      // The bins are exactly on time, 1 to 64, 65 to 1024, 1025 to 5000, and more than 5000 cycles
      // late. Early sectors go into no bin, so the bins add up to exact plus late.
      ++bins[l == 0 ? 0 : l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
    }
    if (r->flags & 0x10) {
      ++armed;
      // Both interrupt delays are measured from the sector's arrival and not from its due time, so
      // lateness of the read itself is not counted twice.
      const uint64_t a = r->irq_arm - b;
      arm_sum += a;
      arm_max = std::max(arm_max, a);
    }
    if (r->flags & 0x20) {
      ++exposed;
      const uint64_t e = r->intc - b;
      exp_sum += e;
      exp_max = std::max(exp_max, e);
      // The limit is one sector period at single speed: 33,868,800 CPU cycles per second divided
      // by 75 sectors gives 451,584.
      if (e > 451584) ++exp_over;
    }
    if (r->flags & 0x04) ++pended;
    if (r->flags & 0x08) ++lost;
    if (r->flags & 0x02) ++refills;
    first_due = std::min(first_due, d);
    last_buffer = std::max(last_buffer, b);
  }
  const auto avg = [](uint64_t sum, uint64_t n) { return n ? sum / n : 0; };
  // With no counted record first_due still holds its starting maximum, so the subtraction would
  // wrap; the test gives 0 instead.
  const uint64_t span = counted && last_buffer >= first_due ? last_buffer - first_due : 0;
  uint64_t upper = 0;
  // A plain sum of the five kinds of delay, so periods that overlapped in time are counted more
  // than once.
  for (uint64_t v : g_window.cycles) upper += v;
  using ull = unsigned long long;
  const int n = std::snprintf(
      buffer, length,
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      (ull)g_window.stream_starts, (ull)total, (ull)(total - examined), (ull)counted, (ull)exact, (ull)early,
      (ull)late, (ull)avg(late_sum, late), (ull)late_max, (ull)bins[0], (ull)bins[1], (ull)bins[2], (ull)bins[3],
      (ull)bins[4], (ull)armed, (ull)avg(arm_sum, armed), (ull)arm_max, (ull)exposed, (ull)avg(exp_sum, exposed),
      (ull)exp_max, (ull)exp_over, (ull)pended, (ull)lost, (ull)refills, (ull)span,
      (ull)(cd_now() - g_window.start_cycle), (ull)g_window.count[0], (ull)g_window.cycles[0],
      (ull)g_window.count[1], (ull)g_window.cycles[1], (ull)g_window.count[2], (ull)g_window.cycles[2],
      (ull)g_window.count[3], (ull)g_window.cycles[3], (ull)g_window.count[4], (ull)g_window.cycles[4], (ull)upper);
  return n < 0 ? 0 : n;
}

// Raised when the data-ready interrupt is really given. A held one counts as pended first and
// reaches this counter later, through cd_deliver_deferred.
void cd_count_dataready() { ++g_counters.dataready; }
void cd_count_int1_pended() { ++g_counters.pended; }
void cd_count_int1_lost() { ++g_counters.lost; }
void cd_count_ring_starved() { ++g_counters.starved; }
void cd_count_ring_dropped() { ++g_counters.dropped; }
// Counts calls, not sectors: one sector held back over several steps of the pipeline raises
// accel_waits once per step, while the cycles add up to the whole wait.
void cd_count_accel_wait(uint32_t cycles) {
  ++g_counters.accel_waits;
  g_counters.accel_wait_cycles += cycles;
}

uint64_t cdrom_dataready_fires() { return g_counters.dataready; }
int32_t cdrom_last_sector_lba() { return cdrom_ctl.last_lba; }

// Copies the state without changing it. Due times are given as cycles from now, with 0 when
// nothing is scheduled; for a pending command, pending_active tells that case from one due at this
// moment.
void cdrom_status_snapshot(CdromStatusSnapshot* out) {
  if (!out) return;
  *out = CdromStatusSnapshot{};
  const CdromSlot& s = c.slots[c.current_slot % CD_SLOTS];
  // This is the number the next trace record will get, so it can serve as a position in the trace.
  out->seq = cd_trace_run.records;
  out->index = c.index;
  out->stat = c.stat;
  out->request = c.request;
  out->irq_enable = c.irq_enable;
  out->irq_flag = c.irq_flag;
  out->mode = c.mode;
  std::memcpy(out->seek_msf, c.seek_msf, 3);
  out->pending_cmd = c.pending_cmd;
  out->queued_cmd = c.queued_cmd;
  out->queued = static_cast<uint8_t>(c.queued);
  out->queued_param_count = static_cast<uint8_t>(c.queued_param_count);
  out->has_disc = cdrom_disc_present() ? 1 : 0;
  out->param_count = c.param_count;
  out->response_read = c.response_read;
  out->response_count = c.response_count;
  out->sector_pos = s.read_pos;
  out->sector_avail = cd_slot_unread(s) ? 1 : 0;
  out->sector_size = s.size;
  out->reading = c.reading;
  for (int i = 0; i < 3; ++i) out->read_msf[i] = c.read_msf[i];
  out->read_cmd = c.read_cmd;
  out->filter_file = c.filter_file;
  out->filter_channel = c.filter_channel;
  out->muted = c.muted;
  out->read_delay = c.read_delay;
  out->irq_due_in = c.irq_due ? cycles_until(c.irq_due) : 0;
  out->pending_active = c.pending_active;
  out->pending_due_in = c.pending_active ? cycles_until(c.pending_due) : 0;
  out->pending_phase = c.pending_phase;
  out->speed_divisor = c.speed_divisor;
  out->i_stat = irq_ctl.i_stat;
  out->last_lba = c.last_lba;
  out->last_size = c.last_size;
  out->last_frame = c.last_frame;
  out->last_mode = c.last_mode;
  out->last_have_raw = c.last_have_raw;
  out->int1_pended = g_counters.pended;
  out->int1_lost = g_counters.lost;
  out->ring_starved = g_counters.starved;
  out->ring_dropped = g_counters.dropped;
  out->accel_waits = g_counters.accel_waits;
  out->accel_wait_cycles = g_counters.accel_wait_cycles;
  out->int1_pending_now = c.data_deferred;
}

// Fills info even when no bytes are copied, so a null dst is a way to ask for the details alone.
// The return value is the number of bytes written to dst.
uint32_t cdrom_copy_last_sector(uint32_t offset, uint32_t length, uint8_t* dst, CdromLastSectorInfo* info) {
  if (info) {
    const CdromSlot& s = c.slots[c.current_slot % CD_SLOTS];
    *info = CdromLastSectorInfo{cd_slot_unread(s) ? 1 : 0, s.read_pos, s.size, c.last_lba, c.last_size,
                                c.last_frame, c.last_mode, c.last_have_raw};
  }
  const int32_t size = std::min(c.last_size, CD_SLOT_BYTES);
  if (!dst || size <= 0 || offset >= static_cast<uint32_t>(size)) return 0;
  // The offset is already known to be below size, so the subtraction cannot wrap. For a sector of
  // 2048 bytes, offset 2000 and length 100 copy 48 bytes.
  const uint32_t n = std::min(length, static_cast<uint32_t>(size) - offset);
  std::memcpy(dst, c.last_sector + offset, n);
  return n;
}

int32_t cdrom_warm_route_status_json(char* buffer, size_t length) {
  if (!buffer || length < 1) return 0;
  const WarmRouteState& w = c.warm;
  const bool active = w.active && w.active_route >= 0 && w.active_route < w.routes;
  // Without an active route the first configured one is described, so its start and rate can be
  // seen before it runs; active_route still reports -1 then. The row stays null when there are no
  // routes.
  const CdWarmRouteRow* r = active ? &w.routes_table[w.active_route] : (w.routes > 0 ? &w.routes_table[0] : nullptr);
  using ull = unsigned long long;
  const int n = std::snprintf(
      buffer, length,
      "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,\"arm_lba\":%d,"
      "\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,"
      "\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
      w.configured, w.enabled, w.armed, w.active, w.routes, active ? w.active_route : -1, r ? r->arm_lba : -1,
      r ? r->count : 0, w.next_entry, r ? r->rate : 0, (ull)w.matches, (ull)w.mismatches, (ull)w.sectors,
      (ull)w.consumer_waits, (ull)w.consumer_wait_cycles);
  return n < 0 ? 0 : n;
}

// Reports runs of at least 64 silent stereo frames. The loop goes one step past the last frame,
// where zero is false by definition, so that a run reaching the end of the buffer is closed and
// reported too.
void cd_xa_silence_report(const int16_t* f, int count, int32_t lba, bool resampled) {
  int run_start = -1;
  for (int i = 0; i <= count; ++i) {
    const bool zero = i < count && f[2 * i] == 0 && f[2 * i + 1] == 0;
    if (zero && run_start < 0) run_start = i;
    if (!zero && run_start >= 0) {
      const int len = i - run_start;
      if (len > 63) {
        // Bits 0 to 13 hold the length, capped at 0x3FFF, bits 14 to 27 the first frame, and bit
        // 28 is set for resampled audio. A resampled run of 200 frames from frame 100 gives
        // 0x101900C8.
        const uint32_t v = static_cast<uint32_t>(std::min(len, 0x3FFF)) |
                           ((static_cast<uint32_t>(run_start) << 14) & 0x0FFFC000u) | (resampled ? 0x10000000u : 0u);
        audio_event_record(9, static_cast<uint32_t>(lba), v);
      }
      run_start = -1;
    }
  }
}

bool cd_dma_trace_enabled() {
  // Read once, on the first call, so changing the environment variable later has no effect in a
  // running process.
  static const bool on = env_set_not_zero("PSX_CD_DMA_TRACE");
  return on;
}

// Prints one line with the command and the drive state when the rollback trace is on. The response
// shown is what the controller holds at the call, so the place of the call decides whether it is
// the old or the new answer.
void cd_rollback_line(const char* tag, uint8_t command, const uint8_t* params, int count) {
  if (!host_state().rollback_cd_trace) return;
  char p[64], r[64];
  hex_list(p, sizeof p, params, params ? std::clamp(count, 0, 16) : 0);
  hex_list(r, sizeof r, c.response, std::clamp(c.response_count, 0, 16));
  const int32_t seek = cd_msf_to_lba(c.seek_msf[0], c.seek_msf[1], c.seek_msf[2]);
  // The disc is asked for tracks and lead-out only for commands 0x13 and 0x14, whose answers
  // depend on them. Other commands show 0 and -1.
  const int32_t tracks = command == 0x13 && c.disc ? cdrom_disc_effective_track_count(c.disc) : 0;
  const int32_t td = command == 0x14 && c.disc ? static_cast<int32_t>(cdrom_disc_effective_leadout(c.disc)) : -1;
  std::fprintf(stderr,
               "corvaline: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               tag, host_state().netplay_sim_tick, static_cast<unsigned long long>(cd_now()), vblank_frame_cycles(), command,
               count, p, c.stat, c.response_count, r, c.irq_flag, c.mode, c.reading, c.pending_active,
               c.pending_active ? cycles_until(c.pending_due) : 0, c.pending_active ? c.pending_cmd : 0, c.seek_msf[0],
               c.seek_msf[1], c.seek_msf[2], seek, c.read_msf[0], c.read_msf[1], c.read_msf[2], tracks, td,
               host_state().netplay_resimulating ? 1 : 0);
  std::fflush(stderr);
}

// Called at the end of cdrom_start_read, so the line shows the delay, position and command that
// this read has just been given.
void cd_rollback_bisect_line() {
  static const bool on = env_set_not_zero("PSX_RB_CD_BISECT");
  if (!on) return;
  std::fprintf(stderr,
               "corvaline: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
               "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
               static_cast<unsigned long long>(cd_now()), vblank_frame_cycles(), c.read_delay, c.mode, c.speed_divisor,
               c.read_cmd, cd_msf_to_lba(c.read_msf[0], c.read_msf[1], c.read_msf[2]), c.read_msf[0], c.read_msf[1],
               c.read_msf[2], c.irq_flag, c.irq_due ? cycles_until(c.irq_due) : 0);
  std::fflush(stderr);
}

// Clears the trace and the command and sector histories. Bursts, timing records and counters carry
// on over an init.
void cd_diag_clear_on_init() {
  cdrom_trace_reset();
  g_commands.reset();
  g_sectors.reset();
}
