// The controller port's traces and counters: scripted exchanges through the registers, as the guest makes them,
// with the entries and counts each leaves; ring wraps; the mapping that fails; the pace and burst records.
#include <map>

#include "core/bus.h"
#include "input/sio_device.h"
#include "input/sio_diag.h"
#include "sio_harness.h"

using namespace sio_test;

namespace {

struct Counters {
  uint64_t probes, acks, cmds, reads, read_done, aborts, gated;
  int tx_writes;
};

Counters counters() {
  return {sio_mc_probes(),    sio_mc_acks(),   sio_mc_cmds(),  sio_mc_reads(),
          sio_mc_read_done(), sio_mc_aborts(), sio_tx_gated(), sio_tx_writes()};
}

struct Totals {
  uint64_t bytes, irqs, txns, handoff;
  Counters c;
};

Totals totals() {
  Totals t{};
  t.bytes = sio_trace_ring(nullptr, nullptr);
  t.irqs = sio_irq_ring(nullptr, nullptr);
  t.txns = card_txn_ring(nullptr, nullptr, nullptr);
  card_handoff_ring(nullptr, &t.handoff);
  t.c = counters();
  return t;
}

// What a row left: counts of new entries, the close reasons of the transactions it closed (one digit each),
// the hand-off kinds it added (one digit each) and the counters' growth.
struct Seen {
  uint64_t bytes, irqs;
  std::string reasons, kinds;
  Counters grew;
};

Seen seen_since(const Totals& b) {
  const Totals a = totals();
  Seen s{a.bytes - b.bytes, a.irqs - b.irqs, "", "", {}};
  const CardTxnRecord* txns = nullptr;
  card_txn_ring(&txns, nullptr, nullptr);
  for (uint64_t i = b.txns; i < a.txns; ++i) s.reasons += char('0' + txns[i % CARD_TXN_RING_SIZE].close_reason);
  const CardHandoffEntry* h = card_handoff_ring(nullptr, nullptr);
  // Kinds 4 and 5 come in runs; a run shows once.
  for (uint64_t i = b.handoff; i < a.handoff; ++i) {
    const char k = char('0' + h[i % CARD_HANDOFF_RING_SIZE].kind);
    if (s.kinds.empty() || s.kinds.back() != k) s.kinds += k;
  }
  s.grew = {a.c.probes - b.c.probes, a.c.acks - b.c.acks,           a.c.cmds - b.c.cmds,
            a.c.reads - b.c.reads,   a.c.read_done - b.c.read_done, a.c.aborts - b.c.aborts,
            a.c.gated - b.c.gated,   a.c.tx_writes - b.c.tx_writes};
  return s;
}

void send(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) xfer(b);
}

void card_read() {
  select(0);
  send({0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00});
  for (int i = 0; i < 130; ++i) xfer(0x00);
  deselect();
}

// Leaves a read of port 2 open with no device selected, as a loaded state can: the port's own dispatch never
// does, yet the records must still close.
void open_read_without_device() {
  select(1);
  send({0x81, 0x52});
  sio_dev.port.device = kSioNone;
}

struct ScriptRow {
  const char* name;
  void (*script)();
  uint64_t bytes, irqs;
  const char* reasons;
  const char* kinds;
  Counters grew;
};

