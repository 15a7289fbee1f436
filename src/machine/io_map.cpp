#include "core/io_map.h"

#include <algorithm>
#include <cstring>

#include "base/trace_ring.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/bios_active.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/load_delay_sync.h"
#include "core/mod_ram.h"
#include "core/render_pass_guard.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/title_profile.h"
#include "core/trace_rings.h"
#include "gpu/gpu_ports.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "spu/spu_ports.h"

IoMapState io_map_state{};
uint64_t sio_irq_enable_edges = 0;
uint64_t sio_irq_disable_edges = 0;

namespace {

TraceRing<ImaskTraceRecord, IMASK_TRACE_SLOTS> g_imask_ring;

inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }
inline bool expansion2(uint32_t a) { return in(a, 0x1F802000u, 0x1F802FFFu); }
inline uint32_t lane16(uint32_t a) { return 0xFFFFu << ((a & 2u) * 8); }
inline uint32_t lane8(uint32_t a) { return 0xFFu << ((a & 3u) * 8); }
inline uint32_t lane_write(uint32_t r, uint32_t value, uint32_t lane, uint32_t shift) {
  return (r & ~lane) | ((value << shift) & lane);
}
inline uint32_t& memctrl_word(uint32_t a) { return io_map_state.memctrl[((a - 0x1F801000u) >> 2) & 15u]; }

uint32_t read_i_stat() {
  if (!render_pass_active) sio_tick(0);
  return irq_ctl.i_stat;
}

void gp0_source_note() {
  const CoreTitleProfile& t = kCoreTitleProfile;
  if (last_store_pc == t.gp0_send_pc && title_bios_is_x() && title_code_intact(last_store_pc) && dbg_cpu_context) {
    gpu_set_gp0_source(bus_word_offset(dbg_cpu_context->gpr[4] - 4));
    return;
  }
  gpu_set_gp0_source(0x1F801810u);
}

// Every access first brings the devices up to the current cycle; a pass may refuse a read outright.
bool begin_read(uint32_t a, uint32_t width) {
  if (render_pass_active && !pass_guard_device_read(a, width)) return false;
  timing_sync_for_io();
  timing_io_access_begin();
  ++bus_counters.io_accesses;
  return true;
}

void begin_write(uint32_t a, uint32_t value, uint32_t width) {
  timing_sync_for_io();
  timing_io_access_begin();
  ++bus_counters.io_accesses;
  io_write_trace(a, value, width);
}

// The devices whose next event a read of `a` can move: the read handlers of the serial port (and the I_STAT read,
// which ticks it), the root counters, the CD-ROM (whose data reads feed DMA), the GPU and the MDEC (whose
// readiness paces DMA) and the SPU. The DMA controller's own registers read without side effects on a transfer
// (a polled channel control word moves nothing).
uint32_t read_moves_devices(uint32_t a) {
  if (in(a, 0x1F801040u, 0x1F80105Fu) || in(a, 0x1F801070u, 0x1F801073u)) return TIMING_DEV_SIO;
  if (in(a, 0x1F801080u, 0x1F8010FFu)) return 0;
  if (in(a, 0x1F801100u, 0x1F80112Fu)) return TIMING_DEV_TIMERS;
  if (in(a, 0x1F801800u, 0x1F801803u)) return TIMING_DEV_CDROM | TIMING_DEV_DMA;
  if (in(a, 0x1F801810u, 0x1F801817u)) return TIMING_DEV_DMA | TIMING_DEV_VBLANK;
  if (in(a, 0x1F801820u, 0x1F801827u)) return TIMING_DEV_DMA;
  if (in(a, 0x1F801C00u, 0x1F801FFFu)) return TIMING_DEV_SPU;
  return 0;
}

