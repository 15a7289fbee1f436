// The controller port's traces and counters (see sio_diag.h). Recording only reads the port and the guest: guest
// RAM is peeked directly, never through the bus, so that the recorded and replayed bus traffic stays the guest's.
#include "input/sio_diag.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/zero_pages.h"
#include "core/bus.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "input/sio_device.h"
#include "input/sio_port.h"
#include "input/title_profile.h"

namespace {

using namespace sio_bits;

// The large rings side by side in one anonymous mapping. Zero pages are a valid empty ring (the ring is an
// implicit-lifetime type whose value-initialised state is all zero), so nothing writes the mapping up front and
// only the pages that recording reaches are ever backed.
struct SioRings {
  // One entry for each exchanged byte, written by sio_diag_byte.
  SioByteTrace bytes;
  SioIrqTrace irqs;
  // Receives transactions when they close; the one in progress is kept in g_open.
  CardTxnRing txns;
};

SioRings* g_rings = nullptr;
// Stops a failed mapping from being tried again on every recorded byte. sio_trace_release clears
// it.
bool g_mapping_tried = false;
// Works once: the next mapping attempt uses it up and reports failure.
bool g_fail_next_mapping = false;

// Recorders call this and so create the mapping on first use. The readers look at g_rings
// directly, so asking for a trace never maps anything.
SioRings* rings() {
  if (g_rings || g_mapping_tried) return g_rings;
  g_mapping_tried = true;
  if (g_fail_next_mapping) {
    g_fail_next_mapping = false;
    return nullptr;
  }
  void* mem = zero_pages_map(sizeof(SioRings));
  if (mem == nullptr) return nullptr;
  g_rings = std::launder(static_cast<SioRings*>(mem));
  return g_rings;
}

struct SioCounters {
  uint64_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_read_done, mc_aborts;
  uint32_t mc_last_caller, mc_abort_state, mc_abort_ctrl;
  uint64_t tx_gated;
  uint32_t last_ctrl_on_tx;
  uint64_t tx_writes_buffered, tx_writes_dropped_busy, tx_buffer_promoted, tx_buffer_promoted_during_card;
  uint64_t pad_byte_processed_in_card_data, advance_calls, advance_busy_calls;
  SioArmAudit audit;
};
// Neither a port reset nor sio_trace_release sets these back, so they count from process start.
SioCounters g_count{};

// What the freeze watchdog reads: written here on the emulation thread, read anywhere.
std::atomic<int32_t> g_mc_max_state{0};
std::atomic<int32_t> g_tx_writes{0};
std::atomic<int32_t> g_legacy_pending{0};
std::atomic<int32_t> g_legacy_countdown{0};

// Kept outside the mapping, so the hand-off trace still records when the large rings could not be
// mapped.
TraceRing<CardHandoffEntry, CARD_HANDOFF_RING_SIZE> g_handoff;
// Stays set for the rest of the run once a card probe or an abandoned read has set it.
bool g_handoff_armed = false;

CardTxnRecord g_open{};
bool g_open_valid = false;
bool g_byte_aborted = false;  // the byte being exchanged dropped a stale card transaction

SioPort& P = sio_dev.port;

// The mask keeps the index below BUS_RAM_CAPACITY whatever address the profile holds.
uint8_t traced_ram_byte() { return bus_ram_base()[kInputTitleProfile.traced_ram_byte & (BUS_RAM_CAPACITY - 1)]; }

void handoff_note(uint8_t kind, uint8_t byte, uint32_t imask) {
  CardHandoffEntry& e = g_handoff.push();
  e.kind = kind;
  e.byte = byte;
  // Keeps mask bits 0 to 10 and drops the rest.
  e.imask = static_cast<uint16_t>(imask & 0x7FF);
  e.pc = last_store_pc;
  e.func = current_function;
  e.ctrl = P.ctrl;
  e.stat = P.stat;
  e.card_state = static_cast<uint32_t>(sio_dev.card.state);
  e.cyc = timing_now();
}

void txn_open(uint32_t port) {
  SioRings* r = rings();
  g_open = CardTxnRecord{};
  // The number of transactions closed so far, which is the place this one will take when it is
  // pushed. Without the rings every id is 0.
  g_open.id = r ? static_cast<uint32_t>(r->txns.total()) : 0;
  // sio_exchange_byte raises the count only after the handlers return: with 41 bytes counted, the
  // one in progress is number 42.
  g_open.open_byte = g_open.last_byte = sio_byte_seq_count + 1;  // the byte being exchanged
  g_open.open_func = current_function;
  g_open.port = static_cast<uint8_t>(port);
  // -1 means no sector is known yet, since 0 could be a real one.
  g_open.sector = -1;
  g_open_valid = true;
}

void txn_close(uint8_t reason, uint32_t state_before) {
  // Several paths may try to close the same transaction; the first sets the reason and later calls
  // do nothing.
  if (!g_open_valid) return;
  g_open_valid = false;
  g_open.close_reason = reason;
  g_open.state_before_close = static_cast<uint8_t>(state_before);
  g_open.close_func = current_function;
  if (SioRings* r = rings()) r->txns.push() = g_open;
  // A read that the guest gave up after its command byte arms the hand-off trace.
  if (g_open.bytes_recorded == 3 && g_open.tx[0] == 0x81 && g_open.tx[1] == 0x52) {
    g_handoff_armed = true;
    handoff_note(kHandoffProbeAbort, 0x52, irq_ctl.i_mask);
  }
}

void count_abort(uint32_t state, uint32_t ctrl) {
  ++g_count.mc_aborts;
  g_count.mc_abort_state = state;
  g_count.mc_abort_ctrl = ctrl;
}

// Returns a reference into g_count, so the caller's increments land in the audit itself. A device
// that is neither card nor pad is booked under none.
SioArmAuditKind& audit_of(int32_t device) {
  return device == kSioCard ? g_count.audit.card : (device == kSioPad ? g_count.audit.pad : g_count.audit.none);
}

}  // namespace

