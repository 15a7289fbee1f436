// Diagnostic trace rings and recorders that the execution core, the devices and the renderers feed: the
// guest-thread ("parity") and device-event traces, the cycle profiler and GPU timeline, the latency probes, the
// memory-card recorders, the device event ring, the launch-timing reader, and the dispatch-miss, bail and
// return-address records the reports read. Each ring is a TraceRing ("base/trace_ring.h"): fixed records indexed
// by a 64-bit running number modulo its (power of two) size; copies give the newest records oldest first.
//
// The rings are data: they live here, below everything that records into them, and record whether or not the
// diagnostics (src/diag/) that read them are linked in. Everything here runs on the main thread except where a
// function says otherwise. The hooks the core calls on every store or function entry test one inline flag and
// call out only while something records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/audio_taps.h"  // the audio event ring is fed where the other rings are

struct CpuContext;

// Host frame number, advanced by the debug layer's per-frame hook; traces stamp it.
inline uint64_t dbg_frame_counter = 0;
// The 64-bit host frame counter that SPU events and the self-check are stamped with.
inline uint64_t diag_frame_counter() { return dbg_frame_counter; }

// ---- Inline switches the hot paths test -------------------------------------------------------------------

// Nonzero while the guest-thread trace records (enabled and not frozen).
inline uint8_t parity_trace_live = 0;
// Store observers of the trace layer: bit 0 the guest-thread trace watches words (live with a watch set),
// bit 1 a memory-card capture is armed. The inline RAM store of generated code declines while it is nonzero.
inline uint8_t diag_store_watch = 0;
constexpr uint8_t DIAG_STORE_PARITY = 1;
constexpr uint8_t DIAG_STORE_CARD = 2;

// ---- Guest-thread transition ring ("parity" trace) --------------------------------------------------------

struct ParityRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[6];
  uint32_t wwpc[6];
  uint32_t pad;
  uint64_t wwcy[6];
  uint32_t wwf[6];
  uint32_t wwt[6];
};
static_assert(sizeof(ParityRecord) == 200);
constexpr uint32_t PARITY_RING_RECORDS = 0x20000;

// Reads one guest word (context, address) for the trace.
using ParityReadFn = uint32_t (*)(void* context, uint32_t address);
// The side-effect-free reader the core passes: RAM, scratchpad and ROM words; 0 elsewhere (a device port is
// never read, so a watch or TCB pointer on one cannot drain it).
uint32_t parity_trace_peek(void* context, uint32_t address);

void parity_trace_arm(uint32_t tcb_filter, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                      const uint32_t* watch, uint32_t count);
void parity_trace_enable(int on);
bool parity_trace_enabled();
bool parity_trace_frozen();
uint64_t parity_trace_total();
void parity_trace_reset();
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn read,
                         void* context);
void parity_trace_store_note(uint32_t address, uint32_t length, uint32_t pc);
// The bus's store hook: one flag test while nothing watches.
inline void parity_trace_store(uint32_t address, uint32_t length, uint32_t pc) {
  if (diag_store_watch & DIAG_STORE_PARITY) parity_trace_store_note(address, length, pc);
}
uint32_t parity_trace_copy(ParityRecord* out, uint32_t count);
const char* parity_kind_name(uint32_t kind);
// The store ring: nothing in this build writes or reads it, so it stays unbound and records nothing.
void parity_store_record(uint32_t address, uint32_t value, uint32_t pc);
uint64_t parity_store_total();
uint32_t parity_store_copy(ParityRecord* out, uint32_t count);

// ---- Device-event ring ------------------------------------------------------------------------------------

struct DevtraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t srcn;
  uint32_t detail;
  uint32_t pad;
};
static_assert(sizeof(DevtraceRecord) == 32);
constexpr uint32_t DEVTRACE_RING_RECORDS = 0x100000;

inline uint8_t devtrace_live = 0;
void devtrace_enable(int on);
bool devtrace_enabled();
uint64_t devtrace_total();
void devtrace_reset();
void devtrace_note(uint32_t source, uint32_t detail);
inline void devtrace_record(uint32_t source, uint32_t detail) {
  if (devtrace_live) devtrace_note(source, detail);
}
uint32_t devtrace_copy(DevtraceRecord* out, uint32_t count);
const char* devtrace_source_name(uint32_t source);

// ---- Device event ring (event_ring.json) ------------------------------------------------------------------

struct EventRingRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode;
  uint8_t detail;
  uint32_t pad;
};
static_assert(sizeof(EventRingRecord) == 48);
constexpr uint32_t EVENT_RING_RECORDS = 0x10000;

