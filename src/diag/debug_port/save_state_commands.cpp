// Debug commands over save states, rewind and the moment a snapshot may be taken. The save-state service, rewind
// and netplay are reached through the host operations: where start-up fills none, every request is refused and
// every status reads as nothing kept and nothing pending.
#include <cstring>

#include "core/irq_delivery.h"
#include "core/mod_hooks.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"

namespace {

constexpr int32_t kLastSlot = 11;

int call_or_zero(int (*operation)()) { return operation != nullptr ? operation() : 0; }

const char* boolean(int value) { return value != 0 ? "true" : "false"; }

}  // namespace

void dbg_cmd_rewind_status(int32_t id, const char*) {
  const DebugPortHost& ops = debug_port_host;
  const uint32_t snaps = ops.rewind_snapshot_count != nullptr ? ops.rewind_snapshot_count() : 0;
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u}\n", id,
            boolean(call_or_zero(ops.rewind_enabled)), boolean(call_or_zero(ops.rewind_open)),
            boolean(call_or_zero(ops.rewind_title_blocked)), snaps);
}

// Queues a save or load of a slot; the executor carries it out later at a guest block boundary.
void dbg_cmd_savestate(int32_t id, const char* line) {
  const int32_t slot = dbg_json_int(line, "slot", -1);
  if (slot < 0) return dbg_reply_error(id, "missing slot");
  if (slot > kLastSlot) {
    return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, kLastSlot);
  }
  char op[16];
  if (dbg_json_str(line, "op", op, sizeof op) == nullptr) return dbg_reply_error(id, "missing op");
  const bool save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) return dbg_reply_error(id, "op must be save|load");
  const DebugPortHost& ops = debug_port_host;
  int queued = 0;
  if (call_or_zero(ops.netplay_active) != 0) {
    if (call_or_zero(ops.netplay_is_host) == 0)
      return dbg_reply_error(id, "savestate refused (netplay guest; host-only)");
    const auto request = save ? ops.netplay_save_state : ops.netplay_load_state;
    queued = request != nullptr ? request(slot) : 0;
  } else {
    const auto request = save ? ops.savestate_request_save : ops.savestate_request_load;
    queued = request != nullptr ? request(slot) : 0;
  }
  if (queued == 0) {
    return dbg_reply_error(
        id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void dbg_cmd_savestate_status(int32_t id, const char*) {
  char status[256] = "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1";
  if (debug_port_host.savestate_status_json != nullptr) {
    status[0] = 0;
    debug_port_host.savestate_status_json(status, static_cast<int>(sizeof status));
    status[sizeof status - 1] = 0;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, status);
}

void dbg_cmd_snapshot_status(int32_t id, const char*) {
  const uint32_t pc = dispatch_site_pc;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\","
      "\"safe\":%s}",
      id, boolean(mod_in_callback() ? 1 : 0), static_cast<uint32_t>(host_call_depth()),
      static_cast<int32_t>(dispatch_site), pc, boolean(snapshot_safe_at(pc) ? 1 : 0));
}
