// Vertical-blank pacing and the SPU sample clock: the two clocks that the event scheduler treats as devices.
// A frame is 564480 cycles under NTSC and 677376 under PAL.
#pragma once

#include <cstdint>

#include "core/sio_byte_seq.h"

// Cycles per scanline under each standard (root counter 1 counts these with its line clock).
constexpr uint32_t VBLANK_NTSC_LINE_CYCLES = 2146, VBLANK_PAL_LINE_CYCLES = 2157;

struct VblankPacer {
  uint32_t frame_cycles;
  uint32_t frame_length;
  uint32_t line_cycles;
  uint32_t lines_per_frame;
  bool is_pal;
  uint32_t standard_changes;
  uint32_t last_sio_seq;
  uint64_t last_sio_change_cycle;
  uint64_t paced_raise;
};
extern VblankPacer vblank_pacer;

// Notes a serial-port byte count that moved since the last pace (the memory-card hold measures from there), then,
// outside an exception, raises every VBlank the frame count has reached. Most paces find neither: that test
// inline (it runs twice on every device-register read), the rest apart.
void vblank_pace_due();
inline void vblank_pace() {
  const VblankPacer& v = vblank_pacer;
  if (__builtin_expect(v.frame_cycles < v.frame_length && sio_byte_seq() == v.last_sio_seq, 1)) return;
  vblank_pace_due();
}
// While a VBlank is due but the pacer holds it, the cycles it stays held with only device time passing: none ends
// an exception (0xFFFFFFFF: it ends between event steps), a memory-card transfer's hold lasts to its window's end
// unless the port's own events end it first. 0 when no VBlank is held.
uint32_t vblank_hold_left();
inline uint32_t vblank_cycles_left() {
  const VblankPacer& v = vblank_pacer;
  return v.frame_cycles >= v.frame_length ? 0 : v.frame_length - v.frame_cycles;
}
uint32_t vblank_frame_cycles();
void vblank_set_frame_cycles(uint32_t cycles);
inline void vblank_advance(uint32_t cycles) {
  // Saturate: a frame count this large already means every VBlank is due.
  const uint32_t f = vblank_pacer.frame_cycles;
  vblank_pacer.frame_cycles = f + cycles < f ? 0xFFFFFFFFu : f + cycles;
  vblank_pace();
}
// Zeroes the frame count and raise count and re-bases the serial-port watch (part of the interrupt reset).
void vblank_power_on();
void vblank_state(uint32_t* frame_cycles, bool* in_exception);

bool timing_set_pal(bool pal);
bool timing_is_pal();
uint32_t timing_standard_changes();

// What the timing core asks of the host: its audio clock, run on SPU sample boundaries and at every vertical
// blank. Null when the host keeps no audio clock; the SPU sample clock then schedules no event, so guest timing is
// that of a host without sound. Read per sample, so a plain global that start-up fills.
struct CoreHost {
  void (*audio_clock)() = nullptr;
};
extern CoreHost core_host;

// The SPU sample clock runs while the host keeps an audio clock: one event each 768 cycles. It and the two masked
// next-event queries below ask the devices: their bodies are the machine layer's (machine/device_clock.cpp).
uint32_t spu_clock_cycles_to_next();
void spu_clock_tick();

// The nearest event an enabled interrupt waits for, in cycles; timing_next_event_masked counts the VBlank whatever
// the mask and answers at least 1.
uint32_t irq_cycles_to_next_event();
uint32_t timing_next_event_masked();
uint64_t irq_state_hash(uint64_t seed);

// Save-state chunk 4: I_STAT, I_MASK, frame_cycles (12 bytes; an 8-byte chunk sets frame_cycles to 0).
constexpr uint32_t IRQ_STATE_SIZE = 12;
void irq_state_save(uint8_t* out);
bool irq_state_load(const uint8_t* blob, uint32_t size);

// Deliveries at which the VBlank bit was pending and enabled; not counted yet.
inline uint64_t vblank_deliver_count() { return 0; }
