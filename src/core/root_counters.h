// The three 16-bit root counters at 0x1F801100-0x1F80112F (value +0, mode +4, target +8). The event
// scheduler advances them by elapsed cycles and asks for the cycles to their next interrupt, so every
// counter interrupt lands on its exact cycle.
#pragma once

#include <cstdint>

#include "core/vblank.h"

struct RootCounter {
  uint16_t value;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
  uint32_t remainder;   // prescale cycles not yet turned into a tick
  uint64_t irq_count;   // diagnostics only
};
extern RootCounter root_counters[3];

// Mode bits.
constexpr uint32_t ROOT_COUNTER_RESET = 1u << 3, ROOT_COUNTER_IRQ_TARGET = 1u << 4, ROOT_COUNTER_IRQ_WRAP = 1u << 5;
constexpr uint32_t ROOT_COUNTER_REPEAT = 1u << 6, ROOT_COUNTER_TOGGLE = 1u << 7, ROOT_COUNTER_SOURCE = 1u << 8;
constexpr uint32_t ROOT_COUNTER_DIV8 = 1u << 9, ROOT_COUNTER_LINE = 1u << 10;
constexpr uint32_t ROOT_COUNTER_REACHED_TARGET = 1u << 11, ROOT_COUNTER_REACHED_WRAP = 1u << 12;

// Cycles per tick of counter `i`: the dot clock (5), the line clock or an eighth of the system clock where its
// source says so, else 1.
inline uint32_t root_counter_divisor(uint32_t i) {
  const RootCounter& t = root_counters[i];
  if (i == 0 && (t.mode & ROOT_COUNTER_SOURCE)) return 5;
  if (i == 1 && (t.mode & ROOT_COUNTER_SOURCE)) return vblank_pacer.line_cycles ? vblank_pacer.line_cycles : 1;
  if (i == 2 && (t.mode & ROOT_COUNTER_DIV8)) return 8;
  return 1;
}
// Whether the counter stands on its target and restarts at the next tick: with reset at target it counts up to
// and including the target, so the target stays readable for one tick (target 0 restarts through the wrap).
inline bool root_counter_held_at_target(const RootCounter& t) {
  return (t.mode & ROOT_COUNTER_RESET) && t.target != 0 && t.value == t.target;
}
// Ticks from the current value until the counter next arrives at its target.
inline uint32_t root_counter_ticks_to_target(const RootCounter& t) {
  if (root_counter_held_at_target(t)) return t.target + 1u;
  const uint16_t gap = static_cast<uint16_t>(t.target - t.value);
  return gap == 0 ? 0x10000u : gap;
}
// The count's common case: `ticks` more keep the counter short of its target and its wrap, so the value only
// moves on (no flag set, nothing raised).
inline bool root_counter_moves_plainly(const RootCounter& t, uint64_t ticks) {
  return !root_counter_held_at_target(t) && ticks < root_counter_ticks_to_target(t) && ticks < 0x10000u - t.value;
}

uint32_t timers_read(uint32_t address);
uint32_t timers_write(uint32_t address, uint32_t data);
// A catch-up that crosses no device event hands its cycles over without counting them yet: short of an event the
// counters' advance is additive, so every read, write, query, advance and state access counts them first.
// Inline: every quiet catch-up makes it.
extern uint64_t timers_deferred_cycles;  // handed over and not counted yet
inline void timers_defer(uint32_t cycles) { timers_deferred_cycles += cycles; }
// How far the counters' state, as counted (the deferred cycles not yet in it), lets cycles count plainly: fewer
// than `plain` more cycles bring no counter that may interrupt to its target or its wrap, so they set nothing but
// values, remainders and the flags of counters that raise nothing, and the next event stands `event` cycles on
// (TIMING_NO_EVENT: none) less what they count. `plain` 0: not reckoned. Kept at every count and register write,
// so that an event step's advance short of it is one addition and the next event needs no reckoning.
struct TimersPlainReach {
  uint64_t plain;
  uint32_t event;
};
extern TimersPlainReach timers_reach;
// Counts the deferred cycles and `cycles` more now (an advance that reaches an interrupting counter's target or
// wrap), reckoning the reach again.
void timers_advance_counting(uint32_t cycles);
// An event step's advance: deferred while it stays short of the reach (the counters' advance is additive there,
// and nothing is raised), counted at once where it may raise an interrupt, which then lands on its own cycle.
inline void timers_advance(uint32_t cycles) {
  const uint64_t n = timers_deferred_cycles + cycles;
  if (__builtin_expect(n < timers_reach.plain, 1)) {
    timers_deferred_cycles = n;
    return;
  }
  timers_advance_counting(cycles);
}
// The value register at `address` (0x1F801100, 0x1F801110 or 0x1F801120) as it will read once the deferred
// cycles and `cycles` more are counted, with nothing counted now: true with the value when those cycles keep the
// counter short of its target and its wrap (so they set no flag and raise nothing), false otherwise. Inline: a
// polled counter's read makes it.
inline bool timers_value_after(uint32_t address, uint64_t cycles, uint32_t* value) {
  if ((address & 0xFu) != 0 || address < 0x1F801100u || address > 0x1F801120u) return false;
  const uint32_t i = (address - 0x1F801100u) >> 4;
  const RootCounter& t = root_counters[i];
  const uint64_t n = timers_deferred_cycles + cycles;
  const uint32_t div = root_counter_divisor(i);
  const uint64_t ticks = div == 1 ? n : (t.remainder + n) / div;
  if (ticks == 0) {
    *value = t.value;
    return true;
  }
  if (!root_counter_moves_plainly(t, ticks)) return false;
  *value = static_cast<uint32_t>(t.value + ticks);
  return true;
}
// Counts deferred cycles now (the VBlank pacer calls it before the horizontal-blank clock's length changes).
void timers_settle();
// The counters' clock changed under them (a change of standard moves the horizontal-blank clock's length): the
// reach is reckoned again before anything counts on it. Their own writes, loads and resets do this themselves.
inline void timers_forget_reach() { timers_reach.plain = 0; }
#ifdef CV_TIMING_CHECK_EVENTS
// The check build reckons every next-event query afresh and counts the answers the kept reach gave otherwise.
extern uint64_t timers_check_stale;
#endif
uint32_t timers_cycles_to_next_event(uint32_t interrupt_mask);
void timers_reset();
void timers_scanline_tick(uint32_t count);

struct TimersCapture {
  uint16_t value[3];
  uint32_t mode[3];
  uint16_t target[3];
  uint32_t toggle[3];
  uint32_t remainder[3];
};
void timers_capture(TimersCapture* out);
void timers_restore(const TimersCapture& in);
void timer_state(uint32_t index, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* irq_count);

// Save-state chunk 5: 48 bytes, packed.
constexpr uint32_t TIMERS_STATE_SIZE = 48;
void timers_state_save(uint8_t* out);
bool timers_state_load(const uint8_t* blob, uint32_t size);
// The whole check of timers_state_load (size and prescaler remainders) without changing the counters.
bool timers_state_valid(const uint8_t* blob, uint32_t size);
