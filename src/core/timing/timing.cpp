#include "core/timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/debug_poll.h"
#include "core/device_clock.h"
#include "core/dma.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "core/interpreter.h"
#include "core/lockstep.h"
#include "core/root_counters.h"
#include "core/vblank.h"
#include "platform/env_switch.h"
#include "base/state_fields.h"

CycleClock cycle_clock{};

namespace {

inline bool add_cycles_path() { return lockstep_replay_active() || cycle_clock.conservative; }

// One device's next event, in cycles from now, as the scheduler sees it (every source counts); `i` follows the
// event step's device order.
inline uint32_t device_event_left(uint32_t i) {
  switch (i) {
    case 0: return clock_sio_next_event(0xFFFFFFFFu);
    case 1: return clock_cdrom_next_event(0xFFFFFFFFu);
    case 2: return dma_next_service_cycles();
    case 3: return timers_cycles_to_next_event(0xFFFFFFFFu);
    case 4: return vblank_cycles_left();
    default: return spu_clock_cycles_to_next();
  }
}

inline uint64_t event_cycle(uint64_t now, uint32_t left) { return left == TIMING_NO_EVENT ? UINT64_MAX : now + left; }

void settle_event_at() {
  CycleClock& c = cycle_clock;
  uint64_t at = UINT64_MAX;
  for (uint64_t e : c.device_event) at = std::min(at, e);
  c.device_event_at = at;
}

// Places one device's answer, keeping `device_event_at` the minimum of them all.
inline void set_device_event(uint32_t i, uint64_t at) {
  CycleClock& c = cycle_clock;
  c.read_holds |= TIMING_HOLD_BOUND;
  const uint64_t old = c.device_event[i];
  c.device_event[i] = at;
  if (at <= c.device_event_at) c.device_event_at = at;
  else if (old == c.device_event_at) settle_event_at();
}

// The nearest device event, in cycles from now (every source counts). Every device answers, and the answers are
// kept as absolute cycles for the catch-ups that follow (when no charge waits outside the clock, so that the
// devices' time and the clock agree).
uint32_t nearest_device_event() {
  CycleClock& c = cycle_clock;
  const uint64_t now = c.cycle;
  uint32_t left[6];
  clock_events_left(left);
  uint32_t s = TIMING_NO_EVENT;
  for (uint32_t i = 0; i < 6; ++i) {
    c.device_event[i] = event_cycle(now, left[i]);
    s = std::min(s, left[i]);
  }
  c.device_event_at = event_cycle(now, s);
  timing_hold(TIMING_HOLD_EVENTS, timing_now() != now);
  c.read_holds |= TIMING_HOLD_BOUND;
  return s;
}

void advance_devices(uint32_t k) {
  cycle_clock.cycle += k;
  clock_ports_advance(k);
  dma_advance(k);
  timers_advance(k);
  vblank_advance(k);
  spu_clock_tick();
}

// The advance of a catch-up that crosses no device event. The root counters take the cycles to count when they
// are next used (short of an event their advance is additive). The SPU sample clock's boundaries are events, so
// none lies on the way and its tick would find none; the pacer's pace inside the VBlank advance is the last one
// the catch-up needs (nothing moves after it). The CD-ROM and DMA answers can change short of an event while
// they advance (a transfer waits on the MDEC or the CD-ROM becoming ready; a CD transfer drains the drive's
// buffer): those two are asked again, unless both kept their answers (each idle, only counting a read's delay
// down, or moving an MDEC output transfer short of its service: neither moved the other's answer either) or
// the one was idle (its advance changed nothing, and its answer is still "none").
void advance_devices_quiet(uint32_t k) {
  CycleClock& c = cycle_clock;
  c.cycle += k;
  const ClockQuietTick cdrom = clock_ports_advance_quiet(k);
  const DmaQuietAdvance dma = dma_advance_quiet(k);
  timers_defer(k);
  vblank_advance(k);
  if (cdrom != CLOCK_TICK_RAN && dma != DMA_ADVANCE_RAN) return;
  if (cdrom != CLOCK_TICK_IDLE) set_device_event(1, event_cycle(c.cycle, clock_cdrom_next_event(0xFFFFFFFFu)));
  if (dma != DMA_ADVANCE_IDLE) set_device_event(2, event_cycle(c.cycle, dma_next_service_cycles()));
}

// Whether a charge must take the slow path (timing_refresh_charge_path); inline for the event step, which sets
// and clears events_running around every catch-up.
inline void refresh_charge_path() {
  const CycleClock& c = cycle_clock;
  cycle_clock.charge_slow = (cycle_scale.step != 0x10000u) || lockstep_replay_active() || c.conservative ||
                            c.events_running || c.external_accumulator != nullptr;
  timing_hold(TIMING_HOLD_CHARGE, c.charge_slow != 0);
}

void set_events_running(bool running) {
  cycle_clock.events_running = running;
  if (running) {
    cycle_clock.charge_slow = 1;  // a step in progress takes the slow path whatever else holds
    cycle_clock.read_holds |= TIMING_HOLD_CHARGE;
  } else {
    refresh_charge_path();
  }
}

void uninstall_accumulator_for_fold(uint32_t*& word, uint32_t& value) {
  word = cycle_clock.external_accumulator;
  value = *word;
  *word = 0;
  cycle_clock.external_accumulator = nullptr;
  timing_refresh_charge_path();
}

void reinstall_accumulator(uint32_t* word) {
  cycle_clock.external_accumulator = word;
  timing_refresh_charge_path();
}

// Takes the open batch out of the clock's charge state: its cycles, 0 when none is open.
uint32_t take_batch() {
  CycleClock& c = cycle_clock;
  const uint32_t b = c.batch;
  c.batch = 0;
  c.batch_threshold = 0;
  return b;
}

// Moves the clock on by n cycles and runs the events a reached deadline asks for (never inside an event step).
void advance_clock(uint32_t n) {
  CycleClock& c = cycle_clock;
  c.cycle += n;
  if (!c.events_running && (c.deadline == 0 || c.cycle >= c.deadline)) timing_deadline_reached();
}

void budget_test();

// A budgeted run's step at its deadline: devices stay where they are; the budget is tested.
void budget_step() {
  CycleClock& c = cycle_clock;
  c.deadline = c.cycle + TIMING_DEADLINE_CAP;
  c.poll_deadline = 0;
  c.read_holds &= ~TIMING_HOLD_POLL;
  budget_test();
}

}  // namespace

