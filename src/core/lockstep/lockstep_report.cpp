// The verifiers' latched results as JSON objects (the debug port's "lockstep" and "lockstep_func" reports).
#include <cstdarg>
#include <cstdio>

#include "core/lockstep.h"
#include "core/lockstep/lockstep_internal.h"

namespace {

// Appends into a caller's buffer; once something does not fit, nothing more is added and `ok` is false.
struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
  bool ok;

  size_t left() const { return size - len; }

  [[gnu::format(printf, 2, 3)]] void add(const char* fmt, ...) {
    if (!ok) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, left(), fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= left()) {
      ok = false;
      return;
    }
    len += static_cast<size_t>(n);
  }
};

constexpr size_t kTraceReserve = 48;

void add_hex(JsonOut& o, const char* name, uint32_t v) { o.add(",\"%s\":\"0x%08X\"", name, v); }

void add_window(JsonOut& o, const lockstep_detail::Window& w) { o.add(",\"window\":[%u,%u]", w.first, w.last); }

// The trace records, stopping while fewer than 48 bytes remain so the closing always fits.
void add_trace(JsonOut& o, const LockstepOp* ops, uint32_t n) {
  o.add(",\"trace\":[");
  for (uint32_t i = 0; i < n && o.ok && o.left() >= kTraceReserve; ++i) {
    o.add("%s\"%c%d:%08X=%08X\"", i == 0 ? "" : ",", ops[i].kind == 1 ? 'W' : 'R', ops[i].width, ops[i].address,
          ops[i].value);
  }
  o.add("]}");
}

int finish(JsonOut& o) {
  if (o.ok) return static_cast<int>(o.len);
  if (o.size > 0) o.buf[0] = '\0';
  return -1;
}

}  // namespace

int lockstep_report_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  JsonOut o{buffer, size, 0, true};
  const LockstepBlockResult& r = lockstep_block_result();
  o.add("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u", r.found ? 1 : 0, r.kind, r.frame);
  add_hex(o, "block", r.block);
  add_hex(o, "pc", r.pc);
  add_hex(o, "addr", r.addr);
  add_hex(o, "interp_expected", r.interp_expected);
  add_hex(o, "compiled_actual", r.compiled_actual);
  o.add(",\"reg\":0,\"blocks_checked\":%llu", static_cast<unsigned long long>(r.blocks_checked));
  add_window(o, lockstep_detail::block_window);
  o.add(",\"div_idx\":%u", r.div_idx);
  add_trace(o, r.trace, r.trace_count);
  return finish(o);
}

int lockstep_func_report_json(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  JsonOut o{buffer, size, 0, true};
  const LockstepFuncResult& r = lockstep_func_result();
  o.add("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u", r.found ? 1 : 0, r.kind, r.frame);
  add_hex(o, "entry", r.entry);
  add_hex(o, "pc", r.pc);
  add_hex(o, "addr", r.addr);
  add_hex(o, "interp_expected", r.interp_expected);
  add_hex(o, "compiled_actual", r.compiled_actual);
  o.add(",\"reg\":%u,\"segments_checked\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,"
        "\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,\"skipped_disabled\":%llu",
        r.reg, static_cast<unsigned long long>(r.segments_checked), static_cast<unsigned long long>(r.skipped_irq),
        static_cast<unsigned long long>(r.skipped_overflow), static_cast<unsigned long long>(r.skipped_unhandled),
        static_cast<unsigned long long>(r.skipped_conflict), static_cast<unsigned long long>(r.skipped_disabled));
  add_window(o, lockstep_detail::func_window);
  o.add(",\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%u", r.trace_ops, r.replay_ops, r.steps,
        r.div_idx);
  add_trace(o, r.trace, r.trace_count);
  return finish(o);
}
