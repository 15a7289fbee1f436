// The controller port's save-state block: one field walk serves the writer, the sizer and the reader.
#include <cstring>

#include "base/state_fields.h"
#include "input/sio_device.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"

namespace {

// Turns the port, pads and cards into a packed block and back with one template walk, so the order
// of the calls in the walk is the format itself. The block's length tells which later additions it
// holds, hence a new field belongs at the end under a new length, or older blocks would be
// misread. Saving walks a copy of the live device; loading fills a scratch device that replaces
// the live one only once the reader has accepted everything. Range checks sit behind F::reading,
// so only the reader carries them.
constexpr uint32_t kFull = 565, kNoModes = 561, kNoJog = 557, kNoMotors = 541;

// One record takes 143 bytes: 15 of plain fields and 128 of data. An index of 128 is accepted
// because it means one past the last data byte; anything beyond would point outside the array.
template <class F> void sio_state_write_card_record(F& f, CardRecord& r) {
  f.i32(r.state);
  f.u8(r.command);
  f.u16(r.sector);
  f.u8(r.addr_msb);
  f.u8(r.addr_lsb);
  f.bytes(r.data, sizeof r.data);
  f.i32(r.data_index);
  f.u8(r.checksum);
  f.u8(r.flag);
  if constexpr (F::reading) {
    if (r.data_index < 0 || r.data_index > 128) f.fail("controller port state: card data index out of range");
  }
}

template <class F> void sio_state_read_card_record(F& f, CardRecord& r) { sio_state_write_card_record(f, r); }

template <class F> void sio_state_pad_part(F& f, SioDevice& d) {
  f.u8(d.pad[0].type);
  f.u8(d.pad[1].type);
  f.u8(d.pad_connected);
  f.u32(d.proto.state);
  f.u32(d.port.selected_port);
  f.bytes(d.proto.response, 8);
  f.u8(d.proto.length);
  f.u8(d.proto.index);
  f.u8(d.proto.command);
  f.u8(d.pad[0].config_mode);
  f.u8(d.pad[1].config_mode);
  // The type is widened to 16 bits with its sign, so -1 is stored as 0xFFFF. The reader turns that
  // back to -1 and checks it before narrowing; otherwise 0x0100 would shrink to a plausible 0.
  for (PadPortState& p : d.pad) {
    uint16_t r = static_cast<uint16_t>(static_cast<int16_t>(p.requested_type));
    f.u16(r);
    if constexpr (F::reading) {
      const int16_t v = static_cast<int16_t>(r);
      if (v < -1 || v > 3) f.fail("controller port state: requested pad type out of range");
      p.requested_type = static_cast<int8_t>(v);
    }
  }
  if constexpr (F::reading) {
    if (d.pad[0].type > 3 || d.pad[1].type > 3) f.fail("controller port state: pad type out of range");
    // The response holds 8 bytes, so length stops at 8. An index equal to length is valid and
    // means no byte is left.
    if (d.proto.length > 8 || d.proto.index > d.proto.length)
      f.fail("controller port state: pad response index or length out of range");
  }
}

template <class F> void sio_state_card_part(F& f, SioDevice& d) {
  f.i32(d.card.state);
  f.u32(d.port.card_port);
  f.u8(d.card.command);
  f.u16(d.card.sector);
  f.u8(d.card.addr_msb);
  f.u8(d.card.addr_lsb);
  f.bytes(d.card.data, sizeof d.card.data);
  f.i32(d.card.data_index);
  f.u8(d.card.checksum);
  f.u8(d.card.flag);
  sio_state_read_card_record(f, d.suspend[0]);
  sio_state_read_card_record(f, d.suspend[1]);
  f.i32(d.port.device);
  if constexpr (F::reading) {
    if (d.port.card_port > 1) f.fail("controller port state: card port out of range");
    if (d.card.data_index < 0 || d.card.data_index > 128) f.fail("controller port state: card data index out of range");
    if (d.port.device < 0 || d.port.device > 2) f.fail("controller port state: device out of range");
  }
}

template <class F> void sio_state_timing_part(F& f, SioPort& p) {
  f.u32(p.timing_active);
  f.u32(p.shift_active);
  f.u8(p.shift_byte);
  f.i32(p.shift_remaining);
  f.u32(p.tx_buffered);
  f.u8(p.buffered_byte);
  f.u32(p.shift_ack_irq);
  f.u32(p.buffered_ack_irq);
  f.u32(p.ack_active);
  f.i32(p.ack_remaining);
  f.u32(p.ack_irq);
  f.u32(p.bus_owner);
  f.u32(p.bus_byte_index);
  f.u32(p.legacy_irq_pending);
  f.i32(p.legacy_irq_countdown);
  f.i32(p.ack_level_reads);
}

// `length` must be the block's real length when reading and kFull when writing. The fields up to
// last_byte_seq fill the 541 bytes that every accepted block has.
template <class F> void sio_state_serialize(F& f, SioDevice& d, uint32_t length) {
  SioPort& p = d.port;
  f.u8(p.tx_data);
  f.u8(p.rx_data);
  f.u16(p.stat);
  f.u16(p.mode);
  f.u16(p.ctrl);
  f.u16(p.baud);
  sio_state_pad_part(f, d);
  sio_state_card_part(f, d);
  sio_state_timing_part(f, p);
  f.u8(p.last_src);
  f.u8(p.last_slot);
  f.u8(p.last_delay);
  f.u8(p.last_card_state);
  f.u32(p.last_byte_seq);
  // Each threshold is named after what that length lacks: 557 bytes have no jog fields but do have
  // these 16 motor bytes.
  if (length >= kNoJog) {
    f.bytes(d.pad[0].motor_map, 6);
    f.bytes(d.pad[1].motor_map, 6);
    f.u8(d.pad[0].small_motor);
    f.u8(d.pad[1].small_motor);
    f.u8(d.pad[0].large_motor);
    f.u8(d.pad[1].large_motor);
  }
  if (length >= kNoModes) {
    for (PadPortState& pad : d.pad) {
      // The signed position travels through an unsigned byte. The assignment back also runs when
      // writing, where it stores the same value again.
      uint8_t v = static_cast<uint8_t>(pad.jog_position);
      f.u8(v);
      pad.jog_position = static_cast<int8_t>(v);
    }
    f.u8(d.pad[0].jog_force);
    f.u8(d.pad[1].jog_force);
  }
  if (length >= kFull) {
    f.u8(d.pad[0].mode_locked);
    f.u8(d.pad[1].mode_locked);
    f.u8(d.pad[0].analog_kind);
    f.u8(d.pad[1].analog_kind);
  }
}

}  // namespace

