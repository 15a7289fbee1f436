// The devices' clock events: the controller port and the CD-ROM as the event step advances and asks them, the
// SPU's sample clock, the GPU's vertical blank, and the nearest event any enabled interrupt waits for.
#include "core/device_clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/controller.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "input/sio_port.h"
#include "spu/spu_ports.h"

// Passes elapsed cycles on to the port and the drive, and tells the caller how far it may run by
// taking the smallest distance the devices report. The sample clock keeps no counter: both its
// distance and its tick are worked out from timing_now, so time has to stop exactly on the
// reported boundary before the tick is made.
static_assert(CLOCK_TICK_IDLE == static_cast<int>(CDROM_TICK_IDLE) &&
                  CLOCK_TICK_COUNTED == static_cast<int>(CDROM_TICK_COUNTED) &&
                  CLOCK_TICK_RAN == static_cast<int>(CDROM_TICK_RAN),
              "the clock's quiet tick answers as the drive's does");

namespace {

constexpr uint32_t kSampleCycles = 768;

// The environment is read at the first call only; later changes have no effect.
bool spu_sample_events_on() {
  // Off only for exactly "0": "00" or any other value keeps the clock running.
  static const bool on = [] {
    const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

}  // namespace

uint32_t clock_sio_next_event(uint32_t interrupt_mask) { return sio_cycles_to_next_event(interrupt_mask); }
uint32_t clock_cdrom_next_event(uint32_t interrupt_mask) { return cdrom_next_event_cycles(interrupt_mask); }

void clock_ports_advance(uint32_t cycles) {
  sio_advance_if_busy(cycles);
  cdrom_tick(cycles);
}

ClockQuietTick clock_ports_advance_quiet(uint32_t cycles) {
  sio_advance_if_busy(cycles);
  // The plain cast is valid only while both enumerations agree, which the assertion at the top
  // enforces.
  return static_cast<ClockQuietTick>(cdrom_tick_quiet(cycles));
}

bool clock_card_active() { return sio_card_active(); }
void clock_gpu_vblank() { gpu_vblank(); }
bool clock_cdrom_loading() { return cdrom_data_loading_active(); }

uint32_t spu_clock_cycles_to_next() {
  if (!spu_sample_events_on() || !core_host.audio_clock || (spu_control_register() & 0x40u) == 0) {
    return TIMING_NO_EVENT;
  }
  // At time 1000 the remainder is 232, so 536 cycles are left. On a boundary the answer is a full
  // 768, never 0.
  return kSampleCycles - static_cast<uint32_t>(timing_now() % kSampleCycles);
}

void spu_clock_tick() {
  void (*const audio_clock)() = core_host.audio_clock;
  if (!spu_sample_events_on() || !audio_clock || (spu_control_register() & 0x40u) == 0) return;
  // Stepping from 760 to 770 would lose the sample due at 768, as nothing here catches up.
  if (timing_now() % kSampleCycles == 0) audio_clock();
}

void clock_events_left(uint32_t left[6]) {
  // A mask of all ones makes masked sources report their distance too.
  left[0] = sio_cycles_to_next_event(0xFFFFFFFFu);
  left[1] = cdrom_next_event_cycles(0xFFFFFFFFu);
  left[2] = dma_next_service_cycles();
  left[3] = timers_cycles_to_next_event(0xFFFFFFFFu);
  left[4] = vblank_cycles_left();
  left[5] = spu_clock_cycles_to_next();
}

uint32_t irq_cycles_to_next_event() {
  const uint32_t mask = irq_ctl.i_mask;
  uint32_t s = TIMING_NO_EVENT;
  // Here the vertical blank counts only while its interrupt is enabled; timing_next_event_masked
  // always includes it, so that one is bounded by the blank.
  if (mask & 1u) s = vblank_cycles_left();
  s = std::min(s, timers_cycles_to_next_event(mask));
  s = std::min(s, cdrom_next_event_cycles(mask));
  s = std::min(s, dma_cycles_to_next_event(mask));
  s = std::min(s, sio_cycles_to_next_event(mask));
  return s;
}

uint32_t timing_next_event_masked() {
  const uint32_t mask = irq_ctl.i_mask;
  uint32_t s = vblank_cycles_left();
  s = std::min(s, timers_cycles_to_next_event(mask));
  s = std::min(s, cdrom_next_event_cycles(mask));
  s = std::min(s, dma_cycles_to_next_irq(mask));
  s = std::min(s, sio_cycles_to_next_event(mask));
  if (mask & 0x200u) s = std::min(s, spu_clock_cycles_to_next());
  // A distance of 0 is raised to 1, so a step of this length always moves time forward.
  return std::max<uint32_t>(s, 1);
}
