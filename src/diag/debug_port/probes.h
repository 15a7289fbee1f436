// The debug probes: state that the debug port's start arms from the environment and that the debug commands
// read and steer (the frame read log and its read watch, the PC probe table, the cycle and call watches, the
// function filter, the write-watch ranges, the MMIO watch ranges, the debug pad override and the scripted input
// route), and the rings the start maps. Everything here runs on the emulation thread, except the start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/trace_ring.h"

// ---- Frame read log ---------------------------------------------------------------------------------------

struct FrameReadEntry {
  uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr; this build logs only 4
  uint32_t address;
  uint32_t value;
  uint32_t pc;
  uint32_t ra;
  uint64_t cycle;
};
inline constexpr uint32_t kFrameReadLogMax = 400000;

struct FrameReadLog {
  int64_t frame = -1;  // the frame whose reads are logged; -1 off
  uint32_t count = 0;
  uint32_t overflow = 0;
  FrameReadEntry* entries = nullptr;  // kFrameReadLogMax entries, mapped on first arming
};
FrameReadLog& frame_read_log();
// Sets the logged frame (negative: off) and zeroes the counts.
void frame_read_log_arm(int64_t frame);
// Kind code name: "ramw", "spw", "mmiow", "mmior", "ramr", else "?".
const char* frame_read_kind_name(uint32_t kind);

struct ReadWatch {
  uint32_t lo = 0;
  uint32_t hi = 0;
};
ReadWatch read_watch();
// Arms the read watch over [lo, hi) when lo < hi; otherwise leaves it as it was. False when refused.
bool read_watch_arm(uint32_t lo, uint32_t hi);
void read_watch_disarm();
// One 32-bit RAM read the bus reports while the watch is armed (core's record_frame_read, through the slot
// diag_install_faces fills): logged when it lies in the watch and the frame is the one being recorded.
void frame_read_log_note(uint32_t address, uint32_t value);

// ---- PC probes --------------------------------------------------------------------------------------------

inline constexpr uint32_t kPcProbeMax = 16;
// One probed pc and its counters (nothing in this build updates the counters).
struct PcProbe {
  uint32_t pc;  // physical
  uint64_t count;
  uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index,
      last_frame;
};
struct PcProbeTable {
  PcProbe probes[kPcProbeMax] = {};
  uint32_t count = 0;
  uint8_t armed = 0;
  uint32_t capacity = 32;  // hits kept per probe; 48 once armed from the environment
};
PcProbeTable& pc_probe_table();
void pc_probe_clear(uint32_t capacity);
// Adds the physical form of `pc`: a zero physical address, a duplicate and a seventeenth entry are skipped.
// True when added.
bool pc_probe_add(uint32_t pc);
// Adds preset 1..5 (any other number is preset 1).
void pc_probe_add_preset(int preset);
// Adds each address of a list separated by commas, spaces, tabs or newlines (each base 0; at most 511
// characters read).
void pc_probe_add_list(const char* text);

// ---- Cycle watch and call watch -----------------------------------------------------------------------------

struct CycleWatchRecord {
  uint32_t index;
  uint32_t pc;
  uint64_t cycles;
};
inline constexpr uint32_t kCycleWatchMax = 1024;
struct CycleWatch {
  uint8_t armed = 0;
  uint32_t pc = 0, anchor = 0;
  uint32_t end_pc = 0, end = 0;
  uint8_t pairing = 0;
  uint64_t start_cycle = 0;
  uint32_t capacity = 16;
  uint32_t count = 0;
  uint32_t last_pc = 0xFFFFFFFFu;
  uint64_t last_cycle = ~0ull;
  CycleWatchRecord records[kCycleWatchMax] = {};
};
CycleWatch& cycle_watch();
// Arms from boot: capacity clamped to 1..1024, records cleared.
// (Disarming and clearing: cycle_watch() = CycleWatch{}.)
void cycle_watch_arm(uint32_t pc, uint32_t end_pc, int64_t capacity);

struct CallWatch {
  uint8_t armed = 0;
  uint32_t lo = 0, hi = 0;
  uint32_t hits = 0;
  uint32_t target = 0, ra = 0, a[4] = {}, sp = 0;
  uint64_t frame = 0;
};
CallWatch& call_watch();

struct CpuContext;
// The cycle watch and the one-shot call watch at a guest call of `target`; 1 when the call watch fired.
int cycle_call_watch(uint32_t target, const CpuContext* context);

// ---- Function filter, write-watch and MMIO ranges ------------------------------------------------------------

struct FunctionFilter {
  uint32_t lo = 0;
  uint32_t hi = 0xFFFFFFFFu;
  uint8_t active = 0;
};
FunctionFilter& function_filter();
// "lo<sep>hi" with sep one of ',', '-', ':', ';' (spaces or tabs before it), each base 0: the filter [lo, hi)
// when both parse and lo < hi; otherwise the filter is off. True when it became active.
bool function_filter_parse(const char* text);

