// SIO0 registers, byte transfer and acknowledge timing, interrupt 7 and the device dispatch.
#include <cstdlib>
#include <cstring>

#include "core/debug_poll.h"
#include "core/irq.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "input/sio_device.h"
#include "input/sio_diag.h"
#include "input/sio_port.h"
#include "platform/env_switch.h"

using namespace sio_bits;

// Serves the guest's reads and writes of the controller port registers and decides when each byte
// reaches a pad or a memory card. A data write normally starts a timed shift. sio_advance counts
// it down, shift_event passes the byte to the device protocol, and ack_event later raises the
// acknowledge and, where enabled, interrupt 7. Control writes start, cut short or reset such an
// exchange. The register code, the protocols and the traces all work on this single record, so the
// order in which its fields change matters throughout.
SioDevice sio_dev{};
bool sio_legacy_delay_counting = false;
bool sio_legacy_pad_config = false;
bool sio_multitap_analog = false;

namespace {

// sio_reset assigns a fresh SioPort over the same member, so this reference stays bound to the
// live port.
SioPort& P = sio_dev.port;
uint32_t access_count = 0;
int pad_sync_rx = -1;  // -1 not read yet, 0 off, 1 on
// busy_seq and busy_since hold a value worth comparing only while this is true.
bool busy_seq_known = false;
uint32_t busy_seq = 0;
uint64_t busy_since = 0;

bool pad_sync_rx_on() {
  if (pad_sync_rx < 0) {
    pad_sync_rx = env_begins_with_one("PSX_SIO_PAD_SYNC_RX") ? 1 : 0;
  }
  return pad_sync_rx == 1;
}

// Drops the shifting byte, the buffered byte and a pending acknowledge without delivering them.
// The status bits, timing_active and the bus owner are left to the caller.
void clear_transfer_timing() {
  P.shift_active = 0;
  P.shift_byte = 0;
  P.shift_remaining = 0;
  P.shift_ack_irq = 0;
  P.tx_buffered = 0;
  P.buffered_byte = 0;
  P.buffered_ack_irq = 0;
  P.ack_active = 0;
  P.ack_remaining = 0;
  P.ack_irq = 0;
}

void count_access() {
  // Polls on every 1024th register access: 1024 & 1023 is 0, while 1025 & 1023 is 1.
  if ((++access_count & 1023u) == 0) dbg_poll();
}

// JOY_STAT: the acknowledge level drops after the reads it was raised for.
uint16_t read_stat() {
  // The value is taken before the level drops, so the read that uses up the count still sees it.
  // With a count of 2 the first and second reads return kAckLevel set and the third finds it
  // clear.
  const uint16_t v = P.stat;
  if (P.ack_level_reads > 0 && --P.ack_level_reads == 0) P.stat &= static_cast<uint16_t>(~kAckLevel);
  return v;
}

uint32_t ctrl_port() { return (P.ctrl & kCtrlPort) ? 1u : 0u; }

// The suspend record of `p` as the working state.
void load_suspend(uint32_t p) { sio_dev.card = sio_dev.suspend[p & 1]; }

void no_answer() {
  P.rx_data = 0xFF;
  P.stat = static_cast<uint16_t>((P.stat | kTxReady | kTxDone) & ~kAckLevel);
}

void raise_ack_irq(uint32_t detail) {
  // Sampled before irq_raise so that the trace can show the interrupt status on both sides of the
  // raise.
  const uint32_t i_stat_before = irq_ctl.i_stat;
  P.stat |= kIrq;
  irq_raise(7, detail);
  event_ring_record(10, 28, detail);
  sio_diag_irq(i_stat_before);
}

// The edge tests further down compare old with the written value and not with P.ctrl, which a
// reset in the same write has already set to zero.
void control_write(uint16_t value) {
  const uint16_t old = P.ctrl;
  P.ctrl = value;
  if (value & kCtrlAck) {
    P.stat &= static_cast<uint16_t>(~(kAckLevel | kIrq));
    P.ack_level_reads = 0;
  }
  if (value & kCtrlReset) {
    // Must run before the card states are zeroed below, because it reports whether a transaction
    // was cut off and in which state.
    sio_diag_control_reset(sio_card_active(), static_cast<uint32_t>(sio_dev.card.state), old);
    // 5 is kTxReady | kTxDone, the idle transmitter.
    P.stat = 5;
    P.mode = P.ctrl = P.baud = 0;
    pad_protocol_idle();
    sio_dev.card.state = 0;
    sio_dev.suspend[0].state = 0;
    sio_dev.suspend[1].state = 0;
    P.device = kSioNone;
    P.legacy_irq_pending = 0;
    P.legacy_irq_countdown = 0;
    sio_legacy_delay_changed();
    P.ack_level_reads = 0;
    clear_transfer_timing();
    P.bus_owner = 0;
    P.bus_byte_index = 0;
    P.timing_active = 0;
  }
  // A rising select starts a new exchange: with the index at 0, the next data write decides the
  // bus owner again.
  if (!(old & kCtrlSelect) && (value & kCtrlSelect)) {
    P.bus_owner = 0;
    P.bus_byte_index = 0;
  }
  // Switching the transmitter off abandons whatever is in flight. The bus owner survives if the
  // port is still selected, so the exchange can go on once the transmitter is enabled again.
  if ((old & kCtrlTxEnable) && !(value & kCtrlTxEnable) && (P.shift_active || P.tx_buffered || P.ack_active)) {
    clear_transfer_timing();
    if (!(value & kCtrlSelect)) {
      P.bus_owner = 0;
      P.bus_byte_index = 0;
    }
    P.timing_active = 0;
    P.stat |= kTxReady | kTxDone;
  }
  if ((old & kCtrlSelect) && !(value & kCtrlSelect)) {
    sio_diag_deselect();
    // The next probe reloads the working record from the suspend slot, so the flag has to be
    // stored there or its latest value would be lost. The loop below clears the transaction fields
    // but leaves flag alone.
    if (P.device == kSioCard) sio_dev.suspend[P.card_port & 1].flag = sio_dev.card.flag;
    sio_dev.card.state = 0;
    for (CardRecord& r : sio_dev.suspend) {
      r.state = 0;
      r.command = 0;
      r.sector = 0;
      r.addr_msb = r.addr_lsb = 0;
      r.data_index = 0;
      r.checksum = 0;
    }
    pad_protocol_idle();
    P.device = kSioNone;
    clear_transfer_timing();
    P.bus_owner = 0;
    P.bus_byte_index = 0;
    P.timing_active = 0;
    P.stat |= kTxReady | kTxDone;
  }
}

void data_write(uint8_t b) {
  P.tx_data = b;
  const bool gated = !(P.ctrl & kCtrlTxEnable);
  sio_diag_data_write(b, gated);
  if (gated) return;
  // With the switch on, pad bytes are exchanged within the write itself, so the reply can be read
  // at once. Only the acknowledge is delayed. While the card is the device, bytes always take the
  // timed path.
  if (pad_sync_rx_on() && P.device != kSioCard && (b == 0x01 || P.device == kSioPad || P.bus_owner == 2)) {
    clear_transfer_timing();
    P.bus_owner = 2;
    P.bus_byte_index += 1;
    P.timing_active = 0;
    const uint16_t stat_before = P.stat;
    sio_exchange_byte(b);
    const bool armed = (P.stat & kAckLevel) && (P.ctrl & kCtrlAckIrq);
    if (armed) {
      P.stat &= static_cast<uint16_t>(~(kTxReady | kTxDone | kAckLevel));
      P.ack_active = 1;
      // 1258 is 1088 + 170, a whole byte shift plus the acknowledge delay, so the interrupt comes
      // as late as it would on the timed path.
      P.ack_remaining = kSyncAck;
      P.ack_irq = 1;
      P.timing_active = 1;
      event_ring_record(9, 28, kSyncAck);
    } else {
      P.stat |= kTxReady | kTxDone;
    }
    sio_diag_sync_byte(stat_before, armed);
    return;
  }
  if (P.bus_byte_index == 0) P.bus_owner = b == 0x81 ? 1 : b == 0x01 ? 2 : 3;
  P.bus_byte_index += 1;
  // Latched with the byte, so clearing the enable bit during the shift does not cancel this byte's
  // interrupt.
  const uint32_t ack_irq = (P.ctrl & kCtrlAckIrq) ? 1u : 0u;
  // One byte can shift and one can wait. If 0x81, 0x52 and 0x00 are written back to back, 0x81
  // shifts, 0x52 is buffered and 0x00 is dropped.
  if (!P.shift_active) {
    P.shift_byte = b;
    P.shift_active = 1;
    P.shift_remaining = kByteShift;
    P.shift_ack_irq = ack_irq;
    P.stat &= static_cast<uint16_t>(~(kTxReady | kTxDone));
    P.timing_active = 1;
  } else if (!P.tx_buffered) {
    P.buffered_byte = b;
    P.tx_buffered = 1;
    P.buffered_ack_irq = ack_irq;
    P.stat &= static_cast<uint16_t>(~kTxDone);
    sio_diag_tx_buffered();
  } else {
    sio_diag_tx_dropped();  // both the shifter and the buffer are taken: the byte is lost as on the console
  }
}

// Runs when the shift has finished. The device's acknowledge level in P.stat is only a request
// here: it becomes a 170-cycle countdown, the bit is cleared again below, and ack_event sets it
// when the countdown ends.
void shift_event() {
  sio_exchange_byte(P.shift_byte);
  P.shift_active = 0;
  // Saved for the interrupt trace, since a buffered byte may already be shifting when the
  // acknowledge arrives.
  P.last_src = P.device == kSioCard ? 1 : 2;
  P.last_slot = static_cast<uint8_t>(P.selected_port);
  P.last_delay = kAckDelay;
  P.last_card_state = static_cast<uint8_t>(sio_dev.card.state);
  P.last_byte_seq = sio_byte_seq_count;
  if (P.stat & kAckLevel) {
    P.ack_active = 1;
    P.ack_remaining = kAckDelay;
    P.ack_irq = P.shift_ack_irq;
  }
  // The waiting byte starts at once, beside the pending acknowledge. Its 1088 cycles outlast the
  // 170, so the first byte's acknowledge still comes before the second byte's end.
  if (P.tx_buffered) {
    sio_diag_buffer_promoted();
    P.shift_byte = P.buffered_byte;
    P.shift_active = 1;
    P.shift_remaining = kByteShift;
    P.shift_ack_irq = P.buffered_ack_irq;
    P.tx_buffered = 0;
    P.buffered_byte = 0;
    P.buffered_ack_irq = 0;
    P.bus_byte_index += 1;
    P.stat = static_cast<uint16_t>((P.stat & ~kAckLevel) | kRxReady | kTxDone);
  } else {
    P.stat = static_cast<uint16_t>((P.stat & ~kAckLevel) | kTxReady | kRxReady | kTxDone);
    if (!P.ack_active) P.timing_active = 0;
  }
}

void ack_event() {
  P.ack_active = 0;
  P.stat |= kAckLevel;
  P.ack_level_reads = 2;
  // The interrupt fires if it was enabled when the byte was written or is enabled now.
  if (!P.ack_irq && !(P.ctrl & kCtrlAckIrq)) {
    P.ack_irq = 0;
    return;
  }
  P.ack_irq = 0;
  raise_ack_irq(0);
  if (!P.shift_active && !P.tx_buffered && !P.ack_active) P.timing_active = 0;
}

}  // namespace