// The devices whose next event a write to `a` can move: the serial port's, the root counters' and the SPU's own
// registers (the sample clock runs by the SPU's control word); the DMA controller's (a channel start or stop, and
// the drive's data, which a CD-ROM transfer drains, pace the drive) and the drive's (its commands and requests
// move its events and feed its transfer); the GPU's and the MDEC's (their readiness paces DMA; a display mode
// change moves the frame, which the standard's own change reports). The interrupt controller's words, the memory
// control and the expansion region move none.
uint32_t write_moves_devices(uint32_t a) {
  if (in(a, 0x1F801040u, 0x1F80105Fu)) return TIMING_DEV_SIO;
  if (in(a, 0x1F801080u, 0x1F8010FFu) || in(a, 0x1F801800u, 0x1F801803u)) return TIMING_DEV_DMA | TIMING_DEV_CDROM;
  if (in(a, 0x1F801100u, 0x1F80112Fu)) return TIMING_DEV_TIMERS;
  if (in(a, 0x1F801810u, 0x1F801817u)) return TIMING_DEV_DMA | TIMING_DEV_VBLANK;
  if (in(a, 0x1F801820u, 0x1F801827u)) return TIMING_DEV_DMA;
  if (in(a, 0x1F801C00u, 0x1F801FFFu)) return TIMING_DEV_SPU;
  return 0;
}

void end_read(uint32_t a, uint32_t v, uint32_t width) {
  timing_after_io_read(read_moves_devices(a));
  io_read_trace(a, v, width);
}

// Where a register read stops being able to leave the devices where they stand: the nearest known event, and
// before that the cycle at which the drive would run its whole tick or a DMA advance could move its service
// (either could change what the registers below show in the cycles the devices lag). Reckoned once per device
// state (every catch-up, register access or answer change clears it).
__attribute__((noinline)) void settle_quiet_bound() {
  CycleClock& c = cycle_clock;
  const uint64_t lag_limit = c.last_processed + std::min(cdrom_quiet_span(), std::min(dma_quiet_span(), 0xFFFFFFFEu));
  c.io_quiet_until = std::min(c.device_event_at, lag_limit);
  c.read_holds &= ~TIMING_HOLD_BOUND;
}

// The clock stands where a read may leave the devices where they are (timing_io_read_clock_quiet and the bound).
inline bool read_may_stay_quiet() {
  if (!timing_io_read_clock_quiet()) return false;
  const CycleClock& c = cycle_clock;
  if (!timing_io_quiet_known()) settle_quiet_bound();
  return c.cycle < c.io_quiet_until;
}

// A read served without the catch-up: counted and traced as every read is.
inline uint32_t quiet_read_done(uint32_t a, uint32_t v, uint32_t width) {
#ifdef CV_TIMING_CHECK_EVENTS
  timing_check_quiet_read();
#endif
  ++bus_counters.io_accesses;
  io_read_trace(a, v, width);
  return v;
}

// A quiet word read made at cycle `at`: the clock folded there (the read's own effects, and the check build's
// questions, see it standing at the read), then counted. The owners' reads that are calls take the tail of their
// own frame, so the frame that decodes the register saves nothing.
inline void fold_clock_to(uint64_t at) {
  cycle_clock.cycle = at;
  cycle_clock.batch = 0;
}
inline bool quiet_word(uint32_t a, uint64_t at, uint32_t v, uint32_t* value) {
  fold_clock_to(at);
  *value = quiet_read_done(a, v, 4);
  return true;
}
template <uint32_t (*Read)(uint32_t)> __attribute__((noinline)) bool quiet_word_by(uint32_t a, uint64_t at, uint32_t* value) {
  fold_clock_to(at);
  *value = quiet_read_done(a, Read(a), 4);
  return true;
}
uint32_t gpu_status_at(uint32_t) { return gpu_read_status(); }
uint32_t sio_stat_at(uint32_t) { return sio_read_stat_quiet(); }
// The root counter's value reckoned ahead to `at` without counting; false (nothing changed) where counting
// there could set a reached flag or fire.
inline bool quiet_counter(uint32_t a, uint64_t at, uint32_t* value) {
  uint32_t v;
  if (!timers_value_after(a, at - cycle_clock.last_processed, &v)) return false;
  return quiet_word(a, at, v, value);
}

// DPCR, DICR, and a channel's address and count: an output transfer moving words short of its service moves those
// two, so they read quietly only with nothing in flight.
__attribute__((noinline)) bool quiet_dma_register(uint32_t a, uint64_t at, uint32_t* value) {
  if (a < 0x1F8010F0u && dma_in_flight()) return false;
  return quiet_word(a, at, dma_read(a), value);
}

