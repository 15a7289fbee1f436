// Debug commands over the debug pad override, the scripted input route and the turbo switch. They write the
// override state of diag/debug_port/probes.h, which nothing in this build reads into the emulated pads.
#include <cstdio>
#include <cstring>

#include "core/trace_rings.h"
#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/probes.h"
#include "diag/debug_port/reply.h"
#include "input/sio_port.h"

namespace {

// Ports are 1-based: "port" 2 selects pad 2, anything else (or none) pad 1.
bool pad_two(const char* line) { return dbg_json_int(line, "port", 1) == 2; }

// Saturates to 0..255, so 300 gives 255 and -1 gives 0. The bounds are tested on the signed value
// because a bare cast would wrap -1 to 255.
uint8_t clamp_byte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// The stick bytes "lx", "ly", "rx", "ry" (negative or absent: centred) and whether any was given.
bool read_axes(const char* line, uint32_t* packed) {
  // The order of this table fixes the packing: key i lands in bits 8*i and up, so lx is the lowest
  // byte and ry the highest. With only "lx":0 given, the word is 0x80808000 and the result is
  // true.
  static constexpr const char* kKeys[4] = {"lx", "ly", "rx", "ry"};
  bool any = false;
  uint32_t axes = 0;
  for (int i = 0; i < 4; ++i) {
    // -1 stands for "not given". A value that is not a number also comes back as -1, so it centres
    // the axis and does not count as given.
    const int32_t v = dbg_json_int(line, kKeys[i], -1);
    any = any || v >= 0;
    axes |= static_cast<uint32_t>(v < 0 ? 128 : clamp_byte(v)) << (8 * i);
  }
  *packed = axes;
  return any;
}

// The checks set_input and press share; false with the error replied.
bool pad_arguments_valid(int32_t id, bool have_buttons, int32_t pad_type) {
  // Each caller decides what counts as having buttons: set_input passes whether the key is
  // present, press whether the number read is not negative.
  if (!have_buttons) {
    dbg_reply_error(id, "missing buttons");
    return false;
  }
  if (pad_type < -1 || pad_type > 2) {
    dbg_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return false;
  }
  return true;
}

// Stops playback and rewinds it, but leaves steps and step_count alone, so the same route can be
// started again. Emptying the route takes a further reset of step_count, as input_route_clear
// does.
void route_halt(PadOverride& o) {
  o.route_active = 0;
  o.step = 0;
  o.remaining = 0;
}

}  // namespace

// Takes one of three ways. "layer":"host" fills the separate host_ fields and returns before any
// check, so buttons are optional there; port 2 takes buttons only; otherwise pad 1 gets its
// buttons, type, sticks and triggers together.
void dbg_cmd_set_input(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  const int32_t pad_type = dbg_json_int(line, "pad_type", -1);
  uint32_t buttons = 0;
  const bool have_buttons = dbg_json_hex(line, "buttons", &buttons);
  char layer[16];
  if (dbg_json_str(line, "layer", layer, sizeof layer) != nullptr && std::strcmp(layer, "host") == 0) {
    // 0xFFFF is the value clear_input restores, so a host request without buttons puts the word
    // back to its cleared state.
    o.host_buttons = have_buttons ? static_cast<uint16_t>(buttons) : 0xFFFF;
    static constexpr const char* kKeys[4] = {"lx", "ly", "rx", "ry"};
    uint32_t axes = 0;
    for (int i = 0; i < 4; ++i) {
      // An absent axis falls back to 128, so a request with no axes stores 0x80808080, the same
      // word clear_input writes.
      axes |= static_cast<uint32_t>(static_cast<uint8_t>(dbg_json_int(line, kKeys[i], 128))) << (8 * i);
    }
    o.host_axes = axes;
    o.host_lt = static_cast<uint8_t>(dbg_json_int(line, "lt", 0));
    o.host_rt = static_cast<uint8_t>(dbg_json_int(line, "rt", 0));
    o.host_layer = 1;
    dbg_reply_ok(id);
    return;
  }
  if (!pad_arguments_valid(id, have_buttons, pad_type)) return;
  if (pad_two(line)) {
    // The mask keeps the stored word within 0..0xFFFF. It can therefore never be negative, and -1
    // is what clear_input stores to remove the override.
    o.buttons[1] = static_cast<int32_t>(buttons & 0xFFFFu);
    // A countdown of 0 means the override persists, and storing it also drops what is left of an
    // earlier timed press.
    o.countdown[1] = 0;
    dbg_reply_ok(id);
    return;
  }
  o.forced_pad_type = pad_type;
  o.buttons[0] = static_cast<int32_t>(buttons);  // a word with the top bit set is no override
  o.countdown[0] = 0;
  // read_axes writes o.analog in either case, centred when no axis is given; analog_present tells
  // whether that word came from the request.
  o.analog_present = read_axes(line, &o.analog) ? 1 : 0;
  const int32_t lt = dbg_json_int(line, "lt", -1);
  const int32_t rt = dbg_json_int(line, "rt", -1);
  // One trigger is enough to make both valid, and the missing one is clamped from -1 to 0.
  // "lt":200 alone gives lt 200, rt 0 and triggers_valid 1.
  o.triggers_valid = lt >= 0 || rt >= 0 ? 1 : 0;
  o.lt = clamp_byte(lt);
  o.rt = clamp_byte(rt);
  dbg_reply_ok(id);
}