// ---- readers ----

uint64_t sio_trace_ring(const SioByteTraceEntry** base, uint32_t* head) {
  // Before anything has been recorded the caller gets a null base, head 0 and total 0. Either out
  // pointer may be null.
  const SioRings* r = g_rings;
  if (base) *base = r ? r->bytes.data() : nullptr;
  if (head) *head = r ? r->bytes.head() : 0;
  return r ? r->bytes.total() : 0;
}

uint64_t sio_irq_ring(const SioIrqEntry** base, uint32_t* head) {
  const SioRings* r = g_rings;
  if (base) *base = r ? r->irqs.data() : nullptr;
  if (head) *head = r ? r->irqs.head() : 0;
  return r ? r->irqs.total() : 0;
}

uint64_t card_txn_ring(const CardTxnRecord** base, uint32_t* head, const CardTxnRecord** open) {
  const SioRings* r = g_rings;
  if (base) *base = r ? r->txns.data() : nullptr;
  if (head) *head = r ? r->txns.head() : 0;
  if (open) *open = card_txn_open();
  return r ? r->txns.total() : 0;
}

// Hands out the live record, not a copy, so its contents change with each further card byte.
const CardTxnRecord* card_txn_open() { return g_open_valid ? &g_open : nullptr; }

const CardHandoffEntry* card_handoff_ring(uint32_t* head, uint64_t* total) {
  if (head) *head = g_handoff.head();
  if (total) *total = g_handoff.total();
  return g_handoff.data();
}

uint32_t card_handoff_capacity() { return CARD_HANDOFF_RING_SIZE; }
bool card_handoff_armed() { return g_handoff_armed; }

void card_handoff_note_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!g_handoff_armed) return;
  // Only a change of bit 7, the enable for interrupt 7, is noted: 0x00 to 0x80 records a set,
  // while 0x80 to 0x88 records nothing.
  const bool was = (old_mask & 0x80u) != 0, now = (new_mask & 0x80u) != 0;
  if (!was && now) handoff_note(kHandoffB7Set, 0, new_mask);
  else if (was && !now) handoff_note(kHandoffB7Clear, 0, new_mask);
}

