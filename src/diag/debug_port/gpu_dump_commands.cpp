// Debug commands over the GPU's command statistics and transfer histories, the quad capture and the GTE's
// registers. The GP0 command ring and the GTE trace rings are recorded by nothing in this build: their dumps
// answer their headers with empty lists and zero totals.
#include <cstdio>

#include "core/cpu_context.h"
#include "diag/debug_port.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "gpu/gpu_diag.h"

namespace {

using ull = unsigned long long;

// Both limits hold for the fallback as well as for a value in the request. With most at 65536, a
// count of 100000 gives 65536 and 0 or -5 gives 1. Since the result is at least 1, callers can
// cast it to size_t and multiply it into an allocation size without a negative number turning into
// a huge one.
int32_t clamped(const char* line, const char* key, int32_t fallback, int32_t most) {
  const int32_t value = dbg_json_int(line, key, fallback);
  return value < 1 ? 1 : value > most ? most : value;
}

// The entries text a GTE trace dump would fill from the count ("oom" replied when it cannot be had); its
// formatter writes nothing in this build, so it stays empty.
DbgHeap<char> gte_entries(int32_t id, size_t size) {
  DbgHeap<char> entries = dbg_heap<char>(size);
  // The error is answered here, so a caller that gets null must return without replying, or one
  // request would get two replies.
  if (!entries) dbg_reply_error(id, "oom");
  return entries;
}

}  // namespace

void dbg_cmd_gpu_opcodes(int32_t id, const char*) {
  char buffer[4096];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t count = gpu_opcode_count(op);
    // Opcodes with a zero count are left out, so the comma depends on the first flag and not on op
    // being 0. Counts of 3 for 0x02 and 5 for 0x2C give {"0x02":3,"0x2C":5}.
    if (count == 0) continue;
    text_printf(text, "%s\"0x%02X\":%u", first ? "" : ",", op, count);
    first = false;
  }
  text_printf(text, "}}");
  dbg_reply("%s", buffer);
}

void dbg_cmd_gpu_ring_stats(int32_t id, const char*) {
  uint32_t oldest = 0;
  uint32_t newest = 0;
  gpu_gp0_ring_frames(&oldest, &newest);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
      "\"newest_frame\":%u}",
      id, static_cast<ull>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

// The GP0 ring keeps no entries in this build, so a frame lists none.
void dbg_cmd_gpu_frame_dump(int32_t id, const char* line) {
  // The fallback of -1 makes an absent frame and a negative one fail the same way, while frame 0
  // stays valid.
  const int32_t frame = dbg_json_int(line, "frame", -1);
  if (frame < 0) return dbg_reply_error(id, "missing frame");
  // The count only sizes the block below; the reply's own count is fixed at 0. The default asks
  // for 8192 * 104 = 851968 bytes and the limit for 65536 * 104 = 6815744.
  const int32_t count = clamped(line, "count", 8192, 65536);
  DbgHeap<uint8_t> entries = dbg_heap<uint8_t>(static_cast<size_t>(count) * 104);
  DbgHeap<char> buffer = dbg_heap<char>(256);
  // The entries block is never filled, but a request whose block cannot be allocated still fails
  // instead of answering an empty list.
  if (!entries || !buffer) return dbg_reply_error(id, "alloc failed");
  FixedText text = fixed_text(buffer.get(), 256);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[]}", id,
              static_cast<uint32_t>(frame), 0, gpu_gp0_ring_max_words());
  dbg_reply_text(buffer.get());
}

// The CPU-to-VRAM uploads with their call sites.
void dbg_cmd_a0_history(int32_t id, const char*) {
  constexpr size_t kSize = 65536;
  DbgHeap<char> buffer = dbg_heap<char>(kSize);
  // The error text here is "OOM", not the "alloc failed" of the frame dump or the "oom" of the GTE
  // dumps, which matters to a client that compares it.
  if (!buffer) return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
  FixedText text = fixed_text(buffer.get(), kSize);
  const uint32_t count = gpu_upload_history_count();
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, static_cast<int>(count));
  // The loop stops 500 characters before the end of the buffer. One entry takes fewer than 450
  // even with its longest numbers, so the last one and the closing brackets still fit. On a long
  // history the list can therefore be shorter than the "count" already written.
  for (uint32_t i = 0; i < count && text.length < 65036; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0;
    uint32_t func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
    uint32_t stack[10] = {};
    // The three calls take the same index because each returns a different part of one upload. The
    // second also supplies s1, the third the other registers and the frame.
    gpu_upload_history_entry(i, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_upload_history_stack(i, &func, &sp, &ra, &s1, stack);
    gpu_upload_history_regs(i, &s2, &a0, &a1, &frame);
    text_printf(
        text,
        "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
        "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
        "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
        i == 0 ? "" : ",", static_cast<int>(i), static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
        static_cast<int>(h), fw0, fw1, static_cast<int>(words), func, sp, ra, s1, s2, a0, a1, frame, stack[0], stack[1],
        stack[2], stack[3], stack[4], stack[5], stack[6], stack[7], stack[8], stack[9]);
  }
  text_printf(text, "]}");
  dbg_reply("%s", buffer.get());
}

