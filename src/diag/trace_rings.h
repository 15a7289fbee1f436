// Diagnostic trace rings and recorders that the execution core feeds. The rings are not built yet: every
// note is dropped and every recorder reports itself unarmed.
#pragma once

#include <cstdint>

struct CpuContext;

// Host frame number, advanced by the debug layer's per-frame hook; traces stamp it.
inline uint64_t dbg_frame_counter = 0;
// The 64-bit host frame counter that SPU events and the self-check are stamped with.
inline uint64_t diag_frame_counter() { return dbg_frame_counter; }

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
// Dispatch misses and interpreter bails. The run report and the freeze watchdog read these; the rings are not
// kept yet, so every record is dropped and every read sees nothing recorded.
inline void bail_record(uint32_t /*site_ra*/, uint32_t /*site_sp*/, uint32_t /*wild_pc*/, uint32_t /*guest_sp*/) {}
inline void dispatch_miss_record(uint32_t /*addr*/, uint32_t /*phys*/, uint32_t /*ra*/, uint32_t /*a0*/,
                                 uint32_t /*a1*/) {}

struct DispatchMissEntry {
  uint64_t seq = 0;
  uint32_t addr = 0, phys = 0, ra = 0, a0 = 0, a1 = 0, frame = 0;
};
// The record at index n modulo 65536.
inline DispatchMissEntry dispatch_miss_entry(uint32_t /*n*/) { return {}; }
inline uint64_t dispatch_miss_total() { return 0; }

// The most frequent bail; each out-parameter may be null. Zeros when nothing was recorded.
inline void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                     uint32_t* unique) {
  if (site_ra) *site_ra = 0;
  if (wild_pc) *wild_pc = 0;
  if (site_sp) *site_sp = 0;
  if (guest_sp) *guest_sp = 0;
  if (count) *count = 0;
  if (unique) *unique = 0;
}

// The first bail, latched by the first bail_record.
struct BailFirst {
  uint32_t site_ra = 0, wild_pc = 0, site_sp = 0, guest_sp = 0, frame = 0, in_exception = 0;
};
inline BailFirst bail_first() { return {}; }

// The return-address tripwire, latched once by ra_tripwire_note.
struct RaTripwire {
  uint32_t latched = 0, site = 0, pc = 0, prev_ra = 0, frame = 0, in_exception = 0, sp = 0;
};
inline void ra_tripwire_note(CpuContext* /*context*/, uint32_t /*prev_ra*/, uint32_t /*pc*/, uint32_t /*site*/) {}
inline RaTripwire ra_tripwire() { return {}; }
// Empty hooks around I/O register accesses.
inline void io_read_trace(uint32_t, uint32_t, uint32_t) {}
inline void io_write_trace(uint32_t, uint32_t, uint32_t) {}

// The latency recorder that presentation and start-up feed. Not built yet:
// every stamp is dropped.
inline void latency_frame_begin() {}
inline void latency_stamp(int /*stage*/) {}
inline void latency_restamp_begin() {}
inline void latency_set_backend(const char* /*name*/) {}
inline void latency_set_present_mode(int /*swap_interval*/) {}
// Start-up's switches of the parity and device-event traces; the rings that would record them are not built.
inline void parity_trace_arm(uint32_t /*tcb_filter*/, uint32_t /*trigger*/, uint32_t /*flags*/, uint32_t /*reserved*/,
                             const uint32_t* /*watch*/, uint32_t /*count*/) {}
inline void parity_trace_enable(int /*on*/) {}
inline void devtrace_enable(int /*on*/) {}
// Memory-card captures of the controller port; not recorded in this build.
inline void card_data_write_arm(uint8_t /*byte*/, int32_t /*card_state*/, int32_t /*data_index*/, uint32_t /*port*/) {}
inline void card_read_summary_record(uint32_t /*port*/, uint8_t /*command*/, uint16_t /*sector*/, uint8_t /*checksum*/,
                                     int32_t /*data_index*/, const uint8_t* /*frame*/) {}