const ScriptRow kScripts[] = {
    // Five bytes, four acknowledged; no card record; the hand-off trace is not armed yet.
    {"pad poll",
     [] {
       select(0);
       send({0x01, 0x42, 0x00, 0x00, 0x00});
       deselect();
     },
     5,
     4,
     "",
     "",
     {0, 0, 0, 0, 0, 0, 0, 5}},
    // 0x81 with select arms the hand-off trace: the probe and command bytes, then every card acknowledge.
    {"card read", card_read, 140, 139, "1", "4545", {1, 1, 1, 1, 1, 0, 0, 140}},
    {"card write",
     [] {
       select(0);
       send({0x81, 0x57, 0x00, 0x00, 0x00, 0x09});
       uint8_t sum = 0x09;
       for (int i = 0; i < 128; ++i) {
         xfer(static_cast<uint8_t>(i));
         sum ^= static_cast<uint8_t>(i);
       }
       send({sum, 0x00, 0x00, 0x00});
       deselect();
     },
     138,
     137,
     "1",
     "4545454545",
     {1, 1, 1, 0, 0, 0, 0, 138}},
    {"card identify",
     [] {
       select(1);
       send({0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
       deselect();
     },
     8,
     7,
     "1",
     "4545",
     {1, 1, 1, 0, 0, 0, 0, 8}},
    {"rejected command",
     [] {
       select(0);
       send({0x81, 0x99});
       deselect();
     },
     2,
     1,
     "5",
     "45",
     {1, 1, 1, 0, 0, 0, 0, 2}},
    // A read given up after its command byte: the record closes at the deselect and arms the trace anew.
    {"probe abort",
     [] {
       select(0);
       send({0x81, 0x52, 0x00});
       deselect();
     },
     3,
     3,
     "6",
     "45451",
     {1, 1, 1, 1, 0, 0, 0, 3}},
    {"control reset mid-read",
     [] {
       select(0);
       send({0x81, 0x52, 0x00, 0x00});
       sio_write(kCtrl, 0x0040);
     },
     4,
     4,
     "3",
     "4545",
     {1, 1, 1, 1, 0, 1, 0, 4}},
    {"deselect mid-read",
     [] {
       select(0);
       send({0x81, 0x52, 0x00, 0x00, 0x00});
       deselect();
     },
     5,
     5,
     "6",
     "4545",
     {1, 1, 1, 1, 0, 0, 0, 5}},
    // The pad byte sets the open read aside; the probe that finds it there drops it (an abort) and replaces it.
    {"stale probe",
     [] {
       open_read_without_device();
       xfer(0x01);
       sio_dev.port.device = kSioNone;
       send({0x81});
       deselect();
     },
     4,
     4,
     "26",
     "454545",
     {2, 2, 1, 1, 0, 1, 0, 4}},
    // The same set-aside read of port 2, continued on port 1 where a stale record of port 2 is still open.
    {"stale record of the other port",
     [] {
       open_read_without_device();
       sio_dev.suspend[0] = sio_dev.card;
       sio_dev.card.state = 0;
       sio_dev.port.card_port = 0;
       sio_write(kCtrl, 0x1003);  // port 1, still selected
       xfer(0x00);
       deselect();
     },
     3,
     3,
     "46",
     "4545",
     {1, 1, 1, 1, 0, 0, 0, 3}},
    {"gated write",
     [] {
       sio_write(kCtrl, 0x0002);
       sio_write(kData, 0x81);
       deselect();
     },
     0,
     0,
     "",
     "",
     {0, 0, 0, 0, 0, 0, 1, 1}},
    // Interrupt-mask writes through the bus: bit 7 rising and falling while the trace is armed.
    {"interrupt mask",
     [] {
       bus_write32(0x1F801074u, 0x00u);
       bus_write32(0x1F801074u, 0x80u);
       bus_write32(0x1F801074u, 0x00u);
     },
     0,
     0,
     "",
     "323",
     {0, 0, 0, 0, 0, 0, 0, 0}},
};

class SioDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    power_on();
    memcard_open_defaults(dir.path().c_str());
    ASSERT_EQ(memcard_present(0), 1);
  }
  void TearDown() override { memcard_open(nullptr, nullptr); }
  TempDir dir;
};

TEST_F(SioDiag, ScriptedExchanges) {
  for (const ScriptRow& r : kScripts) {
    SCOPED_TRACE(r.name);
    power_on();
    const Totals before = totals();
    r.script();
    const Seen s = seen_since(before);
    EXPECT_EQ(s.bytes, r.bytes);
    EXPECT_EQ(s.irqs, r.irqs);
    EXPECT_EQ(s.reasons, r.reasons);
    EXPECT_EQ(s.kinds, r.kinds);
    const Counters& g = s.grew;
    const Counters& w = r.grew;
    EXPECT_EQ(g.probes, w.probes);
    EXPECT_EQ(g.acks, w.acks);
    EXPECT_EQ(g.cmds, w.cmds);
    EXPECT_EQ(g.reads, w.reads);
    EXPECT_EQ(g.read_done, w.read_done);
    EXPECT_EQ(g.aborts, w.aborts);
    EXPECT_EQ(g.gated, w.gated);
    EXPECT_EQ(g.tx_writes, w.tx_writes);
    EXPECT_EQ(card_txn_open(), nullptr);
  }
  EXPECT_TRUE(card_handoff_armed());
  EXPECT_EQ(sio_mc_max_state(), 22);
}