void sio_arm_audit_snapshot(SioArmAudit* out) {
  if (out) *out = g_count.audit;
}
int32_t sio_countdown_after_last_card() { return g_count.audit.card.countdown_after_last; }
uint64_t sio_mc_probes() { return g_count.mc_probes; }
uint64_t sio_mc_acks() { return g_count.mc_acks; }
uint64_t sio_mc_cmds() { return g_count.mc_cmds; }
uint64_t sio_mc_reads() { return g_count.mc_reads; }
uint64_t sio_mc_read_done() { return g_count.mc_read_done; }
uint32_t sio_mc_last_caller() { return g_count.mc_last_caller; }
uint64_t sio_mc_aborts() { return g_count.mc_aborts; }
uint32_t sio_mc_abort_state() { return g_count.mc_abort_state; }
uint32_t sio_mc_abort_ctrl() { return g_count.mc_abort_ctrl; }
int sio_mc_max_state() { return g_mc_max_state.load(std::memory_order_relaxed); }
int sio_tx_writes() { return g_tx_writes.load(std::memory_order_relaxed); }
uint64_t sio_tx_gated() { return g_count.tx_gated; }
uint32_t sio_last_ctrl_on_tx() { return g_count.last_ctrl_on_tx; }

void sio_irq_state(int* pending, int* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
  // These two come from the published atomics; the status, control and card values below are read
  // straight from the port.
  if (pending) *pending = g_legacy_pending.load(std::memory_order_relaxed);
  if (countdown) *countdown = g_legacy_countdown.load(std::memory_order_relaxed);
  if (stat) *stat = sio_get_stat();
  if (ctrl) *ctrl = sio_get_ctrl();
  if (card_active) *card_active = sio_card_active() ? 1 : 0;
}

void sio_pace_snapshot(SioPaceState* out) {
  if (!out) return;
  *out = SioPaceState{};
  out->sio_model = 1;
  out->sio_quantum_cycles = 64;
  out->shift_active = P.shift_active;
  // Widened through int64_t, so a negative remainder keeps its sign bits: -1 arrives as
  // 0xFFFFFFFFFFFFFFFF.
  out->shift_remaining = static_cast<uint64_t>(static_cast<int64_t>(P.shift_remaining));
  out->tx_buffered = P.tx_buffered;
  out->ack_active = P.ack_active;
  out->ack_remaining = static_cast<uint64_t>(static_cast<int64_t>(P.ack_remaining));
  out->bus_owner = P.bus_owner;
  out->bus_byte_index = P.bus_byte_index;
  out->tx_writes_buffered = g_count.tx_writes_buffered;
  out->tx_writes_dropped_busy = g_count.tx_writes_dropped_busy;
  out->tx_buffer_promoted = g_count.tx_buffer_promoted;
  out->tx_buffer_promoted_during_card = g_count.tx_buffer_promoted_during_card;
  out->pad_byte_processed_in_card_data = g_count.pad_byte_processed_in_card_data;
}

void sio_burst_stats_fill(SioBurstStats* out) {
  if (out) *out = SioBurstStats{};
}

// data_write stores the byte before the call that leads here, so buffered_byte is already the new
// one.
uint32_t sio_trace_tx_buffered() {
  sio_trace_note(P.buffered_byte, P.bus_byte_index);
  return P.timing_active;
}

uint64_t sio_arm_audit_count() {
  // Each byte sent through the immediate pad path raises exactly one of the three totals, so the
  // sum is the number of such bytes.
  const SioArmAudit& a = g_count.audit;
  return a.card.tx_total + a.pad.tx_total + a.none.tx_total;
}
int32_t sio_ack_level_reads() { return P.ack_level_reads; }
uint64_t sio_advance_calls() { return g_count.advance_calls; }
uint64_t sio_advance_busy_calls() { return g_count.advance_busy_calls; }
// Moves the port itself: it advances transfers by 64 cycles and also steps a running legacy
// countdown by one.
void sio_tick_quantum() { sio_tick(64); }

// ---- mapping ----

void sio_trace_fail_next_mapping(bool fail) { g_fail_next_mapping = fail; }

// Pointers obtained earlier from the ring readers are invalid after this. Clearing g_mapping_tried
// lets the next recorder map a fresh, empty set.
void sio_trace_release() {
  zero_pages_unmap(g_rings, sizeof(SioRings));
  g_rings = nullptr;
  g_mapping_tried = false;
}

// ---- recording ----

