// The debug probes' state, the recorders the execution core reaches, and their arming at the port's start.
#include "diag/debug_port/probes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fnv1a.h"
#include "base/zero_pages.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/game_entry.h"
#include "core/irq.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "diag/debug_port/capture.h"
#include "diag/debug_port.h"
#include "diag/title_profile.h"
#include "gpu/gpu_ports.h"

namespace {

// All probe state lives in these file-scope objects. The environment and the debug commands set
// it, the recorders and the per-frame snapshot test it, and most accessors hand out references to
// it, so a change made through one takes effect at the recorder's next call. Nothing here locks.
FrameReadLog g_read_log;
ReadWatch g_read_watch;
PcProbeTable g_pc_probes;
CycleWatch g_cycle_watch;
CallWatch g_call_watch;
FunctionFilter g_fn_filter;
WriteWatchRanges g_write_ranges;
MmioWatch g_mmio;
DbgWatchSlot g_watch[kWatchSlots];
PadOverride g_pad;
CallRetWindow g_callret;
bool g_turbo = false;
uint32_t g_snapshot_addresses[4] = {};
DbgDirtyBreak g_dirty_break;
int g_fmv_quiet_setting = -1;  // -1 not read yet
bool g_fmv_quiet_active = false;
// The nine running accumulators; g_fingerprints keeps the history, one copy of them per recorded
// frame.
uint64_t g_fingerprint[9] = {};
FingerprintRing g_fingerprints;

DbgProbeRings g_rings = {};

// A ring whose every byte is zero is an empty ring (total 0, zeroed slots): the mapping holds one as it stands.
template <class Ring>
void map_ring(Ring*& ring, size_t count = 1) {
  // The null test lets the start run again without losing a ring or its records. A failed mapping
  // leaves the pointer null, so users of a ring have to test it.
  if (ring == nullptr) ring = static_cast<Ring*>(zero_pages_map(sizeof(Ring) * count));
}

// strtoll/strtoull base 0 over the whole text: false when anything but the number is there.
bool parse_whole_i64(const char* text, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
  // number. *out is written only on success: "2" gives 2, while "2x" and "2 " leave the caller's
  // value alone.
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// An empty variable counts as unset, so callers need only the null test.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

void arm_initial_pad_type() {
  const char* v = env_text("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (v == nullptr) return;
  long long type = -1;
  if (!parse_whole_i64(v, &type) || type < 0 || type > 2) {
    std::fprintf(stderr, "corvaline: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
    return;
  }
  // Pad words are active-low, so 0xFFFF is a connected pad with nothing pressed. The zero
  // countdown makes it hold until a command clears it, and the centred sticks go with it.
  g_pad.buttons[0] = 0xFFFF;
  g_pad.countdown[0] = 0;
  g_pad.analog = 0x80808080u;
  g_pad.analog_present = 1;
  g_pad.forced_pad_type = static_cast<int32_t>(type);
  std::printf("corvaline: debug cold-boot pad type=%ld\n", static_cast<long>(type));
}

void arm_record_frame() {
  const char* v = env_text("PSX_RECORD_FRAME");
  if (v == nullptr) return;
  frame_read_log_arm(std::strtoll(v, nullptr, 0));
}

void arm_read_watch() {
  const char* v = env_text("PSX_READ_WATCH");
  if (v == nullptr) return;
  char text[64];
  // The text is split in place, and getenv's string must not be modified, hence the copy. Without
  // a comma nothing is armed; a range with lo >= hi is refused by read_watch_arm.
  std::snprintf(text, sizeof text, "%s", v);
  char* comma = std::strchr(text, ',');
  if (comma == nullptr) return;
  *comma = '\0';
  read_watch_arm(static_cast<uint32_t>(std::strtoul(text, nullptr, 0)),
                 static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0)));
}

void arm_pc_probes() {
  bool cleared = false;
  const char* intro = env_text("PSX_XQ_INTRO_PROBE");
  // A value whose first character is '0' switches the preset off, "0x2" included. Text that is no
  // number parses as 0, which selects preset 1.
  if (intro != nullptr && intro[0] != '0') {
    pc_probe_clear(48);
    cleared = true;
    pc_probe_add_preset(static_cast<int>(std::strtol(intro, nullptr, 0)));
  }
  if (const char* list = env_text("PSX_PC_PROBE")) {
    // Clearing a second time would drop the preset just added, so with both variables set the list
    // extends the preset. With neither set the table keeps its default capacity of 32.
    if (!cleared) pc_probe_clear(48);
    pc_probe_add_list(list);
  }
  if (g_pc_probes.count > 0) {
    g_pc_probes.armed = 1;
    std::printf("corvaline: pc_probe armed (%d pcs)\n", static_cast<int>(g_pc_probes.count));
  }
}

void arm_cycle_watch() {
  int64_t capacity = 16;
  if (const char* n = env_text("PSX_CYC_WATCH_N")) capacity = std::strtoll(n, nullptr, 0);
  const char* v = env_text("PSX_CYC_WATCH");
  if (v == nullptr) return;
  char* end = nullptr;
  // "pc-end" measures the time from pc to end. A lone pc leaves end_pc 0, which makes
  // cycle_call_watch record the cycle of each hit instead.
  const uint32_t pc = static_cast<uint32_t>(std::strtoul(v, &end, 0));
  uint32_t end_pc = 0;
  if (end != nullptr && *end == '-') end_pc = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0));
  cycle_watch_arm(pc, end_pc, capacity);
  // The capacity is printed from the watch, not from the variable, so the message shows the
  // clamped value.
  std::printf("corvaline: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", pc, end_pc,
              g_cycle_watch.capacity);
}

