#include "core/root_counters.h"

#include <algorithm>

#include "core/irq.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "base/state_fields.h"

RootCounter root_counters[3];

uint64_t timers_deferred_cycles = 0;
TimersPlainReach timers_reach{};
#ifdef CV_TIMING_CHECK_EVENTS
uint64_t timers_check_stale = 0;
#endif

namespace {

constexpr uint32_t kIrqTarget = ROOT_COUNTER_IRQ_TARGET, kIrqWrap = ROOT_COUNTER_IRQ_WRAP;
constexpr uint32_t kRepeat = ROOT_COUNTER_REPEAT, kToggle = ROOT_COUNTER_TOGGLE, kSource = ROOT_COUNTER_SOURCE;
constexpr uint32_t kDiv8 = ROOT_COUNTER_DIV8, kLine = ROOT_COUNTER_LINE;
constexpr uint32_t kReachedTarget = ROOT_COUNTER_REACHED_TARGET, kReachedWrap = ROOT_COUNTER_REACHED_WRAP;

void fire(uint32_t i, uint32_t reached_bit) {
  RootCounter& t = root_counters[i];
  ++t.irq_count;
  if (!(t.mode & kToggle)) {
    t.mode &= ~kLine;
    irq_raise(4 + i, i);
    t.mode |= kLine;
  } else {
    t.toggle ^= 1u;
    if (t.toggle) {
      t.mode &= ~kLine;
      irq_raise(4 + i, i);
    } else {
      t.mode |= kLine | reached_bit;
    }
  }
  if (!(t.mode & kRepeat)) t.mode &= ~(kIrqTarget | kIrqWrap | kRepeat);
  event_ring_record(10, 24 + i, t.value);
}

void count(uint32_t i, uint32_t ticks) {
  RootCounter& t = root_counters[i];
  while (ticks > 0) {
    if (root_counter_held_at_target(t)) {
      // A whole period (target + 1 ticks) with nothing to raise changes nothing but the phase.
      const uint32_t period = t.target + 1u;
      if (!(t.mode & kIrqTarget) && ticks > period) {
        ticks = (ticks - 1) % period + 1;
        t.mode |= kReachedTarget;
      }
      t.value = 0;
      --ticks;
      continue;
    }
    const uint32_t d = root_counter_ticks_to_target(t);
    const uint32_t to_wrap = 0x10000u - t.value;
    const uint32_t step = std::min({ticks, d, to_wrap});
    const uint32_t sum = t.value + step;
    t.value = static_cast<uint16_t>(sum);
    if (step == d) {
      t.mode |= kReachedTarget;
      if (t.mode & kIrqTarget) fire(i, kReachedTarget);
    }
    if (sum >= 0x10000u) {
      t.mode |= kReachedWrap;
      if (t.mode & kIrqWrap) fire(i, kReachedWrap);
    }
    ticks -= step;
  }
}

template <class F> void state_fields(F& f, TimersCapture& s) {
  for (auto& v : s.value) f.u16(v);
  for (auto& v : s.mode) f.u32(v);
  for (auto& v : s.target) f.u16(v);
  for (auto& v : s.toggle) f.u32(v);
  for (auto& v : s.remainder) f.u32(v);
}

}  // namespace

uint32_t timers_read(uint32_t address) {
  timers_settle();
  if (address < 0x1F801100u || address > 0x1F80112Fu) return 0;
  const uint32_t i = (address - 0x1F801100u) >> 4;
  RootCounter& t = root_counters[i];
  switch (address & 0xFu) {
    case 0: return t.value;
    case 4: {
      const uint32_t m = t.mode;
      t.mode &= ~(kReachedTarget | kReachedWrap);
      return m;
    }
    case 8: return t.target;
    default: return 0;
  }
}

uint32_t timers_write(uint32_t address, uint32_t data) {
  timers_settle();
  if (address < 0x1F801100u || address > 0x1F80112Fu) return data;
  const uint32_t i = (address - 0x1F801100u) >> 4;
  RootCounter& t = root_counters[i];
  switch (address & 0xFu) {
    case 0: t.value = static_cast<uint16_t>(data); break;
    case 4:
      t.mode = (data & 0x3FFu) | kLine;
      t.value = 0;
      t.toggle = 0;
      t.remainder = 0;
      event_ring_record(9, 24 + i, t.target);
      break;
    case 8: t.target = static_cast<uint16_t>(data); break;
    default: break;
  }
  timers_forget_reach();
  return data;
}

