// The memory-card command protocol: read a 128-byte frame ('R'), write one ('W'), identify the card ('S').
#include <cstring>

#include "core/trace_rings.h"
#include "input/memcard.h"
#include "input/sio_device.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"

namespace {

// Runs the memory card's side of the serial exchange one byte at a time: each byte goes through
// protocol_step(), which answers it and stores the next state in this shared record. States 0 to 3
// select the card and take the command. A read then runs through 4 to 12, a write through 4, 5 and
// 13 to 18, and an identify through 19 to 22. An answer without acknowledge goes with a return to
// state 0.
CardRecord& C = sio_dev.card;

// XOR of both address bytes and the data. Address 0x00 0x3F with zero data gives 0x3F.
uint8_t frame_checksum(const CardRecord& c) {
  uint8_t x = c.addr_msb ^ c.addr_lsb;
  for (uint8_t b : c.data) x ^= b;
  return x;
}

void answer(uint8_t byte, bool ack, int32_t next) {
  sio_answer(byte, ack);
  C.state = next;
}

void fetch_frame() {
  const uint32_t port = sio_dev.port.card_port & 1u;
  // The last valid address is 3 * 256 + 255 = 1023. A refused read yields 0xFF bytes, and the
  // checksum is then taken over that fill, so it still matches what is sent.
  if (C.addr_msb > 3 || memcard_read_frame(port, C.sector, C.data) != 0) std::memset(C.data, 0xFF, sizeof C.data);
  C.checksum = frame_checksum(C);
}

// Leaves the result code in C.checksum, which state 18 sends. A bad address or checksum leaves the
// image unchanged.
void store_frame(uint8_t b) {
  const uint32_t port = sio_dev.port.card_port & 1u;
  if (C.sector >= 1024) {
    C.checksum = 0xFF;
  } else if (b != frame_checksum(C)) {
    C.checksum = 0x4E;  // 'N'
  } else {
    memcard_write_frame(port, C.sector, C.data);
    memcard_flush_slot(port);
    C.checksum = 0x47;  // 'G'
  }
}

}  // namespace

void card_record_clear(CardRecord& r, uint8_t flag) {
  r = CardRecord{};
  r.flag = flag;
}

namespace {

void protocol_step(uint8_t b) {
  switch (C.state) {
    case 0:
      if (b == 0x81 && memcard_present(sio_dev.port.selected_port & 1u)) {
        // Latched here so that the later states keep using the card chosen at selection.
        sio_dev.port.card_port = sio_dev.port.selected_port & 1u;
        answer(0xFF, true, 1);
      } else {
        answer(0xFF, false, 0);
      }
      return;
    case 1:
      C.command = b;
      if (b == 0x52 || b == 0x53 || b == 0x57) answer(C.flag, true, 2);
      else answer(0xFF, false, 0);
      return;
    case 2: answer(0x5A, true, 3); return;
    // Identify carries no address, so it skips to its own states.
    case 3: answer(0x5D, true, C.command == 0x53 ? 19 : 4); return;
    case 4:
      C.addr_msb = b;
      answer(0x00, true, 5);
      return;
    case 5:
      C.addr_lsb = b;
      // Address bytes 1 and 2 give frame 258.
      C.sector = static_cast<uint16_t>(C.addr_msb * 256 + b);
      C.data_index = 0;
      if (C.command == 0x57) {
        answer(C.addr_msb, true, 13);
      } else {
        // Fetched now so that data and checksum are ready before state 10 sends them.
        fetch_frame();
        answer(0x00, true, 6);
      }
      return;
    case 6: answer(0x5C, true, 7); return;
    case 7: answer(0x5D, true, 8); return;
    case 8: answer(C.addr_msb, true, 9); return;
    case 9:
      C.data_index = 0;
      answer(C.addr_lsb, true, 10);
      return;
    case 10:
      if (C.data_index >= 0 && C.data_index < 128) {
        const uint8_t out = C.data[C.data_index++];
        answer(out, true, C.data_index >= 128 ? 11 : 10);
        return;
      }
      [[fallthrough]];  // a restored index at the end of the frame: the checksum is next
    case 11: answer(C.checksum, true, 12); return;
    case 12:
      answer(C.sector < 1024 ? 0x47 : 0xFF, false, 0);
      card_read_summary_record(sio_dev.port.card_port, C.command, C.sector, C.checksum, C.data_index, C.data);
      return;
    case 13:
      // The first data byte arrives here, so state 14 collects the other 127.
      C.data[0] = b;
      C.data_index = 1;
      answer(C.addr_lsb, true, 14);
      return;
    case 14:
      if (C.data_index >= 0 && C.data_index < 128) C.data[C.data_index++] = b;
      // A negative index also moves on, since it would otherwise stay in this state for good.
      answer(0x00, true, C.data_index >= 128 || C.data_index < 0 ? 15 : 14);
      return;
    case 15:
      store_frame(b);
      answer(0x00, true, 16);
      return;
    case 16: answer(0x5C, true, 17); return;
    case 17: answer(0x5D, true, 18); return;
    case 18:
      // Cleared whatever the result was; state 1 of the next exchange answers with this flag.
      C.flag = 0x00;
      answer(C.checksum, false, 0);
      return;
    case 19: answer(0x04, true, 20); return;
    case 20: answer(0x00, true, 21); return;
    case 21: answer(0x00, true, 22); return;
    case 22: answer(0x80, false, 0); return;
    default: answer(0xFF, false, 0); return;
  }
}

}  // namespace

void card_protocol_byte(uint8_t b) {
  // Saved first because protocol_step() overwrites the state.
  const uint32_t state_before = static_cast<uint32_t>(C.state);
  sio_diag_card_byte_begin(state_before);
  protocol_step(b);
  sio_diag_card_byte_end(b, state_before);
}