const char* skip_blank(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// One hexadecimal number (an optional 0x); false when there are no digits.
bool read_hex(const char*& p, uint32_t* out) {
  p = skip_blank(p);
  char* end = nullptr;
  const unsigned long v = std::strtoul(p, &end, 16);
  // strtoul would accept a sign and wrap the value, so signs are refused here. Blanks are skipped
  // on both sides of the number, which lets a caller test *p directly for its separator: "10 - 20"
  // leaves p on the '-'.
  if (end == p || *p == '-' || *p == '+') return false;
  *out = static_cast<uint32_t>(v);
  p = skip_blank(end);
  return true;
}

}  // namespace

// ---- Frame read log -------------------------------------------------------------------------------------------

FrameReadLog& frame_read_log() { return g_read_log; }

void frame_read_log_arm(int64_t frame) {
  // Arming starts a new log by zeroing the counts only; old entries stay in memory but lie beyond
  // count. The buffer is mapped once and kept when the log is turned off, so later armings reuse
  // it.
  g_read_log.count = 0;
  g_read_log.overflow = 0;
  g_read_log.frame = frame < 0 ? -1 : frame;
  if (g_read_log.frame >= 0 && g_read_log.entries == nullptr) {
    g_read_log.entries = static_cast<FrameReadEntry*>(zero_pages_map(sizeof(FrameReadEntry) * kFrameReadLogMax));
  }
}

const char* frame_read_kind_name(uint32_t kind) {
  static constexpr const char* kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? kNames[kind] : "?";
}

// Returned by value, so the range can change only through arm and disarm, which keep
// record_frame_watch_on in step with it.
ReadWatch read_watch() { return g_read_watch; }

bool read_watch_arm(uint32_t lo, uint32_t hi) {
  if (lo >= hi) return false;
  g_read_watch = ReadWatch{lo, hi};
  record_frame_watch_on = 1;
  return true;
}

void read_watch_disarm() {
  g_read_watch = ReadWatch{};
  record_frame_watch_on = 0;
}

