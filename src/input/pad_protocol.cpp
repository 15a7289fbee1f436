// What the emulated pads answer: digital (0x41), analog with DualShock configuration (0x73 / 0xF3), JogCon
// (0xE3) and NeGcon (0x23).
#include <cstring>
#include <initializer_list>

#include "base/le_bytes.h"
#include "input/sio_device.h"
#include "input/sio_port.h"

namespace {

// Plays the pads' side of the serial exchange. In state 0 a select byte picks a connected port, in
// state 1 the command byte builds the response and sends its first byte, and in state 2 each
// parameter byte is applied and traded for the next response byte. The last byte goes out without
// acknowledge and returns the protocol to idle. Host setters write the same per-port records; a
// type can be set at once, or requested and taken up at the next selection.
PadProtocolState& S = sio_dev.proto;

bool port_ok(uint32_t port) { return port <= 1; }
// One bit per port. The range check comes first so that a bad port does not reach the shift.
bool connected(uint32_t port) { return port_ok(port) && (sio_dev.pad_connected >> port) & 1u; }

// 0xFF in the map ties a parameter byte to no motor; 0 means the small one and 1 the large one.
void clear_motors(PadPortState& p) {
  std::memset(p.motor_map, 0xFF, sizeof p.motor_map);
  p.small_motor = p.large_motor = 0;
}

// Ends the exchange, so the next byte must start a new selection.
void no_answer() {
  sio_answer(0xFF, false);
  pad_protocol_idle();
}

// Takes at most eight bytes and sends eight: {0xF3, 0x5A} goes out followed by six zeros.
void set_response(std::initializer_list<uint8_t> bytes) {
  std::memset(S.response, 0, sizeof S.response);
  size_t i = 0;
  for (uint8_t b : bytes) S.response[i++] = b;
  S.length = 8;
}

void pad_jogcon_report(PadPortState& p, uint8_t id) {
  S.response[0] = id;
  S.response[1] = 0x5A;
  S.response[2] = static_cast<uint8_t>(p.buttons);
  S.response[3] = static_cast<uint8_t>(p.buttons >> 8);
  // The wheel position is the signed distance from centre, sent low byte first: stick 0x70 gives
  // -16, sent as 0xF0 0xFF.
  const int16_t pos = static_cast<int16_t>(p.sticks[0] - 128);
  S.response[4] = static_cast<uint8_t>(pos & 0xFF);
  S.response[5] = static_cast<uint8_t>((pos >> 8) & 0xFF);
  const int8_t p8 = static_cast<int8_t>(pos);
  // Direction since the last report: 1 up, 2 down, 0 unchanged. It shares a byte with the force,
  // so force 3 while turning up gives 0x31.
  uint8_t dir = p8 > p.jog_position ? 1 : p8 < p.jog_position ? 2 : 0;
  S.response[6] = static_cast<uint8_t>((p.jog_force << 4) | dir);
  S.response[7] = 0;
  // Stored after the comparison, as the reference for the next report.
  p.jog_position = p8;
}

void poll_response(PadPortState& p, uint8_t id, bool config) {
  S.response[0] = id;
  S.response[1] = 0x5A;
  S.response[2] = static_cast<uint8_t>(p.buttons);
  S.response[3] = static_cast<uint8_t>(p.buttons >> 8);
  // A digital pad sends its id, 0x5A and two button bytes. In configuration mode it sends eight
  // bytes like the others.
  if (p.type == kPadDigital && !config) {
    S.length = 4;
    return;
  }
  S.length = 8;
  if (p.type == kPadJogCon) {
    pad_jogcon_report(p, id);
    return;
  }
  // Right stick first: the four stick bytes as one word rotated by 16 bits.
  S.response[4] = p.sticks[2];
  S.response[5] = p.sticks[3];
  S.response[6] = p.sticks[0];
  S.response[7] = p.sticks[1];
}

// Configuration-mode answers (and the fixed legacy answers); false when the command has none.
bool config_response(const PadPortState& p, uint8_t cmd, bool legacy) {
  const bool jog = p.type == kPadJogCon && !legacy;
  // Tells the guest, in the 0x45 answer, whether the pad is in an analog type.
  const uint8_t a = p.type != kPadDigital ? 1 : 0;
  switch (cmd) {
    case 0x44:
      if (legacy) return false;
      set_response({0xF3, 0x5A});
      return true;
    case 0x45:
      if (jog) set_response({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
      else set_response({0xF3, 0x5A, 0x03, a, 0x01, 0x02, 0x01, 0x00});
      return true;
    case 0x46:
      if (jog) set_response({0xF3, 0x5A});
      else set_response({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
      return true;
    case 0x47: set_response({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
    case 0x4C:
      if (jog) set_response({0xF3, 0x5A});
      else set_response({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
      return true;
    case 0x4D:
      if (legacy) {
        set_response({0xF3, 0x5A});
      } else {
        set_response({0xF3, 0x5A});
        // Copied when the command arrives, so the guest reads back the old map while
        // parameter_byte() stores the new one.
        std::memcpy(S.response + 2, p.motor_map, 6);
      }
      return true;
    case 0x4F:
      if (legacy) return false;
      set_response({0xF3, 0x5A});
      return true;
    default: return false;
  }
}

// A pending type request takes effect at the next selection, unless the guest locked the mode and the change
// stays on the same side of the NeGcon boundary.
void apply_requests() {
  for (PadPortState& p : sio_dev.pad) {
    // While the guest is in configuration mode the request stays pending and is tried again at a
    // later selection.
    if (p.requested_type < 0 || p.config_mode) continue;
    const uint8_t want = static_cast<uint8_t>(p.requested_type);
    // True when exactly one side is a NeGcon: NeGcon to analog crosses, digital to analog does
    // not.
    const bool crosses = (p.type == kPadNeGcon) != (want == kPadNeGcon);
    // The request is kept, so it takes effect once the guest unlocks the mode.
    if (p.mode_locked && !crosses) continue;
    if (want != p.type) p.jog_position = 0, p.jog_force = 0;
    if (crosses) {
      p.config_mode = 0;
      p.mode_locked = 0;
      clear_motors(p);
    }
    // Remembers which analog type command 0x44 should return to.
    if (want == kPadAnalog || want == kPadJogCon) p.analog_kind = want;
    p.type = want;
    p.requested_type = -1;
  }
}

void command_byte(uint8_t b) {
  // The command byte trades for response byte 0, so parameter_byte() goes on from index 1.
  S.index = 1;
  S.command = b;
  // The host may have disconnected the pad since the select byte.
  if (S.port < 0 || !connected(static_cast<uint32_t>(S.port))) return no_answer();
  PadPortState& p = sio_dev.pad[S.port];
  const bool config = p.config_mode != 0;
  if (p.type == kPadNeGcon) {
    S.response[0] = 0x23;
    S.response[1] = 0x5A;
    S.response[2] = static_cast<uint8_t>(p.buttons);
    S.response[3] = static_cast<uint8_t>(p.buttons >> 8);
    S.response[4] = p.sticks[0];
    S.response[5] = p.negcon[0];
    S.response[6] = p.negcon[1];
    S.response[7] = p.negcon[2];
    // A NeGcon answers a poll only; another command gets its id without acknowledge and ends the
    // exchange.
    if (b == 0x42) {
      S.length = 8;
      S.state = 2;
      sio_answer(0x23, true);
    } else {
      sio_answer(0x23, false);
      pad_protocol_idle();
    }
    return;
  }
  // Configuration mode hides the type behind 0xF3. The low digit counts the 16-bit words after
  // 0x5A: 0x41 has one, four bytes in all, and 0x73 has three, eight bytes in all.
  const uint8_t id = config ? 0xF3 : p.type == kPadJogCon ? 0xE3 : p.type == kPadAnalog ? 0x73 : 0x41;
  // A poll needs no DualShock flag. The other commands do, and apart from 0x43 they also need
  // configuration mode or the legacy setting.
  if (b == 0x42) {
    poll_response(p, id, config);
  } else if (b == 0x43 && p.dualshock) {
    if (sio_legacy_pad_config || config) set_response({0xF3, 0x5A});
    else poll_response(p, id, config);
  } else if (!p.dualshock) {
    return no_answer();
  } else if (sio_legacy_pad_config || config) {
    if (sio_legacy_pad_config && (b == 0x44 || b == 0x4F)) return no_answer();
    if (!config_response(p, b, sio_legacy_pad_config)) return no_answer();
  } else {
    return no_answer();
  }
  S.state = 2;
  sio_answer(S.response[0], true);
}

// Index is the place of the response byte about to go out. The guest's first parameter comes at
// index 2, so indices 2 to 7 match motor map entries 0 to 5.
void parameter_byte(uint8_t b) {
  const int32_t port = S.port >= 0 ? S.port : static_cast<int32_t>(sio_dev.port.selected_port);
  if (port == 0 || port == 1) {
    PadPortState& p = sio_dev.pad[port];
    // These JogCon answers depend on the first parameter, so bytes 4 to 7 are patched here, before
    // they are sent.
    if (p.type == kPadJogCon && S.index == 2) {
      if (S.command == 0x46 && b == 0x01) std::memcpy(S.response + 4, "\x01\x01\x01\x14", 4);
      else if (S.command == 0x46 && b == 0x00) std::memcpy(S.response + 4, "\x01\x02\x00\x0A", 4);
      else if (S.command == 0x47 && b != 0) std::memset(S.response + 4, 0, 4);
      else if (S.command == 0x4C && b == 0x01) S.response[4] = 0x03;
      else if (S.command == 0x4C && b == 0x00) S.response[5] = 0x04;
    }
    if (S.command == 0x42 && S.index >= 2 && S.index <= 7 && p.type != kPadNeGcon) {
      // With a map starting 0, 1 the byte at index 2 drives the small motor and the one at index 3
      // the large motor. A JogCon takes the high four bits as force instead: 0x30 gives 3.
      const uint8_t m = p.motor_map[S.index - 2];
      if (p.type == kPadJogCon && m == 0) p.jog_force = static_cast<uint8_t>(b >> 4);
      else if (m == 0) p.small_motor = b;
      else if (m == 1) p.large_motor = b;
    }
    if (S.command == 0x4D && S.index >= 2 && S.index <= 7) p.motor_map[S.index - 2] = b;
  }
  // Legacy answers are fixed, so the guest cannot change mode, type or lock there.
  if (S.port >= 0 && S.port <= 1 && !sio_legacy_pad_config) {
    PadPortState& p = sio_dev.pad[S.port];
    // 0x01 enters configuration mode and another value leaves it. The response under way is
    // already built, so the change shows from the next command on.
    if (S.command == 0x43 && S.index == 2) p.config_mode = b == 0x01;
    if (S.command == 0x44 && S.index == 2) {
      p.type = b == 0x01 ? p.analog_kind : uint8_t{kPadDigital};
      // The guest's choice cancels a host request still waiting.
      p.requested_type = -1;
    }
    if (S.command == 0x44 && S.index == 3) {
      // Values other than 2 and 3 leave the lock as it was.
      if (b == 0x02) p.mode_locked = 0;
      else if (b == 0x03) p.mode_locked = 1;
    }
  }
  // Checked before the read, so a stale or restored index cannot go past the response.
  if (S.index >= S.length || S.index >= 8) return no_answer();
  const uint8_t out = S.response[S.index];
  S.index += 1;
  // The missing acknowledge tells the guest that no byte follows.
  if (S.index == S.length) {
    sio_answer(out, false);
    pad_protocol_idle();
  } else {
    sio_answer(out, true);
  }
}

}  // namespace

// Port and response bytes are left as they are; length 0 keeps them from being sent.
void pad_protocol_idle() {
  S.state = 0;
  S.length = 0;
  S.index = 0;
  S.command = 0;
}

// A digital pad with nothing pressed, sticks centred, no motor mapped and DualShock commands
// enabled.
void pad_port_defaults(PadPortState& p) {
  p = PadPortState{};
  std::memset(p.sticks, 0x80, sizeof p.sticks);
  p.buttons = 0xFFFF;
  p.type = kPadDigital;
  p.requested_type = -1;
  p.analog_kind = 1;
  p.dualshock = 1;
  clear_motors(p);
}

void pad_protocol_byte(uint8_t b) {
  switch (S.state) {
    case 0: {
      // Requests are applied between exchanges, so they cannot change the type while a response is
      // going out.
      apply_requests();
      const uint32_t sel = sio_dev.port.selected_port;
      if (b == 0x01 && sel <= 1 && connected(sel)) {
        S.port = static_cast<int32_t>(sel);
        S.state = 1;
        sio_answer(0xFF, true);
      } else {
        no_answer();
      }
      return;
    }
    case 1: command_byte(b); return;
    case 2: parameter_byte(b); return;
    default: no_answer(); return;
  }
}

// --- Setters and getters for the host input layer and start-up ---

void sio_pads_reconnect(int) {
  pad_protocol_idle();
  S.port = 0;
  std::memset(S.response, 0, sizeof S.response);
  // Drops a pad exchange under way; another selected device is left alone.
  if (sio_dev.port.device == kSioPad) sio_dev.port.device = kSioNone;
  for (PadPortState& p : sio_dev.pad) {
    // The defaults clear the whole record, so the NeGcon values are carried across.
    const uint8_t negcon[3] = {p.negcon[0], p.negcon[1], p.negcon[2]};
    pad_port_defaults(p);
    std::memcpy(p.negcon, negcon, 3);
  }
  sio_dev.pad_connected = 3;
}

// Takes effect at once, ignoring the guest's lock and configuration mode, and cancels a pending
// request. Leaving the NeGcon type also resets lock, configuration mode and motors.
void pad_set_analog(uint32_t port, bool analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  PadPortState& p = sio_dev.pad[port];
  const uint8_t t = analog ? kPadAnalog : kPadDigital;
  if (t != p.type) {
    p.jog_position = 0;
    p.jog_force = 0;
    if (p.type == kPadNeGcon) {
      p.config_mode = 0;
      p.mode_locked = 0;
      clear_motors(p);
    }
  }
  if (analog) p.analog_kind = 1;
  p.type = t;
  p.requested_type = -1;
  p.sticks[0] = lx, p.sticks[1] = ly, p.sticks[2] = rx, p.sticks[3] = ry;
}

void pad_set_type(uint32_t port, uint32_t type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  PadPortState& p = sio_dev.pad[port];
  // Types above 3 become 0.
  const uint8_t t = type > 3 ? 0 : static_cast<uint8_t>(type);
  // The JogCon is driven through the configuration commands, which are refused without this flag.
  if (t == kPadJogCon) p.dualshock = 1;
  if (t != p.type) {
    p.jog_position = 0;
    p.jog_force = 0;
    // Guest settings carry over between the other types and are reset only on entering or leaving
    // NeGcon.
    if ((t == kPadNeGcon) != (p.type == kPadNeGcon)) {
      p.config_mode = 0;
      p.mode_locked = 0;
      clear_motors(p);
    }
  }
  if (t == kPadAnalog || t == kPadJogCon) p.analog_kind = t;
  p.type = t;
  p.requested_type = -1;
  p.sticks[0] = lx, p.sticks[1] = ly, p.sticks[2] = rx, p.sticks[3] = ry;
}

void pad_request_type(uint32_t port, uint32_t type) {
  if (!port_ok(port)) return;
  PadPortState& p = sio_dev.pad[port];
  const uint8_t t = type > 3 ? 0 : static_cast<uint8_t>(type);
  if (t == kPadJogCon) p.dualshock = 1;
  // Asking for the current type withdraws an earlier request.
  p.requested_type = t == p.type ? int8_t{-1} : static_cast<int8_t>(t);
}

void pad_set_buttons(uint32_t port, uint16_t buttons) {
  if (port_ok(port)) sio_dev.pad[port].buttons = buttons;
}
void pad_set_buttons_port0(uint16_t buttons) { pad_set_buttons(0, buttons); }

void pad_set_sticks(uint32_t port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!port_ok(port)) return;
  uint8_t* s = sio_dev.pad[port].sticks;
  s[0] = lx, s[1] = ly, s[2] = rx, s[3] = ry;
}

void pad_set_negcon(uint32_t port, uint8_t a, uint8_t b, uint8_t c) {
  if (!port_ok(port)) return;
  uint8_t* n = sio_dev.pad[port].negcon;
  n[0] = a, n[1] = b, n[2] = c;
}

// Switching off also leaves configuration mode, which the guest could no longer end by command,
// and stops the motors. The motor map is kept.
void pad_set_dualshock(uint32_t port, bool on) {
  if (!port_ok(port)) return;
  PadPortState& p = sio_dev.pad[port];
  p.dualshock = on ? 1 : 0;
  if (!on) {
    p.config_mode = 0;
    p.small_motor = p.large_motor = 0;
  }
}

void pad_set_connected(uint32_t port, bool on) {
  if (!port_ok(port)) return;
  if (on) {
    sio_dev.pad_connected |= static_cast<uint8_t>(1u << port);
    return;
  }
  // Clears this port's bit only. Motors and jog state are reset so that nothing runs on when the
  // pad returns.
  sio_dev.pad_connected &= static_cast<uint8_t>(~(1u << port));
  PadPortState& p = sio_dev.pad[port];
  p.small_motor = p.large_motor = 0;
  p.jog_position = 0;
  p.jog_force = 0;
}

void pad_add_connected(uint32_t port) {
  if (port_ok(port)) sio_dev.pad_connected |= static_cast<uint8_t>(1u << port);
}

// Legacy mode does not follow configuration mode, so a flag left set would keep the pad answering
// as 0xF3.
void pad_set_legacy_config(bool on) {
  sio_legacy_pad_config = on;
  sio_dev.pad[0].config_mode = 0;
  sio_dev.pad[1].config_mode = 0;
}
bool pad_legacy_config() { return sio_legacy_pad_config; }
void pad_set_multitap_analog(bool on) { sio_multitap_analog = on; }
bool pad_multitap_analog() { return sio_multitap_analog; }
int pad_on_multitap(uint32_t) { return 0; }

// Returns the small motor's value. A disconnected pad reads as 0, and either output may be null.
uint8_t pad_rumble(uint32_t port, uint8_t* small_out, uint8_t* large_out) {
  uint8_t s = 0, l = 0;
  if (connected(port)) {
    s = sio_dev.pad[port].small_motor;
    l = sio_dev.pad[port].large_motor;
  }
  if (small_out) *small_out = s;
  if (large_out) *large_out = l;
  return s;
}

void pad_negcon(uint32_t port, uint8_t out[3]) {
  if (!out) return;
  for (int i = 0; i < 3; ++i) out[i] = port_ok(port) ? sio_dev.pad[port].negcon[i] : 0;
}

bool pad_mode_locked(uint32_t port) { return port_ok(port) && sio_dev.pad[port].mode_locked; }
uint16_t pad_buttons_port0() { return sio_dev.pad[0].buttons; }
// An invalid port reads as nothing pressed, since a pressed button is a 0 bit.
uint16_t pad_buttons(uint32_t port) { return port_ok(port) ? sio_dev.pad[port].buttons : 0xFFFF; }
bool pad_connected(uint32_t port) { return connected(port); }
uint8_t pad_type(uint32_t port) { return port_ok(port) ? sio_dev.pad[port].type : 0; }

// Packs lx into the lowest byte, then ly, rx and ry; an invalid port reads as centred.
uint32_t pad_sticks(uint32_t port) {
  if (!port_ok(port)) return 0x80808080u;
  const uint8_t* s = sio_dev.pad[port].sticks;
  return le32(s);
}