void event_ring_record(uint32_t kind, uint32_t detail, uint32_t aux);
inline void event_ring_note(uint32_t kind, uint32_t detail) { event_ring_record(kind, detail, 0); }
void event_ring_reset();
uint64_t event_ring_total();
// Record `seq` when it is still held (false otherwise).
bool event_ring_get(uint64_t seq, EventRingRecord* out);
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);
// Writes the held records as a JSON array to `path` ("event_ring.json" when null); the count written, or -1
// when the file cannot be opened.
int event_ring_write_json_file(const char* path);
// {"total":N,"events":[...]} of the last `count` records (256 when count <= 0), cut to fit `size`; always
// closed with "]}" when the buffer holds the frame at all. Returns the text length.
size_t event_ring_tail_json(char* buffer, size_t size, int count);

// ---- Guest cycle profiler ----------------------------------------------------------------------------------

struct GcpRow {
  uint64_t cycle;
  uint32_t frame, block, fn, ra, native, disp, weight;
  uint8_t phase, flags;
  uint16_t pad;
};
static_assert(sizeof(GcpRow) == 40);
constexpr uint32_t GCP_CAPACITY = 0x80000;

// Reads "PSX_GCP_PERIOD" (cached after the first read; 4096 when unset or empty) and installs the sampler
// into the cycle clock. Returns the period.
uint32_t gcp_install();
void gcp_reread_env();
void gcp_sample(uint64_t cycle, uint32_t weight);
uint32_t gcp_period();
uint64_t gcp_total();
uint32_t gcp_capacity();
uint64_t gcp_oldest();
bool gcp_get(uint64_t seq, GcpRow* out);
bool gcp_write_csv(const char* path, uint64_t frame_lo, uint64_t frame_hi, uint64_t* rows, uint64_t* weight);
void gcp_reset();

// ---- GPU timeline ------------------------------------------------------------------------------------------

struct GpuTimelineEntry {
  uint64_t cycle;
  uint32_t frame, a, b;
  uint8_t kind;
  uint8_t pad[3];
};
static_assert(sizeof(GpuTimelineEntry) == 24);
constexpr uint32_t GPU_TIMELINE_ENTRIES = 0x8000;

void gpu_timeline_record(uint32_t kind, uint32_t a, uint32_t b);
void gpu_timeline_set_paused(bool paused);
uint64_t gpu_timeline_total();
bool gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out);
const char* gpu_timeline_kind_name(uint32_t kind);
void gpu_timeline_reset();

// ---- Memory-card recorders ---------------------------------------------------------------------------------

struct CardReadSummary {
  uint64_t seq;
  uint64_t cyc;
  uint32_t current_func;
  uint32_t last_store_pc;
  uint16_t sector;
  uint8_t slot, cmd, checksum, data_idx;
  uint16_t pad;
  uint32_t dest_ram;
  uint8_t data[16];
  uint32_t pad2;
};
static_assert(sizeof(CardReadSummary) == 56);
constexpr uint32_t CARD_READ_SUMMARIES = 32;

struct CardDataWrite {
  uint64_t seq;
  uint64_t cyc;
  uint32_t addr, store_pc, func, value;
  uint16_t mc_state;
  uint8_t mc_idx, width, slot;
  uint8_t pad[3];
};
static_assert(sizeof(CardDataWrite) == 40);
constexpr uint32_t CARD_DATA_WRITES = 4096;

void card_read_summary_record(uint32_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, int32_t data_idx,
                              const uint8_t* data);
void card_read_summary_set_dest(uint32_t dest);
// Points *base at the 32 records; returns the count.
uint32_t card_read_summary_get(const CardReadSummary** base);
void card_read_summary_clear();
void card_data_write_arm(uint8_t byte, int32_t state, int32_t index, uint32_t slot);
void card_data_write_capture(uint32_t address, uint32_t value, uint32_t width);
// The bus's store hook: one flag test while no capture is armed.
inline void card_data_write_note(uint32_t address, uint32_t value, uint32_t width) {
  if (diag_store_watch & DIAG_STORE_CARD) card_data_write_capture(address, value, width);
}
uint32_t card_data_writes_get(const CardDataWrite** base, uint64_t* total, uint32_t* head);
void card_data_writes_clear();

// ---- Launch timings (start-up's ring) ----------------------------------------------------------------------

struct LaunchTimingEntry {
  uint64_t seq;
  uint64_t scope_id;
  uint64_t parent_id;
  uint64_t start_us;
  uint64_t duration_us;
  uint32_t stage;
  uint32_t ok;
  uint32_t labels_truncated;
  char label1[64];
  char label2[64];
  uint32_t pad;
};
static_assert(sizeof(LaunchTimingEntry) == 184);

