// The guest cycle clock: a 64-bit count of CPU cycles at 33.8688 MHz that every device runs from. Instruction
// charges collect in a 32-bit batch that folds into the clock only when it matters (block ends, I/O,
// interlock waits, or when the batch would cross the next event deadline). The charge family is defined here,
// once, inline: the interpreter, the bus and generated code all include this header.
#pragma once

#include <cstdint>

struct CpuContext;

// Why a register read cannot leave the devices where they stand, whatever the register and wherever the clock
// stands, one bit each, so that the quiet read tests them all at once: kept where any of them changes. The first
// five refuse the quiet read; the last two only send it the longer way (the bound reckoned, the wait switch read).
enum TimingReadHold : uint32_t {
  TIMING_HOLD_CHARGE = 1u << 0,  // `charge_slow` is nonzero
  TIMING_HOLD_BUDGET = 1u << 1,  // a budgeted run (`budget_active`)
  TIMING_HOLD_POLL = 1u << 2,    // a poll bound (`poll_deadline`)
  TIMING_HOLD_EVENTS = 1u << 3,  // the devices' next events are not known
  TIMING_HOLD_PASS = 1u << 4,    // a render pass runs (render_pass_active)
  TIMING_HOLD_BOUND = 1u << 5,   // `io_quiet_until` is not reckoned
  TIMING_HOLD_WAIT = 1u << 6,    // the device wait switch is not read yet, or off
  TIMING_HOLDS_REFUSE = 0x1Fu,
};

struct CycleClock {
  uint64_t cycle;
  uint64_t deadline;        // 0: the next addition runs an event step
  uint64_t last_processed;  // devices have been advanced up to here
  uint32_t batch;
  uint32_t batch_threshold;
  int32_t code_depth;       // generated functions on the host stack; while positive, charges only batch
  // Nonzero when a charge cannot take the batch path: a speed multiplier, lockstep replay, conservative
  // stepping, an event step in progress, or an external accumulator. Kept by timing_refresh_charge_path.
  uint32_t charge_slow;
  bool events_running;
  bool conservative;
  uint32_t* external_accumulator;
  uint64_t poll_deadline;
  uint32_t periodic_period;
  uint64_t periodic_next;
  uint64_t device_deadline;  // where the devices' own next event lies (the sampler may place `deadline` earlier)
  // Each device's next event as an absolute cycle (UINT64_MAX: none), as its query last answered, and their
  // minimum. Valid while `timing_events_known()`: device time moves every answer on by the cycles it advances,
  // so a catch-up short of `device_event_at` needs no query, and one that reaches events asks again only the
  // devices its advances may have moved; anything else that changes a device asks them all again.
  uint64_t device_event[6];
  uint64_t device_event_at;
  bool device_events_held;  // the answers known when the register access in progress began
  // Up to where (exclusive) a register read may leave the devices where they stand, as the I/O map reckoned it
  // from the known answers and the devices' own state; valid while TIMING_HOLD_BOUND is clear, which every change
  // of a device or of its answers sets.
  uint64_t io_quiet_until;
  uint32_t read_holds = TIMING_HOLD_EVENTS | TIMING_HOLD_BOUND | TIMING_HOLD_WAIT;  // TimingReadHold bits
  // Counts the times host code ran for the clock or a device access (event steps, reached deadlines, register
  // accesses through the whole path): a caller that finds it unchanged across a load knows that nothing but the
  // load itself ran.
  uint32_t host_runs;
  void (*periodic_callback)(uint64_t now, uint32_t periods);
  uint64_t hook_64k_next;
  uint64_t hook_1m_next;
  bool count_steps;
  uint64_t event_step_count;
  bool budget_active;
  uint64_t budget_cycles;
  uint64_t budget_start;
  uint8_t budget_counted;
  uint8_t budget_exhausted;
  void (*budget_callback)(uint64_t budget);
  bool shadow_active;
  uint64_t shadow_saved_cycle;
};
extern CycleClock cycle_clock;

inline void timing_hold(uint32_t bits, bool on) {
  cycle_clock.read_holds = on ? cycle_clock.read_holds | bits : cycle_clock.read_holds & ~bits;
}
// Whether the devices' answers in `device_event` stand (TIMING_HOLD_EVENTS clear).
inline bool timing_events_known() { return (cycle_clock.read_holds & TIMING_HOLD_EVENTS) == 0; }
// Whether `io_quiet_until` is reckoned (TIMING_HOLD_BOUND clear).
inline bool timing_io_quiet_known() { return (cycle_clock.read_holds & TIMING_HOLD_BOUND) == 0; }

constexpr uint32_t TIMING_DEADLINE_CAP = 0x4000u;
constexpr uint32_t TIMING_NO_EVENT = 0xFFFFFFFFu;