// Reads buttons as a number, not as hexadecimal text as set_input does. A quoted "10" is ten here
// but sixteen there, and a quoted "FFFF" without 0x is refused here as missing buttons.
void dbg_cmd_press(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  const int32_t pad_type = dbg_json_int(line, "pad_type", -1);
  const int32_t buttons = dbg_json_int(line, "buttons", -1);
  const int32_t frames = dbg_json_int(line, "frames", 2);
  if (!pad_arguments_valid(id, buttons >= 0, pad_type)) return;
  const uint32_t reads = frames > 0 ? static_cast<uint32_t>(frames) : 0;  // 0 or less: persistent
  if (pad_two(line)) {
    o.buttons[1] = buttons & 0xFFFF;
    o.countdown[1] = reads;
    dbg_reply_ok(id);
    return;
  }
  o.forced_pad_type = pad_type;
  o.buttons[0] = buttons;
  o.countdown[0] = reads;
  o.analog_present = read_axes(line, &o.analog) ? 1 : 0;
  dbg_reply_ok(id);
}

namespace {

// One pad's member of pad_status: its buttons, connection, type, stick and neGcon bytes and mode lock.
void pad_status_slot(char* out, size_t size, uint32_t port) {
  const uint32_t sticks = pad_sticks(port);
  // Zeroed first, so the reply prints defined bytes even where pad_negcon writes none.
  uint8_t negcon[3] = {0, 0, 0};
  pad_negcon(port, negcon);
  std::snprintf(out, size,
                "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                pad_buttons(port), pad_connected(port) ? "true" : "false", pad_type(port) != 0 ? "true" : "false",
                pad_type(port), sticks & 0xFFu, (sticks >> 8) & 0xFFu, (sticks >> 16) & 0xFFu, sticks >> 24, negcon[0],
                negcon[1], negcon[2], pad_mode_locked(port) ? "true" : "false");
}

}  // namespace

// Both pads are formatted into buffers of their own and then set into the reply as nested objects;
// the top-level "pad" repeats the buttons of slot 0. Packed axes are printed lowest byte first,
// the order read_axes packs them in, so 0x80808000 shows as [0,128,128,128].
void dbg_cmd_pad_status(int32_t id, const char*) {
  const PadOverride& o = pad_override();
  char slots[2][256];
  pad_status_slot(slots[0], sizeof slots[0], 0);
  pad_status_slot(slots[1], sizeof slots[1], 1);
  const uint32_t a = o.analog;
  const uint32_t h = o.host_axes;
  dbg_reply("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
            "\"override_frames\":%d,\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,"
            "\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s,\"host_layer\":%s,"
            "\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],\"host_lt\":%u,\"host_rt\":%u}\n",
            id, pad_buttons(0), slots[0], slots[1], o.buttons[0], static_cast<int>(o.countdown[0]), o.forced_pad_type,
            o.buttons[1], static_cast<int>(o.countdown[1]), a & 0xFFu, (a >> 8) & 0xFFu, (a >> 16) & 0xFFu, a >> 24,
            o.analog_present != 0 ? "true" : "false", o.host_layer != 0 ? "true" : "false", o.host_buttons,
            h & 0xFFu, (h >> 8) & 0xFFu, (h >> 16) & 0xFFu, h >> 24, o.host_lt, o.host_rt);
}

