// The verifiers' latched results as JSON objects (the debug port's "lockstep" and "lockstep_func" reports).
#include "base/text_builder.h"
#include "core/lockstep.h"
#include "core/lockstep/lockstep_internal.h"

namespace {

// Turns the latched result of either verifier into one JSON object in the caller's buffer. Both
// reports write their fixed fields first and the trace last, so a tight buffer loses trace records
// before it loses fields. If the text was cut all the same, the closing step empties it and the
// caller gets -1.
constexpr size_t kTraceReserve = 48;

void add_hex(FixedText& o, const char* name, uint32_t v) { text_printf(o, ",\"%s\":\"0x%08X\"", name, v); }

void add_window(FixedText& o, const lockstep_detail::Window& w) {
  // The range is printed as set, even while the verifier is off.
  text_printf(o, ",\"window\":[%u,%u]", w.first, w.last);
}

// The trace records, stopping while fewer than 48 bytes remain so the closing always fits.
void add_trace(FixedText& o, const LockstepOp* ops, uint32_t n) {
  text_printf(o, ",\"trace\":[");
  // A record takes at most 25 characters, so one begun with 48 left still leaves 23 for the
  // closing.
  for (uint32_t i = 0; i < n && !o.cut && text_room(o) >= kTraceReserve; ++i) {
    // A 4-byte read of 0x80010000 that gave 5 becomes "R4:80010000=00000005".
    text_printf(o, "%s\"%c%d:%08X=%08X\"", i == 0 ? "" : ",", ops[i].kind == 1 ? 'W' : 'R', ops[i].width,
                ops[i].address, ops[i].value);
  }
  // This also closes the report object, so the trace must be the last field.
  text_printf(o, "]}");
}

// A report is whole or not given: a cut one is emptied and reported as -1.
int finish(FixedText& o) {
  if (!o.cut) return static_cast<int>(o.length);
  text_clear(o);
  return -1;
}

}  // namespace

int lockstep_report_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  FixedText o = fixed_text(buffer, size);
  const LockstepBlockResult& r = lockstep_block_result();
  text_printf(o, "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u", r.found ? 1 : 0, r.kind, r.frame);
  add_hex(o, "block", r.block);
  add_hex(o, "pc", r.pc);
  // For kind "reg" this is the register number in hex: register 29 shows as 0x0000001D.
  add_hex(o, "addr", r.addr);
  add_hex(o, "interp_expected", r.interp_expected);
  add_hex(o, "compiled_actual", r.compiled_actual);
  text_printf(o, ",\"reg\":0,\"blocks_checked\":%llu", static_cast<unsigned long long>(r.blocks_checked));
  add_window(o, lockstep_detail::block_window);
  // Each finished block replay sets this, so without a difference it is the number of accesses
  // replayed for the latest block.
  text_printf(o, ",\"div_idx\":%u", r.div_idx);
  add_trace(o, r.trace, r.trace_count);
  return finish(o);
}

int lockstep_func_report_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  FixedText o = fixed_text(buffer, size);
  const LockstepFuncResult& r = lockstep_func_result();
  text_printf(o, "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u", r.found ? 1 : 0, r.kind, r.frame);
  add_hex(o, "entry", r.entry);
  add_hex(o, "pc", r.pc);
  add_hex(o, "addr", r.addr);
  add_hex(o, "interp_expected", r.interp_expected);
  add_hex(o, "compiled_actual", r.compiled_actual);
  text_printf(o,
              ",\"reg\":%u,\"segments_checked\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,"
              "\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,\"skipped_disabled\":%llu",
              r.reg, static_cast<unsigned long long>(r.segments_checked),
              static_cast<unsigned long long>(r.skipped_irq), static_cast<unsigned long long>(r.skipped_overflow),
              static_cast<unsigned long long>(r.skipped_unhandled), static_cast<unsigned long long>(r.skipped_conflict),
              static_cast<unsigned long long>(r.skipped_disabled));
  add_window(o, lockstep_detail::func_window);
  // trace_ops 10 with replay_ops 7 means that three recorded accesses were not replayed.
  text_printf(o, ",\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%u", r.trace_ops, r.replay_ops, r.steps,
              r.div_idx);
  add_trace(o, r.trace, r.trace_count);
  return finish(o);
}
