// The memory-card recorders and the device event ring with its JSON (read back by Python's json module).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/irq.h"
#include "core/trace_rings.h"
#include "python_judge.h"

namespace {

// Drives the card-read log, the card-store capture and the device event ring through their record
// and get calls, then checks what was kept. The records take part of their content from
// process-wide state: the tests set current_function, last_store_pc and irq_ctl before recording
// and put them back to zero afterwards. Each test begins with a clear or reset because the logs
// themselves are shared as well. The JSON tests check the text in C++ first and, when Python is
// available, pass it through temporary files to Python's parser.
TEST(CardReadSummary, KeepsTheFirst32UntilCleared) {
  card_read_summary_clear();
  uint8_t data[16];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  current_function = 0x80012000u;
  last_store_pc = 0x80012010u;
  // Only sector 0 brings data; the others pass null, which must leave their data bytes zero.
  for (uint16_t s = 0; s < 33; ++s) card_read_summary_record(1, 0x52, s, 0x5A, 128, s == 0 ? data : nullptr);
  const CardReadSummary* base = nullptr;
  EXPECT_EQ(card_read_summary_get(&base), 32u);  // the 33rd was dropped
  EXPECT_EQ(base[31].sector, 31u);
  EXPECT_EQ(base[31].seq, 31u);
  EXPECT_EQ(base[0].slot, 1u);
  EXPECT_EQ(base[0].cmd, 0x52u);
  EXPECT_EQ(base[0].checksum, 0x5Au);
  EXPECT_EQ(base[0].data_idx, 128u);
  EXPECT_EQ(base[0].current_func, 0x80012000u);
  EXPECT_EQ(base[0].last_store_pc, 0x80012010u);
  EXPECT_EQ(base[0].data[15], 0xAFu);
  EXPECT_EQ(base[1].data[0], 0u);
  // The destination is filled in after the read was recorded and lands in the last kept record,
  // index 31 here.
  card_read_summary_set_dest(0x80100000u);
  EXPECT_EQ(base[31].dest_ram, 0x80100000u);
  card_read_summary_clear();
  // The base pointer may be null when only the count is wanted.
  EXPECT_EQ(card_read_summary_get(nullptr), 0u);
  card_read_summary_record(0, 0x52, 9, 0, 0, nullptr);
  EXPECT_EQ(card_read_summary_get(&base), 1u);
  EXPECT_EQ(base[0].seq, 0u);
  current_function = 0;
  last_store_pc = 0;
}

// Arming sets the DIAG_STORE_CARD bit in diag_store_watch, and the first store whose low byte
// matches is recorded and clears the bit again. The state, index and slot given to the arm are
// copied into that record.
TEST(CardDataWrites, OneArmCapturesOneStore) {
  card_data_writes_clear();
  EXPECT_EQ(diag_store_watch & DIAG_STORE_CARD, 0);
  card_data_write_note(0x1000, 0x5A, 4);  // not armed
  card_data_write_arm(0x5A, 11, 7, 1);
  EXPECT_NE(diag_store_watch & DIAG_STORE_CARD, 0);
  // A mismatch must leave the arm in place, or the store at 0x1004 would be missed.
  card_data_write_note(0x1000, 0x12345600u, 4);  // low byte differs
  last_store_pc = 0x80013000u;
  // Only the low byte, 0x5A, is compared, but the record keeps the whole value.
  card_data_write_note(0x1004, 0x1234565Au, 4);
  card_data_write_note(0x1008, 0x5Au, 1);  // disarmed by the capture
  const CardDataWrite* base = nullptr;
  uint64_t total = 0;
  uint32_t head = 0;
  ASSERT_EQ(card_data_writes_get(&base, &total, &head), 1u);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(base[0].addr, 0x1004u);
  EXPECT_EQ(base[0].value, 0x1234565Au);
  EXPECT_EQ(base[0].width, 4u);
  EXPECT_EQ(base[0].mc_state, 11u);
  EXPECT_EQ(base[0].mc_idx, 7u);
  EXPECT_EQ(base[0].slot, 1u);
  EXPECT_EQ(base[0].store_pc, 0x80013000u);
  EXPECT_EQ(diag_store_watch & DIAG_STORE_CARD, 0);
  card_data_write_arm(0x5A, 11, 8, 1);
  card_data_writes_clear();  // clears the arm too
  EXPECT_EQ(diag_store_watch & DIAG_STORE_CARD, 0);
  last_store_pc = 0;
}

TEST(EventRing, RecordsTheGuestContextAndNames) {
  event_ring_reset();
  last_store_pc = 0x80010010u;
  current_function = 0x80010000u;
  irq_ctl.i_stat = 0x5;
  irq_ctl.i_mask = 0xD;
  event_ring_record(5, 0x1FF, 0xDEAD);  // the detail keeps its low byte
  // A note is a record without an aux value, which reads back as 0.
  event_ring_note(3, 2);
  EventRingRecord r{};
  ASSERT_TRUE(event_ring_get(0, &r));
  EXPECT_EQ(r.kind, 5u);
  EXPECT_EQ(r.detail, 0xFFu);
  EXPECT_EQ(r.aux, 0xDEADu);
  EXPECT_EQ(r.pc, 0x80010010u);
  EXPECT_EQ(r.func, 0x80010000u);
  EXPECT_EQ(r.istat, 5u);
  EXPECT_EQ(r.imask, 0xDu);
  EXPECT_EQ(r.mode, 1u);  // static code
  ASSERT_TRUE(event_ring_get(1, &r));
  EXPECT_EQ(r.aux, 0u);
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0;
  last_store_pc = 0;
  current_function = 0;
  // The last entry, kind 11, is past the named kinds and falls back to the name of kind 0.
  const char* kinds[] = {"NONE", "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                         "DMA_DONE", "MODE", "DMA_SCHED", "ENQ", "DEQ", "NONE"};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(event_ring_kind_name(i), kinds[i]);
  const char* modes[] = {"UNKNOWN", "STATIC", "NATIVE_OVERLAY", "INTERP", "UNKNOWN"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(event_ring_mode_name(i), modes[i]);
}

TEST(EventRing, JsonFileAndTailsParseInPython) {
  event_ring_reset();
  // One record more than the ring holds, so seq 0 is overwritten and the oldest left is seq 1.
  // That one has kind 1 + 1 % 11 = 2, IRQ_GATE; seq 10 has kind 11, which prints as NONE at index
  // 9 of the file.
  for (uint32_t i = 0; i < 65537; ++i) event_ring_record(1 + i % 11, i & 0xFF, i);
  const std::string path = diag_temp_path("event_ring.json");
  EXPECT_EQ(event_ring_write_json_file(path.c_str()), 65536);
  EXPECT_EQ(event_ring_write_json_file("/nonexistent-dir/event_ring.json"), -1);
  std::vector<char> tail(1 << 20);
  // A count of 0 asks for the default of 256 events, so the tail starts at seq 65537 - 256 =
  // 65281.
  event_ring_tail_json(tail.data(), tail.size(), 0);
  const std::string tail_path = diag_temp_path("tail.json");
  std::FILE* f = std::fopen(tail_path.c_str(), "w");
  std::fputs(tail.data(), f);
  std::fclose(f);
  if (python_available()) {
    const PythonResult p = python_run(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "assert len(d) == 65536 and d[0]['seq'] == 1 and d[-1]['seq'] == 65536\n"
        "assert d[0]['kind'] == 'IRQ_GATE' and d[0]['mode'] == 'STATIC' and d[0]['aux'] == '0x00000001'\n"
        "assert d[9]['kind'] == 'NONE'\n"
        "assert list(d[0]) == ['seq','cycle','kind','mode','pc','func','ovl','istat','imask','detail','aux']\n"
        "t = json.load(open(sys.argv[2]))\n"
        "assert t['total'] == 65537 and len(t['events']) == 256, len(t['events'])\n"
        "assert t['events'][0]['seq'] == 65537 - 256 and t['events'][-1]['seq'] == 65536\n"
        "print('ok')\n",
        path + " " + tail_path);
    EXPECT_TRUE(p.ok) << p.out;
  }
  std::remove(path.c_str());
  std::remove(tail_path.c_str());
}

TEST(EventRing, TailIntoSmallBuffersAlwaysCloses) {
  event_ring_reset();
  for (uint32_t i = 0; i < 40; ++i) event_ring_record(2, 1, i);
  std::string all;
  for (size_t size = 64; size <= 700; ++size) {
    // The filler is not zero, so the terminator found below must have been written by the call.
    std::vector<char> buf(size, '\x7F');
    const size_t n = event_ring_tail_json(buf.data(), size, 5);
    ASSERT_LT(n, size);
    ASSERT_EQ(buf[n], '\0');
    // No earlier terminator may cut the text short of the returned length.
    ASSERT_EQ(std::string(buf.data()).size(), n);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(std::string(buf.data() + n - 2), "]}") << size;
    if (size == 64 || size == 700) all += std::string(buf.data()) + "\n";
  }
  // A record is added only while the text is more than 600 bytes short of the buffer: none at 64 bytes, one
  // at 700; a large buffer takes all five.
  std::vector<char> big(4096);
  // The newest five of 40 records are seq 35 to 39, oldest first.
  event_ring_tail_json(big.data(), big.size(), 5);
  all += std::string(big.data()) + "\n";
  char tiny[8];
  // A buffer too small even for the empty document gets an empty string, not a cut one.
  EXPECT_EQ(event_ring_tail_json(tiny, sizeof tiny, 5), 0u);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_EQ(event_ring_tail_json(nullptr, 100, 5), 0u);
  if (python_available()) {
    const std::string path = diag_temp_path("tails.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(all.c_str(), f);
    std::fclose(f);
    const PythonResult p = python_run(
        "import json, sys\n"
        "docs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "print(' '.join(str(len(d['events'])) for d in docs), docs[-1]['events'][0]['seq'])\n",
        path);
    EXPECT_TRUE(p.ok) << p.out;
    // Event counts for the 64, 700 and 4096 byte buffers, then the first seq of the last document.
    EXPECT_EQ(p.out, "0 1 5 35");
    std::remove(path.c_str());
  }
}

}  // namespace