void dbg_cmd_clear_input(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  // The default here is 0, not the 1 that pad_two uses: no port clears both pads, 2 clears pad 2
  // alone, and another nonzero number clears pad 1 alone. The route and the host layer are cleared
  // along with pad 1.
  const int32_t port = dbg_json_int(line, "port", 0);
  if (port == 2 || port == 0) {
    o.buttons[1] = -1;
    o.countdown[1] = 0;
  }
  if (port != 2) {
    route_halt(o);
    o.buttons[0] = -1;
    o.countdown[0] = 0;
    o.analog_present = 0;
    o.forced_pad_type = -1;
    o.analog = 0x80808080u;
    o.host_layer = 0;
    o.host_buttons = 0xFFFF;
    o.host_axes = 0x80808080u;
    o.host_lt = 0;
    o.host_rt = 0;
  }
  dbg_reply_ok(id);
}

// Setting step_count to 0 is what empties the route. The old entries stay in the array until
// input_route_append overwrites them.
void dbg_cmd_input_route_clear(int32_t id, const char*) {
  PadOverride& o = pad_override();
  route_halt(o);
  o.step_count = 0;
  dbg_reply_ok(id);
}

void dbg_cmd_input_route_append(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  const int32_t frames = dbg_json_int(line, "frames", 0);
  const int32_t buttons = dbg_json_int(line, "buttons", -1);
  // The checks run in this order and only the first failure is replied. Refusing while a route is
  // active keeps the step list fixed during playback, so a route must be stopped before it is
  // extended.
  if (o.route_active != 0) {
    dbg_reply_error(id, "input route is active");
  } else if (frames <= 0) {
    // The limit makes the narrowing to uint16_t below lossless.
    dbg_reply_error(id, "frames must be positive");
  } else if (buttons < 0 || buttons > 0xFFFF) {
    dbg_reply_error(id, "buttons must be a 16-bit pad word");
  } else if (o.step_count >= kInputRouteSteps) {
    dbg_reply_error(id, "input route is full");
  } else {
    // The full check above keeps this index inside the array. The count replied already includes
    // the new step, so the first append answers 1.
    o.steps[o.step_count++] = InputRouteStep{static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)};
    dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u}\n", id, o.step_count);
  }
}

// Starts from step 0, also when a route is already active. Pad 1's held buttons, type and stick
// override are dropped first, while pad 2's override stays.
void dbg_cmd_input_route_start(int32_t id, const char* line) {
  PadOverride& o = pad_override();
  if (o.step_count == 0) {
    dbg_reply_error(id, "input route is empty");
    return;
  }
  o.buttons[0] = -1;
  o.countdown[0] = 0;
  o.analog_present = 0;
  o.forced_pad_type = -1;
  o.step = 0;
  // Reading steps[0] relies on the empty check above.
  o.remaining = o.steps[0].frames;
  const int32_t at = dbg_json_int(line, "at_frame", -1);
  const uint64_t now = dbg_frame_counter;
  // Only a frame still to come is kept. With the counter at 1000, "at_frame":1200 stores 1200,
  // while 900 or no value stores 0, and the reply then gives the current frame, 1000.
  o.start_frame = at >= 0 && static_cast<uint64_t>(at) > now ? static_cast<uint64_t>(at) : 0;
  // Set last, so an active route already has its first step and start frame in place.
  o.route_active = 1;
  dbg_reply("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}\n", id, o.step_count,
            static_cast<unsigned long long>(o.start_frame != 0 ? o.start_frame : now));
}

// Unlike route_halt this keeps o.step, so input_route_status still shows the index where playback
// stopped.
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
  // "on" is looked at only when "enabled" is absent, negative or not a number. The words true and
  // false are not numbers, so they end in the error below.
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