void sio_answer(uint8_t byte, bool ack) {
  P.rx_data = byte;
  P.stat |= kTxReady | kRxReady | kTxDone;
  if (ack) P.stat |= kAckLevel;
  else P.stat &= static_cast<uint16_t>(~kAckLevel);
}

void sio_exchange_byte(uint8_t b) {
  // Taken before dispatch, because the protocol handlers change both the card state and the
  // device.
  const SioByteContext before{static_cast<uint8_t>(sio_dev.card.state), static_cast<uint8_t>(P.device), 0};
  // Each byte is judged afresh: a level left over from the previous edge is no acknowledge of this one.
  P.stat &= static_cast<uint16_t>(~kAckLevel);
  if (P.device == kSioCard) {
    // A card in mid-transaction gets every byte whatever its value, so a 0x01 among card data does
    // not select the pad.
    if (sio_dev.card.state != 0) {
      card_protocol_byte(b);
    } else if (b == 0x81) {
      sio_diag_card_reprobe();
      card_protocol_byte(0x81);
    } else {
      P.device = kSioNone;
      P.selected_port = ctrl_port();
      if (b == 0x01) {
        P.device = kSioPad;
        pad_protocol_byte(b);
      } else {
        no_answer();
      }
    }
  } else if (P.device == kSioPad) {
    pad_protocol_byte(b);
  } else {
    const uint32_t p = ctrl_port();
    P.selected_port = p;
    if (b == 0x81) {
      // Brings in the port's own record so that its flag carries over into the new transaction.
      load_suspend(p);
      sio_diag_card_probe(sio_dev.card.state != 0, static_cast<uint32_t>(sio_dev.card.state));
      sio_dev.card.state = 0;  // a stale set-aside transaction is dropped
      P.device = kSioCard;
      P.card_port = p;
      card_protocol_byte(0x81);
    } else if (b == 0x01) {
      if (sio_dev.card.state != 0) {
        // Sets the unfinished card transaction aside so that a later byte that is neither 0x81 nor
        // 0x01 can resume it on the same port.
        sio_dev.suspend[P.card_port & 1] = sio_dev.card;
        sio_dev.card.state = 0;
      }
      P.device = kSioPad;
      pad_protocol_byte(0x01);
    } else {
      load_suspend(p);
      if (sio_dev.card.state != 0 && p == P.card_port) {
        sio_diag_card_resume(p);
        P.device = kSioCard;
        card_protocol_byte(b);
      } else {
        sio_dev.card.state = 0;
        no_answer();
      }
    }
  }
  // Counted after the handlers have run, so trace code called from them must use the count plus 1
  // for the current byte.
  sio_byte_seq_count += 1;
  sio_diag_byte(b, before);
}

