// The drive's state blob: its size, refusals, the restore cases and out-of-range fields.
#include <cstring>

#include "base/fnv1a.h"
#include "cdrom/controller/controller_state.h"
#include "controller_support.h"

namespace {

using namespace cdtest;

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t off, int32_t v) { std::memcpy(b.data() + off, &v, 4); }

class State : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    mount(game_cue());
  }
  Bytes save() {
    Bytes b(cdrom_state_size());
    cdrom_state_save(b.data());
    return b;
  }
};

TEST_F(State, SizeAndRefusedSizes) {
  EXPECT_EQ(cdrom_state_size(), 4935u);
  EXPECT_EQ(CDROM_STATE_SIZE, 4935u);
  Bytes b = save();
  EXPECT_FALSE(cdrom_state_load(b.data(), 4934));
  Bytes longer = b;
  longer.push_back(0);
  EXPECT_FALSE(cdrom_state_load(longer.data(), 4936));
  EXPECT_FALSE(cdrom_state_load(nullptr, 4935));
  EXPECT_FALSE(cdrom_state_load(b.data(), 0));
  EXPECT_TRUE(cdrom_state_load(b.data(), 4935));
}

TEST_F(State, RoundTripDuringARead) {
  command(0x0E, {0x80});
  next_answer();
  command(0x02, {0x00, 0x02, 0x16});
  next_answer();
  command(0x06);
  next_answer();
  next_answer();
  select(0);
  w(kData3, 0x80);
  for (int i = 0; i < 100; ++i) r(kData2);
  const Bytes a = save();
  EXPECT_EQ(a[2405] | (a[2406] << 8), 100);  // read position of the current sector
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(save(), a);
  EXPECT_EQ(r(kData2), a[65 + 100]);  // the current sector keeps its place
}

TEST_F(State, InterruptDueTimesAreRebased) {
  command(0x01);
  advance(4000);  // 1000 cycles before the interrupt
  const Bytes a = save();
  cycle_clock.cycle += 123456;
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(run_until_irq(), 1000u);
  ack();
  command(0x01);
  advance(6000);
  clear_irq_line();
  Bytes due = save();
  // Raised already: mark it as not yet raised, as a state from the moment it fell due.
  put32(due, 5, 0);
  ASSERT_TRUE(cdrom_state_load(due.data(), static_cast<uint32_t>(due.size())));
  EXPECT_EQ(run_until_irq(), 0u);
}

TEST_F(State, LidOpenWhenSavedClosesWithoutANewInterrupt) {
  cdrom_lid_cycle();
  next_answer();
  const Bytes a = save();
  EXPECT_EQ(a[1], 0x11);
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_FALSE(cdrom_disc_present());
  const uint64_t start = now();
  EXPECT_EQ(run_until_irq(67737600 + 1000), ~0ull);  // no INT5 again
  EXPECT_GE(now() - start, 67737600u);
  EXPECT_TRUE(cdrom_disc_present());
}

TEST_F(State, BoostClampsALongReadDelay) {
  command(0x0E, {0x00});
  next_answer();
  command(0x02, {0x00, 0x02, 0x16});
  next_answer();
  command(0x06);
  next_answer();
  next_answer();
  Bytes a = save();
  put32(a, 4821, 400000);  // read_delay
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  cdrom_savestate_boost_arm();
  EXPECT_EQ(cdrom_savestate_boost_frames(), 180);
  EXPECT_TRUE(cdrom_savestate_boost_busy());
  const uint64_t start = now();
  EXPECT_EQ(poll_until_flag(), 4096u);
  (void)start;
  for (int i = 0; i < 180; ++i) cdrom_savestate_boost_tick();
  EXPECT_EQ(cdrom_savestate_boost_frames(), 0);
  EXPECT_FALSE(cdrom_savestate_boost_busy());
}

struct BadField {
  const char* what;
  size_t offset;
  int width;
  int32_t value;
};

class StateBadFields : public State, public testing::WithParamInterface<BadField> {};