// Out-of-line parts of the charge family.
void timing_charge_slow(uint32_t n);
void timing_charge_commit(uint32_t sum);  // folds a finished batch's `sum` into the clock
void timing_charge_scaled_slow(uint32_t n);
void timing_add_flushed(uint32_t n);
void timing_add_cycles(uint32_t n);
void timing_flush_pending();
void timing_run_events();
// The clock reached `deadline`: a full event step, or only the periodic sample when the sampler placed the
// deadline and no device is due.
void timing_deadline_reached();
void timing_next_deadline();
void timing_sync_for_io();
// The devices whose next event a register access may have moved, one bit per device in the event step's order.
enum TimingDevice : uint32_t {
  TIMING_DEV_SIO = 1u << 0,
  TIMING_DEV_CDROM = 1u << 1,
  TIMING_DEV_DMA = 1u << 2,
  TIMING_DEV_TIMERS = 1u << 3,
  TIMING_DEV_VBLANK = 1u << 4,
  TIMING_DEV_SPU = 1u << 5,
  TIMING_DEV_ALL = 0x3Fu,
};
// Around a device register access: the handler may change a device and even run device time (a GPU list start
// walks the list at once), so while it runs every catch-up asks the devices. After a read, the answers known
// before it stand again, with the devices in `devices` asked anew (a read can move their next event: an I_STAT
// read ticks the serial port, a response read lets the CD-ROM answer again).
inline void timing_io_access_begin() {
  CycleClock& c = cycle_clock;
  c.device_events_held = timing_events_known();
  c.read_holds |= TIMING_HOLD_EVENTS | TIMING_HOLD_BOUND;
  ++c.host_runs;
}
void timing_after_io_read(uint32_t devices);
// After a register write: the answers known before it stand, with the devices in `devices` asked anew (those whose
// next event the write may move: a timer target, a DMA start, a command to the drive), and the deadline is placed
// again on them (outside event steps and budgeted runs), or the event would wait for the next access or the cap.
void timing_after_io_write(uint32_t devices);
// A register read may leave the devices where they are when the clock stands short of every device's known next
// event with nothing batched, no event step, budgeted run, poll bound or slow charge path in force: their advance
// up to the next catch-up is then one advance instead of two short of the same event, which leaves them as
// the two would. The read itself must neither depend on how far they have run nor move a next event; the I/O
// map decides that per register (timing_devices_behind is how far they lag).
// The clock's half of that test; the I/O map keeps `io_quiet_until` (at most `device_event_at`, and less than
// 0xFFFFFFFF cycles beyond `last_processed`) and tests the clock against it.
// `timing_io_read_clock_quiet_at` asks it of the clock as a fold of its batch to cycle `at` would leave it (the
// fold reaching no deadline), before making the fold.
inline bool timing_io_read_clock_quiet_at(uint64_t at) {
  const CycleClock& c = cycle_clock;
  return (c.read_holds & TIMING_HOLDS_REFUSE) == 0 && c.batch_threshold == 0 && at < c.deadline;
}
inline bool timing_io_read_clock_quiet() { return cycle_clock.batch == 0 && timing_io_read_clock_quiet_at(cycle_clock.cycle); }
#ifdef CV_TIMING_CHECK_EVENTS
// The check build asks every device at each such read too (at the devices' own time), counting stale answers.
void timing_check_quiet_read();
#endif
// Something other than device time or a register access changed a device: the next catch-up asks them all. Inside
// a register access the answers from before it do not stand either.
inline void timing_devices_changed() {
  cycle_clock.read_holds |= TIMING_HOLD_EVENTS | TIMING_HOLD_BOUND;
  cycle_clock.device_events_held = false;
}
void timing_refresh_charge_path();

// Adds n cycles to the open batch. A batch that opens takes its threshold (the distance to the deadline, at
// most 64 cycles); reaching it folds the batch into the clock. Inside generated code the batch only grows.
// False, with nothing changed, when the sum would overflow the batch.
inline bool timing_batch_add(uint32_t n) {
  CycleClock& c = cycle_clock;
  const uint32_t old = c.batch;
  uint32_t sum;
  if (__builtin_expect(__builtin_add_overflow(old, n, &sum), 0)) return false;
  if (c.code_depth > 0) {
    c.batch = sum;
    return true;
  }
  if (old == 0) {
    if (c.deadline == 0 || c.cycle >= c.deadline) {
      c.batch_threshold = 1;
    } else {
      const uint64_t d = c.deadline - c.cycle;
      c.batch_threshold = d < 64 ? static_cast<uint32_t>(d) : 64u;
    }
  }
  if (sum < c.batch_threshold) {
    c.batch = sum;
    return true;
  }
  c.batch = 0;
  c.batch_threshold = 0;
  timing_charge_commit(sum);
  return true;
}

// Charges instruction cycles. With the batch open inside generated code this is one add and one compare.
inline void timing_charge(uint32_t n) {
  if (__builtin_expect(cycle_clock.charge_slow != 0, 0) || __builtin_expect(!timing_batch_add(n), 0)) {
    timing_charge_slow(n);
  }
}

