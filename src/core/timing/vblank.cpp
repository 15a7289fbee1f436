/*
 * Paces the vertical-blank interrupt by guest cycles: once a frame's worth has built up in the
 * pacer, the due check takes it off, sets bit 0 of I_STAT and clocks the GPU, the cycle scale and
 * the audio hook. A frame that falls due during an exception or a busy card transfer stays in the
 * count for a later call to raise. The same pacer holds the NTSC or PAL timing, and its count
 * travels in the interrupt state blob and hash.
 */
#include "core/vblank.h"

#include <algorithm>

#include "base/fnv1a.h"
#include "core/cycle_scale.h"
#include "core/device_clock.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "base/state_fields.h"

namespace {
constexpr uint32_t kNtscFrame = 564480, kPalFrame = 677376;
constexpr uint32_t kNtscLine = VBLANK_NTSC_LINE_CYCLES, kPalLine = VBLANK_PAL_LINE_CYCLES;
constexpr uint32_t kNtscLines = 263, kPalLines = 314;
// The hold ends once ten frames pass without a byte, 5,644,800 cycles at NTSC, so a stalled
// transfer cannot block the interrupt forever. A stamp ahead of the clock counts as zero cycles
// passed.
bool card_transfer_holds_vblank() {
  if (!clock_card_active()) return false;
  const uint64_t now = timing_now();
  const uint64_t passed = now > vblank_pacer.last_sio_change_cycle ? now - vblank_pacer.last_sio_change_cycle : 0;
  return passed < 10ull * vblank_pacer.frame_length;
}

}  // namespace

constinit CoreHost core_host{};

VblankPacer vblank_pacer{0, kNtscFrame, kNtscLine, kNtscLines, false, 0, 0, 0, 0};
uint32_t sio_byte_seq_count = 0;

void vblank_pace_due() {
  VblankPacer& v = vblank_pacer;
  const uint32_t seq = sio_byte_seq();
  // Stamped before the exception test below, so byte activity is noticed even on calls that raise
  // nothing.
  if (seq != v.last_sio_seq) {
    v.last_sio_seq = seq;
    v.last_sio_change_cycle = timing_now();
  }
  if (irq_in_exception()) return;
  while (v.frame_cycles >= v.frame_length) {
    if (card_transfer_holds_vblank()) return;
    // Subtracting keeps the remainder, so late calls do not stretch the frame rate: 1,200,000
    // cycles at NTSC raise twice and leave 71,040.
    v.frame_cycles -= v.frame_length;
    irq_clear_pending_checks();
    const uint64_t now = timing_now();
    event_ring_record(10, 16, static_cast<uint32_t>(now));
    event_ring_record(9, 16, static_cast<uint32_t>(now + v.frame_length));
    irq_ctl.i_stat |= 1u;
    irq_refresh_cause();
    devtrace_record(0, 0);
    ++v.paced_raise;
    event_ring_note(3, 0);
    clock_gpu_vblank();
    cycle_scale_eval();
    if (core_host.audio_clock) core_host.audio_clock();
  }
}

// Returns 0 when no frame is due or nothing holds it, and 0xFFFFFFFF inside an exception, whose
// end has no known cycle. A card hold gives the cycles left, capped one lower to stay distinct.
uint32_t vblank_hold_left() {
  const VblankPacer& v = vblank_pacer;
  if (v.frame_cycles < v.frame_length) return 0;
  if (irq_in_exception()) return 0xFFFFFFFFu;
  if (!card_transfer_holds_vblank()) return 0;
  const uint64_t end = v.last_sio_change_cycle + 10ull * v.frame_length, now = timing_now();
  return static_cast<uint32_t>(std::min<uint64_t>(end - now, 0xFFFFFFFEu));
}

uint32_t vblank_frame_cycles() { return vblank_pacer.frame_cycles; }
void vblank_set_frame_cycles(uint32_t cycles) { vblank_pacer.frame_cycles = cycles; }

// Keeps the video standard; taking the current byte count stops old traffic from looking like a
// new byte.
void vblank_power_on() {
  vblank_pacer.frame_cycles = 0;
  vblank_pacer.paced_raise = 0;
  vblank_pacer.last_sio_seq = sio_byte_seq();
  vblank_pacer.last_sio_change_cycle = timing_now();
}

void vblank_state(uint32_t* frame_cycles, bool* in_exception) {
  if (frame_cycles) *frame_cycles = vblank_pacer.frame_cycles;
  if (in_exception) *in_exception = irq_in_exception();
}

bool timing_set_pal(bool pal) {
  VblankPacer& v = vblank_pacer;
  if (pal == v.is_pal) return false;
  timers_settle();  // cycles the counters hold back count at the line length they ran under
  timers_forget_reach();
  // The frame count carries over, so 600,000 cycles gathered under PAL are already a due frame
  // under NTSC.
  v.is_pal = pal;
  v.frame_length = pal ? kPalFrame : kNtscFrame;
  v.line_cycles = pal ? kPalLine : kNtscLine;
  v.lines_per_frame = pal ? kPalLines : kNtscLines;
  ++v.standard_changes;
  timing_devices_changed();  // the frame's length and the line clock's move every answer that counts on them
  return true;
}

bool timing_is_pal() { return vblank_pacer.is_pal; }
uint32_t timing_standard_changes() { return vblank_pacer.standard_changes; }

uint64_t irq_state_hash(uint64_t seed) {
  uint8_t bytes[13];
  const uint32_t f = vblank_pacer.frame_cycles;
  const uint64_t c = vblank_pacer.last_sio_change_cycle;
  // Bytes are laid out low first by hand, so the hash does not depend on host byte order or struct
  // padding.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(f >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<uint8_t>(c >> (8 * i));
  bytes[12] = irq_in_exception() ? 1 : 0;
  return fnv1a64(bytes, sizeof bytes, seed);
}

namespace {

// The interrupt controller blob: I_STAT, I_MASK and the pacer's frame cycles; an older 8-byte blob ends
// before the frame cycles.
struct IrqBlob {
  uint32_t stat = 0, mask = 0, frame = 0;
};
// Saving and loading share this one field list, so their order cannot drift apart.
template <class F> bool irq_fields(F& f, IrqBlob& b, bool with_frame) {
  f.u32(b.stat);
  f.u32(b.mask);
  if (with_frame) f.u32(b.frame);
  return f.ok();
}

}  // namespace

void irq_state_save(uint8_t* out) {
  IrqBlob b{irq_ctl.i_stat, irq_ctl.i_mask, vblank_pacer.frame_cycles};
  StateWriter w(out, IRQ_STATE_SIZE);
  irq_fields(w, b, true);
}

bool irq_state_load(const uint8_t* blob, uint32_t size) {
  if (!blob || (size != IRQ_STATE_SIZE && size != 8)) return false;
  IrqBlob b;
  StateReader r(blob, size);
  irq_fields(r, b, size == IRQ_STATE_SIZE);
  // The live registers change only after the whole blob has parsed; an 8-byte blob restarts the
  // frame count at 0.
  if (!r.finish()) return false;
  irq_ctl.i_stat = b.stat;
  irq_ctl.i_mask = b.mask & 0x7FFu;
  vblank_pacer.frame_cycles = b.frame;
  irq_refresh_cause();
  return true;
}
