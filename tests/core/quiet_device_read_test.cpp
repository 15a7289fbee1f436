// A polled device register read with the devices left where they stand (the clock short of every device's
// known next event) against the same read after the whole catch-up: for each register a polling loop waits on,
// reads at cycles just before, at and after its device's next event give the same value, the same interrupt
// state and, once the devices are brought up to the clock, the same next events. Each register is read both ways
// a quiet read is made: the bus's read with the clock folded, and the translated loop's device way (the cycles
// owed up to the read folded by the read itself, or the bus's read where it declines).
#include "core/machine_fixture.h"

#include <array>

#include "cdrom/controller.h"
#include "core/io_map.h"
#include "input/sio_port.h"

namespace {

struct PollCase {
  const char* what;
  uint32_t address;
  uint32_t width;  // of the read: 4, or 1 for the drive's byte registers
  void (*setup)();
  bool quiet_before;  // a read short of the event leaves the devices behind
};

// Root counter 0 raising its interrupt at target 300: the counter's and I_STAT's own event.
void counter_at_target() {
  bus_write32(0x1F801108, 300);
  bus_write32(0x1F801104, 0x0010);
}
// Root counters 1 and 2 (system clock) the same way.
void counter1_at_target() {
  bus_write32(0x1F801118, 300);
  bus_write32(0x1F801114, 0x0010);
}
void counter2_at_target() {
  bus_write32(0x1F801128, 300);
  bus_write32(0x1F801124, 0x0010);
}

// A byte shifting out on the controller port (nothing plugged in): JOY_STAT's event.
void byte_on_the_port() {
  sio_reset();
  bus_write16(0x1F80104A, 0x0003);
  bus_write8(0x1F801040, 0x42);
}

// Nothing started: the next event is the vertical blank, which flips GPUSTAT's field bit.
void vertical_blank_only() {}

// A block of 200 words sent to the GPU (channel 2): its control word clears on the transfer's timed completion,
// with the fast read declined while it is in flight (an advance there may move its service).
void gpu_block_transfer() {
  bus_write32(0x1F8010F0, 0x00000800);
  bus_write32(0x1F8010A0, 0x80001000);
  bus_write32(0x1F8010A4, 0x000A0014);
  bus_write32(0x1F8010A8, 0x01000201);
}

// Runs the clock to `target` in steps of a loop's pass, as translated code folds its batch.
void run_clock_to(uint64_t target) {
  cycle_clock.code_depth = 1;
  while (cycle_clock.cycle + 40 < target) {
    cycle_clock.batch += 40;
    timing_flush_pending();
  }
  cycle_clock.batch += static_cast<uint32_t>(target - cycle_clock.cycle);
  timing_flush_pending();
  cycle_clock.code_depth = 0;
}

// The drive's Init with its first answer read and acknowledged: its second response waits for its due cycle (the
// drive's next event), and the drive's status word shows it only once it has come.
void drive_second_response() {
  cdrom_init(nullptr);
  bus_write8(0x1F801800, 0);
  bus_write8(0x1F801801, 0x0A);
  run_clock_to(cycle_clock.cycle + 60000);
  while (bus_read8(0x1F801800) & 0x20u) bus_read8(0x1F801801);
  bus_write8(0x1F801800, 1);
  bus_write8(0x1F801803, 0x1F);
  irq_ctl.i_stat = 0;
}
// The same, read by the status word's index 0 (the status word itself, whose response bit shows the answer) and
// index 1 (0x1F801803 then reads the interrupt flags).
void drive_second_response_index0() {
  drive_second_response();
  bus_write8(0x1F801800, 0);
}

struct Seen {
  uint32_t value, i_stat, line;
  std::array<uint64_t, 6> next_events;
  bool left_behind;
  uint64_t processed;  // where the devices stood after the read
  bool operator==(const Seen& o) const {
    return value == o.value && i_stat == o.i_stat && line == o.line && next_events == o.next_events;
  }
};

enum class Way { bus, device_way, whole };

// The cycles a loop pass owes up to its load, which the device way folds with the read.
constexpr uint32_t kOwed = 8;

// Powers on, sets the case up, runs the clock to `offset` cycles from the nearest device event (as a loop's pass
// folds its batch before its load) and reads: by the bus, by the device way (from kOwed cycles before, the bus's
// read where it declines, as translated code makes it), or with the whole catch-up.
Seen poll_at(const PollCase& c, int64_t offset, Way way, uint64_t* event_at, bool* device_way_read = nullptr) {
  power_on_machine();
  c.setup();
  timing_sync_for_io();
  const uint64_t event = cycle_clock.device_event_at;
  *event_at = event;
  const uint64_t target = static_cast<uint64_t>(static_cast<int64_t>(event) + offset);
  run_clock_to(way == Way::device_way ? target - kOwed : target);
  cycle_clock.code_depth = 1;
  if (way == Way::whole) timing_devices_changed();
  Seen s{};
  if (way == Way::device_way) {
    const bool quiet = c.width == 1 ? io_read8_quiet_after(c.address, kOwed, &s.value)
                                    : io_read32_quiet_after(c.address, kOwed, &s.value);
    if (device_way_read) *device_way_read = quiet;
    if (!quiet) {
      cycle_clock.batch += kOwed;
      timing_flush_pending();
      s.value = c.width == 1 ? bus_read8(c.address) : bus_read32(c.address);
    }
    EXPECT_EQ(cycle_clock.cycle + cycle_clock.batch, target) << c.what << " at " << offset;
  } else {
    s.value = c.width == 1 ? bus_read8(c.address) : bus_read32(c.address);
  }
  s.left_behind = cycle_clock.last_processed != cycle_clock.cycle;
  s.processed = cycle_clock.last_processed;
  s.i_stat = irq_ctl.i_stat;
  s.line = irq_ctl.i_stat & irq_ctl.i_mask;
  cycle_clock.code_depth = 0;
  timing_devices_changed();
  timing_sync_for_io();
  for (uint32_t i = 0; i < 6; ++i) s.next_events[i] = cycle_clock.device_event[i];
  return s;
}

class QuietDeviceRead : public testing::TestWithParam<PollCase> {
 protected:
  // A drive left answering would answer into the next test's machine.
  void TearDown() override { cdrom_init(nullptr); }
};

TEST_P(QuietDeviceRead, MatchesTheWholeCatchUpAroundTheNextEvent) {
  const PollCase& c = GetParam();
  for (int64_t offset : {-40, -2, -1, 0, 1, 2}) {
    uint64_t event = 0;
    const Seen whole = poll_at(c, offset, Way::whole, &event);
    EXPECT_FALSE(whole.left_behind) << c.what << " at " << offset;
    for (Way way : {Way::bus, Way::device_way}) {
      const char* how = way == Way::bus ? "bus" : "device way";
      bool device_way_read = false;
      const Seen quiet = poll_at(c, offset, way, &event, &device_way_read);
      EXPECT_TRUE(quiet == whole) << c.what << " (" << how << ") at " << offset << ": 0x" << std::hex << quiet.value
                                  << " vs 0x" << whole.value << ", I_STAT 0x" << quiet.i_stat << " vs 0x"
                                  << whole.i_stat;
      if (offset < 0) {
        EXPECT_EQ(quiet.left_behind, c.quiet_before) << c.what << " (" << how << ") at " << offset;
        if (way == Way::device_way) {
          EXPECT_EQ(device_way_read, c.quiet_before) << c.what << " at " << offset;
        }
      } else {
        EXPECT_GE(quiet.processed, event) << c.what << " (" << how << ") at " << offset;  // the event ran first
        if (way == Way::device_way) {
          EXPECT_FALSE(device_way_read) << c.what << " at " << offset;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registers, QuietDeviceRead,
                         testing::Values(PollCase{"i_stat", 0x1F801070, 4, counter_at_target, true},
                                         PollCase{"root_counter", 0x1F801100, 4, counter_at_target, true},
                                         PollCase{"second_root_counter", 0x1F801110, 4, counter1_at_target, true},
                                         PollCase{"third_root_counter", 0x1F801120, 4, counter2_at_target, true},
                                         PollCase{"joy_stat", 0x1F801044, 4, byte_on_the_port, true},
                                         PollCase{"gpustat", 0x1F801814, 4, vertical_blank_only, true},
                                         PollCase{"dma_chcr_idle", 0x1F8010A8, 4, counter_at_target, true},
                                         PollCase{"dma_chcr_running", 0x1F8010A8, 4, gpu_block_transfer, false},
                                         PollCase{"dma_madr_idle", 0x1F8010A0, 4, counter_at_target, true},
                                         PollCase{"dma_madr_running", 0x1F8010A0, 4, gpu_block_transfer, false},
                                         PollCase{"dpcr", 0x1F8010F0, 4, counter_at_target, true},
                                         PollCase{"dicr", 0x1F8010F4, 4, counter_at_target, true},
                                         PollCase{"i_mask", 0x1F801074, 4, counter_at_target, true},
                                         PollCase{"cd_interrupt_enable", 0x1F801803, 1, counter_at_target, true},
                                         PollCase{"cd_status", 0x1F801800, 1, counter_at_target, true},
                                         PollCase{"cd_status_answer_due", 0x1F801800, 1, drive_second_response_index0, true},
                                         PollCase{"cd_flags_answer_due", 0x1F801803, 1, drive_second_response, true},
                                         // A byte of a register the drive does not own: the whole path both ways.
                                         PollCase{"i_stat_byte", 0x1F801070, 1, counter_at_target, false}),
                         NameByWhat());

// The read leaves everything else as the whole path would: the access is counted, and a later catch-up over
// the lagging span lands every event on its cycle (the counter's interrupt is seen on the target's cycle).
TEST_F(Machine, QuietReadsCountAndTheNextCatchUpKeepsTheEventsCycle) {
  counter_at_target();
  timing_sync_for_io();
  const uint64_t event = cycle_clock.device_event_at;
  const uint64_t accesses = bus_counters.io_accesses;
  cycle_clock.code_depth = 1;
  uint64_t seen_at = 0, reads = 0;
  for (int i = 0; i < 200 && seen_at == 0; ++i) {
    cycle_clock.batch += 7;
    timing_flush_pending();
    ++reads;
    if (bus_read32(0x1F801070) & 0x10u) seen_at = cycle_clock.cycle;
  }
  cycle_clock.code_depth = 0;
  EXPECT_EQ(bus_counters.io_accesses - accesses, reads);
  EXPECT_GE(seen_at, event);
  EXPECT_LT(seen_at, event + 7);
  EXPECT_EQ(root_counters[0].irq_count, 1u);
}

// A word read at an address that is no word's never reads quietly and changes nothing (a translated loop that owes
// its ends makes its read without the alignment test, which the load's whole way then makes): each register a
// quiet read serves, one to three bytes on, where the register itself reads quietly.
TEST_F(Machine, MisalignedWordsNeverReadQuietly) {
  counter_at_target();
  timing_sync_for_io();
  cycle_clock.code_depth = 1;
  for (uint32_t reg : {0x1F801044u, 0x1F801070u, 0x1F801074u, 0x1F801088u, 0x1F8010A0u, 0x1F8010A8u, 0x1F8010F0u,
                       0x1F8010F4u, 0x1F801100u, 0x1F801110u, 0x1F801120u, 0x1F801814u}) {
    for (uint32_t off : {1u, 2u, 3u}) {
      const uint64_t cycle = cycle_clock.cycle, io = bus_counters.io_accesses;
      const uint32_t batch = cycle_clock.batch;
      uint32_t v = 0xDEADBEEFu;
      EXPECT_FALSE(io_read32_quiet_after(reg + off, 6, &v)) << std::hex << reg + off;
      EXPECT_EQ(v, 0xDEADBEEFu);
      EXPECT_EQ(cycle_clock.cycle, cycle);
      EXPECT_EQ(cycle_clock.batch, batch);
      EXPECT_EQ(bus_counters.io_accesses, io);
    }
    uint32_t v = 0;
    EXPECT_TRUE(io_read32_quiet_after(reg, 6, &v)) << std::hex << reg;
  }
  cycle_clock.code_depth = 0;
}

}  // namespace