void timing_refresh_charge_path() { refresh_charge_path(); }

void timing_charge_commit(uint32_t sum) {
  if (add_cycles_path()) {
    timing_add_cycles(sum);
    return;
  }
  advance_clock(sum);
}

void timing_charge_slow(uint32_t n) {
  CycleClock& c = cycle_clock;
  if (cycle_scale.step != 0x10000u) {
    timing_charge_scaled_slow(n);
    return;
  }
  if (add_cycles_path()) {
    timing_add_flushed(n);
    return;
  }
  if (c.events_running) {
    c.cycle += n;
    return;
  }
  if (c.external_accumulator) {
    uint32_t* word = c.external_accumulator;
    uint32_t sum;
    if (!__builtin_add_overflow(*word, n, &sum) && sum <= 0x0FFFFFFFu) {
      *word = sum;
      return;
    }
    uint32_t old = 0;
    uninstall_accumulator_for_fold(word, old);
    if (old != 0) timing_add_flushed(old);
    reinstall_accumulator(word);
    *word = n;
    return;
  }
  if (!timing_batch_add(n)) {
    timing_charge_commit(take_batch());
    timing_charge_commit(n);
  }
}

void timing_charge_scaled_slow(uint32_t n) {
  const uint32_t whole = cycle_scale_apply(n);
  if (whole == 0) return;
  timing_add_flushed(whole);
}

void timing_add_flushed(uint32_t n) {
  CycleClock& c = cycle_clock;
  if (c.batch != 0 || c.batch_threshold != 0) {
    const uint32_t old = take_batch();
    uint32_t sum;
    if (__builtin_add_overflow(old, n, &sum)) {
      timing_charge_commit(old);
    } else {
      n = sum;
    }
  }
  if (n == 0) return;
  timing_charge_commit(n);
}