namespace {

void count_cycles(uint32_t n) {
  if (n == 0) return;
  for (uint32_t i = 0; i < 3; ++i) {
    RootCounter& t = root_counters[i];
    const uint32_t div = root_counter_divisor(i);
    uint32_t ticks = n;
    if (div != 1) {
      const uint64_t r = static_cast<uint64_t>(t.remainder) + n;
      if (r < div) {  // short of the next tick: no division
        t.remainder = static_cast<uint32_t>(r);
        continue;
      }
      ticks = static_cast<uint32_t>(r / div);
      t.remainder = static_cast<uint32_t>(r % div);
    }
    if (ticks == 0) continue;
    // The common case, short of the target and the wrap: the value moves on (what count's first step does).
    if (root_counter_moves_plainly(t, ticks)) {
      t.value = static_cast<uint16_t>(t.value + ticks);
    } else {
      count(i, ticks);
    }
  }
}

// Bounds how many cycles a reach lets wait uncounted where no counter may interrupt (one settle's work).
constexpr uint64_t kPlainCap = 1u << 24;

// Cycles to counter `i`'s next interrupt from its counted state, as the next-event query answers; UINT64_MAX when
// it raises none.
uint64_t cycles_to_interrupt(uint32_t i) {
  const RootCounter& t = root_counters[i];
  if (!(t.mode & (kIrqTarget | kIrqWrap))) return UINT64_MAX;
  const uint32_t to_wrap = 0x10000u - t.value;
  uint64_t d;
  if (t.mode & kIrqTarget) {
    d = root_counter_ticks_to_target(t);
    if (t.mode & kIrqWrap) d = std::min<uint64_t>(d, to_wrap);
  } else {
    d = to_wrap;
  }
  const uint64_t cycles = d * root_counter_divisor(i);
  return cycles > t.remainder ? cycles - t.remainder : 0;
}

// The reach from the counted state (nothing deferred). A counter that may interrupt counts plainly up to the tick
// that brings it to its target or its wrap, whichever it raises for (a counter held on its target restarts at its
// next tick); between those the next event and the values move on by the cycles counted.
void reckon_reach() {
  uint64_t plain = kPlainCap, event = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 3; ++i) {
    const RootCounter& t = root_counters[i];
    if (!(t.mode & (kIrqTarget | kIrqWrap))) continue;
    const uint64_t ticks = root_counter_held_at_target(t) ? 1u : std::min(root_counter_ticks_to_target(t), 0x10000u - t.value);
    const uint64_t cycles = ticks * root_counter_divisor(i);
    plain = std::min(plain, cycles > t.remainder ? cycles - t.remainder : 0);
    event = std::min(event, cycles_to_interrupt(i));
  }
  timers_reach = TimersPlainReach{plain, static_cast<uint32_t>(event)};
}

}  // namespace

void timers_settle() {
  const uint64_t deferred = timers_deferred_cycles;
  if (deferred == 0) return;
  TimersPlainReach& r = timers_reach;
  if (deferred < r.plain) {
    r.plain -= deferred;
    if (r.event != 0xFFFFFFFFu) r.event -= static_cast<uint32_t>(deferred);
  } else {
    r.plain = 0;  // a quiet catch-up may take the counters past a target or wrap that raises nothing
  }
  while (timers_deferred_cycles != 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(timers_deferred_cycles, 0xFFFFFFFFu));
    timers_deferred_cycles -= n;
    count_cycles(n);
  }
}

void timers_advance_counting(uint32_t n) {
  timers_settle();
  count_cycles(n);
  reckon_reach();
}