// Runs the walk with no buffer and takes the size the writer has counted, so the result follows
// the field list.
uint32_t sio_state_size() {
  StateWriter w(nullptr, 0);
  sio_state_serialize(w, sio_dev, kFull);
  return static_cast<uint32_t>(w.size);
}

void sio_state_save(uint8_t* buffer) {
  if (!buffer) return;
  StateWriter w(buffer, kFull);
  SioDevice copy = sio_dev;  // the walk takes references; the live device stays untouched
  sio_state_serialize(w, copy, kFull);
}

bool sio_state_size_ok(const uint8_t* data, size_t length) {
  return data && (length == kFull || length == kNoModes || length == kNoJog || length == kNoMotors);
}

namespace {

// Reads the block into `d` (a copy of the live port), checking every field.
bool decode_checked(const uint8_t* data, size_t length, SioDevice& d) {
  if (!sio_state_size_ok(data, length)) return false;
  // Starting from the live port gives defined values to whatever a short block leaves out, until
  // sio_state_load sets its defaults.
  d = sio_dev;
  StateReader r(data, length);
  sio_state_serialize(r, d, static_cast<uint32_t>(length));
  return r.finish();
}

// Shared by the validity check and the load, so its contents last only until the next decode. A
// failed decode may leave it half filled.
SioDevice g_scratch;

}  // namespace

bool sio_state_valid(const uint8_t* data, size_t length) { return decode_checked(data, length, g_scratch); }

bool sio_state_load(const uint8_t* data, size_t length) {
  SioDevice& d = g_scratch;
  if (!decode_checked(data, length, d)) return false;

  // Everything checked: fill what the block leaves out, then take it over.
  d.proto.port = d.port.selected_port <= 1 ? static_cast<int32_t>(d.port.selected_port) : -1;
  // A 541-byte block gets all three sets of defaults, a 557-byte one the last two, and a 561-byte
  // one only the modes. A full block has its modes normalised instead: a lock of 5 becomes 1, and
  // any kind other than 2 becomes 1.
  for (PadPortState& pad : d.pad) {
    if (length < kNoJog) {
      static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
      std::memcpy(pad.motor_map, kDefaultMap, 6);
      pad.small_motor = pad.large_motor = 0;
    }
    if (length < kNoModes) {
      pad.jog_position = 0;
      pad.jog_force = 0;
    }
    if (length < kFull) {
      pad.mode_locked = 0;
      pad.analog_kind = pad.type == kPadJogCon ? 2 : 1;
    } else {
      pad.mode_locked = pad.mode_locked != 0;
      pad.analog_kind = pad.analog_kind == 2 ? 2 : 1;
    }
  }
  sio_dev = d;
  // The running byte count lives outside sio_dev, so it is set separately to continue from the
  // block's number.
  sio_byte_seq_count = d.port.last_byte_seq;
  // The delay fields were replaced wholesale, so what is derived from them must be refreshed after
  // the copy, not before.
  sio_legacy_delay_changed();
  return true;
}

void sio_state_layout(uint32_t out[5]) {
  // These offsets are written by hand and must follow the walk. For example, the card part is 147
  // bytes of live state, two records of 143 and 4 for the device: 38 + 437 = 475.
  if (!out) return;
  out[0] = 10;
  out[1] = 38;
  out[2] = 475;
  out[3] = 533;
  out[4] = 565;
}