void timing_add_cycles(uint32_t n) {
  CycleClock& c = cycle_clock;
  if (lockstep_replay_active()) {
    if (c.shadow_active) c.cycle += n;
    return;
  }
  if (n == 0) return;
  if (c.budget_active) {
    c.cycle += n;
    if (c.cycle >= c.deadline) budget_step();
    return;
  }
  if (c.conservative) {
    vblank_pace();
    for (uint32_t i = 0; i < n; ++i) {
      advance_devices(1);
      vblank_pace();
    }
    c.last_processed = c.cycle;
    c.deadline = 0;
    timing_devices_changed();
    return;
  }
  advance_clock(n);
}

void timing_flush_pending() {
  CycleClock& c = cycle_clock;
  if (c.external_accumulator && *c.external_accumulator != 0) {
    uint32_t* word = nullptr;
    uint32_t value = 0;
    uninstall_accumulator_for_fold(word, value);
    timing_add_flushed(value);
    reinstall_accumulator(word);
  }
  if (c.batch != 0 || c.batch_threshold != 0) {
    const uint32_t b = take_batch();
    if (b != 0) timing_charge_commit(b);
  }
}

namespace {

// The sampler's rule: the first call places the next sample one period ahead; a clock at or past it calls
// the callback once with the number of periods passed.
__attribute__((noinline)) void periodic_due(uint64_t now) {
  CycleClock& c = cycle_clock;
  const uint64_t period = c.periodic_period;
  if (c.periodic_next == 0 || c.periodic_next > now + period) {
    c.periodic_next = now + period;
  } else if (now >= c.periodic_next) {
    const uint64_t periods = (now - c.periodic_next) / period + 1;
    c.periodic_next += periods * period;
    c.periodic_callback(now, static_cast<uint32_t>(std::min<uint64_t>(periods, 0xFFFFFFFFu)));
  }
}

// Most catch-ups land short of the next sample: that test inline, the sample apart.
inline void periodic_step(uint64_t now) {
  const CycleClock& c = cycle_clock;
  if (c.periodic_period == 0 || !c.periodic_callback) return;
  if (c.periodic_next != 0 && c.periodic_next <= now + c.periodic_period && now < c.periodic_next) return;
  periodic_due(now);
}

}  // namespace

namespace {

inline void place_deadline(uint64_t distance);
void place_deadline_from_answers();

// True when every device's next event, as last asked, lies beyond `target` (a catch-up up to there crosses
// none). The span must stay below the 32-bit "no event" answer the devices give, as the loop's test does.
inline bool known_quiet_until(uint64_t target) {
  const CycleClock& c = cycle_clock;
  return timing_events_known() && target < c.device_event_at && target - c.last_processed < TIMING_NO_EVENT;
}

#ifdef CV_TIMING_CHECK_EVENTS
// A build with CV_TIMING_CHECK_EVENTS asks every device before and after each catch-up that skips the questions
// and counts the answers that differ from the known ones (capped as the deadline caps them); they print at exit.
uint64_t g_check_stale[6], g_check_runs;

void report_checks() {
  std::fprintf(stderr, "timing check: %llu catch-ups and reads without questions; stale answers per device:",
               static_cast<unsigned long long>(g_check_runs));
  g_check_stale[3] += timers_check_stale;  // the root counters' kept reach, checked at each of their queries
  for (uint64_t n : g_check_stale) std::fprintf(stderr, " %llu", static_cast<unsigned long long>(n));
  std::fprintf(stderr, "\n");
}

void check_known_events(uint64_t now) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(report_checks);
  }
  ++g_check_runs;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint64_t asked = std::min<uint64_t>(device_event_left(i), TIMING_DEADLINE_CAP);
    const uint64_t e = cycle_clock.device_event[i];
    const uint64_t known = e == UINT64_MAX ? TIMING_DEADLINE_CAP : std::min<uint64_t>(e - now, TIMING_DEADLINE_CAP);
    if (asked != known) ++g_check_stale[i];
  }
}
#endif