TEST_F(SioDiag, ReadEntriesInDetail) {
  bus_ram_base()[0x7514] = 0x3C;
  current_function = 0x80012340u;
  const Totals before = totals();
  card_read();
  const SioByteTraceEntry* bytes = nullptr;
  sio_trace_ring(&bytes, nullptr);
  const SioByteTraceEntry& probe = bytes[before.bytes % SIO_BYTE_TRACE_SIZE];
  EXPECT_EQ(probe.tx, 0x81);
  EXPECT_EQ(probe.rx, 0xFF);
  EXPECT_EQ(probe.mc_pre, 0);
  EXPECT_EQ(probe.mc_post, 1);
  EXPECT_EQ(probe.dev_pre, kSioNone);
  EXPECT_EQ(probe.dev_post, kSioCard);
  EXPECT_EQ(probe.ctrl, 0x1003);
  EXPECT_EQ(probe.func, 0x80012340u);
  EXPECT_EQ(probe.ctr, 0x3C);
  EXPECT_EQ(probe.abort, 0);
  const SioByteTraceEntry& last = bytes[(before.bytes + 139) % SIO_BYTE_TRACE_SIZE];
  EXPECT_EQ(last.rx, 0x47);
  EXPECT_EQ(last.mc_pre, 12);
  EXPECT_EQ(last.mc_post, 0);
  EXPECT_EQ(last.seq, probe.seq + 139);

  const SioIrqEntry* irqs = nullptr;
  sio_irq_ring(&irqs, nullptr);
  const SioIrqEntry& first = irqs[before.irqs % SIO_IRQ_TRACE_SIZE];
  EXPECT_EQ(first.seq, static_cast<uint32_t>(before.irqs));
  EXPECT_EQ(first.byte_seq, probe.seq);  // the running number the port keeps for the last byte
  EXPECT_EQ(first.i_stat_before & 0x80u, 0u);
  EXPECT_NE(first.i_stat_after & 0x80u, 0u);
  EXPECT_EQ(first.mc_state, 1u);
  EXPECT_EQ(first.active_device, static_cast<uint32_t>(kSioCard));
  EXPECT_EQ(first.counter_7514, 0x3Cu);
  EXPECT_EQ(first.src, 1);
  EXPECT_EQ(first.delay, 170);

  const CardTxnRecord* txns = nullptr;
  card_txn_ring(&txns, nullptr, nullptr);
  const CardTxnRecord& t = txns[before.txns % CARD_TXN_RING_SIZE];
  EXPECT_EQ(t.id, static_cast<uint32_t>(before.txns));
  EXPECT_EQ(t.port, 0);
  EXPECT_EQ(t.command, 0x52);
  EXPECT_EQ(t.sector, 7);
  EXPECT_EQ(t.probe_acks, 1);
  EXPECT_EQ(t.state_before_close, 12);
  EXPECT_EQ(t.close_reason, kTxnCompleted);
  EXPECT_EQ(t.bytes_recorded, 140);
  EXPECT_EQ(t.tx[1], 0x52);
  EXPECT_EQ(t.rx[139], 0x47);
  EXPECT_EQ(t.open_byte, probe.seq);
  EXPECT_EQ(t.last_byte, last.seq);
  EXPECT_EQ(t.open_func, 0x80012340u);
  current_function = 0;
}

TEST_F(SioDiag, RingsWrapWithTheNewestAtTheStart) {
  // Bytes: with transmit enabled and nothing selected, a byte that no device takes is exchanged 1088 cycles
  // after its write and answered 0xFF.
  const uint64_t bytes_before = sio_trace_ring(nullptr, nullptr);
  const uint64_t want = SIO_BYTE_TRACE_SIZE + 1;
  sio_write(kCtrl, 0x0001);
  for (uint64_t i = bytes_before; i < want; ++i) {
    sio_write(kData, i + 1 == want ? 0x7E : 0x00);
    sio_advance(1088);
  }
  const SioByteTraceEntry* bytes = nullptr;
  uint32_t head = 0;
  EXPECT_EQ(sio_trace_ring(&bytes, &head), want);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(bytes[0].tx, 0x7E);
  EXPECT_EQ(bytes[0].seq, sio_byte_seq());

  // Transactions: a rejected command closes one record in two bytes.
  const uint64_t txn_before = card_txn_ring(nullptr, nullptr, nullptr);
  const uint64_t txns_wanted = CARD_TXN_RING_SIZE + 1;
  for (uint64_t i = txn_before; i < txns_wanted; ++i) {
    sio_write(kCtrl, 0x0003);
    sio_write(kData, 0x81);
    sio_advance(1088);
    sio_write(kData, 0x90 + static_cast<uint8_t>(i & 7));
    sio_advance(1088);
    sio_write(kCtrl, 0x0000);
  }
  const CardTxnRecord* txns = nullptr;
  const CardTxnRecord* open = nullptr;
  EXPECT_EQ(card_txn_ring(&txns, &head, &open), txns_wanted);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(open, nullptr);
  EXPECT_EQ(txns[0].command, 0x90 + ((txns_wanted - 1) & 7));
  EXPECT_EQ(txns[0].id, txns_wanted - 1);

  // Hand-off entries: armed by those probes (one entry each), then one more from the interrupt mask.
  uint64_t total = 0;
  bus_write32(0x1F801074u, 0x00u);
  card_handoff_ring(nullptr, &total);
  ASSERT_GE(total, CARD_HANDOFF_RING_SIZE);
  const uint64_t handoff_wanted = total + 1;
  bus_write32(0x1F801074u, 0x80u);
  const CardHandoffEntry* h = card_handoff_ring(&head, &total);
  EXPECT_EQ(total, handoff_wanted);
  EXPECT_EQ(head, static_cast<uint32_t>(handoff_wanted % CARD_HANDOFF_RING_SIZE));
  EXPECT_EQ(h[(handoff_wanted - 1) % CARD_HANDOFF_RING_SIZE].kind, kHandoffB7Set);
  EXPECT_EQ(card_handoff_capacity(), CARD_HANDOFF_RING_SIZE);
  bus_write32(0x1F801074u, 0xFFFFu);
}