// The registers a polling loop reads, served without the catch-up while the clock (at `at`, short of the quiet
// bound) lets a read leave the devices where they stand: each only where neither its value nor what its read does
// depends on how far the devices have run short of their next event, and the read moves no device's next event.
// I_STAT and the DMA and GPU status words change only at events or register writes, as the controller port's
// status does short of its own events; the root counter's value is reckoned ahead without counting. Each
// register's own test comes before anything changes: false, having changed nothing, is the whole read.
__attribute__((always_inline)) inline bool quiet_read32(uint32_t a, uint64_t at, uint32_t* value) {
  switch (a) {
    case 0x1F801070u:
      // read_i_stat's tick (no pass is drawing here) does nothing where it keeps the port's events.
      if (!sio_tick_keeps_events()) return false;
      return quiet_word(a, at, irq_ctl.i_stat, value);
    case 0x1F801074u: return quiet_word(a, at, irq_ctl.i_mask, value);
    case 0x1F801044u:
      if (!sio_tick_keeps_events()) return false;
      return quiet_word_by<sio_stat_at>(a, at, value);
    case 0x1F801814u:
      if (!gpu_status_read_keeps_events()) return false;
      if (gpu_status_reads.word_known) return quiet_word(a, at, gpu_status_read_known(), value);
      return quiet_word_by<gpu_status_at>(a, at, value);
    case 0x1F801100u: return quiet_counter(0x1F801100u, at, value);
    case 0x1F801110u: return quiet_counter(0x1F801110u, at, value);
    case 0x1F801120u: return quiet_counter(0x1F801120u, at, value);
    default: break;
  }
  // The DMA controller's words: a channel's control word inline (the one a loop waits on).
  if (a < 0x1F801080u || a > 0x1F8010F4u || (a & 3u) != 0) return false;
  if ((a & 0xFu) == 8u && a < 0x1F8010F0u) return quiet_word(a, at, dma_chcr_read((a - 0x1F801080u) >> 4), value);
  return quiet_dma_register(a, at, value);
}

// The device way's price (a polled word load in translated code) counts on the register's one wait cycle:
// every register quiet_read32 serves has it wherever the bus charges waits.
static_assert(gen::DEVICE_WORD_WAIT == 1);
// A polled byte's counts on the drive's byte wait: io_read8_quiet_after serves only the drive's registers.
static_assert(gen::DEVICE_BYTE_WAIT == kLoadDriveWaitPerByte);
static_assert(load_one_cycle_word(0x1F801044u) && load_one_cycle_word(0x1F801070u) &&
              load_one_cycle_word(0x1F801074u) && load_one_cycle_word(0x1F801814u) &&
              load_one_cycle_word(0x1F801080u) && load_one_cycle_word(0x1F8010F4u) &&
              load_one_cycle_word(0x1F801100u) && load_one_cycle_word(0x1F801110u) &&
              load_one_cycle_word(0x1F801120u));
// And nothing between the DMA registers' ends lacks it.
static_assert([] {
  for (uint32_t a = 0x1F801080u; a <= 0x1F8010F4u; a += 4) {
    if (!load_one_cycle_word(a)) return false;
  }
  return true;
}());

uint32_t unmapped_read(uint32_t a, bool exempt_expansion2) {
  if (!(exempt_expansion2 && expansion2(a))) ++bus_counters.io_unmapped_reads;
  return 0;
}

void unmapped_write(uint32_t a, bool exempt_expansion2) {
  if (!(exempt_expansion2 && expansion2(a))) ++bus_counters.io_unmapped_writes;
}

}  // namespace

void io_map_power_on() {
  std::memset(io_map_state.memctrl, 0, sizeof io_map_state.memctrl);
  io_map_state.ram_size_reg = 0;
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0;
  irq_refresh_cause();
}

void io_write_istat(uint32_t value, uint32_t lane) {
  const bool vblank_before = irq_ctl.i_stat & 1u;
  irq_ctl.i_stat &= (~lane | value | 0xFFFFF800u);
  if (vblank_before && !(irq_ctl.i_stat & 1u)) ++io_map_state.vblank_ack_count;
  irq_refresh_cause();
}