void sio_reset() {
  pad_sync_rx = -1;  // read again at the next data write: reset runs once at start-up
  sio_dev.port = SioPort{};
  P.stat = 5;
  P.rx_data = 0xFF;
  sio_dev.proto = PadProtocolState{};
  for (PadPortState& p : sio_dev.pad) pad_port_defaults(p);
  sio_dev.pad_connected = 0;
  card_record_clear(sio_dev.card, 0x08);
  card_record_clear(sio_dev.suspend[0], 0x08);
  card_record_clear(sio_dev.suspend[1], 0x08);
  busy_seq_known = false;
  sio_diag_port_reset();
  sio_legacy_delay_changed();
}

// Skips sio_tick, so reading the status this way does not step the legacy countdown. It still uses
// up one of the acknowledge level's reads.
uint32_t sio_read_stat_quiet() {
  count_access();
  return read_stat();
}

uint32_t sio_read(uint32_t address) {
  sio_tick(0);
  count_access();
  switch (address) {
    case 0x1F801040u: {
      const uint8_t v = P.rx_data;
      // Only the ready bit goes; rx_data keeps the byte, so a second read returns the same value
      // until another byte is exchanged.
      P.stat &= static_cast<uint16_t>(~kRxReady);
      const CardRecord& c = sio_dev.card;
      if (P.device == kSioCard && c.state >= 10 && c.state <= 12) card_data_write_arm(v, c.state, c.data_index, P.card_port);
      return v;
    }
    case 0x1F801044u: return read_stat();
    case 0x1F801048u: return P.mode;
    case 0x1F80104Au: return P.ctrl;
    case 0x1F80104Eu: return P.baud;
    default: return 0;
  }
}

