// What the controller port records about itself for the debug port, the frame pacing and the freeze watchdog:
// a trace of every byte exchanged, of every interrupt 7 it raises, of every memory-card transaction and of the
// card hand-off around the interrupt mask, plus counters. Recording never changes what the guest sees.
//
// The three large rings (about 102 MiB) are mapped, as zero pages, when the first byte is exchanged, so a run
// that never touches the port carries none of them; when the mapping fails the traces stay off and the counters
// still count. Everything is written on the emulation thread; the debug port reads there too. The values the
// freeze watchdog reads (sio_irq_state, sio_mc_max_state, sio_tx_writes in sio_port.h) are relaxed atomics.
#pragma once

#include <cstdint>

#include "base/trace_ring.h"

// Byte numbers (`seq` here, `byte_seq` of the interrupt entries, the transaction's byte numbers) are the
// port's running count as it stands after that byte (sio_byte_seq), so the first byte ever is 1.
struct SioByteTraceEntry {
  uint32_t seq;
  uint8_t tx, rx;
  uint8_t mc_pre, mc_post;
  uint8_t dev_pre, dev_post;
  uint16_t ctrl;
  uint32_t func;
  uint8_t abort;
  uint8_t irq_cd;
  uint8_t in_exc;
  uint8_t ctr;
  uint32_t sr;
  uint8_t slot0, slot1;
};

struct SioIrqEntry {
  uint32_t seq;
  uint32_t byte_seq;
  uint32_t i_stat_before, i_stat_after;
  uint32_t mc_state;
  uint32_t active_device;
  uint32_t ctrl;
  uint32_t func;
  uint32_t counter_7514;
  uint8_t src, slot, delay;
};

enum CardHandoffKind : uint8_t {
  kHandoffProbeAbort = 1,
  kHandoffB7Set = 2,
  kHandoffB7Clear = 3,
  kHandoffTx = 4,
  kHandoffCardAck = 5,
};

struct CardHandoffEntry {
  uint8_t kind;
  uint8_t byte;
  uint16_t imask;
  uint32_t pc;
  uint32_t func;
  uint32_t ctrl;
  uint32_t stat;
  uint32_t card_state;
  uint64_t cyc;
};

enum CardTxnClose : uint8_t {
  kTxnCompleted = 1,
  kTxnReplacedByProbe = 2,
  kTxnControlReset = 3,
  kTxnStaleOtherPort = 4,
  kTxnRejected = 5,
  kTxnDeselected = 6,
};

struct CardTxnRecord {
  uint32_t id;
  uint32_t open_byte, last_byte;
  uint32_t open_func, close_func;
  uint8_t port;
  uint8_t command;
  int16_t sector;
  uint16_t probe_acks;
  uint8_t state_before_close;
  uint8_t close_reason;
  uint16_t bytes_recorded;
  uint8_t tx[256];
  uint8_t rx[256];
};
static_assert(sizeof(CardTxnRecord) == 544);

constexpr uint32_t SIO_BYTE_TRACE_SIZE = 1u << 20;
constexpr uint32_t SIO_IRQ_TRACE_SIZE = 1u << 20;
constexpr uint32_t CARD_TXN_RING_SIZE = 1u << 16;
constexpr uint32_t CARD_HANDOFF_RING_SIZE = 256;
using SioByteTrace = TraceRing<SioByteTraceEntry, SIO_BYTE_TRACE_SIZE>;
using SioIrqTrace = TraceRing<SioIrqEntry, SIO_IRQ_TRACE_SIZE>;
using CardTxnRing = TraceRing<CardTxnRecord, CARD_TXN_RING_SIZE>;

// Per device kind selected at a synchronous-path byte.
struct SioArmAuditKind {
  uint64_t tx_total, armed, no_ack, no_ackirqen;
  uint16_t ctrl_last, stat_pre_last, stat_post_last;
  int32_t countdown_after_last;
};
struct SioArmAudit {
  SioArmAuditKind card, pad, none;
};