void io_write_imask(uint32_t value, uint32_t lane, uint32_t width) {
  const uint32_t old = irq_ctl.i_mask;
  const uint32_t now = ((old & ~lane) | (value & lane)) & 0x7FFu;
  irq_ctl.i_mask = now;
  ImaskTraceRecord& r = g_imask_ring.push();
  r.old_mask = old;
  r.new_mask = now;
  r.func = current_function;
  r.pc = last_store_pc;
  r.w = static_cast<uint8_t>(width);
  r.b7s = (lane & 0x80u) && (value & 0x80u) && !(old & 0x80u);
  r.b7c = (old & 0x80u) && !(now & 0x80u);
  r.exc = irq_in_exception();
  sio_irq_enable_edges += r.b7s;
  sio_irq_disable_edges += r.b7c;
  card_handoff_note_imask(old, now);
  irq_refresh_cause();
}

const ImaskTraceRecord* imask_trace_ring(uint32_t* write_index, uint32_t* total) {
  if (write_index) *write_index = g_imask_ring.head();
  if (total) *total = static_cast<uint32_t>(g_imask_ring.total());
  return g_imask_ring.data();
}

namespace {

// Every register quiet_read32 serves lies from JOY_STAT to GPUSTAT: the rest skip the clock's test.
inline bool quiet_word_register(uint32_t a) { return a - 0x1F801044u <= 0x1F801814u - 0x1F801044u; }

// The quiet half of io_read32, inline there (every polled word passes there).
inline bool read32_quiet(uint32_t a, uint32_t* value) {
  return quiet_word_register(a) && read_may_stay_quiet() && quiet_read32(a, cycle_clock.cycle, value);
}

// The drive's byte registers that read quietly: they change only at the drive's events or its register writes
// (the status's data bit at a sector's delivery, which the quiet bound keeps ahead of), and reading them moves
// nothing. The response and data registers move their queues and take the whole path.
inline bool quiet_byte_register(uint32_t a) { return a == 0x1F801800u || a == 0x1F801803u; }
// A quiet byte read at cycle `at` (the drive reads the time: the clock is folded first).
inline bool quiet_read8(uint32_t a, uint64_t at, uint32_t* value) {
  fold_clock_to(at);
  *value = quiet_read_done(a, cdrom_read_register(a), 1);
  return true;
}

// The device way with the wait switch not read yet or the bound to be reckoned: the bound is reckoned with the
// clock folded to the read's cycle (the drive's answers read the time), and the clock put back where the read
// cannot be quiet.
template <bool (*Read)(uint32_t, uint64_t, uint32_t*)>
__attribute__((noinline)) bool quiet_after_settling(uint32_t a, uint64_t at, uint32_t* value) {
  if (!load_device_waits_on()) return false;
  CycleClock& c = cycle_clock;
  const uint64_t cycle = c.cycle;
  const uint32_t batch = c.batch;
  fold_clock_to(at);
  if (!timing_io_quiet_known()) settle_quiet_bound();
  if (at < c.io_quiet_until && Read(a, at, value)) return true;
  c.cycle = cycle;
  c.batch = batch;
  return false;
}

// The device way's read of a register `Served` admits, made by `Read` at the clock's cycle with its batch and
// `before` more cycles folded. Every test comes before the fold, which only a read that stays quiet makes
// (nothing to put back).
template <bool (*Served)(uint32_t), bool (*Read)(uint32_t, uint64_t, uint32_t*)>
__attribute__((always_inline)) inline bool quiet_read_after(uint32_t a, uint32_t before, uint32_t* value) {
  CycleClock& c = cycle_clock;
  const uint64_t at = c.cycle + c.batch + before;
  if (!Served(a) || c.batch_threshold != 0 || at >= c.deadline) return false;
  // One test for every hold (timing_io_read_clock_quiet_at's and the two that only send the read the longer way).
  if (__builtin_expect(c.read_holds != 0, 0)) {
    return (c.read_holds & TIMING_HOLDS_REFUSE) == 0 && quiet_after_settling<Read>(a, at, value);
  }
  return at < c.io_quiet_until && Read(a, at, value);
}

}  // namespace

bool io_read32_quiet_after(uint32_t a, uint32_t before, uint32_t* value) {
  return quiet_read_after<quiet_word_register, quiet_read32>(a, before, value);
}