inline constexpr uint32_t kWriteWatchSlots = 64;
inline constexpr uint32_t kBootRangesMax = 8;
struct WriteWatchRanges {
  uint32_t lo[kWriteWatchSlots] = {};
  uint32_t hi[kWriteWatchSlots] = {};
  uint32_t count = 0;
  uint32_t boot_ranges = 1;   // ranges of the boot write ring: 1 plus the environment's
  uint32_t trans_ranges = 1;  // ranges of the write transition ring
  uint32_t env_ranges = 0;
  uint32_t env_lo[kBootRangesMax] = {};
  uint32_t env_hi[kBootRangesMax] = {};
  char error[96] = {};
};
WriteWatchRanges& write_watch_ranges();
// Refills the table with the title's built-in ranges.
void write_watch_ranges_reset();
// "lo-hi, lo-hi, ..." in hexadecimal (at most 8): on success the ranges are stored and counted in the boot and
// transition rings; on an error the message is stored, nothing is counted, and false is returned.
bool wtrace_boot_ranges_parse(const char* text);

// The read-trace ranges (the MMIO watch): the CD-ROM ports and the interrupt registers from start, up to 8.
inline constexpr uint32_t kReadTraceRangeSlots = 8;
struct MmioWatch {
  uint32_t lo[kReadTraceRangeSlots] = {0x1F801800u, 0x1F801070u};
  uint32_t hi[kReadTraceRangeSlots] = {0x1F801804u, 0x1F801078u};
  uint32_t count = 2;
  uint8_t block[128] = {};
};
MmioWatch& mmio_watch();

// The byte watch list: 8 slots, each an address and the guest byte there when it was armed. Nothing reads the
// list but its commands in this build.
inline constexpr uint32_t kWatchSlots = 8;
struct DbgWatchSlot {
  uint32_t addr;
  uint8_t value;
  uint32_t active;
};
DbgWatchSlot* dbg_watch_slots();

// ---- Debug pad override and scripted input route --------------------------------------------------------------

