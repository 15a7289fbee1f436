// Debug commands over the scripted input route and the turbo switch. The route's steps feed the debug pad
// override (diag/debug_port/probes.h), which nothing in this build reads into the emulated pads.
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"
#include "diag/trace_rings.h"

void dbg_cmd_input_route_clear(int32_t id, const char*) {
  PadOverride& o = pad_override();
  o.route_active = 0;
  o.step_count = 0;
  o.step = 0;
  o.remaining = 0;
  dbg_reply_ok(id);
}

void dbg_cmd_input_route_append(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  const int32_t frames = dbg_json_int(line, "frames", 0);
  const int32_t buttons = dbg_json_int(line, "buttons", -1);
  if (o.route_active != 0) {
    dbg_reply_error(id, "input route is active");
  } else if (frames <= 0) {
    dbg_reply_error(id, "frames must be positive");
  } else if (buttons < 0 || buttons > 0xFFFF) {
    dbg_reply_error(id, "buttons must be a 16-bit pad word");
  } else if (o.step_count >= kInputRouteSteps) {
    dbg_reply_error(id, "input route is full");
  } else {
    o.steps[o.step_count++] = InputRouteStep{static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)};
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, o.step_count);
  }
}

void dbg_cmd_input_route_start(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  if (o.step_count == 0) {
    dbg_reply_error(id, "input route is empty");
    return;
  }
  o.buttons[0] = -1;
  o.countdown[0] = 0;
  o.analog_present = 0;
  o.step = 0;
  o.remaining = o.steps[0].frames;
  const int32_t at = dbg_json_int(line, "at_frame", -1);
  const uint64_t now = dbg_frame_counter;
  o.start_frame = at >= 0 && static_cast<uint64_t>(at) > now ? static_cast<uint64_t>(at) : 0;
  o.route_active = 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, o.step_count,
            static_cast<unsigned long long>(o.start_frame != 0 ? o.start_frame : now));
}

void dbg_cmd_input_route_stop(int32_t id, const char*) {
  PadOverride& o = pad_override();
  o.route_active = 0;
  o.remaining = 0;
  dbg_reply_ok(id);
}

void dbg_cmd_input_route_status(int32_t id, const char*) {
  const PadOverride& o = pad_override();
  dbg_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}\n", id,
            o.route_active != 0 ? "true" : "false", o.step_count, o.step, o.remaining);
}

void dbg_cmd_turbo(int32_t id, const char* line) {
  int32_t value = dbg_json_int(line, "enabled", -1);
  if (value < 0) value = dbg_json_int(line, "on", -1);
  if (value < 0) {
    dbg_reply_error(id, "missing enabled");
    return;
  }
  dbg_turbo_set(value != 0);
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, dbg_turbo_enabled() ? 1 : 0);
}

void dbg_cmd_turbo_state(int32_t id, const char*) {
  dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, dbg_turbo_enabled() ? 1 : 0);
}
