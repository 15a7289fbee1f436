// Diagnostic trace rings and recorders that the execution core feeds. The rings are not built yet: every
// note is dropped and every recorder reports itself unarmed.
#pragma once

#include <cstdint>

// Host frame number, advanced by the debug layer's per-frame hook; traces stamp it.
inline uint64_t dbg_frame_counter = 0;

inline void event_ring_note(uint32_t /*kind*/, uint32_t /*detail*/) {}
inline void event_ring_record(uint32_t /*kind*/, uint32_t /*source*/, uint32_t /*value*/) {}
inline void devtrace_record(uint32_t /*source*/, uint32_t /*detail*/) {}
inline void gpu_timeline_record(uint32_t /*kind*/, uint32_t /*a*/, uint32_t /*b*/) {}
inline void audio_event_record(uint32_t /*type*/, uint32_t /*value*/, uint32_t /*max*/) {}
inline void card_data_write_note(uint32_t /*address*/, uint32_t /*value*/, uint32_t /*width*/) {}
inline bool parity_trace_enabled() { return false; }
inline void parity_trace_store(uint32_t /*address*/, uint32_t /*width*/, uint32_t /*pc*/) {}
inline bool record_frame_armed() { return false; }
inline void record_frame_write(uint32_t /*ram_offset*/, uint32_t /*value*/) {}
inline void bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
inline void dispatch_miss_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Empty hooks around I/O register accesses.
inline void io_read_trace(uint32_t, uint32_t, uint32_t) {}
inline void io_write_trace(uint32_t, uint32_t, uint32_t) {}

// The latency recorder and the audio taps that presentation and the audio set-up feed. Not built yet:
// every stamp is dropped.
inline void latency_frame_begin() {}
inline void latency_stamp(int /*stage*/) {}
inline void latency_restamp_begin() {}
inline void latency_set_backend(const char* /*name*/) {}
inline void latency_set_present_mode(int /*swap_interval*/) {}
inline void audio_taps_reset() {}
inline void audio_tap_set_rate(int /*tap*/, int /*rate*/) {}