TEST_F(SioDiag, InterruptRingWraps) {
  // A pad's select byte is acknowledged: one interrupt per one-byte selection.
  const uint64_t before = sio_irq_ring(nullptr, nullptr);
  const uint64_t want = SIO_IRQ_TRACE_SIZE + 1;
  for (uint64_t i = before; i < want; ++i) {
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    sio_write(kCtrl, 0x0000);
  }
  const SioIrqEntry* irqs = nullptr;
  uint32_t head = 0;
  EXPECT_EQ(sio_irq_ring(&irqs, &head), want);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(irqs[0].seq, static_cast<uint32_t>(want - 1));
}

TEST_F(SioDiag, FailedMappingKeepsCountersOnly) {
  sio_trace_release();
  sio_trace_fail_next_mapping(true);
  const Counters before = counters();
  card_read();
  EXPECT_EQ(sio_trace_ring(nullptr, nullptr), 0u);
  EXPECT_EQ(sio_irq_ring(nullptr, nullptr), 0u);
  const SioByteTraceEntry* base = reinterpret_cast<const SioByteTraceEntry*>(1);
  EXPECT_EQ(sio_trace_ring(&base, nullptr), 0u);
  EXPECT_EQ(base, nullptr);
  const Counters after = counters();
  EXPECT_EQ(after.probes - before.probes, 1u);
  EXPECT_EQ(after.read_done - before.read_done, 1u);
  EXPECT_EQ(after.tx_writes - before.tx_writes, 140);
  // Released again, the next byte maps fresh rings.
  sio_trace_release();
  card_read();
  EXPECT_EQ(sio_trace_ring(nullptr, nullptr), 140u);
}

TEST_F(SioDiag, PaceAndBurstRecords) {
  SioPaceState pace;
  std::memset(&pace, 0xAB, sizeof pace);
  sio_pace_snapshot(&pace);
  EXPECT_EQ(pace.sio_model, 1u);
  EXPECT_EQ(pace.sio_quantum_cycles, 64u);
  EXPECT_EQ(pace.tx_writes_dropped_cross_device, 0u);
  EXPECT_EQ(pace.cross_device_pad_during_card, 0u);
  // Three bytes at once: one shifts, one waits in the buffer, the third is dropped; the buffered one starts
  // while the card owns the bus.
  select(0);
  sio_write(kData, 0x81);
  sio_write(kData, 0x52);
  sio_write(kData, 0x00);
  sio_pace_snapshot(&pace);
  EXPECT_EQ(pace.shift_active, 1u);
  EXPECT_EQ(pace.tx_buffered, 1u);
  EXPECT_EQ(pace.bus_owner, 1u);
  EXPECT_EQ(pace.bus_byte_index, 3u);
  const uint64_t buffered = pace.tx_writes_buffered, dropped = pace.tx_writes_dropped_busy;
  const uint64_t promoted = pace.tx_buffer_promoted, during_card = pace.tx_buffer_promoted_during_card;
  sio_advance(1088);
  sio_pace_snapshot(&pace);
  EXPECT_EQ(pace.tx_buffer_promoted, promoted + 1);
  EXPECT_EQ(pace.tx_buffer_promoted_during_card, during_card + 1);
  EXPECT_GE(buffered, 1u);
  EXPECT_GE(dropped, 1u);
  deselect();

  SioBurstStats burst;
  std::memset(&burst, 0xAB, sizeof burst);
  sio_burst_stats_fill(&burst);
  for (uint64_t w : burst.words) EXPECT_EQ(w, 0u);
  EXPECT_EQ(sizeof burst, 80u);
}