// The nearest device event, in cycles from now, from the answers known (timing_events_known) instead of asking
// every device. The devices an event step's advance may have moved are asked again first: those whose event it
// reached (or that answered "now": a held vertical blank), and after an advance the CD-ROM (unless its tick found
// it idle) and DMA, whose answers move short of their events as they run. The others' answers moved on by the
// cycles advanced.
uint32_t known_event_left(bool advanced) {
  CycleClock& c = cycle_clock;
  const uint64_t now = c.cycle;
  uint64_t* const e = c.device_event;
  const bool due = c.device_event_at <= now;
  if (advanced) {
    e[1] = clock_cdrom_idle ? UINT64_MAX : event_cycle(now, clock_cdrom_next_event(0xFFFFFFFFu));
    e[2] = event_cycle(now, dma_next_service_cycles());
  }
  if (due) {
    for (uint32_t i = 0; i < 6; ++i) {
      if (e[i] <= now) e[i] = event_cycle(now, device_event_left(i));
    }
  }
  if (advanced || due) settle_event_at();
#ifdef CV_TIMING_CHECK_EVENTS
  check_known_events(now);
#endif
  const uint64_t at = c.device_event_at;
  return at == UINT64_MAX ? TIMING_NO_EVENT : static_cast<uint32_t>(std::min<uint64_t>(at - now, TIMING_NO_EVENT));
}

// A VBlank the pacer holds answers "now" (the deadline stays a cycle ahead, so that the first charge after the
// hold ends raises it), but inside an event step it is no event: device time ends no exception, and a card
// transfer's hold ends at its window's end or at the port's own events, which are events themselves. Where it is
// the only answer due, the step goes on to the nearest other event or the hold's end; 0 where another device is
// due or the VBlank is not held.
uint32_t held_vblank_step() {
  const CycleClock& c = cycle_clock;
  const uint64_t now = c.cycle;
  uint64_t at = UINT64_MAX;
  for (uint32_t i = 0; i < 6; ++i) {
    if (i != 4) at = std::min(at, c.device_event[i]);
  }
  if (at <= now) return 0;
  const uint32_t hold = vblank_hold_left();
  if (hold == 0) return 0;
  return at == UINT64_MAX ? hold : static_cast<uint32_t>(std::min<uint64_t>(at - now, hold));
}

}  // namespace

#ifdef CV_TIMING_CHECK_EVENTS
void timing_check_quiet_read() {
  // The devices stand at last_processed, and the sample clock's answer reads the time: ask them there.
  CycleClock& c = cycle_clock;
  const uint64_t cycle = c.cycle;
  c.cycle = c.last_processed;
  check_known_events(c.cycle);
  c.cycle = cycle;
}
#endif

void timing_run_events() {
  CycleClock& c = cycle_clock;
  if (c.budget_active) {
    budget_step();
    return;
  }
  if (c.events_running) return;
  if (c.count_steps) ++c.event_step_count;
  ++c.host_runs;
  c.read_holds |= TIMING_HOLD_BOUND;  // the devices move
  c.poll_deadline = 0;
  c.read_holds &= ~TIMING_HOLD_POLL;
  set_events_running(true);
  const uint64_t target = c.cycle;
  if (c.last_processed < target && known_quiet_until(target)) {
    // No device event falls up to the target: the loop below would find every answer beyond the target and
    // advance once. Do that with the quiet advance; the answers move on by the same cycles.
    c.cycle = c.last_processed;
    vblank_pace();
#ifdef CV_TIMING_CHECK_EVENTS
    check_known_events(c.cycle);
#endif
    advance_devices_quiet(static_cast<uint32_t>(target - c.cycle));
    c.last_processed = target;
#ifdef CV_TIMING_CHECK_EVENTS
    check_known_events(c.cycle);
#endif
    periodic_step(target);
    place_deadline(c.device_event_at - c.cycle);
  } else if (c.last_processed < target) {
    c.cycle = c.last_processed;
    for (bool advanced = false;; advanced = true) {
      vblank_pace();
      if (c.cycle >= target) break;
      const uint32_t remaining = static_cast<uint32_t>(std::min<uint64_t>(target - c.cycle, 0xFFFFFFFFu));
      uint32_t step = timing_events_known() ? known_event_left(advanced) : nearest_device_event();
      if (step == 0) step = held_vblank_step();
      if (step == 0) step = 1;
      const uint32_t chunk = std::max<uint32_t>(std::min(step, remaining), 1);
      // Splitting lets the nearest event land on a one-cycle advance, so it is seen on its exact cycle.
      if (chunk >= 2 && chunk == step) {
        advance_devices(chunk - 1);
        advance_devices(1);
      } else {
        advance_devices(chunk);
      }
    }
    c.last_processed = target;
    periodic_step(target);
    if (timing_events_known()) place_deadline(known_event_left(true));
    else timing_next_deadline();
  } else {
    periodic_step(target);
    place_deadline_from_answers();
  }
  set_events_running(false);
  if (target >= c.hook_64k_next) c.hook_64k_next = target + 0x10000u;  // the 64K hook is empty here
  if (target >= c.hook_1m_next) c.hook_1m_next = target + 0x100000u;   // so is the 1M hook
  // Long device work (a boot before the first vertical blank, say) still answers a terminating signal.
  sched_poll_signal_exit();
}