inline constexpr uint32_t kInputRouteSteps = 4096;
struct InputRouteStep {
  uint32_t frames;
  uint16_t buttons;
};
struct PadOverride {
  int32_t buttons[2] = {-1, -1};  // pad 1, pad 2; -1 none (pad words are active-low)
  uint32_t countdown[2] = {0, 0};  // reads left; 0 holds until cleared
  uint32_t analog = 0x80808080u;   // left X, left Y, right X, right Y (bytes, low first); 128 centred
  uint8_t analog_present = 0;
  uint8_t triggers_valid = 0;
  int32_t lt = 0, rt = 0;
  // The host layer: a second set handed out as one group while host_layer is 1.
  uint16_t host_buttons = 0xFFFF;
  uint32_t host_axes = 0x80808080u;
  uint8_t host_lt = 0, host_rt = 0;
  uint8_t host_layer = 0;
  int32_t forced_pad_type = -1;  // pad 1's controller type: -1 automatic, 0, 1 or 2
  InputRouteStep steps[kInputRouteSteps] = {};
  uint32_t step_count = 0;
  uint32_t step = 0;
  uint32_t remaining = 0;
  uint64_t start_frame = 0;
  uint8_t route_active = 0;
};
PadOverride& pad_override();
// The buttons the debug override gives port 0 / port 1 this read (-1: none); counts the override down.
int32_t dbg_pad_override_buttons();
int32_t dbg_pad_override_buttons_p2();
// True with the analog bytes when the override sets them.
bool dbg_pad_override_analog(uint32_t* value);
// True with the host layer's buttons, axes and triggers while it is in force.
bool dbg_pad_override_extra(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
int32_t dbg_debug_initial_pad_type();

// ---- FMV quiet, fingerprint, turbo, call-return watch ----------------------------------------------------------

// The active flag becomes `active` AND the setting PSX_DEBUG_FMV_QUIET (read once; on unless it starts with
// "0"); returns it.
bool dbg_fmv_quiet_set(bool active);
bool dbg_fmv_quiet_active();
// The frame fingerprint ring: per snapshot frame the accumulators ("wr", "pc", "wc", "ws", "mmio", "mc", "sp",
// "sc", "qc") and the guest cycle ("cyc"). Nothing feeds the accumulators in this build.
struct FingerprintRecord {
  uint32_t frame;
  uint32_t pad;
  uint64_t v[10];
};
inline constexpr uint32_t kFingerprintRecords = 32768;
struct FingerprintRing {
  TraceRing<FingerprintRecord, kFingerprintRecords> records;  // one per frame
  uint8_t reset_on_load;
};
const FingerprintRing& fingerprint_ring();
// The accumulators back to their start value (the first and third words) and zero.
void dbg_fingerprint_reset();
void dbg_fingerprint_set_reset_on_load(bool on);
bool dbg_turbo_enabled();
void dbg_turbo_set(bool on);
// The call-return watch window the command "callret_watch" keeps: active while lo < hi.
struct CallRetWindow {
  uint32_t lo = 0, hi = 0;
};
CallRetWindow& callret_window();
bool callret_watch_active();
// The watchdog's count of debug clients dropped: none are in this build.
inline uint32_t dbg_tcp_clients_dropped() { return 0; }

// ---- Per-frame snapshot ----------------------------------------------------------------------------------

// One record of the frame snapshot ring (36000 records, at frame modulo 36000).
struct FrameSnapshotRecord {
  uint32_t frame;
  int32_t verify;  // -1
  uint32_t gpr[32];
  uint32_t sr, cause, epc, i_stat, i_mask;
  int16_t display_x, display_y, display_w, display_h;
  uint8_t display_disabled;
  uint8_t pad0[3];
  uint32_t pad_word, sio_status, sio_control;
  uint32_t dispatch_count;
  uint64_t dispatch_total;
  uint32_t ram_address[4];  // the snapshot addresses in force when the frame was recorded (0: inactive)
  uint8_t ram[4][128];      // 128 bytes at each of them; zero while a slot is inactive
  char last_function[200];
};
static_assert(sizeof(FrameSnapshotRecord) == 920);
inline constexpr uint32_t kFrameSnapshotRecords = 36000;
// The snapshot addresses (0: slot inactive).
uint32_t* frame_snapshot_addresses();

// The per-frame snapshot: advances the debug frame counter and, unless the FMV quiet flag is active, records
// the frame's snapshot (once the port's start mapped the ring and a CPU context is registered) and copies the
// display into the display ring. Nothing in this build calls it per frame. The pad word, the serial registers
// and the dispatch counts of the record stay 0: no side-effect-free reader of them exists here.
void dbg_frame_snapshot();

// The one-shot call watch: armed on a range [lo, hi) of dispatch targets, it disarms itself at the first dispatch
// into the range and keeps that call's target, registers and frame. Nothing in this build calls the check, and
// nothing pauses on a hit.
struct DbgDirtyBreak {
  int32_t active = 0;
  uint32_t lo = 0, hi = 0;
  uint64_t hits = 0;
  uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0;
  uint32_t frame = 0;
};
DbgDirtyBreak& dbg_dirty_break();
// True when the watch was armed and `target` lies in its range: the hit is recorded from the registered CPU
// context (zeros without one) and the watch disarmed.
bool dbg_dirty_break_check(uint32_t target);

// ---- Arming at the port's start ---------------------------------------------------------------------------

// Reads the probe switches (PSX_DEBUG_INITIAL_PAD_TYPE, PSX_RECORD_FRAME, PSX_READ_WATCH, PSX_XQ_INTRO_PROBE,
// PSX_PC_PROBE, PSX_CYC_WATCH, PSX_CYC_WATCH_N) before the socket is made; messages to standard output, the
// refusal of PSX_DEBUG_INITIAL_PAD_TYPE to standard error.
void dbg_probes_arm_from_env();
// After the server started: maps the rings, arms the function trace ("PSX_FNTRACE_ARM"), reads PSX_FN_FILTER
// and PSX_WTRACE_BOOT_RANGES, fills the write-watch table and sets the MMIO watch ranges.
void dbg_probes_start();
// Puts every probe back to its start state (tests).
void dbg_probes_reset();

// The rings the start maps: base's trace ring over zero pages that the system backs only once written, so a
// ring nothing records into costs no memory (nothing in this build records into them). Their records belong to
// the commands that will read them, so they are kept as bytes of the sizes those commands expect.
template <uint32_t Bytes>
struct ProbeRecord {
  uint8_t bytes[Bytes];
};
using WriteRing = TraceRing<ProbeRecord<104>, 262144>;
using AllWritesRing = TraceRing<ProbeRecord<32>, 4194304>;
using WriteTransitionRing = TraceRing<ProbeRecord<72>, 1048576>;
using FunctionEntryRing = TraceRing<ProbeRecord<72>, 262144>;
using FunctionExitRing = TraceRing<ProbeRecord<40>, 262144>;
using CallFocusRing = TraceRing<ProbeRecord<208>, 1048576>;
using EvcbWalkRing = TraceRing<ProbeRecord<960>, 4096>;
using MmioRing = TraceRing<ProbeRecord<80>, 262144>;
using Gp1Ring = TraceRing<ProbeRecord<80>, 524288>;
using ReadTraceRing = TraceRing<ProbeRecord<80>, 262144>;

// Each null until the start mapped it (or when its mapping failed: the commands then report it empty).
struct DbgProbeRings {
  FrameSnapshotRecord* frame_snapshots;  // kFrameSnapshotRecords, at frame modulo their count
  WriteRing* writes;
  WriteRing* boot_writes;
  AllWritesRing* all_writes;
  WriteTransitionRing* write_transitions;
  FunctionEntryRing* function_entries;
  FunctionExitRing* function_exits;
  CallFocusRing* call_focus;
  EvcbWalkRing* evcb_walks;
  MmioRing* mmio;
  Gp1Ring* gp1;
  ReadTraceRing* read_trace;
};
const DbgProbeRings& dbg_probe_rings();
