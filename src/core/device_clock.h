// The devices' clocks as the cycle clock, the vertical-blank pacer and the vsync skip reach them: the controller
// port's and the CD-ROM's next events and advances, the card transfer that holds the VBlank, the GPU's vertical
// blank and the drive's loading state. The machine layer gives each its device (machine/device_clock.cpp), which
// also defines the sample clock and the masked next-event queries declared in core/vblank.h.
#pragma once

#include <cstdint>

// Cycles to the device's next event, 0xFFFFFFFF for none (also while its interrupt is masked in `interrupt_mask`).
uint32_t clock_sio_next_event(uint32_t interrupt_mask);
uint32_t clock_cdrom_next_event(uint32_t interrupt_mask);
// Every device's next event in cycles from now (every source counts), in the event step's device order (the
// TIMING_DEV_* bits): one call where the deadline asks them all, on every device access.
void clock_events_left(uint32_t left[6]);
// The controller port's advance while a transfer is under way, then the CD-ROM's tick: the two devices the event
// step advances first, in that order.
void clock_ports_advance(uint32_t cycles);
// The same for a catch-up short of the CD-ROM's next event, saying what the drive's tick did: nothing (idle), only
// count a read's sector delay down (its next event stands on the cycle it stood on), or the whole tick.
enum ClockQuietTick : uint8_t { CLOCK_TICK_IDLE, CLOCK_TICK_COUNTED, CLOCK_TICK_RAN };
ClockQuietTick clock_ports_advance_quiet(uint32_t cycles);
// The drive's last tick found it idle (no read, playback or lid change, nothing pending, queued or deferred, no
// interrupt waiting to be raised) and nothing has moved it since: its next event is "none", and an event step
// that advanced it need not ask it again. The drive keeps it: an idle tick sets it, whatever moves the drive
// clears it.
inline uint8_t clock_cdrom_idle = 0;
// A memory-card transfer is under way (the pacer holds the VBlank while its bytes keep moving).
bool clock_card_active();
// The GPU's vertical blank, once per raised VBlank.
void clock_gpu_vblank();
// The drive is loading data (the vsync skip only skips then).
bool clock_cdrom_loading();
