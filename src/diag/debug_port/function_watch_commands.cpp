// Debug commands over the function filter and the function entry and exit traces, and the narrow watches of the
// dispatcher and the interpreter: the instruction gate, the instruction freeze and its snapshot, the s3 watch,
// the ra-load watch and the call-return window. No recorder feeds the traces, the freeze, the snapshot or the
// watches in this build: the commands keep and echo the armed values and report zeros.
#include <cstdio>

#include "core/interpreter.h"
#include "core/mips_register_names.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"

namespace {

using ull = unsigned long long;

// dbg_cmd_fn_stats reports this as the capacity of both traces, whether or not the rings are
// allocated.
constexpr uint64_t kFunctionRingRecords = 262144;

// The address and nth are the request; count and frozen are its progress and go back to zero when
// dbg_cmd_insn_freeze arms again.
struct InsnFreeze {
  uint32_t freeze_addr = 0;
  uint32_t nth = 0;
  uint32_t count = 0;
  int32_t frozen = 0;
};
// freeze_on_target is the armed value. The other fields are the result, and they mean something
// only while valid is nonzero.
struct InsnFreezeSnapshot {
  uint32_t freeze_on_target = 0;
  int32_t valid = 0;
  uint32_t pc = 0, insn = 0, tcb = 0;
  uint32_t regs[32] = {};
};
// There is no armed flag: the watch counts as armed exactly when lo is below hi, so the all-zero
// starting state is disarmed.
struct S3SmearWatch {
  uint32_t lo = 0, hi = 0, excl = 0;
  int32_t valid = 0;
  uint32_t pc = 0, insn = 0, s3_old = 0, s3_new = 0, call_target = 0, frame = 0;
};
struct RaLoadWatch {
  uint32_t value = 0;
  int32_t valid = 0;
  uint32_t load_pc = 0, insn = 0, before_ra = 0, src_addr = 0;
  uint32_t regs[32] = {};
};
struct InsnGate {
  uint32_t lo = 0, hi = 0;
};

// These objects live at file scope because a value armed by one request has to be there for a
// later request that reports it.
InsnFreeze g_freeze;
InsnFreezeSnapshot g_snapshot;
S3SmearWatch g_s3;
RaLoadWatch g_ra_load;
InsnGate g_gate;

// The tail "...,\"regs\":{...}}}\n" of a reply whose head is already in the text.
void regs_object(FixedText& text, const uint32_t (&regs)[32]) {
  text_printf(text, ",\"regs\":{");
  for (uint32_t r = 0; r < 32; ++r)
    text_printf(text, "%s\"%s\":\"0x%08X\"", r == 0 ? "" : ",", mips_register_name(r), regs[r]);
  // The first brace closes "regs" and the second closes the reply that the caller opened, so a
  // caller must leave its head open and add nothing after this call.
  text_printf(text, "}}\n");
}

// An empty function-ring dump: "not initialized" without its ring.
template <class Ring> void empty_function_dump(int32_t id, const char* line, const Ring* ring) {
  // The ring is used only for this null test, which lets the entry and exit rings share the
  // template although their record types differ.
  if (ring == nullptr) return dbg_reply_error(id, "not initialized");
  RingQuery query;
  dbg_ring_query_parse(line, &query);
  // seq_lo is echoed from the parsed query; the totals, seq_hi and the emitted count are constants
  // that go with the empty list.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
      "\"emitted\":%d}",
      id, 0ull, 0ull, static_cast<ull>(query.seq_lo), 0ull, 0);
}

}  // namespace

void dbg_cmd_fn_filter(int32_t id, const char* line) {
  FunctionFilter& f = function_filter();
  // The parser writes straight into the shared filter and its result is not tested. A request that
  // gives one bound therefore relies on dbg_json_hex leaving the other untouched when its key is
  // absent.
  dbg_json_hex(line, "lo", &f.lo);
  dbg_json_hex(line, "hi", &f.hi);
  f.active = 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, f.lo, f.hi, 1);
}