TEST_P(StateBadFields, RefusedWholeAndNothingChanges) {
  const BadField& f = GetParam();
  command(0x01);
  advance(100);
  const Bytes before = save();
  Bytes bad = before;
  if (f.width == 1) bad[f.offset] = static_cast<uint8_t>(f.value);
  else put32(bad, f.offset, f.value);
  EXPECT_FALSE(cdrom_state_load(bad.data(), static_cast<uint32_t>(bad.size())));
  EXPECT_EQ(save(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateBadFields,
    testing::Values(BadField{"index 4", 0, 1, 4}, BadField{"index 255", 0, 1, 255},
                    BadField{"param_count 17", 37, 4, 17}, BadField{"param_count -1", 37, 4, -1},
                    BadField{"response_read 17", 57, 4, 17}, BadField{"response_count 17", 61, 4, 17},
                    BadField{"response_count -5", 61, 4, -5}, BadField{"last_size 2341", 4761, 4, 2341},
                    BadField{"last_size -1", 4761, 4, -1}, BadField{"instant_rate 0", 4891, 4, 0},
                    BadField{"instant_rate 4097", 4891, 4, 4097},
                    BadField{"queued_param_count 17", 4925, 4, 17},
                    BadField{"XA history above 16 bits", 4860, 4, 40000}),
    NameByWhat());

// Every byte of the drive's record from a fixed pattern, then the fields a load checks brought into range: the
// blob then carries a distinct value in every field, and its bytes are pinned so that the layout never moves.
void patterned_drive() {
  CdromDisc* const disc = cdrom_ctl.disc;
  uint32_t x = 0x2545F491u;
  auto* p = reinterpret_cast<uint8_t*>(&cdrom_ctl);
  for (size_t i = 0; i < sizeof cdrom_ctl; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = static_cast<uint8_t>(x);
  }
  CdromController& c = cdrom_ctl;
  c.disc = disc;
  c.index &= 3;
  c.param_count = 5;
  c.response_read = 2;
  c.response_count = 9;
  c.queued_param_count = 16;
  c.last_size = 2048;
  c.instant_rate = 77;
  c.read_msf[0] = 12, c.read_msf[1] = 34, c.read_msf[2] = 56;
  c.last_lba = 1000, c.setloc_lba = -150, c.cdda_lba = 0x00FFFFFF;
  c.cdda_track = 3;
  for (int i = 0; i < 4; ++i) c.xa_history[i] = -1000 * (i + 1);
  c.current_slot = 5;
  c.slots[5].size = 2340;
  c.slots[5].read_pos = 700;
  c.pending_active = 1;
  c.irq_due = cycle_clock.cycle + 4321;
  c.pending_due = cycle_clock.cycle + 98765;
}

TEST_F(State, BlobBytesArePinned) {
  const CdromController keep = cdrom_ctl;
  cycle_clock.cycle = 0x123456789ull;
  patterned_drive();
  const Bytes a = save();
  cdrom_ctl = keep;
  ASSERT_EQ(a.size(), 4935u);
  EXPECT_EQ(fnv1a64(a.data(), a.size()), 0x4F0905DFB8BE058Bull);
  // A load of that blob into another drive gives the same bytes back, the last frame number included.
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  EXPECT_EQ(save(), a);
  Bytes framed = a;
  put32(framed, 4781, 4242);
  ASSERT_TRUE(cdrom_state_load(framed.data(), static_cast<uint32_t>(framed.size())));
  EXPECT_EQ(cdrom_ctl.last_frame, 4242u);
  EXPECT_EQ(save(), a);  // a save writes no frame number
}

// Out-of-range sector sizes and positions are clamped, as a loader that keeps the rest of the blob.
TEST_F(State, SlotSizeAndPositionAreClamped) {
  Bytes a = save();
  put32(a, 2413, 5000);  // size
  put32(a, 2405, 10);
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  Bytes b = save();
  EXPECT_EQ(b[2413], 0);
  EXPECT_EQ(b[2405], 0);
  put32(a, 2413, 2048);
  put32(a, 2405, 3000);
  ASSERT_TRUE(cdrom_state_load(a.data(), static_cast<uint32_t>(a.size())));
  b = save();
  EXPECT_EQ(b[2405], 0);
}

}  // namespace