TEST_F(SioDiag, LegacyDelayAsTheWatchdogReadsIt) {
  std::vector<uint8_t> blob(sio_state_size());
  sio_dev.port.legacy_irq_pending = 1;
  sio_dev.port.legacy_irq_countdown = 5;
  sio_state_save(blob.data());
  power_on();
  int pending = -1, countdown = -1;
  sio_irq_state(&pending, &countdown, nullptr, nullptr, nullptr);
  EXPECT_EQ(pending, 0);
  ASSERT_TRUE(sio_state_load(blob.data(), blob.size()));
  sio_irq_state(&pending, &countdown, nullptr, nullptr, nullptr);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(countdown, 5);
  (void)sio_read(kStat);
  sio_irq_state(&pending, &countdown, nullptr, nullptr, nullptr);
  EXPECT_EQ(countdown, 4);
  for (int i = 0; i < 4; ++i) (void)sio_read(kMode);
  sio_irq_state(&pending, &countdown, nullptr, nullptr, nullptr);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(countdown, 0);
}

}  // namespace

namespace {

TEST_F(SioDiag, AbortCallerAndControlCounters) {
  current_function = 0x80045678u;
  open_read_without_device();  // a read of port 2 set aside by a pad byte, then found stale by a probe
  xfer(0x01);
  sio_dev.port.device = kSioNone;
  current_function = 0x8004ABCDu;
  xfer(0x81);
  EXPECT_EQ(sio_mc_last_caller(), 0x8004ABCDu);
  EXPECT_EQ(sio_mc_abort_state(), 2u);
  EXPECT_EQ(sio_mc_abort_ctrl(), 0x3013u);  // port 2, selected, acknowledge written after the pad byte
  const SioByteTraceEntry* bytes = nullptr;
  const uint64_t total = sio_trace_ring(&bytes, nullptr);
  EXPECT_EQ(bytes[(total - 1) % SIO_BYTE_TRACE_SIZE].abort, 1);
  EXPECT_EQ(bytes[(total - 2) % SIO_BYTE_TRACE_SIZE].abort, 0);
  EXPECT_EQ(bytes[(total - 2) % SIO_BYTE_TRACE_SIZE].slot1, 2);  // the pad byte set the read aside
  sio_write(kCtrl, 0x0040);
  EXPECT_EQ(sio_mc_abort_state(), 1u);  // the control reset cut the new probe's transaction
  sio_write(kCtrl, 0x1001);
  sio_write(kData, 0x00);
  EXPECT_EQ(sio_last_ctrl_on_tx(), 0x1001u);
  current_function = 0;
}

// The synchronous pad path (PSX_SIO_PAD_SYNC_RX=1) audits each byte by the device it went to.
TEST_F(SioDiag, SynchronousPathAudit) {
  ::setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
  power_on();  // the port reads the switch again after a reset
  SioArmAudit before;
  sio_arm_audit_snapshot(&before);
  const uint64_t count_before = sio_arm_audit_count();
  select(0);
  for (uint8_t b : {0x01, 0x42, 0x00, 0x00}) {
    sio_write(kData, b);
    sio_advance(1258);
    sio_write(kCtrl, sio_get_ctrl() | 0x10u);
  }
  sio_write(kData, 0x00);    // the last byte of the poll: no acknowledge
  sio_write(kCtrl, 0x0003);  // acknowledge interrupts off
  sio_write(kData, 0x01);    // a new poll's first byte, acknowledged without the interrupt enable
  deselect();
  ::unsetenv("PSX_SIO_PAD_SYNC_RX");
  power_on();
  SioArmAudit after;
  sio_arm_audit_snapshot(&after);
  EXPECT_EQ(after.pad.tx_total - before.pad.tx_total, 6u);
  EXPECT_EQ(after.pad.armed - before.pad.armed, 4u);
  EXPECT_EQ(after.pad.no_ack - before.pad.no_ack, 1u);
  EXPECT_EQ(after.pad.no_ackirqen - before.pad.no_ackirqen, 1u);
  EXPECT_EQ(after.pad.ctrl_last, 0x0003);
  EXPECT_EQ(after.card.tx_total, before.card.tx_total);
  EXPECT_EQ(sio_arm_audit_count() - count_before, 6u);
}

}  // namespace
