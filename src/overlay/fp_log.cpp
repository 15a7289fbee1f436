// The function-pointer log ("PSX_OVERLAY_FP_LOG"): a ring of the last 65536 calls to native overlay entries with
// their registers before and after, written on request as JSON.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/hash.h"
#include "base/trace_ring.h"
#include "core/timing.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

namespace {

// Keeps a ring of register snapshots taken around overlay calls and writes it out as JSON. A
// caller takes the registers with overlay_fp_regs_capture() before the call and hands them to
// overlay_fp_record() afterwards, which reads the context again for the second half. Both halves
// use one layout of 34 words, so their CRCs can be compared directly.
constexpr uint32_t kRing = 65536;

// 304 bytes each: 32 of header fields and two sets of 34 registers. In both sets 0 to 31 are the
// general registers, 32 is HI and 33 is LO.
struct FpRecord {
  uint64_t seq, cycle;
  uint32_t addr, in_crc, out_crc, native;
  uint32_t in[34], out[34];
};

// Mapped at the first record (the ring is 19 MiB).
TraceRing<FpRecord, kRing> g_fp;

void context_regs(const CpuContext* ctx, uint32_t regs[34]) {
  std::memcpy(regs, ctx->gpr, 32 * 4);
  regs[32] = ctx->hi;
  regs[33] = ctx->lo;
}

// CRC-32 over r1 to r31, HI and LO.
uint32_t regs_crc(const uint32_t regs[34]) { return crc32(regs + 1, 33 * 4); }

void append_regs(std::string& out, const uint32_t regs[34]) {
  char item[16];
  for (int r = 0; r < 34; ++r) {
    std::snprintf(item, sizeof item, "%s\"0x%08X\"", r == 0 ? "" : ",", regs[r]);
    out += item;
  }
}

}  // namespace

// Switching off also empties the ring, so the log must be written before that. Switching on keeps
// what is there.
void overlay_fp_log_set_enabled(bool on) {
  overlay_fp_log_on = on;
  if (!on) {
    g_fp.reset();
  }
}

void overlay_fp_regs_capture(const CpuContext* ctx, uint32_t captured[34]) { context_regs(ctx, captured); }

// Uses the same layout and CRC as the records, so the result can be compared with their in_crc and
// out_crc. r0 does not count towards it.
uint32_t overlay_context_crc(const CpuContext* ctx) {
  uint32_t regs[34];
  context_regs(ctx, regs);
  return regs_crc(regs);
}

// Does not test overlay_fp_log_on itself, so the caller decides whether to record. Returns the CRC
// of the registers after the call.
uint32_t overlay_fp_record(uint32_t address, const uint32_t captured[34], const CpuContext* ctx, bool native) {
  uint32_t out[34];
  context_regs(ctx, out);
  const uint32_t out_crc = regs_crc(out);
  // Read before push() adds the record, so the first record after a reset gets seq 0.
  const uint64_t seq = g_fp.total();
  FpRecord& r = g_fp.push();
  r.seq = seq;
  r.cycle = timing_now();
  r.addr = address & 0x1FFFFFFFu;
  r.in_crc = regs_crc(captured);
  r.out_crc = out_crc;
  r.native = native ? 1 : 0;
  std::memcpy(r.in, captured, sizeof r.in);
  std::memcpy(r.out, out, sizeof r.out);
  return out_crc;
}

uint64_t overlay_fp_log_count() { return g_fp.total(); }

// Returns the number of records held, or -1 when the file cannot be opened or committed. An empty
// ring still writes "[]" and returns 0. The text is built in memory first, at about 1 KB a record,
// so a full ring needs over 60 MB.
int overlay_fp_log_write(const char* path, std::string* message) {
  const std::string name = path != nullptr && path[0] != '\0' ? path : "overlay_fp.json";
  std::string text = "[";
  char head[192];
  for (uint64_t seq = g_fp.oldest(); seq < g_fp.total(); ++seq) {
    const FpRecord& r = *g_fp.at(seq);
    // Position among the records still held, not the sequence number: once old records are gone
    // the first seq is above 0, yet it must have no comma before it.
    const uint64_t i = seq - g_fp.oldest();
    std::snprintf(head, sizeof head,
                  "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                  ",\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%u,\"in_regs\":[",
                  i == 0 ? "" : ",\n", r.seq, r.cycle, r.addr, r.in_crc, r.out_crc, r.native);
    text += head;
    append_regs(text, r.in);
    text += "],\"out_regs\":[";
    append_regs(text, r.out);
    text += "]}";
  }
  text += "]\n";
  AtomicStream stream;
  if (!atomic_stream_open(stream, name, message)) return -1;
  std::fwrite(text.data(), 1, text.size(), stream.file);
  if (!atomic_stream_commit(stream, message)) return -1;
  return static_cast<int>(g_fp.held());
}
