// The three 16-bit root counters at 0x1F801100-0x1F80112F (value +0, mode +4, target +8). The event
// scheduler advances them by elapsed cycles and asks for the cycles to their next interrupt, so every
// counter interrupt lands on its exact cycle.
#pragma once

#include <cstdint>

struct RootCounter {
  uint16_t value;
  uint32_t mode;
  uint16_t target;
  uint32_t toggle;
  uint32_t remainder;   // prescale cycles not yet turned into a tick
  uint64_t irq_count;   // diagnostics only
};
extern RootCounter root_counters[3];

uint32_t timers_read(uint32_t address);
uint32_t timers_write(uint32_t address, uint32_t data);
// The value register at `address` (0x1F801100, 0x1F801110 or 0x1F801120) as it will read once the deferred
// cycles and `cycles` more are counted, with nothing counted now: true with the value when those cycles keep the
// counter short of its target and its wrap (so they set no flag and raise nothing), false otherwise.
bool timers_value_after(uint32_t address, uint64_t cycles, uint32_t* value);
void timers_advance(uint32_t cycles);
// A catch-up that crosses no device event hands its cycles over without counting them yet: short of an event the
// counters' advance is additive, so every read, write, query, advance and state access counts them first.
// Inline: every quiet catch-up makes it.
extern uint64_t timers_deferred_cycles;  // handed over and not counted yet
inline void timers_defer(uint32_t cycles) { timers_deferred_cycles += cycles; }
// Counts deferred cycles now (the VBlank pacer calls it before the horizontal-blank clock's length changes).
void timers_settle();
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