uint32_t timers_cycles_to_next_event(uint32_t mask) {
  const bool every = (mask & 0x70u) == 0x70u;
#ifdef CV_TIMING_CHECK_EVENTS
  const bool kept = every && timers_deferred_cycles < timers_reach.plain;
  const uint64_t kept_event = timers_reach.event == 0xFFFFFFFFu ? 0xFFFFFFFFu : timers_reach.event - timers_deferred_cycles;
#else
  if (every && timers_deferred_cycles < timers_reach.plain) {
    const uint32_t e = timers_reach.event;
    return e == 0xFFFFFFFFu ? e : e - static_cast<uint32_t>(timers_deferred_cycles);
  }
#endif
  timers_settle();
  if (every) {
    reckon_reach();
#ifdef CV_TIMING_CHECK_EVENTS
    if (kept && kept_event != timers_reach.event) ++timers_check_stale;
#endif
    return timers_reach.event;
  }
  uint64_t best = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < 3; ++i) {
    if (mask & (1u << (4 + i))) best = std::min(best, cycles_to_interrupt(i));
  }
  return static_cast<uint32_t>(best);
}

void timers_reset() {
  timers_deferred_cycles = 0;  // the counters' state is replaced whole
  timers_forget_reach();
  for (RootCounter& t : root_counters) {
    const uint64_t irqs = t.irq_count;
    t = RootCounter{};
    t.irq_count = irqs;
  }
}

void timers_scanline_tick(uint32_t n) {
  timers_settle();
  timers_forget_reach();
  if (root_counters[1].mode & kSource) {
    for (uint32_t k = 0; k < vblank_pacer.lines_per_frame; ++k) count(1, 1);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    if (root_counters[i].mode & kSource) continue;
    for (uint32_t k = 0; k < n; ++k) count(i, 1);
  }
  const uint32_t t2 = (root_counters[2].mode & kDiv8) ? n / 8 : n;
  for (uint32_t k = 0; k < t2; ++k) count(2, 1);
}

void timers_capture(TimersCapture* out) {
  timers_settle();
  if (!out) return;
  for (uint32_t i = 0; i < 3; ++i) {
    out->value[i] = root_counters[i].value;
    out->mode[i] = root_counters[i].mode;
    out->target[i] = root_counters[i].target;
    out->toggle[i] = root_counters[i].toggle;
    out->remainder[i] = root_counters[i].remainder;
  }
}

void timers_restore(const TimersCapture& in) {
  timers_deferred_cycles = 0;  // the counters' state is replaced whole
  timers_forget_reach();
  for (uint32_t i = 0; i < 3; ++i) {
    root_counters[i].value = in.value[i];
    root_counters[i].mode = in.mode[i];
    root_counters[i].target = in.target[i];
    root_counters[i].toggle = in.toggle[i];
    root_counters[i].remainder = in.remainder[i];
  }
}

void timer_state(uint32_t index, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* irq_count) {
  timers_settle();
  if (index > 2) return;
  const RootCounter& t = root_counters[index];
  if (value) *value = t.value;
  if (target) *target = t.target;
  if (mode) *mode = t.mode;
  if (irq_count) *irq_count = t.irq_count;
}

void timers_state_save(uint8_t* out) {
  TimersCapture s{};
  timers_capture(&s);
  StateWriter w(out, TIMERS_STATE_SIZE);
  state_fields(w, s);
}

namespace {

bool decode_checked(const uint8_t* blob, uint32_t size, TimersCapture& s) {
  if (!blob || size != TIMERS_STATE_SIZE) return false;
  StateReader r(blob, size);
  state_fields(r, s);
  if (!r.finish()) return false;
  // A prescale remainder is always below its clock source's divisor; a larger one would turn into a flood of
  // ticks at the next advance.
  const uint32_t limit[3] = {(s.mode[0] & kSource) ? 5u : 1u,
                             (s.mode[1] & kSource) ? std::max(VBLANK_NTSC_LINE_CYCLES, VBLANK_PAL_LINE_CYCLES) : 1u,
                             (s.mode[2] & kDiv8) ? 8u : 1u};
  for (uint32_t i = 0; i < 3; ++i) {
    if (s.remainder[i] >= limit[i]) return false;
  }
  return true;
}

}  // namespace

bool timers_state_valid(const uint8_t* blob, uint32_t size) {
  TimersCapture s{};
  return decode_checked(blob, size, s);
}

bool timers_state_load(const uint8_t* blob, uint32_t size) {
  TimersCapture s{};
  if (!decode_checked(blob, size, s)) return false;
  timers_restore(s);
  return true;
}
