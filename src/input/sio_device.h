// The controller port's whole state in one record: registers and transfer timing, both pads, the pad
// protocol and the memory-card protocol with its two per-port suspend records. One instance lives for the run.
#pragma once

#include <cstdint>

namespace sio_bits {
constexpr uint16_t kTxReady = 0x0001;
constexpr uint16_t kRxReady = 0x0002;
constexpr uint16_t kTxDone = 0x0004;
constexpr uint16_t kAckLevel = 0x0080;
constexpr uint16_t kIrq = 0x0200;
constexpr uint16_t kCtrlTxEnable = 0x0001;
constexpr uint16_t kCtrlSelect = 0x0002;
constexpr uint16_t kCtrlAck = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrq = 0x1000;
constexpr uint16_t kCtrlPort = 0x2000;
constexpr int32_t kByteShift = 1088;
constexpr int32_t kAckDelay = 170;
constexpr int32_t kSyncAck = 1258;
}  // namespace sio_bits

enum SioDeviceKind : int32_t { kSioNone = 0, kSioPad = 1, kSioCard = 2 };

struct SioPort {
  uint8_t tx_data;
  uint8_t rx_data;
  uint16_t stat, mode, ctrl, baud;
  int32_t device;
  uint32_t selected_port;
  uint32_t card_port;
  uint32_t bus_owner;
  uint32_t bus_byte_index;
  uint32_t shift_active;
  uint8_t shift_byte;
  int32_t shift_remaining;
  uint32_t shift_ack_irq;
  uint32_t tx_buffered;
  uint8_t buffered_byte;
  uint32_t buffered_ack_irq;
  uint32_t ack_active;
  int32_t ack_remaining;
  uint32_t ack_irq;
  uint32_t timing_active;
  int32_t ack_level_reads;
  uint32_t legacy_irq_pending;
  int32_t legacy_irq_countdown;
  uint8_t last_src, last_slot, last_delay, last_card_state;
  uint32_t last_byte_seq;
};

struct PadPortState {
  uint16_t buttons;
  uint8_t sticks[4];
  uint8_t negcon[3];
  uint8_t type;
  int8_t requested_type;
  uint8_t analog_kind;
  uint8_t dualshock;
  uint8_t config_mode;
  uint8_t mode_locked;
  uint8_t motor_map[6];
  uint8_t small_motor, large_motor;
  int8_t jog_position;
  uint8_t jog_force;
};

struct PadProtocolState {
  uint32_t state;
  uint8_t length, index, command;
  int32_t port;
  uint8_t response[8];
};

struct CardRecord {
  int32_t state;
  uint8_t command;
  uint16_t sector;
  uint8_t addr_msb, addr_lsb;
  uint8_t data[128];
  int32_t data_index;
  uint8_t checksum;
  uint8_t flag;
};

struct SioDevice {
  SioPort port;
  PadPortState pad[2];
  uint8_t pad_connected;  // bit 0 port 1, bit 1 port 2
  PadProtocolState proto;
  CardRecord card;        // the working transaction
  CardRecord suspend[2];  // per port: the FLAG byte and a set-aside transaction
};

extern SioDevice sio_dev;
extern bool sio_legacy_pad_config;
extern bool sio_multitap_analog;

// Protocol helpers shared by the pad and card protocols: set the receive byte and the status bits.
void sio_answer(uint8_t byte, bool ack);
// Hands one transmitted byte to the selected device (sets the receive byte and the acknowledge).
void sio_exchange_byte(uint8_t byte);
void pad_protocol_idle();
void card_record_clear(CardRecord& r, uint8_t flag);
void pad_port_defaults(PadPortState& p);
// The legacy interrupt delay changed (a tick, a control reset, a port reset, a state load): keeps
// sio_legacy_delay_counting and the watchdog's copy.
void sio_legacy_delay_changed();