void frame_read_log_note(uint32_t address, uint32_t value) {
  // The address is compared as given, with no segment bits removed, so the watch range must use
  // the same form of address as the reports.
  if (address < g_read_watch.lo || address >= g_read_watch.hi) return;
  if (g_read_log.frame < 0 || static_cast<uint64_t>(g_read_log.frame) != dbg_frame_counter) return;
  // Reads that find no buffer or a full one are counted in overflow, so a reader can tell a
  // complete log from a cut one.
  if (g_read_log.entries == nullptr || g_read_log.count >= kFrameReadLogMax) {
    ++g_read_log.overflow;
    return;
  }
  g_read_log.entries[g_read_log.count++] = FrameReadEntry{4, address, value, 0, 0, timing_now()};
}

// ---- PC probes ------------------------------------------------------------------------------------------------

PcProbeTable& pc_probe_table() { return g_pc_probes; }

void pc_probe_clear(uint32_t capacity) {
  // Assigning a fresh table also disarms the probes, so armed has to be set again after entries
  // are added.
  g_pc_probes = PcProbeTable{};
  g_pc_probes.capacity = capacity;
}

bool pc_probe_add(uint32_t pc) {
  // Dropping the top three bits makes the segment mirrors equal: 0x80012340 and 0xA0012340 both
  // become 0x00012340, and the second is refused as a duplicate.
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if (phys == 0 || g_pc_probes.count >= kPcProbeMax) return false;
  for (uint32_t i = 0; i < g_pc_probes.count; ++i) {
    if (g_pc_probes.probes[i].pc == phys) return false;
  }
  g_pc_probes.probes[g_pc_probes.count++] = PcProbe{phys, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return true;
}

void pc_probe_add_list(const char* list) {
  char text[512];
  // strtok_r writes into its text, so it works on a copy. An item that is no number parses as 0,
  // which pc_probe_add refuses.
  std::snprintf(text, sizeof text, "%s", list);
  char* save = nullptr;
  for (char* item = strtok_r(text, ", \t\n", &save); item != nullptr; item = strtok_r(nullptr, ", \t\n", &save)) {
    pc_probe_add(static_cast<uint32_t>(std::strtoul(item, nullptr, 0)));
  }
}

void pc_probe_add_preset(int preset) {
  // Presets 2 to 5 map to indexes 1 to 4 and everything else to 0, so 3 picks index 2 and 9 picks
  // index 0.
  const DiagPcProbePreset& p = kDiagPcProbePresets[preset >= 2 && preset <= 5 ? preset - 1 : 0];
  for (uint32_t i = 0; i < p.count; ++i) pc_probe_add(p.pcs[i]);
}

// ---- Cycle watch and call watch ---------------------------------------------------------------------------------

CycleWatch& cycle_watch() { return g_cycle_watch; }
CallWatch& call_watch() { return g_call_watch; }

void cycle_watch_arm(uint32_t pc, uint32_t end_pc, int64_t capacity) {
  CycleWatch& w = g_cycle_watch;
  w.armed = 1;
  w.pc = pc;
  w.anchor = pc & 0x1FFFFFFFu;
  w.end_pc = end_pc;
  w.end = end_pc & 0x1FFFFFFFu;
  w.pairing = 0;
  w.start_cycle = 0;
  // The clamp keeps the record index inside the array: 0 becomes 1 and 5000 becomes 1024.
  w.capacity = static_cast<uint32_t>(capacity < 1 ? 1 : capacity > kCycleWatchMax ? kCycleWatchMax : capacity);
  w.count = 0;
  // A masked address can never equal 0xFFFFFFFF, so the first call after arming is not mistaken
  // for a repeat.
  w.last_pc = 0xFFFFFFFFu;
  w.last_cycle = ~0ull;
  std::memset(w.records, 0, sizeof w.records);
}

int cycle_call_watch(uint32_t target, const CpuContext* context) {
  CycleWatch& w = g_cycle_watch;
  if (w.armed != 0) {
    const uint32_t p = target & 0x1FFFFFFFu;
    const uint64_t c = timing_now();
    // The same target at the same cycle is taken as one call reported twice and counted once.
    if (p != w.last_pc || c != w.last_cycle) {
      w.last_pc = p;
      w.last_cycle = c;
      if (w.end != 0) {
        // With an end address, calls alternate between opening and closing an interval. Anchor at
        // cycle 1000 and end at 1500 record 500; a further anchor call before the end does not
        // restart the interval. If anchor and end are equal, calls at 100, 250, 400 and 600 record
        // 150 and 200.
        if (p == w.anchor && w.pairing == 0) {
          w.start_cycle = c;
          w.pairing = 1;
        } else if (p == w.end && w.pairing != 0) {
          w.records[w.count] = CycleWatchRecord{w.count, w.end, c - w.start_cycle};
          ++w.count;
          w.pairing = 0;
        }
      } else if (p == w.anchor) {
        w.records[w.count] = CycleWatchRecord{w.count, w.anchor, c};
        ++w.count;
      }
      // Disarming at capacity is what stops the next hit from writing past the last record.
      if (w.count >= w.capacity) w.armed = 0;
    }
  }
  CallWatch& cw = g_call_watch;
  // This watch works whether or not the cycle watch is armed. It compares the target unmasked,
  // unlike the code above, and a null context leaves it armed for a later call.
  if (cw.armed == 0 || target < cw.lo || target >= cw.hi || context == nullptr) return 0;
  cw.armed = 0;
  ++cw.hits;
  cw.target = target;
  // MIPS calling convention: register 31 is the return address, 4 to 7 the first four arguments,
  // 29 the stack pointer.
  cw.ra = context->gpr[31];
  for (int i = 0; i < 4; ++i) cw.a[i] = context->gpr[4 + i];
  cw.sp = context->gpr[29];
  cw.frame = dbg_frame_counter;
  return 1;
}

// ---- Function filter, write-watch and MMIO ranges -----------------------------------------------------------------

FunctionFilter& function_filter() { return g_fn_filter; }

bool function_filter_parse(const char* text) {
  // The old filter goes first, so refused text leaves the filter off rather than at its previous
  // range.
  g_fn_filter = FunctionFilter{};
  if (text == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long lo = std::strtoul(text, &end, 0);
  if (end == text || errno == ERANGE) return false;
  const char* p = skip_blank(end);
  if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return false;
  const char* hi_text = p + 1;
  const unsigned long hi = std::strtoul(hi_text, &end, 0);
  // unsigned long may have 64 bits, so hi is checked before narrowing; lo is below hi and needs no
  // check of its own. Text after the second number is ignored.
  if (end == hi_text || errno == ERANGE || lo >= hi || hi > 0xFFFFFFFFul) return false;
  g_fn_filter = FunctionFilter{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 1};
  return true;
}

WriteWatchRanges& write_watch_ranges() { return g_write_ranges; }

void write_watch_ranges_reset() {
  WriteWatchRanges& r = g_write_ranges;
  // This also drops the environment's ranges, their counts and any stored error, so it has to run
  // before wtrace_boot_ranges_parse, not after. The loop relies on the built-in list fitting the
  // 64 slots.
  r = WriteWatchRanges{};
  for (const DiagAddrSpan& span : kDiagWriteWatchRanges) {
    r.lo[r.count] = span.lo;
    r.hi[r.count] = span.hi;
    ++r.count;
  }
}

bool wtrace_boot_ranges_parse(const char* text) {
  WriteWatchRanges& r = g_write_ranges;
  // Ranges collect in locals and reach the shared table only once the whole text has parsed, so an
  // error in the third range does not leave the first two armed.
  uint32_t lo[kBootRangesMax];
  uint32_t hi[kBootRangesMax];
  uint32_t n = 0;
  const char* p = text;
  char error[96] = {};
  while (true) {
    // Reached again only after a comma, so eight ranges pass and a comma after the eighth is
    // refused.
    if (n == kBootRangesMax) {
      std::snprintf(error, sizeof error, "more than %d ranges", static_cast<int>(kBootRangesMax));
      break;
    }
    uint32_t a = 0;
    uint32_t b = 0;
    // The order matters: p moves past the '-' only once the first number and the dash have been
    // seen.
    if (!read_hex(p, &a) || *p != '-' || !read_hex(++p, &b)) {
      std::snprintf(error, sizeof error, "range %d: expected hex lo-hi", static_cast<int>(n + 1));
      break;
    }
    // Both ends are compared without segment bits, as they are stored: 80010000-80010100 becomes
    // 0x10000 to 0x10100.
    if ((b & 0x1FFFFFFFu) <= (a & 0x1FFFFFFFu)) {
      std::snprintf(error, sizeof error, "range %d: hi must exceed lo (physical)", static_cast<int>(n + 1));
      break;
    }
    lo[n] = a & 0x1FFFFFFFu;
    hi[n] = b & 0x1FFFFFFFu;
    ++n;
    if (*p == '\0') break;
    if (*p != ',') {
      std::snprintf(error, sizeof error, "range %d: expected hex lo-hi", static_cast<int>(n));
      break;
    }
    ++p;
  }
  if (error[0] != '\0') {
    std::memcpy(r.error, error, sizeof error);
    std::printf("corvaline: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
    return false;
  }
  std::memcpy(r.env_lo, lo, sizeof(uint32_t) * n);
  std::memcpy(r.env_hi, hi, sizeof(uint32_t) * n);
  r.env_ranges = n;
  // The counts are added to, so the table must have been reset beforehand. From the initial 1, two
  // ranges give 3.
  r.boot_ranges += n;
  r.trans_ranges += n;
  return true;
}

MmioWatch& mmio_watch() { return g_mmio; }
DbgWatchSlot* dbg_watch_slots() { return g_watch; }

// ---- Debug pad override ------------------------------------------------------------------------------------------

PadOverride& pad_override() { return g_pad; }

namespace {

int32_t port_override(int port) {
  PadOverride& o = g_pad;
  const int32_t b = o.buttons[port];
  // The value is taken before the countdown clears it, so a countdown of 2 serves exactly two
  // reads and the third gets -1. A countdown of 0 never expires.
  if (b >= 0 && o.countdown[port] > 0 && --o.countdown[port] == 0) o.buttons[port] = -1;
  return b;
}

}  // namespace

int32_t dbg_pad_override_buttons() {
  PadOverride& o = g_pad;
  // A running route takes precedence over pad 1's plain override, whose countdown stands still
  // meanwhile. Before start_frame the plain override still applies.
  if (o.route_active != 0 && o.step < o.step_count && dbg_frame_counter >= o.start_frame) {
    const int32_t b = o.steps[o.step].buttons;
    // Each read uses up one unit of the step. With steps of 3 and 2 and remaining starting at 3,
    // reads 1 to 3 return the first step, 4 and 5 the second, and read 6 falls through to the
    // plain override. A remaining of 0 holds the current step, so whoever starts a route must load
    // it from the first step.
    if (o.remaining != 0 && --o.remaining == 0) {
      if (++o.step < o.step_count) {
        o.remaining = o.steps[o.step].frames;
      } else {
        o.route_active = 0;
      }
    }
    return b;
  }
  return port_override(0);
}

int32_t dbg_pad_override_buttons_p2() { return port_override(1); }

bool dbg_pad_override_analog(uint32_t* value) {
  // On false the caller's value is left untouched; a null pointer just asks whether an override
  // exists.
  if (g_pad.analog_present == 0) return false;
  if (value != nullptr) *value = g_pad.analog;
  return true;
}

bool dbg_pad_override_extra(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
  if (g_pad.host_layer == 0) return false;
  if (buttons != nullptr) *buttons = g_pad.host_buttons;
  if (axes != nullptr) *axes = g_pad.host_axes;
  if (lt != nullptr) *lt = g_pad.host_lt;
  if (rt != nullptr) *rt = g_pad.host_rt;
  return true;
}

int32_t dbg_debug_initial_pad_type() { return g_pad.forced_pad_type; }

// ---- FMV quiet, fingerprint, turbo, call-return watch -------------------------------------------------------------

bool dbg_fmv_quiet_set(bool active) {
  // The variable is read at the first call and cached; only dbg_probes_reset makes it be read
  // again.
  if (g_fmv_quiet_setting < 0) {
    const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
    g_fmv_quiet_setting = v != nullptr && v[0] == '0' ? 0 : 1;
  }
  g_fmv_quiet_active = active && g_fmv_quiet_setting != 0;
  return g_fmv_quiet_active;
}

bool dbg_fmv_quiet_active() { return g_fmv_quiet_active; }

const FingerprintRing& fingerprint_ring() { return g_fingerprints; }
void dbg_fingerprint_set_reset_on_load(bool on) { g_fingerprints.reset_on_load = on ? 1 : 0; }

void dbg_fingerprint_reset() {
  // Static initialisation leaves all nine words zero, so the start has to run this before words 0
  // and 2 hold their basis.
  std::memset(g_fingerprint, 0, sizeof g_fingerprint);
  g_fingerprint[0] = FNV1A64_STATE_BASIS;
  g_fingerprint[2] = FNV1A64_STATE_BASIS;
}

bool dbg_turbo_enabled() { return g_turbo; }
void dbg_turbo_set(bool on) { g_turbo = on; }

CallRetWindow& callret_window() { return g_callret; }
bool callret_watch_active() { return g_callret.lo < g_callret.hi; }

// ---- One-shot call watch --------------------------------------------------------------------------------------------

DbgDirtyBreak& dbg_dirty_break() { return g_dirty_break; }

bool dbg_dirty_break_check(uint32_t target) {
  DbgDirtyBreak& b = g_dirty_break;
  if (b.active == 0 || target < b.lo || target >= b.hi) return false;
  // Disarming at the hit keeps later calls from overwriting the captured registers. hits is not
  // cleared here, so it adds up over repeated armings.
  b.active = 0;
  ++b.hits;
  b.target = target;
  const CpuContext* c = dbg_cpu_context;
  b.ra = c != nullptr ? c->gpr[31] : 0;
  b.a0 = c != nullptr ? c->gpr[4] : 0;
  b.a1 = c != nullptr ? c->gpr[5] : 0;
  b.a2 = c != nullptr ? c->gpr[6] : 0;
  b.a3 = c != nullptr ? c->gpr[7] : 0;
  b.sp = c != nullptr ? c->gpr[29] : 0;
  b.frame = static_cast<uint32_t>(dbg_frame_counter);
  return true;
}

// ---- Per-frame snapshot ---------------------------------------------------------------------------------------------

uint32_t* frame_snapshot_addresses() { return g_snapshot_addresses; }

void dbg_frame_snapshot() {
  if (g_fmv_quiet_active) {
    // The counter advances even when nothing is recorded, because the read log and the input route
    // are timed by it.
    ++dbg_frame_counter;
    return;
  }
  FrameSnapshotRecord* ring = g_rings.frame_snapshots;
  const CpuContext* c = dbg_cpu_context;
  if (ring != nullptr && c != nullptr) {
    // The slot repeats every 36000 frames: frame 36005 replaces frame 5. The memset clears the
    // older record, which also keeps the RAM bytes of inactive address slots zero.
    FrameSnapshotRecord& r = ring[dbg_frame_counter % kFrameSnapshotRecords];
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<uint32_t>(dbg_frame_counter);
    r.verify = -1;
    std::memcpy(r.gpr, c->gpr, sizeof r.gpr);
    r.sr = c->cop0[COP0_SR];
    r.cause = c->cop0[COP0_CAUSE];
    r.epc = c->cop0[COP0_EPC];
    r.i_stat = irq_ctl.i_stat;
    r.i_mask = irq_ctl.i_mask;
    DisplayInfo info{};
    gpu_display_info(&info);
    r.display_x = static_cast<int16_t>(info.display_x);
    r.display_y = static_cast<int16_t>(info.display_y);
    r.display_w = static_cast<int16_t>(info.width);
    r.display_h = static_cast<int16_t>(info.height);
    r.display_disabled = info.disabled != 0 ? 1 : 0;
    for (int slot = 0; slot < 4; ++slot) {
      r.ram_address[slot] = g_snapshot_addresses[slot];
      if (g_snapshot_addresses[slot] == 0) continue;
      for (uint32_t i = 0; i < 128; i += 4) {
        // Starting from 0 means a peek that stores nothing is recorded as 0 instead of the
        // previous word.
        uint32_t word = 0;
        bus_peek32(g_snapshot_addresses[slot] + i, &word);
        std::memcpy(&r.ram[slot][i], &word, 4);
      }
    }
    std::snprintf(r.last_function, sizeof r.last_function, "(no tracking)");
    display_ring_copy(r.frame);
    FingerprintRecord& f = g_fingerprints.records.push();
    f.frame = r.frame;
    // The nine accumulators fill v[0] to v[8]; v[9] takes the guest cycle.
    std::memcpy(f.v, g_fingerprint, sizeof g_fingerprint);
    f.v[9] = timing_now();
  }
  // Last, so that the snapshot, the display copy and the fingerprint all carry the number of the
  // same frame.
  ++dbg_frame_counter;
}

// ---- Arming ------------------------------------------------------------------------------------------------------

void dbg_probes_arm_from_env() {
  arm_initial_pad_type();
  arm_record_frame();
  arm_read_watch();
  arm_pc_probes();
  arm_cycle_watch();
  std::fflush(stdout);
}

// Leaves the pad override, read log, PC probes and cycle watch alone, so what
// dbg_probes_arm_from_env armed earlier survives.
void dbg_probes_start() {
  map_ring(g_rings.frame_snapshots, kFrameSnapshotRecords);
  map_ring(g_rings.writes);
  map_ring(g_rings.boot_writes);
  map_ring(g_rings.all_writes);
  map_ring(g_rings.write_transitions);
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  map_ring(g_rings.function_entries);
  map_ring(g_rings.function_exits);
  function_filter_parse(env_text("PSX_FN_FILTER"));
  map_ring(g_rings.call_focus);
  map_ring(g_rings.evcb_walks);
  // The reset has to come before the parse, which adds its counts to the table and would otherwise
  // be wiped.
  write_watch_ranges_reset();
  if (const char* ranges = env_text("PSX_WTRACE_BOOT_RANGES")) wtrace_boot_ranges_parse(ranges);
  map_ring(g_rings.mmio);
  map_ring(g_rings.gp1);
  map_ring(g_rings.read_trace);
  g_mmio = MmioWatch{};
  std::memset(g_watch, 0, sizeof g_watch);
  dbg_fingerprint_reset();
  std::fflush(stdout);
}

void dbg_probes_reset() {
  // Arming with -1 turns the log off but keeps its mapped buffer, where assigning a fresh
  // FrameReadLog would lose the pointer. The disarm below likewise clears the core's flag along
  // with the range. The rings in g_rings stay mapped with their contents, and dbg_frame_counter
  // keeps its value.
  frame_read_log_arm(-1);
  read_watch_disarm();
  g_pc_probes = PcProbeTable{};
  g_cycle_watch = CycleWatch{};
  g_call_watch = CallWatch{};
  g_fn_filter = FunctionFilter{};
  write_watch_ranges_reset();
  g_mmio = MmioWatch{};
  std::memset(g_watch, 0, sizeof g_watch);
  g_pad = PadOverride{};
  g_callret = CallRetWindow{};
  g_turbo = false;
  g_fmv_quiet_setting = -1;
  g_fmv_quiet_active = false;
  std::memset(g_snapshot_addresses, 0, sizeof g_snapshot_addresses);
  g_dirty_break = DbgDirtyBreak{};
  g_fingerprints.records.reset();
  g_fingerprints.reset_on_load = 0;
  dbg_fingerprint_reset();
}

const DbgProbeRings& dbg_probe_rings() { return g_rings; }
