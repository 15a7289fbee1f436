// Debug commands over the guest-execution traces: the ring of thread context saves and restores, and the chain,
// restore, thread, status-register and probe traces. Only the context ring is recorded in this build; the other
// traces answer their full replies with zero counts and empty lists.
#include <cstdio>

#include "core/guest_threads.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"

namespace {

using ull = unsigned long long;

constexpr uint32_t kStatusRegisterTraceCapacity = 0x40000;

// An empty trace listing built in a heap buffer of `size` bytes, as its recorder would build a full one ("oom"
// when it cannot be had).
void empty_listing(int32_t id, size_t size, const char* head, const char* tail) {
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,%s,\"entries\":[%s", id, head, tail);
  dbg_reply_text(buffer.get());
}

}  // namespace

// The newest `count` context saves and restores, oldest first; the text ends in its own line feed.
void dbg_cmd_thread_ctx_ring(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 64);
  count = count < 0 ? 0 : count > 256 ? 256 : count;
  uint64_t total = 0;
  const ContextIoRecord* ring = context_io_ring(&total);
  const uint64_t available = total < CONTEXT_IO_RING ? total : CONTEXT_IO_RING;
  const uint64_t shown = total < static_cast<uint64_t>(count) ? total : static_cast<uint64_t>(count);
  const size_t size = 240 * static_cast<size_t>(shown) + 256;
  DbgHeap<char> buffer = dbg_heap<char>(size);
  if (!buffer) return dbg_reply_error(id, "oom");
  FixedText text = fixed_text(buffer.get(), size);
  text_printf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
              static_cast<ull>(total), static_cast<ull>(available));
  for (uint64_t n = total - shown; n < total && ring != nullptr; ++n) {
    const ContextIoRecord& r = ring[n % CONTEXT_IO_RING];
    text_printf(
        text,
        "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
        n == total - shown ? "" : ",", r.sequence, r.frame, r.kind != 0 ? "restore" : "save", r.tcb, r.resume, r.r29,
        r.r31, r.sr, r.epc);
  }
  text_printf(text, "]}\n");
  dbg_reply_text(buffer.get());
}

void dbg_cmd_chain_trace(int32_t id, const char*) { empty_listing(id, 131072, "\"total\":0,\"available\":0", "]}"); }

void dbg_cmd_restore_trace(int32_t id, const char*) { empty_listing(id, 256, "\"total\":0,\"available\":0", "]}"); }

void dbg_cmd_restore_trace_window(int32_t id, const char* line) {
  const int32_t byte_seq = dbg_json_int(line, "byte_seq", -1);
  if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
  char head[96];
  std::snprintf(head, sizeof head, "\"total\":0,\"available\":0,\"byte_seq\":%d", byte_seq);
  empty_listing(id, 4u << 20, head, "],\"emitted\":0}");
}

void dbg_cmd_thread_trace(int32_t id, const char*) {
  empty_listing(id, 256, "\"total\":0,\"available\":0", "],\"emitted\":0,\"oldest_seq\":0}");
}

void dbg_cmd_sreg_trace_dump(int32_t id, const char* line) {
  int32_t count = dbg_json_int(line, "count", 256);
  count = count < 2 ? 1 : count > 4096 ? 4096 : count;
  empty_listing(id, static_cast<size_t>(count) * 1024 + 256, "\"total\":0,\"available\":0,\"oldest_seq\":0",
                "],\"emitted\":0}");
}

void dbg_cmd_sreg_trace_find(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void dbg_cmd_sreg_trace_stats(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id, 0ull, 0ull,
            kStatusRegisterTraceCapacity);
}

// Two pieces, the second ending in its own line feed.
void dbg_cmd_probe_trace(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, 0ull, 0ull);
  dbg_reply_text("]}\n");
}

// The clears of the traces this build does not record: nothing to clear.
void dbg_cmd_unrecorded_trace_clear(int32_t id, const char*) { dbg_reply_ok(id); }