void sio_diag_byte(uint8_t tx, const SioByteContext& before) {
  // Uses the state from before the byte, because the card may have moved on by now.
  if (tx == 0x01 && before.mc_pre >= 10 && before.mc_pre <= 12) ++g_count.pad_byte_processed_in_card_data;
  const bool aborted = g_byte_aborted;
  // Taken and cleared before the ring check, so without rings the mark cannot stick to a later
  // byte.
  g_byte_aborted = false;
  SioRings* r = rings();
  if (!r) return;
  SioByteTraceEntry& e = r->bytes.push();
  // The count already includes this byte, so seq agrees with the count plus 1 that the transaction
  // code stores during the exchange.
  e.seq = sio_byte_seq_count;
  e.tx = tx;
  e.rx = P.rx_data;
  e.mc_pre = before.mc_pre;
  e.mc_post = static_cast<uint8_t>(sio_dev.card.state);
  e.dev_pre = before.dev_pre;
  e.dev_post = static_cast<uint8_t>(P.device);
  e.ctrl = P.ctrl;
  e.func = current_function;
  e.abort = aborted ? 1 : 0;
  // Clamped to fit one byte: 300 is stored as 255 and a negative countdown as 0.
  e.irq_cd = static_cast<uint8_t>(
      P.legacy_irq_countdown < 0 ? 0 : (P.legacy_irq_countdown > 255 ? 255 : P.legacy_irq_countdown));
  e.in_exc = irq_in_exception() ? 1 : 0;
  e.ctr = traced_ram_byte();
  e.sr = bus_status_word();
  e.slot0 = static_cast<uint8_t>(sio_dev.suspend[0].state);
  e.slot1 = static_cast<uint8_t>(sio_dev.suspend[1].state);
}

void sio_diag_irq(uint32_t i_stat_before) {
  // last_src is 1 when the card was the device at the end of the last timed shift.
  if (g_handoff_armed && (P.device == kSioCard || P.last_src == 1)) {
    handoff_note(kHandoffCardAck, P.rx_data, irq_ctl.i_mask);
  }
  SioRings* r = rings();
  if (!r) return;
  SioIrqEntry& e = r->irqs.push();
  e.seq = static_cast<uint32_t>(r->irqs.total() - 1);
  // The last_ fields were saved when a shift ended; the live card state may already have changed
  // since then.
  e.byte_seq = P.last_byte_seq;
  e.i_stat_before = i_stat_before;
  e.i_stat_after = irq_ctl.i_stat;
  e.mc_state = P.last_card_state;
  e.active_device = static_cast<uint32_t>(P.device);
  e.ctrl = P.ctrl;
  e.func = current_function;
  e.counter_7514 = traced_ram_byte();
  e.src = P.last_src;
  e.slot = P.last_slot;
  e.delay = P.last_delay;
}

void sio_diag_data_write(uint8_t byte, bool gated) {
  // A separate load and store is enough because only the emulation thread writes this counter;
  // other threads just read it.
  g_tx_writes.store(g_tx_writes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  g_count.last_ctrl_on_tx = P.ctrl;
  if (gated) {
    ++g_count.tx_gated;
    return;
  }
  // Arming comes before the test below, so the 0x81 that arms the trace is also recorded in it.
  if (byte == 0x81 && (P.ctrl & kCtrlSelect)) g_handoff_armed = true;
  if (g_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57)) {
    handoff_note(kHandoffTx, byte, irq_ctl.i_mask);
  }
}

void sio_diag_tx_buffered() {
  ++g_count.tx_writes_buffered;
  (void)sio_trace_tx_buffered();
}
void sio_diag_tx_dropped() { ++g_count.tx_writes_dropped_busy; }

void sio_diag_buffer_promoted() {
  ++g_count.tx_buffer_promoted;
  // Owner 1 means that the first byte after select was 0x81.
  if (P.bus_owner == 1) ++g_count.tx_buffer_promoted_during_card;
}

void sio_diag_sync_byte(uint16_t stat_before, bool armed) {
  SioArmAuditKind& a = audit_of(P.device);
  ++a.tx_total;
  // armed has to be tested first: in that case data_write has already cleared kAckLevel, and the
  // byte would be counted as not acknowledged. The last branch is an acknowledge that came while
  // its interrupt was disabled in the control register.
  if (armed) ++a.armed;
  else if (!(P.stat & kAckLevel)) ++a.no_ack;
  else ++a.no_ackirqen;
  a.ctrl_last = P.ctrl;
  a.stat_pre_last = stat_before;
  a.stat_post_last = P.stat;
  a.countdown_after_last = P.legacy_irq_countdown;
}

