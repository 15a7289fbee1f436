// The debug commands over the root counters and the CD-ROM and DMA rings: emptied rings answer with the common
// empty frame, register writes made as the guest makes them appear in the traces oldest first, and the listings
// read by Python's json keep their order, kinds and limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/machine_fixture.h"
#include "core/root_counters.h"
#include "machine/dma_cd_history.h"
#include "debug_port_run.h"
#include "python_judge.h"

namespace {

// Each test starts from emptied rings, makes register accesses through the bus, and asks for the
// listing by command. The expected text is built from the emulator's own totals and snapshots,
// read directly and before the request they are compared with, so few absolute numbers are
// assumed. For longer replies a Python script prints chosen fields, and that output is compared
// instead of the raw text. Without Python those parts are skipped, after the checks that do not
// need it.
class RingListings : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // The rings are emptied after the machine's setup, so that nothing recorded during it is
    // counted; the exact totals of 0 in the first test depend on this. The channel-3 history is
    // not among them, and its test resets it itself.
    cdrom_trace_reset();
    cdrom_command_history_reset();
    cdrom_sector_history_reset();
    dma_trace_reset();
  }
};

// Arguments make no difference to an empty ring: an lba filter and a count of 0 get the same frame
// as a bare request.
TEST_F(RingListings, EmptyRingsAndClears) {
  const CommandRow rows[] = {
      {R"({"cmd":"cdrom_trace_dump","id":1})",
       "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"cdrom_command_history","id":2})",
       "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"cdrom_sector_history","id":3,"lba":"0x10"})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"dma_trace_dump","id":4,"count":0})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
      {R"({"cmd":"cdrom_trace_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
      {R"({"cmd":"cdrom_command_history_clear","id":6})", "{\"id\":6,\"ok\":true}\n"},
      {R"({"cmd":"cdrom_sector_history_clear","id":7})", "{\"id\":7,\"ok\":true}\n"},
      {R"({"cmd":"dma_trace_clear","id":8})", "{\"id\":8,\"ok\":true}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
}

TEST_F(RingListings, TracesListTheLastRecordsOldestFirst) {
  // Five DMA interrupt-register writes, and CD-ROM index-register writes.
  for (uint32_t i = 0; i < 5; ++i) bus_write32(0x1F8010F4u, 0);
  for (uint32_t i = 0; i < 3; ++i) bus_write8(0x1F801800u, i);
  const DmaTraceRecord* dma = nullptr;
  const uint64_t dma_total = dma_trace_ring(&dma);
  // A lower bound is enough, because the expected numbers are counted back from the real total. It
  // also keeps the unsigned subtraction of 2 further down from wrapping.
  ASSERT_GE(dma_total, 5u);
  const uint64_t cd_total = cdrom_trace_count();
  ASSERT_GE(cd_total, 3u);
  TimersCapture t{};
  // Captured right before the request, because the reply must show the same counter value.
  timers_capture(&t);
  char timers[96];
  std::snprintf(timers, sizeof timers, "{\"id\":9,\"ok\":true,\"timers\":[{\"ch\":0,\"counter\":%u,\"mode\":\"0x%04X\"",
                t.value[0], t.mode[0] & 0xFFFFu);
  // A search from the end that may start no later than position 0 can match only at the start, so
  // this is a prefix test. The remaining fields and channels are left open here; the script checks
  // the channel list.
  EXPECT_EQ(run(R"({"cmd":"timers_state","id":9})").rfind(timers, 0), 0u);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const std::string replies = run(R"({"cmd":"dma_trace_dump","id":1,"count":2})") +
                              run(R"({"cmd":"cdrom_trace_dump","id":2,"count":2})") +
                              run(R"({"cmd":"dma_state","id":3})") + run(R"({"cmd":"timers_state","id":4})");
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor line in open(sys.argv[1]):\n  if not line.strip(): continue\n  o = json.loads(line)\n"
      "  if 'entries' in o:\n"
      "    print(o['id'], o['total'], o['emitted'], [e['seq'] for e in o['entries']],\n"
      "          [e['kind'] for e in o['entries']])\n"
      "  elif 'channels' in o:\n    print(o['id'], o['dpcr'], len(o['channels']), sorted(o['gpu_ot']))\n"
      "  else:\n    print(o['id'], [t['ch'] for t in o['timers']])\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  const std::string d = std::to_string(dma_total), c = std::to_string(cd_total);
  char dpcr[16];
  std::snprintf(dpcr, sizeof dpcr, "0x%08X", dma_dpcr_value());
  // With a total of 5 and a count of 2 the listed numbers are 3 and 4, since numbering starts at
  // 0. Sorting an object in Python gives its key names, so the order of the keys in the reply is
  // free, but an added or missing key fails the test.
  EXPECT_EQ(seen.out, "1 " + d + " 2 [" + std::to_string(dma_total - 2) + ", " + std::to_string(dma_total - 1) +
                          "] ['write', 'write']\n2 " + c + " 2 [" + std::to_string(cd_total - 2) + ", " +
                          std::to_string(cd_total - 1) + "] ['write', 'write']\n3 " + dpcr +
                          " 7 ['active', 'cancels', 'completes', 'cycles_last', 'cycles_max', 'nodes_last', "
                          "'nodes_max', 'starts', 'starts_dropped', 'words_last', 'words_max']\n4 [0, 1, 2]");
}

// A poll's equal reads, kept by the drive as one entry, list as one record each with its own number, in order
// between the accesses around them, and alike in everything else.
TEST_F(RingListings, RepeatedReadsListOneRecordEach) {
  // One write, five reads and one write make the seven records asked for. The two writes bracket
  // the reads, so a lost, merged or misplaced read shows up in the list of kinds.
  bus_write8(0x1F801800u, 1);
  for (int i = 0; i < 5; ++i) bus_read8(0x1F801803u);
  bus_write8(0x1F801800u, 0);
  const uint64_t total = cdrom_trace_count();
  // Fewer than seven records would make total - 7 wrap around in the loop below.
  ASSERT_GE(total, 7u);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\no = json.loads(open(sys.argv[1]).read())\ne = o['entries']\n"
      "reads = {json.dumps({k: v for k, v in x.items() if k != 'seq'}, sort_keys=True)\n"
      "         for x in e if x['kind'] == 'read'}\n"
      "print(o['total'], o['emitted'], [x['seq'] for x in e], [x['kind'] for x in e], len(reads))\n",
      run(R"({"cmd":"cdrom_trace_dump","id":1,"count":7})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  std::string seqs;
  for (uint64_t s = total - 7; s < total; ++s) seqs += (seqs.empty() ? "" : ", ") + std::to_string(s);
  // The final 1 is the size of a set holding each read with its sequence number removed: five
  // reads that agree in all other fields collapse into one element.
  EXPECT_EQ(seen.out, std::to_string(total) + " 7 [" + seqs +
                          "] ['write', 'read', 'read', 'read', 'read', 'read', 'write'] 1");
}

// The controller's state as one object, and the last sector's bytes: past the sector nothing is copied.
TEST_F(RingListings, CdromStateAndLastSector) {
  CdromStatusSnapshot snap{};
  cdrom_status_snapshot(&snap);
  CdromLastSectorInfo info{};
  // A length of 0 with no buffer asks for the description alone, without any bytes.
  cdrom_copy_last_sector(0, 0, nullptr, &info);
  char expected[320];
  std::snprintf(
      expected, sizeof expected,
      "{\"id\":2,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
      "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":5000,\"len\":0,\"hex\":\"\"}\n",
      info.sector_avail, info.read_pos, info.size, info.last_lba, info.last_size, info.last_frame, info.last_mode,
      info.last_have_raw);
  // A raw CD sector has 2352 bytes, so offset 5000 lies past the end. The reply repeats the
  // offset, but the requested length of 99999 comes back as 0 with an empty hex string.
  EXPECT_EQ(run(R"({"cmd":"cdrom_sector_dump","id":2,"offset":5000,"len":99999})"), expected);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\no = json.loads(open(sys.argv[1]).read())\n"
      "print(o['id'], o['has_disc'], o['stat'], len(o['read_msf']), sorted(o['pending']), sorted(o['last_sector']))\n",
      run(R"({"cmd":"cdrom_state","id":1})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  char stat[8];
  std::snprintf(stat, sizeof stat, "0x%02X", snap.stat);
  EXPECT_EQ(seen.out, "1 " + std::to_string(snap.has_disc) + " " + stat +
                          " 3 ['active', 'cmd', 'delay', 'phase'] ['frame', 'have_raw', 'lba', 'mode', 'size']");
}

}  // namespace

namespace {

// The channel-3 history empty after a reset, and the vertical blank's pace from the pacer itself.
TEST_F(RingListings, CdromTransferHistoryAndBlankRate) {
  dma_cdrom_history_reset();
  EXPECT_EQ(run(R"({"cmd":"dma_cdrom_history","id":1,"newest":1,"count":5})"),
            "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "{\"id\":2,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":0,\"pollhack_raise\":0,\"doff_min\":0,"
                "\"doff_max\":0,\"doff_cnt\":0,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
                "\"lines_per_frame\":%u,\"video_standard_changes\":%u}\n",
                static_cast<unsigned long long>(vblank_pacer.paced_raise), timing_is_pal() ? "PAL" : "NTSC",
                vblank_pacer.frame_length, vblank_pacer.line_cycles, vblank_pacer.lines_per_frame,
                timing_standard_changes());
  EXPECT_EQ(run(R"({"cmd":"vblank_rate","id":2})"), expected);
  // The text above is built from the pacer and would agree with any frame length, so this line
  // ties it to fixed numbers: the console's 33868800 cycles per second divided by 50 for PAL and
  // by 60 for NTSC.
  EXPECT_EQ(vblank_pacer.frame_length, timing_is_pal() ? 677376u : 564480u);
}

}  // namespace