void timing_deadline_reached() {
  CycleClock& c = cycle_clock;
  ++c.host_runs;
  // The sampler's own deadline with no device due: take the sample and leave the devices where they are (they
  // run at their own deadline, as between any two deadlines), so sampling adds no event steps.
  if (c.periodic_period != 0 && c.deadline != 0 && !c.events_running && !c.budget_active && !c.conservative &&
      c.periodic_next != 0 && c.cycle >= c.periodic_next && c.cycle < c.device_deadline) {
    periodic_step(c.cycle);
    c.deadline = c.periodic_next > c.cycle ? std::min(c.device_deadline, c.periodic_next) : c.device_deadline;
    return;
  }
  timing_run_events();
}

void timing_next_deadline() { place_deadline(nearest_device_event()); }

namespace {

// The nearest known answer from the devices where they were given (nothing advanced since), in cycles from now:
// only the devices that answered "now" are asked again.
inline uint32_t known_event_left_here() {
  const CycleClock& c = cycle_clock;
  const uint64_t at = c.device_event_at, now = c.cycle;
  if (at <= now) return known_event_left(false);
#ifdef CV_TIMING_CHECK_EVENTS
  check_known_events(now);
#endif
  return at == UINT64_MAX ? TIMING_NO_EVENT : static_cast<uint32_t>(std::min<uint64_t>(at - now, TIMING_NO_EVENT));
}

// With the devices where the answers were given, the deadline goes on the known answers; unknown answers are all
// asked.
void place_deadline_from_answers() {
  if (timing_events_known()) place_deadline(known_event_left_here());
  else timing_next_deadline();
}

inline void place_deadline(uint64_t distance) {
  CycleClock& c = cycle_clock;
  if (distance == 0) distance = 1;
  if (distance > TIMING_DEADLINE_CAP) distance = TIMING_DEADLINE_CAP;
  c.device_deadline = c.cycle + distance;
  if (c.periodic_period != 0 && c.periodic_next > c.cycle) distance = std::min(distance, c.periodic_next - c.cycle);
  c.deadline = c.cycle + distance;
}

}  // namespace

void timing_sync_for_io() {
  CycleClock& c = cycle_clock;
  if (c.external_accumulator || c.batch != 0 || c.batch_threshold != 0) timing_flush_pending();
  if (c.budget_active) {
    budget_step();
  } else if (c.last_processed != c.cycle) {
    timing_run_events();
  } else {
    place_deadline_from_answers();
  }
}

void timing_after_io_write(uint32_t devices) {
  CycleClock& c = cycle_clock;
  if (c.events_running || c.budget_active || c.last_processed != c.cycle) {
    // The write moved the clock (a transfer it started charged cycles): the next catch-up asks every device.
    timing_devices_changed();
    return;
  }
  // Answers given with cycles outside the clock (an open batch, an accumulator) read another time: ask them all.
  if (timing_now() != c.cycle || (!timing_events_known() && !c.device_events_held)) {
    timing_next_deadline();
    return;
  }
  // An event step inside the handler asked the devices already; otherwise the answers from before stand.
  c.read_holds &= ~TIMING_HOLD_EVENTS;
  c.read_holds |= TIMING_HOLD_BOUND;
  for (uint32_t bits = devices & TIMING_DEV_ALL; bits != 0; bits &= bits - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
    set_device_event(i, event_cycle(c.cycle, device_event_left(i)));
  }
  place_deadline(known_event_left_here());
}

