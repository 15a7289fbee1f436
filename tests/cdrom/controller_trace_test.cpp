// The register trace as its readers see it: every record read back by its number equals the whole record made at
// its access (the cycles left to a pending second response included), a poll's equal reads share one entry and
// anything that moves the drive or the place of the read starts another, and the ring keeps exactly the newest
// records however few entries hold them.
#include <cstring>
#include <vector>

#include "cdrom/controller/controller_state.h"
#include "controller_support.h"
#include "core/bus.h"
#include "core/trace_rings.h"

namespace {

using namespace cdtest;

class Trace : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
    current_function = 0x80011000u;
    last_store_pc = 0x80011040u;
  }
  void TearDown() override {
    current_function = last_store_pc = 0;
    dbg_frame_counter = 0;
    Drive::TearDown();
  }
  // A read as the guest makes it, with the record the whole gather gives right after it.
  uint8_t read(uint32_t a) {
    const uint8_t v = r(a);
    CdromTraceRecord e{};
    cd_trace_gather(e, 'R', static_cast<int32_t>(a), v, 0);
    e.seq = cdrom_trace_count() - 1;
    expected.push_back(e);
    return v;
  }
  void expect_every_read_kept() {
    for (const CdromTraceRecord& e : expected) {
      CdromTraceRecord got{};
      ASSERT_TRUE(cdrom_trace_get(e.seq, &got)) << e.seq;
      EXPECT_EQ(std::memcmp(&got, &e, sizeof e), 0)
          << "seq " << e.seq << " addr " << std::hex << e.addr << " val " << e.val << std::dec << " pending_delay "
          << got.pending_delay << " / " << e.pending_delay << " read_delay " << got.read_delay << " / "
          << e.read_delay;
    }
  }
  std::vector<CdromTraceRecord> expected;
};

TEST_F(Trace, PollsShareAnEntryAndEveryRecordIsTheWholeGather) {
  // GetStat answers at once; SeekL answers, then leaves its second response pending while the guest polls.
  command(0x01);
  run_until_irq();
  const uint64_t entries_before = cd_trace_entries();
  for (int i = 0; i < 8; ++i) read(kData3);  // the flags, index 1: a run
  EXPECT_EQ(cd_trace_entries(), entries_before + 1);
  ack();
  command(0x02, {0x00, 0x02, 0x20});
  next_answer();
  command(0x15);
  run_until_irq();
  select(1);
  ack();
  // The second response is pending: the clock moves between the polls (without the drive), so each record of the
  // run has its own cycles left.
  select(0);
  const uint64_t run_start = cd_trace_entries();
  for (int i = 0; i < 20; ++i) {
    read(kStatus);
    cycle_clock.cycle += 7 + i;
  }
  EXPECT_EQ(cd_trace_entries(), run_start + 1);
  ASSERT_EQ(expected.back().pending, 1u);
  EXPECT_LT(expected.back().pending_delay, expected[expected.size() - 20].pending_delay);
  // What ends a run: the drive's whole tick, the place of the read, the frame, I_STAT, another register, a write.
  // A tick that only finds the response still waiting moves nothing, and the run goes on.
  struct Step {
    const char* what;
    void (*move)();
    bool ends;
  };
  const Step steps[] = {
      {"counting tick", [] { advance(5); }, false},
      {"whole tick", [] { cdrom_tick_busy(0); }, true},
      {"function", [] { current_function += 4; }, true},
      {"store pc", [] { last_store_pc += 4; }, true},
      {"frame", [] { ++dbg_frame_counter; }, true},
      {"i_stat", [] { irq_ctl.i_stat ^= 0x200u; }, true},
      {"flags read", [] { r(kData3); }, true},
      {"index write", [] { select(0); }, true},
  };
  for (const Step& s : steps) {
    read(kStatus);
    const uint64_t before = cd_trace_entries();
    s.move();
    const uint64_t moved = cd_trace_entries();
    read(kStatus);
    read(kStatus);
    EXPECT_EQ(cd_trace_entries(), moved + (s.ends ? 1 : 0)) << s.what;
    EXPECT_GE(moved, before) << s.what;
  }
  irq_ctl.i_stat &= ~0x200u;
  run_until_irq();
  select(1);
  read(kData3);
  read(kData3);
  ack();
  // A read with its sector data moving under DMA between the polls.
  command(0x06);
  next_answer();
  run_until_irq();
  select(0);
  w(kData3, 0x80);
  for (int i = 0; i < 6; ++i) {
    read(kStatus);
    read(kStatus);
    cdrom_dma_read_word();
  }
  for (int i = 0; i < 4; ++i) read(kData2);
  read(kStatus);
  read(kStatus);
  expect_every_read_kept();
  CdromStatusSnapshot s{};
  cdrom_status_snapshot(&s);
  EXPECT_EQ(s.seq, cdrom_trace_count());
}

TEST_F(Trace, TheRingHoldsTheNewestRecordsWhateverTheirEntries) {
  struct Row {
    const char* what;
    bool one_entry;  // all the reads equal (one run), or every read an entry of its own
  };
  for (const Row& row : {Row{"one run", true}, Row{"an entry each", false}}) {
    cdrom_trace_reset();
    expected.clear();
    const uint64_t n = CDROM_TRACE_SLOTS + 777;
    for (uint64_t i = 0; i < n; ++i) {
      if (!row.one_entry) last_store_pc = 0x80020000u + static_cast<uint32_t>(i) * 4;
      const uint8_t v = r(kStatus);
      if (i + 3 >= n || i < 3 || i + CDROM_TRACE_SLOTS - 2 <= n) {
        CdromTraceRecord e{};
        cd_trace_gather(e, 'R', static_cast<int32_t>(kStatus), v, 0);
        e.seq = i;
        expected.push_back(e);
      }
    }
    ASSERT_EQ(cdrom_trace_count(), n) << row.what;
    EXPECT_EQ(cd_trace_entries(), row.one_entry ? 1u : n) << row.what;
    CdromTraceRecord got{};
    EXPECT_FALSE(cdrom_trace_get(n - CDROM_TRACE_SLOTS - 1, &got)) << row.what;
    EXPECT_FALSE(cdrom_trace_get(0, &got)) << row.what;
    EXPECT_FALSE(cdrom_trace_get(n, &got)) << row.what;
    for (const CdromTraceRecord& e : expected) {
      const bool held = e.seq >= n - CDROM_TRACE_SLOTS;
      ASSERT_EQ(cdrom_trace_get(e.seq, &got), held) << row.what << " " << e.seq;
      if (held) {
        EXPECT_EQ(std::memcmp(&got, &e, sizeof e), 0) << row.what << " " << e.seq;
      }
    }
  }
}

}  // namespace