struct SioPaceState {
  uint64_t sio_model, sio_quantum_cycles;
  uint64_t shift_active, shift_remaining, tx_buffered, ack_active, ack_remaining, bus_owner, bus_byte_index;
  uint64_t tx_writes_buffered, tx_writes_dropped_busy, tx_writes_dropped_cross_device;
  uint64_t tx_buffer_promoted, tx_buffer_promoted_during_card, pad_byte_processed_in_card_data;
  uint64_t cross_device_pad_during_card;
};

// No burst statistics are gathered in this build: the record is always zero.
struct SioBurstStats {
  uint64_t words[10];
};
static_assert(sizeof(SioBurstStats) == 80);

// ---- readers ----
// Each ring's base (null while unmapped) and the slot its next entry fills; returns the entries ever pushed.
uint64_t sio_trace_ring(const SioByteTraceEntry** base, uint32_t* head);
uint64_t sio_irq_ring(const SioIrqEntry** base, uint32_t* head);
// Closed transactions; `open` receives the open record or null.
uint64_t card_txn_ring(const CardTxnRecord** base, uint32_t* head, const CardTxnRecord** open);
const CardTxnRecord* card_txn_open();
const CardHandoffEntry* card_handoff_ring(uint32_t* head, uint64_t* total);
uint32_t card_handoff_capacity();
bool card_handoff_armed();

void sio_arm_audit_snapshot(SioArmAudit* out);
int32_t sio_countdown_after_last_card();
uint64_t sio_mc_probes();
uint64_t sio_mc_acks();
uint64_t sio_mc_cmds();
uint64_t sio_mc_reads();
uint64_t sio_mc_read_done();
uint32_t sio_mc_last_caller();
uint64_t sio_mc_aborts();
uint32_t sio_mc_abort_state();
uint32_t sio_mc_abort_ctrl();
uint64_t sio_tx_gated();
uint32_t sio_last_ctrl_on_tx();
void sio_pace_snapshot(SioPaceState* out);
void sio_burst_stats_fill(SioBurstStats* out);
// Trace note for a transmit byte taken into the buffer; returns whether the port's timers run.
uint32_t sio_trace_tx_buffered();
// Present for the debug port; nothing in this build calls them.
uint64_t sio_arm_audit_count();
int32_t sio_ack_level_reads();
uint64_t sio_advance_calls();
uint64_t sio_advance_busy_calls();
void sio_tick_quantum();

// ---- mapping of the large rings ----
// Makes the next mapping fail (true) or succeed again (false): lets tests see the port without its traces.
void sio_trace_fail_next_mapping(bool fail);
// Unmaps the rings; the next byte exchanged maps them afresh (empty).
void sio_trace_release();

// ---- recording, called by the port and the card protocol ----
struct SioByteContext {
  uint8_t mc_pre, dev_pre;
  uint8_t abort;
};
void sio_diag_byte(uint8_t tx, const SioByteContext& before);
void sio_diag_irq(uint32_t i_stat_before);
void sio_diag_data_write(uint8_t byte, bool gated);
void sio_diag_tx_buffered();
void sio_diag_tx_dropped();
void sio_diag_buffer_promoted();
void sio_diag_sync_byte(uint16_t stat_before, bool armed);
void sio_diag_advance_call(bool busy);
// Card side: a probe with no device selected (stale: the suspend record it loaded held a transaction), a new
// probe inside a selection, a resumed transaction, the control reset and the deselect.
void sio_diag_card_probe(bool stale, uint32_t stale_state);
void sio_diag_card_reprobe();
void sio_diag_card_resume(uint32_t port);
void sio_diag_control_reset(bool card_active, uint32_t card_state, uint16_t ctrl_written);
void sio_diag_deselect();
// Around each card protocol byte: the state before it, then what the protocol answered.
void sio_diag_card_byte_begin(uint32_t state);
void sio_diag_card_byte_end(uint8_t tx, uint32_t state_before);
// The legacy interrupt delay as the watchdog reads it; called whenever the port changes it.
void sio_diag_publish_legacy_delay();
// Forgets the open transaction (port reset).
void sio_diag_port_reset();
