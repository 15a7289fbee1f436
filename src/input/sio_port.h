// The serial controller port as the execution core reaches it. No pad or card is attached yet: the port is
// idle, nothing is pending and registers read 0.
#pragma once

#include <cstdint>

inline void card_handoff_note_imask(uint32_t /*old_mask*/, uint32_t /*new_mask*/) {}
inline void pad_set_legacy_config(bool) {}
// Sets the 16-bit active-low button word of emulated pad port 0 or 1.
inline void pad_set_buttons(int /*port*/, uint16_t /*buttons*/) {}
inline void pad_set_multitap_analog(bool) {}
inline void sio_advance_if_busy(uint32_t /*cycles*/) {}
inline uint32_t sio_byte_seq() { return 0; }
inline bool sio_card_active() { return false; }
inline uint32_t sio_cycles_to_next_event(uint32_t /*interrupt_mask*/) { return 0xFFFFFFFFu; }
inline uint32_t sio_read(uint32_t /*address*/) { return 0; }
inline void sio_set_multitap_port(bool) {}
inline void sio_tick(uint32_t /*cycles*/) {}
inline void sio_write(uint32_t /*address*/, uint32_t /*value*/) {}
inline void sio_trace_note(uint32_t, uint32_t) {}