void sio_write(uint32_t address, uint32_t value) {
  count_access();
  dbg_trace_sio_write(address);
  switch (address) {
    case 0x1F801048u: P.mode = static_cast<uint16_t>(value); break;
    case 0x1F80104Eu: P.baud = static_cast<uint16_t>(value); break;
    case 0x1F80104Au: control_write(static_cast<uint16_t>(value)); break;
    case 0x1F801040u: data_write(static_cast<uint8_t>(value)); break;
    default: break;
  }
  // Comes after the write, so a control reset has cancelled the legacy delay before this call
  // could step it.
  sio_tick(0);
}

void sio_legacy_delay_changed() {
  sio_legacy_delay_counting = P.legacy_irq_pending && P.legacy_irq_countdown > 0;
  sio_diag_publish_legacy_delay();
}

int32_t sio_tick(uint32_t cycles) {
  if (cycles > 0) sio_advance(static_cast<int32_t>(cycles > 0x7FFFFFFFu ? 0x7FFFFFFFu : cycles));
  // The legacy delay counts calls, not cycles: a countdown of 3 fires on the third call, even if
  // each passes 0 cycles.
  if (P.legacy_irq_pending && P.legacy_irq_countdown > 0) {
    if (--P.legacy_irq_countdown == 0) {
      P.stat |= kTxReady | kTxDone | kAckLevel;
      P.legacy_irq_pending = 0;
      P.ack_level_reads = 2;
      raise_ack_irq(1);
    }
  }
  sio_legacy_delay_changed();
  return P.legacy_irq_countdown;
}