void timing_after_io_read(uint32_t devices) {
  CycleClock& c = cycle_clock;
  // Only a read made with the devices caught up to the clock can have its answers placed on the clock.
  if (c.events_running || c.budget_active || c.batch != 0 || c.last_processed != c.cycle) {
    timing_devices_changed();
    return;
  }
  // An event step inside the handler asked every device already; otherwise the answers from before stand.
  if (!timing_events_known()) {
    if (!c.device_events_held) return;
    c.read_holds &= ~TIMING_HOLD_EVENTS;
  }
  for (uint32_t bits = devices & 0x3Fu; bits != 0; bits &= bits - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
    set_device_event(i, event_cycle(c.cycle, device_event_left(i)));
  }
}

void timing_read_conservative_env() {
  cycle_clock.conservative = env_begins_with_one("PSX_EVENT_STEP_CONSERVATIVE");
  timing_refresh_charge_path();
}

namespace {

// Drops what is charged but not yet in the clock (the open batch, the external accumulator), any generated-code
// depth and any event step in progress: the clock stands at `cycle` with the devices processed up to there, and
// the next charge places a deadline.
void restart_clock(uint64_t cycle) {
  CycleClock& c = cycle_clock;
  if (c.external_accumulator) *c.external_accumulator = 0;
  c.external_accumulator = nullptr;
  take_batch();
  c.code_depth = 0;
  c.cycle = cycle;
  c.last_processed = cycle;
  c.deadline = 0;
  c.events_running = false;
  timing_devices_changed();
  timing_refresh_charge_path();
}

}  // namespace

void timing_reset() {
  CycleClock& c = cycle_clock;
  restart_clock(0);
  c.poll_deadline = 0;
  c.read_holds &= ~TIMING_HOLD_POLL;
  c.hook_64k_next = 0;
  c.hook_1m_next = 0;
  c.periodic_next = 0;
  c.device_deadline = 0;
}

void timing_reset_context(CpuContext* ctx) {
  CycleClock& c = cycle_clock;
  restart_clock(c.cycle);
  idle_skip_reset(c.cycle);
  if (ctx && !timing_tail_restored) {
    ctx->hilo_ready_cycle = c.cycle;
    ctx->gte_ready_cycle = c.cycle;
    for (uint8_t& b : ctx->load_countdown) b = 0;
    ctx->tick_reg = 0;
    ctx->last_load_reg = 32;
    ctx->pending_load_reg = 32;
    ctx->pending_load_countdown = 0;
  }
  timing_tail_restored = false;
  interp_pending_load_clear();
  interp_reset_irq_cadence();
}

void timing_set_periodic(uint32_t period, void (*callback)(uint64_t, uint32_t)) {
  cycle_clock.periodic_period = callback ? period : 0;
  cycle_clock.periodic_callback = callback;
  cycle_clock.periodic_next = 0;
}

void timing_state_save(uint8_t* out) {
  StateWriter w(out, TIMING_STATE_SIZE);
  w.u64(cycle_clock.cycle);
}

bool timing_state_load(const uint8_t* blob, uint32_t size) {
  if (!blob || size != TIMING_STATE_SIZE) return false;
  uint64_t cycle = 0;
  StateReader r(blob, size);
  r.u64(cycle);
  if (!r.finish()) return false;
  cycle_clock.cycle = cycle;
  // The devices stand at the loaded cycle (their own blobs carry their state there), and the next charge places
  // the deadline afresh.
  cycle_clock.last_processed = cycle;
  cycle_clock.deadline = 0;
  timing_devices_changed();
  cycle_scale.remainder = 0;
  return true;
}

namespace {

void budget_test() {
  CycleClock& c = cycle_clock;
  if (c.budget_cycles == 0 || c.cycle - c.budget_start <= c.budget_cycles) return;
  if (c.budget_counted) {
    c.budget_active = false;
    c.read_holds &= ~TIMING_HOLD_BUDGET;
    c.budget_cycles = 0;
    c.budget_exhausted = 1;
    c.deadline = 0;
    return;
  }
  if (auto cb = c.budget_callback) {
    c.budget_callback = nullptr;
    cb(c.budget_cycles);
  }
}

}  // namespace