// timing_flush_pending with its common case inline: on the plain charge path (no scaling, replay,
// conservative stepping, event step or accumulator) the batch folds straight into the clock, and events run
// only when the fold reaches the deadline. Everything else takes the out-of-line flush. False when host code ran
// (the out-of-line flush or an event step). timing_flush_plain is the same for a caller that knows the charge
// path is plain, with `charge` cycles added to the batch first (a fold of what the caller has not batched yet:
// the same as charging them, then folding).
// timing_fold_due is its fold alone: true when the fold reached the deadline, whose events the caller then
// runs through timing_deadline_reached.
inline bool timing_fold_due(uint32_t charge = 0) {
  CycleClock& c = cycle_clock;
  const uint64_t b = static_cast<uint64_t>(c.batch) + charge;
  if (b == 0 && c.batch_threshold == 0) return false;
  c.batch = 0;
  c.batch_threshold = 0;
  if (b == 0) return false;
  c.cycle += b;
  return c.deadline == 0 || c.cycle >= c.deadline;
}
inline bool timing_flush_plain(uint32_t charge = 0) {
  if (timing_fold_due(charge)) {
    timing_deadline_reached();
    return false;
  }
  return true;
}
// The plain fold for a caller that found, with nothing run since, that the batch and `charge` more cycles fall
// short of the deadline: both go into the clock with no test (no event can be due).
// timing_fold_to is the same fold for a caller that has the clock it leaves (`now`: cycle, batch and charge).
// Always inline: in a generated function's loop end, the three stores cost less than the call.
__attribute__((always_inline)) inline void timing_fold_to(uint64_t now) {
  CycleClock& c = cycle_clock;
  c.cycle = now;
  c.batch = 0;
  c.batch_threshold = 0;
}
inline void timing_fold_short(uint32_t charge) {
  const CycleClock& c = cycle_clock;
  timing_fold_to(c.cycle + c.batch + charge);
}
// Scales n by the speed multiplier and folds it, with the open batch, into the clock (events run when the fold
// reaches the deadline). On the plain charge path n stands as it is and the fold is timing_flush_plain's; the
// rest, and a batch that n would overflow, take the out-of-line path.
inline void timing_charge_scaled(uint32_t n) {
  const CycleClock& c = cycle_clock;
  if (__builtin_expect(c.charge_slow == 0 && c.batch <= 0xFFFFFFFFu - n, 1)) {
    timing_flush_plain(n);
    return;
  }
  timing_charge_scaled_slow(n);
}
inline bool timing_flush_inline() {
  if (__builtin_expect(cycle_clock.charge_slow != 0, 0)) {
    timing_flush_pending();
    return false;
  }
  return timing_flush_plain();
}

// The current guest time: the clock plus what is still batched.
inline uint64_t timing_now() {
  const CycleClock& c = cycle_clock;
  uint64_t t = c.cycle + c.batch;
  if (c.external_accumulator) t += *c.external_accumulator;
  return t;
}

void timing_read_conservative_env();
void timing_reset();
// Resets the charge state at a state load or thread restore without touching `cycle`; with a context and no
// restored timing tail, also its load-delay and interlock fields.
void timing_reset_context(CpuContext* ctx);

struct SchedulerSnapshot {
  uint64_t cycle;
  uint64_t deadline;
  uint64_t poll_deadline;
  uint32_t batch;
  uint32_t batch_threshold;
  uint32_t* external_accumulator;
  uint32_t accumulator_value;
  uint32_t events_running;
  uint32_t code_depth;
  uint32_t scale_remainder;
  uint32_t scale_override;
  uint32_t scale_conditions_met;
};
bool timing_budget_begin(SchedulerSnapshot* snapshot, uint64_t budget, void (*callback)(uint64_t));
void timing_budget_end(const SchedulerSnapshot* snapshot);
bool timing_count_begin(SchedulerSnapshot* snapshot, uint64_t budget);
uint64_t timing_count_elapsed();
bool timing_count_end(const SchedulerSnapshot* snapshot);
bool timing_shadow_begin(uint64_t shadow_cycle);
uint64_t timing_shadow_end();

// Periodic sampling callback (the guest cycle profiler installs it).
void timing_set_periodic(uint32_t period, void (*callback)(uint64_t now, uint32_t periods));

// Save-state chunk 6: `cycle` as u64.
constexpr uint32_t TIMING_STATE_SIZE = 8;
void timing_state_save(uint8_t* out);
bool timing_state_load(const uint8_t* blob, uint32_t size);

// Empty hooks of this build.
inline void timing_load_hook() {}
inline void starv_ring_note(uint32_t, uint32_t) {}
inline uint32_t starv_ring_count() { return 0; }
inline uint32_t starv_ring_copy(void*, uint32_t) { return 0; }