bool io_read8_quiet_after(uint32_t a, uint32_t before, uint32_t* value) {
  // The byte's wait is the drive's wherever waits are on: the only registers served are its own.
  return quiet_read_after<quiet_byte_register, quiet_read8>(a, before, value);
}

uint32_t io_read32(uint32_t a) {
  uint32_t v;
  if (read32_quiet(a, &v)) return v;
  if (!begin_read(a, 4)) return 0;
  if (in(a, 0x1F801000u, 0x1F80103Cu)) v = memctrl_word(a);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) v = sio_read(a);
  else if (a == 0x1F801074u) v = irq_ctl.i_mask;
  else if (a == 0x1F801070u) v = read_i_stat();
  else if (a == 0x1F801060u) v = io_map_state.ram_size_reg;
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) v = timers_read(a);
  else if (in(a, 0x1F801800u, 0x1F801803u)) v = cdrom_read_register(a);
  else if (a == 0x1F801814u) v = gpu_read_status();
  else if (a == 0x1F801810u) v = gpu_read_data();
  else if (a == 0x1F801820u || a == 0x1F801824u) v = mdec_read(a);
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) v = spu_read_register(a);
  else v = unmapped_read(a, true);
  end_read(a, v, 4);
  return v;
}

uint32_t io_read16(uint32_t a) {
  if (!begin_read(a, 2)) return 0;
  const uint32_t shift = (a & 2u) * 8;
  uint32_t v;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) v = memctrl_word(a) >> shift;
  else if (in(a, 0x1F801060u, 0x1F801063u)) v = io_map_state.ram_size_reg >> shift;
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) v = sio_read(a);
  else if (in(a, 0x1F801070u, 0x1F801072u)) v = read_i_stat() >> shift;
  else if (in(a, 0x1F801074u, 0x1F801076u)) v = irq_ctl.i_mask >> shift;
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) v = timers_read(a);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a & 0x1F8010FCu) >> shift;
  else if (in(a, 0x1F801820u, 0x1F801827u)) v = mdec_read(a & 0x1F801824u) >> shift;
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) v = spu_read_register(a);
  else v = unmapped_read(a, false);
  v &= 0xFFFFu;
  end_read(a, v, 2);
  return v;
}

uint32_t io_read8(uint32_t a) {
  // The drive's status register and its interrupt flag or enable register (by the index), which a wait on the
  // drive's answer or its readiness for a command polls, read without the catch-up where the clock allows.
  if (quiet_byte_register(a) && read_may_stay_quiet()) return quiet_read_done(a, cdrom_read_register(a), 1);
  if (!begin_read(a, 1)) return 0;
  const uint32_t shift = (a & 3u) * 8;
  uint32_t v;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) v = memctrl_word(a) >> shift;
  else if (in(a, 0x1F801060u, 0x1F801063u)) v = io_map_state.ram_size_reg >> shift;
  else if (in(a, 0x1F801070u, 0x1F801073u)) v = read_i_stat() >> shift;
  else if (in(a, 0x1F801074u, 0x1F801077u)) v = irq_ctl.i_mask >> shift;
  else if (in(a, 0x1F801040u, 0x1F80104Fu)) v = sio_read(a & ~3u);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) v = dma_read(a & 0x1F8010FCu) >> shift;
  else if (in(a, 0x1F801820u, 0x1F801827u)) v = mdec_read(a & 0x1F801824u) >> shift;
  else if (in(a, 0x1F801800u, 0x1F801803u)) v = cdrom_read_register(a);
  else v = unmapped_read(a, true);
  v &= 0xFFu;
  end_read(a, v, 1);
  return v;
}

static void route_write32(uint32_t a, uint32_t value) {
  begin_write(a, value, 4);
  if (in(a, 0x1F801000u, 0x1F80103Cu)) memctrl_word(a) = value;
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a, value);
  else if (a == 0x1F801060u) io_map_state.ram_size_reg = value;
  else if (a == 0x1F801070u) io_write_istat(value, 0xFFFFFFFFu);
  else if (a == 0x1F801074u) io_write_imask(value, 0xFFFFFFFFu, 32);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write(a, value, 0xFFFFFFFFu);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) timers_write(a, value);
  else if (in(a, 0x1F801800u, 0x1F801803u)) cdrom_write_register(a, value);
  else if (a == 0x1F801810u) {
    gp0_source_note();
    gpu_gp0_write(value);
  } else if (a == 0x1F801814u) gpu_gp1_write(value);
  else if (a == 0x1F801820u || a == 0x1F801824u) mdec_write(a, value);
  else if (in(a, 0x1F801C00u, 0x1F801FFFu)) spu_write_register(a, value);
  else unmapped_write(a, true);
}

