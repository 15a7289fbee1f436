// The serial controller port (SIO0) with the two pads and two memory cards behind it, as the memory bus, the
// cycle clock, start-up, the host input layer and save states reach it. Everything here runs on the main
// (emulation) thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sio_byte_seq.h"

// --- Port registers, timing and selection ---
void sio_reset();
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Runs the timers by `cycles` (when above 0) and counts one access against the legacy interrupt delay;
// returns what is left of that delay.
int32_t sio_tick(uint32_t cycles);
// Whether the legacy interrupt delay is counting (pending, accesses left): kept by every change of the delay,
// so that a polled register read tests it inline.
extern bool sio_legacy_delay_counting;
// True when sio_tick (0) counts no legacy interrupt delay down: a register read then changes nothing the
// scheduler asks of the port, and nothing it reads depends on how far the port's timers have run short of
// their next event. sio_tick (0) then does nothing an I_STAT read needs made (the watchdog's copy of the delay
// is published at each change).
inline bool sio_tick_keeps_events() { return !sio_legacy_delay_counting; }
// JOY_STAT read where sio_tick_keeps_events holds: sio_read's, without the tick (which does nothing there).
uint32_t sio_read_stat_quiet();
uint32_t sio_advance(int32_t cycles);
void sio_advance_if_busy(uint32_t cycles);
// Cycles to the port's next event, 0xFFFFFFFF for none (also while interrupt 7 is masked in `interrupt_mask`).
uint32_t sio_cycles_to_next_event(uint32_t interrupt_mask);
bool sio_card_active();
bool sio_card_recently_busy();
uint16_t sio_get_stat();
uint16_t sio_get_ctrl();
uint8_t sio_get_rx();
// The port's interrupt and card state as the freeze watchdog samples it; each pointer may be null. Pending and
// countdown are the legacy interrupt delay (input/sio_diag.h keeps them for readers on any thread).
void sio_irq_state(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
// The memory-card protocol's highest state reached and the data-register writes (any thread).
int sio_mc_max_state();
int sio_tx_writes();
// No multitap is emulated: these accept their argument and do nothing.
void sio_set_multitap_port(bool port_is_two);
void sio_frame_hook();
int sio_frame_hook_suppressed();
int sio_frame_hook_result();

// Trace hook that does nothing in this build.
inline void sio_trace_note(uint32_t, uint32_t) {}
// The memory bus reports interrupt-mask writes here for the card hand-off trace (input/sio_diag.h).
void card_handoff_note_imask(uint32_t old_mask, uint32_t new_mask);

// --- Pads (index 0 = port 1, 1 = port 2; a port above 1 is ignored) ---
enum PadType : uint8_t { kPadDigital = 0, kPadAnalog = 1, kPadJogCon = 2, kPadNeGcon = 3 };

// Both pads back to their power-on set-up and connected; callers pass 2, which is not read.
void sio_pads_reconnect(int unused = 2);
void pad_set_analog(uint32_t port, bool analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_type(uint32_t port, uint32_t type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_request_type(uint32_t port, uint32_t type);
void pad_set_buttons(uint32_t port, uint16_t buttons);
void pad_set_sticks(uint32_t port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_negcon(uint32_t port, uint8_t a, uint8_t b, uint8_t c);
void pad_set_dualshock(uint32_t port, bool on);
void pad_set_connected(uint32_t port, bool on);
void pad_add_connected(uint32_t port);
void pad_set_legacy_config(bool on);
bool pad_legacy_config();
void pad_set_multitap_analog(bool on);
bool pad_multitap_analog();
int pad_on_multitap(uint32_t port = 0);
void pad_set_buttons_port0(uint16_t buttons);

// Both motor values of a connected port (0 and 0 otherwise); returns the small one.
uint8_t pad_rumble(uint32_t port, uint8_t* small_out, uint8_t* large_out);
void pad_negcon(uint32_t port, uint8_t out[3]);
bool pad_mode_locked(uint32_t port);
uint16_t pad_buttons_port0();
uint16_t pad_buttons(uint32_t port);
bool pad_connected(uint32_t port);
uint8_t pad_type(uint32_t port);
// The four stick bytes packed little-endian (left X in the low byte); 0x80808080 for a bad port.
uint32_t pad_sticks(uint32_t port);

// Processes one byte of a pad selection (called by the port's device dispatch).
void pad_protocol_byte(uint8_t byte);
// Processes one byte of a memory-card selection (called by the port's device dispatch).
void card_protocol_byte(uint8_t byte);

// --- Save state (a packed little-endian block of 565 bytes; older 561, 557 and 541-byte blocks load too) ---
uint32_t sio_state_size();
void sio_state_save(uint8_t* buffer);
bool sio_state_size_ok(const uint8_t* data, size_t length);
// Restores the port; refuses (changing nothing) a block of another length or with a field out of range.
bool sio_state_load(const uint8_t* data, size_t length);
// The whole check of sio_state_load without changing the port.
bool sio_state_valid(const uint8_t* data, size_t length);
// The end offsets of the block's five parts: registers, pads, memory cards, timing, motors and modes.
void sio_state_layout(uint32_t out[5]);