// Walks from event to event, so one large step gives the same order as many small ones. With 1088
// cycles left on a byte that gets acknowledged and nothing buffered, advancing 2000 uses 1088 for
// the shift, 170 for the acknowledge and 742 idle, then returns 0.
uint32_t sio_advance(int32_t cycles) {
  int64_t budget = cycles;
  for (;;) {
    // An event already due runs even when no budget is left, the shift before the acknowledge.
    const bool shift_due = P.shift_active && P.shift_remaining <= 0;
    const bool ack_due = P.ack_active && P.ack_remaining <= 0;
    if (budget <= 0 && !shift_due && !ack_due) return P.shift_active;
    int64_t step = budget;
    int event = 0;  // 1 shift, 2 acknowledge
    if (shift_due) {
      step = 0;
      event = 1;
    } else if (ack_due) {
      step = 0;
      event = 2;
    } else {
      const bool shift_in = P.shift_active && P.shift_remaining > 0 && P.shift_remaining <= budget;
      if (shift_in) {
        step = P.shift_remaining;
        event = 1;
      }
      if (P.ack_active && P.ack_remaining > 0 &&
          (shift_in ? P.ack_remaining < step : P.ack_remaining <= budget)) {
        step = P.ack_remaining;
        event = 2;
      }
    }
    // Both counters lose the step before the handler runs, so a countdown the handler starts is
    // not charged for time already spent.
    if (P.shift_active) P.shift_remaining = static_cast<int32_t>(P.shift_remaining - step);
    if (P.ack_active) P.ack_remaining = static_cast<int32_t>(P.ack_remaining - step);
    budget -= step;
    if (event == 1) shift_event();
    else if (event == 2) ack_event();
    else return P.shift_active;
  }
}

void sio_advance_if_busy(uint32_t cycles) {
  const bool busy = cycles != 0 && P.timing_active;
  sio_diag_advance_call(busy);
  if (!busy) return;
  sio_advance(static_cast<int32_t>(cycles > 0x7FFFFFFFu ? 0x7FFFFFFFu : cycles));
}

// Gives the smallest running countdown, or 0xFFFFFFFF if there is none or interrupt 7 (mask bit
// 0x80) is disabled. A shift with 500 left and an acknowledge with 120 left give 120.
uint32_t sio_cycles_to_next_event(uint32_t interrupt_mask) {
  if (!(interrupt_mask & 0x80u)) return 0xFFFFFFFFu;
  uint32_t next = (P.legacy_irq_pending && P.legacy_irq_countdown > 0) ? static_cast<uint32_t>(P.legacy_irq_countdown)
                                                                        : 0xFFFFFFFFu;
  if (!P.timing_active) return next;
  if (P.ack_active && P.ack_remaining > 0 && static_cast<uint32_t>(P.ack_remaining) < next) next = P.ack_remaining;
  if (P.shift_active && P.shift_remaining > 0 && static_cast<uint32_t>(P.shift_remaining) < next)
    next = P.shift_remaining;
  return next;
}

bool sio_card_active() {
  return sio_dev.card.state != 0 || sio_dev.suspend[0].state != 0 || sio_dev.suspend[1].state != 0;
}

bool sio_card_recently_busy() {
  if (!sio_card_active()) {
    busy_seq_known = false;
    return false;
  }
  // With no new byte, the card counts as busy until 5644800 units of timing_now have passed. They
  // run from the call that first saw the current byte count, not from the byte itself.
  if (busy_seq_known && busy_seq == sio_byte_seq_count) return timing_now() - busy_since < 5644800u;
  busy_seq_known = true;
  busy_seq = sio_byte_seq_count;
  busy_since = timing_now();
  return true;
}

// These getters return the raw fields: no tick, and no acknowledge level read used up.
uint16_t sio_get_stat() { return P.stat; }
uint16_t sio_get_ctrl() { return P.ctrl; }
uint8_t sio_get_rx() { return P.rx_data; }
void sio_set_multitap_port(bool) {}
void sio_frame_hook() {}
int sio_frame_hook_suppressed() { return 0; }
int sio_frame_hook_result() { return 0; }