// ---- Dispatch misses, bails and the return-address tripwire ------------------------------------------------
// The run report and the freeze watchdog read these; the watchdog from its own thread, without locks.

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void dispatch_miss_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);

struct DispatchMissEntry {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
};
constexpr uint32_t DISPATCH_MISS_RING = 65536;
// The record at index n modulo 65536.
DispatchMissEntry dispatch_miss_entry(uint32_t n);
uint64_t dispatch_miss_total();
// Distinct physical addresses counted, and the count of one (0 when not in the table).
uint32_t dispatch_miss_unique();
uint64_t dispatch_miss_count(uint32_t phys);
// The count table as it stands: DISPATCH_MISS_SLOTS addresses and counts (count 0: an empty slot).
constexpr uint32_t DISPATCH_MISS_SLOTS = 1024;
void dispatch_miss_table_copy(uint32_t* phys, uint64_t* counts);
// Clears the count table and counts again the misses the ring still holds, oldest first.
void dispatch_miss_table_rebuild();

// BIOS calls (table 0xA0, 0xB0 or 0xC0 and the function index): a ring of the last 65536 calls and a count of
// each (table, index) pair. Nothing in this build records them.
struct BiosCallEntry {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current, frame;
  uint8_t in_exception;
};
constexpr uint32_t BIOSCALL_RING = 65536;
void bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                     uint32_t a3, uint32_t ra);
uint64_t bioscall_total();
// The record at index n modulo 65536.
BiosCallEntry bioscall_entry(uint32_t n);
// Distinct (table, index) pairs counted, and the count of one (0 when not in the table).
uint32_t bioscall_unique();
uint64_t bioscall_count(uint32_t table, uint32_t index);

// The most frequent bail; each out-parameter may be null. Zeros when nothing was recorded.
void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
              uint32_t* unique);

// The first bail, latched by the first bail_record.
struct BailFirst {
  uint32_t site_ra = 0, wild_pc = 0, site_sp = 0, guest_sp = 0, frame = 0, in_exception = 0;
};
BailFirst bail_first();

// The return-address tripwire, latched once by ra_tripwire_note.
struct RaTripwire {
  uint32_t latched = 0, site = 0, pc = 0, prev_ra = 0, frame = 0, in_exception = 0, sp = 0;
};
void ra_tripwire_note(CpuContext* context, uint32_t prev_ra, uint32_t pc, uint32_t site);
RaTripwire ra_tripwire();
// Clears the miss ring and table, the bail table and latch, the tripwire and the BIOS-call ring and table.
void dispatch_trace_reset();

// Empty hooks around I/O register accesses.
inline void io_read_trace(uint32_t, uint32_t, uint32_t) {}
inline void io_write_trace(uint32_t, uint32_t, uint32_t) {}

// The guest RAM read watch of the debug port: armed by "PSX_READ_WATCH" at the port's start. While it is armed,
// every 32-bit RAM read of the bus reports its physical address and value, which the debug port's frame read
// log keeps when the address lies in the watch and the frame is the one being recorded. The log is the debug
// port's, so the report goes through a slot it fills (diag_install_faces); unfilled, a report is dropped.
inline uint8_t record_frame_watch_on = 0;
inline bool record_frame_armed() { return record_frame_watch_on != 0; }
inline void record_frame_read_dropped(uint32_t /*address*/, uint32_t /*value*/) {}
struct FrameReadWatchSlots {
  void (*read)(uint32_t address, uint32_t value);
};
inline FrameReadWatchSlots frame_read_watch_slots = {.read = record_frame_read_dropped};
// Runs the slot (out of line: the bus's read stays one flag test and one direct call).
void record_frame_read(uint32_t address, uint32_t value);

// ---- Frame latency probes ----------------------------------------------------------------------------------
// Stamps are CLOCK_MONOTONIC nanoseconds (frequency 1e9).

struct LatencyRecord {
  uint64_t input, paced, swap_begin, swap_end, seq;
};
constexpr uint32_t LATENCY_RECORDS = 4096;
void latency_frame_begin();
void latency_stamp(int stage);
void latency_restamp_begin();
void latency_set_backend(const char* name);
void latency_set_present_mode(int swap_interval);
size_t latency_summary_json(char* buffer, size_t size, int window);
size_t latency_frames_json(char* buffer, size_t size, int count);
uint64_t latency_total();
bool latency_get(uint64_t seq, LatencyRecord* out);
// Tests: records one frame with the given stamps (ticks).
void latency_record_stamps(uint64_t input, uint64_t paced, uint64_t swap_begin, uint64_t swap_end);
void latency_reset();