void sio_diag_advance_call(bool busy) {
  ++g_count.advance_calls;
  if (busy) ++g_count.advance_busy_calls;
}

// Called while the stale state is still in the card record. An unfinished transaction is closed as
// replaced before the new one opens, and the abort mark is picked up by sio_diag_byte for this
// same byte.
void sio_diag_card_probe(bool stale, uint32_t stale_state) {
  ++g_count.mc_probes;
  g_count.mc_last_caller = current_function;
  if (stale) {
    count_abort(stale_state, P.ctrl);
    g_byte_aborted = true;
  }
  txn_close(kTxnReplacedByProbe, stale_state);
  txn_open(P.selected_port);
}

void sio_diag_card_reprobe() {
  if (!g_open_valid) txn_open(P.card_port);
}

void sio_diag_card_resume(uint32_t port) {
  // Closing clears g_open_valid, so the next line then opens a new record for the resumed port.
  if (g_open_valid && g_open.port != port) txn_close(kTxnStaleOtherPort, static_cast<uint32_t>(sio_dev.card.state));
  if (!g_open_valid) txn_open(port);
}

void sio_diag_control_reset(bool card_active, uint32_t card_state, uint16_t ctrl_before) {
  if (!card_active) return;
  // Takes the control value from before the write, since P.ctrl already holds the new one.
  count_abort(card_state, ctrl_before);
  txn_close(kTxnControlReset, card_state);
}

void sio_diag_deselect() { txn_close(kTxnDeselected, static_cast<uint32_t>(sio_dev.card.state)); }

void sio_diag_card_byte_begin(uint32_t state) {
  const int32_t s = static_cast<int32_t>(state);
  if (s > g_mc_max_state.load(std::memory_order_relaxed)) g_mc_max_state.store(s, std::memory_order_relaxed);
}

void sio_diag_card_byte_end(uint8_t tx, uint32_t state_before) {
  const CardRecord& c = sio_dev.card;
  const bool ack = (P.stat & kAckLevel) != 0;
  // An acknowledged byte in state 0 is a probe that the card answered.
  if (state_before == 0 && ack) ++g_count.mc_acks;
  if (state_before == 1) {
    ++g_count.mc_cmds;
    if (tx == 0x52) ++g_count.mc_reads;
  }
  if (state_before == 12) ++g_count.mc_read_done;
  if (!g_open_valid) return;
  CardTxnRecord& t = g_open;
  // Only the first 256 bytes are stored, while the count runs on and stops at 0xFFFF. After 300
  // bytes bytes_recorded is 300, so a reader must limit it to 256 before indexing tx or rx.
  if (t.bytes_recorded < 256) {
    t.tx[t.bytes_recorded] = tx;
    t.rx[t.bytes_recorded] = P.rx_data;
  }
  if (t.bytes_recorded < 0xFFFF) ++t.bytes_recorded;
  t.last_byte = sio_byte_seq_count + 1;
  if (state_before == 1 && t.command == 0 && tx != 0) t.command = tx;
  if (state_before == 5) t.sector = static_cast<int16_t>(c.sector);
  if (state_before == 0 && ack) ++t.probe_acks;
  // State 0 after a byte means the protocol has ended. Coming from 12, 18 or 22 it is complete and
  // from 1 the command was refused; every other state gets the same reason as a deselect by the
  // guest.
  if (c.state == 0) {
    const uint8_t reason = state_before == 12 || state_before == 18 || state_before == 22 ? kTxnCompleted
                           : state_before == 1                                            ? kTxnRejected
                                                                                          : kTxnDeselected;
    txn_close(reason, state_before);
  }
}

void sio_diag_publish_legacy_delay() {
  // The two stores are separate and relaxed, so another thread may briefly see the new pending
  // value beside the old countdown.
  g_legacy_pending.store(static_cast<int32_t>(P.legacy_irq_pending), std::memory_order_relaxed);
  g_legacy_countdown.store(P.legacy_irq_countdown, std::memory_order_relaxed);
}

void sio_diag_port_reset() {
  // An open transaction is discarded here without reaching the ring. Entries already recorded
  // stay.
  g_open_valid = false;
  g_byte_aborted = false;
  sio_diag_publish_legacy_delay();
}