// The VRAM-to-CPU read-backs kept (the last 256), oldest first.
void dbg_cmd_c0_history(int32_t id, const char*) {
  // Static storage keeps 64 KB off the stack. Sharing it between calls works because the handlers
  // run one at a time on the emulation thread.
  static char buffer[65536];
  FixedText text = fixed_text(buffer, sizeof buffer);
  const uint32_t count = gpu_readback_history_count();
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, static_cast<int>(count),
              static_cast<ull>(gpu_readback_history_total()));
  // An entry takes at most about 215 characters, so 256 of them need some 55000 and the list ends
  // at count, not at the size limit.
  for (uint32_t i = 0; i < count && text.length < 65236; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
    gpu_readback_history_entry(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
    text_printf(text,
                "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                i == 0 ? "" : ",", static_cast<int>(i), gpu_readback_history_reads(i), static_cast<int>(x),
                static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), func, sp, s1, fw0, fw1,
                static_cast<int>(reads));
  }
  text_printf(text, "]}");
  dbg_reply("%s", buffer);
}

void dbg_cmd_capture_quads(int32_t id, const char*) {
  // This only starts the capture and the reply does not wait for it. The quads are fetched by a
  // later dbg_cmd_get_quads.
  gpu_capture_quads_start();
  dbg_reply_ok(id);
}

void dbg_cmd_get_quads(int32_t id, const char*) {
  const CapturedQuad* quads = nullptr;
  const uint32_t count = gpu_capture_quads_take(&quads);
  char buffer[8192];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, static_cast<int>(count));
  // A null list gives an empty array whatever the count says. The 256 characters held back exceed
  // the longest entry, about 154, plus the closing brackets. Many quads can fill the buffer first,
  // so a client should go by the array's length and not by "count".
  for (uint32_t i = 0; i < count && quads != nullptr && text.length < 7936; ++i) {
    const CapturedQuad& q = quads[i];
    // The corners are written as x, y pairs. The mask drops the top byte of each colour so that it
    // prints as exactly six digits: 0x2C808080 becomes 0x808080.
    text_printf(text, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                i == 0 ? "" : ",", q.xs[0], q.ys[0], q.xs[1], q.ys[1], q.xs[2], q.ys[2], q.xs[3], q.ys[3],
                q.colours[0] & 0xFFFFFFu, q.colours[1] & 0xFFFFFFu, q.colours[2] & 0xFFFFFFu, q.colours[3] & 0xFFFFFFu);
  }
  text_printf(text, "]}");
  dbg_reply("%s", buffer);
}

// The GTE registers of the registered context; the GTE keeps no execution count in this build.
void dbg_cmd_gte_state(int32_t id, const char*) {
  const CpuContext* c = dbg_cpu_context;
  if (c == nullptr) return dbg_reply_error(id, "no cpu");
  char buffer[2048];
  FixedText text = fixed_text(buffer, sizeof buffer);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, 0ull);
  // Each list of 32 registers takes 32 * 13 - 1 = 415 characters, so both fit in the 2048 bytes
  // with ample room for the keys.
  for (uint32_t i = 0; i < 32; ++i) text_printf(text, "%s\"0x%08X\"", i == 0 ? "" : ",", c->gte_ctrl[i]);
  text_printf(text, "],\"gte_data\":[");
  for (uint32_t i = 0; i < 32; ++i) text_printf(text, "%s\"0x%08X\"", i == 0 ? "" : ",", c->gte_data[i]);
  text_printf(text, "]}");
  dbg_reply("%s", buffer);
}

void dbg_cmd_gte_ring_dump(int32_t id, const char* line) {
  // The count changes the size of the allocation and nothing in the reply. The default of 64 asks
  // for 64 * 720 + 256 = 46336 bytes.
  const int32_t count = clamped(line, "count", 64, 4096);
  const DbgHeap<char> entries = gte_entries(id, static_cast<size_t>(count) * 720 + 256);
  if (!entries) return;
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id, 0ull, 0, entries.get());
}

void dbg_cmd_gte_intpl_dump(int32_t id, const char* line) {
  const int32_t count = clamped(line, "count", 64, 512);
  int32_t offset = dbg_json_int(line, "offset", 0);
  // A negative offset becomes 0 before it is echoed in the reply; there is no upper limit.
  if (offset < 0) offset = 0;
  const DbgHeap<char> entries = gte_entries(id, static_cast<size_t>(count) * 420 + 256);
  if (!entries) return;
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id, 0ull, 0, offset,
            entries.get());
}

void dbg_cmd_gte_frame_stats(int32_t id, const char* line) {
  // The argument here is "frames", and the reply uses the same key for its list where the other
  // GTE dumps use "entries". It carries no total.
  const int32_t frames = clamped(line, "frames", 120, 512);
  const DbgHeap<char> entries = gte_entries(id, static_cast<size_t>(frames) * 96 + 256);
  if (!entries) return;
  dbg_reply("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, 0, entries.get());
}

void dbg_cmd_gte_latch_dump(int32_t id, const char* line) {
  const int32_t count = clamped(line, "count", 64, 256);
  const DbgHeap<char> entries = gte_entries(id, static_cast<size_t>(count) * 720 + 256);
  if (!entries) return;
  // The total is named "latch_total" here, unlike the "total" of the ring and intpl dumps.
  dbg_reply("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id, 0ull, 0, entries.get());
}