void dbg_cmd_fn_disable(int32_t id, const char*) {
  // The bounds stay in the filter, and dbg_cmd_fn_stats goes on reporting them next to active 0.
  function_filter().active = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void dbg_cmd_fn_clear(int32_t id, const char*) {
  const DbgProbeRings& rings = dbg_probe_rings();
  // Either ring may be absent, so each is tested by itself. The reply is ok even when there was
  // nothing to reset.
  if (rings.function_entries != nullptr) rings.function_entries->reset();
  if (rings.function_exits != nullptr) rings.function_exits->reset();
  dbg_reply_ok(id);
}

void dbg_cmd_fn_stats(int32_t id, const char*) {
  const FunctionFilter& f = function_filter();
  // Only the filter bounds and the active flag are live values; the counters and the stack depth
  // are constant zeros.
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,"
      "\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
      id, 0ull, 0ull, 0, 0ull, 0ull, 0ull, static_cast<ull>(kFunctionRingRecords),
      static_cast<ull>(kFunctionRingRecords), f.lo, f.hi, f.active, 0ull, 0ull, 0ull);
}

void dbg_cmd_fn_entry_dump(int32_t id, const char* line) {
  empty_function_dump(id, line, dbg_probe_rings().function_entries);
}

void dbg_cmd_fn_exit_dump(int32_t id, const char* line) {
  empty_function_dump(id, line, dbg_probe_rings().function_exits);
}

void dbg_cmd_fn_entry_tail(int32_t id, const char*) {
  if (dbg_probe_rings().function_entries == nullptr) return dbg_reply_error(id, "not initialized");
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[],\"emitted\":%d}", id, 0ull, 0);
}

void dbg_cmd_dirty_insn_gate(int32_t id, const char* line) {
  // Either bound may be sent alone, and the reply shows the pair as it now stands. A request
  // without bounds therefore serves to read the gate.
  dbg_json_hex(line, "lo", &g_gate.lo);
  dbg_json_hex(line, "hi", &g_gate.hi);
  dbg_reply("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_gate.lo, g_gate.hi);
}

void dbg_cmd_insn_freeze(int32_t id, const char* line) {
  uint32_t address = 0;
  // The mask drops the top three address bits, so 0x80012340 is stored and echoed as 0x00012340,
  // and the cached and uncached MIPS mirrors of an address compare equal. Without "addr" the
  // earlier address stays.
  if (dbg_json_hex(line, "addr", &address)) g_freeze.freeze_addr = address & 0x1FFFFFFFu;
  // Unlike the address, nth is not kept: leaving it out sets it back to 1. A negative value wraps
  // when cast, so -1 becomes 4294967295.
  g_freeze.nth = static_cast<uint32_t>(dbg_json_int(line, "nth", 1));
  g_freeze.count = 0;
  g_freeze.frozen = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_freeze.freeze_addr, g_freeze.nth);
}

// The instruction log is written by nothing in this build: its sequence number stays 0.
void dbg_cmd_insn_freeze_status(int32_t id, const char*) {
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
      "\"insn_log_seq\":%llu}\n",
      id, g_freeze.freeze_addr, g_freeze.nth, g_freeze.count, g_freeze.frozen, 0ull);
}

void dbg_cmd_insn_freeze_target(int32_t id, const char* line) {
  dbg_json_hex(line, "target", &g_snapshot.freeze_on_target);
  // A new target also releases the frozen flag that belongs to dbg_cmd_insn_freeze, but leaves
  // that command's address, nth and count alone. The target is stored without the address mask
  // used there.
  g_freeze.frozen = 0;
  g_snapshot.valid = 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_snapshot.freeze_on_target);
}

