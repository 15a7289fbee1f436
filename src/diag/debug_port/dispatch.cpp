// The emulation thread's side of the debug port: take the posted line, run its command, hand the reply over.
#include <cstring>

#include "core/lockstep.h"
#include "diag/debug_port.h"
#include "diag/debug_port/commands.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port/request_slot.h"

namespace {

// The request the open dispatch runs (emulation thread only).
uint64_t g_dispatch_seq = 0;

}  // namespace

void dbg_dispatch_line(const char* line) {
  if (line[0] == '\0') return;
  char name[64];
  if (dbg_json_str(line, "cmd", name, sizeof name) == nullptr) {
    // A bare line is the command name itself.
    std::strncpy(name, line, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = '\0';
  }
  const int32_t id = dbg_json_int(line, "id", 0);
  const DbgCommand* row = dbg_command_find(name);
  if (row == nullptr || row->handler == nullptr) {
    dbg_reply_error(id, "unknown command");
    return;
  }
  lockstep_exempt_enter();
  row->handler(id, line);
  lockstep_exempt_leave();
}

void dbg_poll_request() {
  DbgReplyBuffer& reply = dbg_reply_buffer();
  if (reply.capture != 0) return;  // a handler reached a polling point: no recursion
  char line[kDbgLineMax + 1];
  DbgRequestSlot& slot = dbg_request_slot();
  {
    std::lock_guard<std::mutex> hold(slot.mutex);
    if (slot.state != 1) return;
    std::memcpy(line, slot.line, sizeof line);
    line[kDbgLineMax] = '\0';
    g_dispatch_seq = slot.seq;
    dbg_request_waiting.store(0, std::memory_order_relaxed);
  }
  reply.length = 0;
  reply.cut = false;
  if (reply.data != nullptr) reply.data[0] = '\0';
  reply.capture = 1;
  dbg_dispatch_line(line);
  dbg_dispatch_close();
}

void dbg_dispatch_close() {
  DbgReplyBuffer& reply = dbg_reply_buffer();
  if (reply.capture == 0) return;
  reply.capture = 0;
  dbg_request_ready(g_dispatch_seq);
}