static void route_write16(uint32_t a, uint32_t value) {
  value &= 0xFFFFu;
  begin_write(a, value, 2);
  const uint32_t lane = lane16(a), shift = (a & 2u) * 8;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) memctrl_word(a) = lane_write(memctrl_word(a), value, lane, shift);
  else if (in(a, 0x1F801060u, 0x1F801063u))
    io_map_state.ram_size_reg = lane_write(io_map_state.ram_size_reg, value, lane, shift);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a, value);
  else if (in(a, 0x1F801070u, 0x1F801072u)) io_write_istat(value << shift, lane);
  else if (in(a, 0x1F801074u, 0x1F801076u)) io_write_imask(value << shift, lane, 16);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) timers_write(a, value);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write(a & 0x1F8010FCu, value << shift, lane);
  else if (in(a, 0x1F801820u, 0x1F801827u)) {
    const uint32_t reg = a & 0x1F801824u;
    mdec_write(reg, lane_write(mdec_read(reg), value, lane, shift));
  } else if (in(a, 0x1F801C00u, 0x1F801FFFu)) spu_write_register(a, value);
  else unmapped_write(a, false);
}

static void route_write8(uint32_t a, uint32_t value) {
  value &= 0xFFu;
  begin_write(a, value, 1);
  const uint32_t lane = lane8(a), shift = (a & 3u) * 8;
  if (in(a, 0x1F801000u, 0x1F80103Fu)) memctrl_word(a) = lane_write(memctrl_word(a), value, lane, shift);
  else if (in(a, 0x1F801074u, 0x1F801077u)) io_write_imask(value << shift, lane, 8);
  else if (in(a, 0x1F801070u, 0x1F801073u)) io_write_istat(value << shift, lane);
  else if (in(a, 0x1F801060u, 0x1F801063u))
    io_map_state.ram_size_reg = lane_write(io_map_state.ram_size_reg, value, lane, shift);
  else if (in(a, 0x1F801040u, 0x1F80105Fu)) sio_write(a & ~3u, value);
  else if (in(a, 0x1F801080u, 0x1F8010FFu)) dma_write(a & 0x1F8010FCu, value << shift, lane);
  else if (in(a, 0x1F801100u, 0x1F80112Fu)) {
    const uint32_t reg = a & 0x1F80113Cu;
    timers_write(reg, lane_write(timers_read(reg), value, lane, shift));
  } else if (in(a, 0x1F801820u, 0x1F801827u)) {
    const uint32_t reg = a & 0x1F801824u;
    mdec_write(reg, lane_write(mdec_read(reg), value, lane, shift));
  } else if (in(a, 0x1F801800u, 0x1F801803u)) cdrom_write_register(a, value);
  else if (a == 0x1F802023u) tty_putc(static_cast<char>(value));  // DUART channel A transmit holding register
  else unmapped_write(a, true);
}

// A register write can bring a device's next event closer (a timer target, a DMA start): the deadline is
// placed again after the handler ran, or the event would wait for the next I/O access or the deadline cap.
void io_write32(uint32_t a, uint32_t value) {
  route_write32(a, value);
  timing_after_io_write(write_moves_devices(a));
}

void io_write16(uint32_t a, uint32_t value) {
  route_write16(a, value);
  timing_after_io_write(write_moves_devices(a));
}

void io_write8(uint32_t a, uint32_t value) {
  route_write8(a, value);
  timing_after_io_write(write_moves_devices(a));
}

void io_write_sized(uint32_t address, uint32_t value, uint32_t width) {
  if (width == 4) io_write32(address, value);
  else if (width == 2) io_write16(address, value);
  else if (width == 1) io_write8(address, value);
}