void dbg_cmd_insn_freeze_snapshot(int32_t id, const char*) {
  // The register list takes most of the text: an entry such as ,"sp":"0x00000000" is 18
  // characters, so 32 of that length take 576 and leave ample room for the head.
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
              "\"target\":\"0x%08X\"",
              id, g_snapshot.valid, g_snapshot.pc, g_snapshot.insn, g_snapshot.tcb, g_snapshot.freeze_on_target);
  regs_object(text, g_snapshot.regs);
  // The finished text goes through "%s" so that it is sent as data and a percent sign in it could
  // not be read as a format.
  dbg_reply("%s", buffer);
}

void dbg_cmd_s3_smear_watch(int32_t id, const char* line) {
  uint32_t lo = 0;
  // Only "lo" arms the watch; a request without it just reports. The other two bounds are cleared
  // first, so that values from an earlier watch cannot mix with the new one. With "lo" alone, hi
  // stays 0 and the reply says armed false.
  if (dbg_json_hex(line, "lo", &lo)) {
    g_s3.lo = lo;
    g_s3.hi = 0;
    g_s3.excl = 0;
    dbg_json_hex(line, "hi", &g_s3.hi);
    dbg_json_hex(line, "excl", &g_s3.excl);
    g_s3.valid = 0;
  }
  const S3SmearWatch& w = g_s3;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}\n",
      id, w.lo < w.hi ? "true" : "false", w.lo, w.hi, w.excl, w.valid, w.pc, w.insn, w.s3_old, w.s3_new, w.call_target,
      w.frame);
}

// Arms, disarms or reports the call-return window; the interpreter's window follows it. No call-return records
// are kept in this build, so a report lists none.
void dbg_cmd_callret_watch(int32_t id, const char* line) {
  // The order of the cases matters: disarm wins over any bounds, then both bounds together set the
  // window, then lone "lo" is handled by its value. What remains is a plain report, including a
  // request that gives only "hi".
  CallRetWindow& w = callret_window();
  // The window is held both in the shared object and in the interpreter. Each change goes through
  // this helper so that the two get the same bounds.
  auto set = [&w](uint32_t lo, uint32_t hi) {
    w.lo = lo;
    w.hi = hi;
    interp_callret_watch(lo, hi);
  };
  if (dbg_json_int(line, "disarm", 0) != 0) {
    set(0, 0);
    return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
  }
  uint32_t lo = 0;
  uint32_t hi = 0;
  const bool has_lo = dbg_json_hex(line, "lo", &lo);
  const bool has_hi = dbg_json_hex(line, "hi", &hi);
  // Bounds with hi at or below lo are still stored and passed on. The reply then says armed false
  // with a note, so an empty window is not mistaken for a recording one.
  if (has_lo && has_hi) {
    set(lo, hi);
    return dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                     lo < hi ? "true" : "false",
                     lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
  }
  // This is sent through dbg_reply rather than dbg_reply_error because the refusal also carries
  // the window still in force, which this branch does not change.
  if (has_lo && lo != 0) {
    return dbg_reply(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
        id, callret_watch_active() ? "true" : "false", w.lo, w.hi);
  }
  // Here lo is 0, since the branch above has taken the nonzero values, and that older form means
  // disarm.
  if (has_lo) {
    set(0, 0);
    return dbg_reply(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
        "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
        id);
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[]}",
            id, callret_watch_active() ? "true" : "false", w.lo, w.hi, 0ull);
}

void dbg_cmd_ra_load_watch(int32_t id, const char* line) {
  uint32_t value = 0;
  // Giving a value arms the watch and drops the earlier result's valid flag; 0 is accepted like
  // any other value. Without one, the command only reports. The old result fields are not cleared,
  // so valid has to be read first.
  if (dbg_json_hex(line, "value", &value)) {
    g_ra_load.value = value;
    g_ra_load.valid = 0;
  }
  const RaLoadWatch& w = g_ra_load;
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text,
              "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
              "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\"",
              id, w.value, w.valid, w.load_pc, w.insn, w.before_ra, w.src_addr);
  regs_object(text, w.regs);
  dbg_reply("%s", buffer);
}
