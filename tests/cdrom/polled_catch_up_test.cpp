// A guest that polls I_STAT through the bus while the CD-ROM reads or an MDEC output transfer waits: a catch-up
// short of the known next event keeps the drive's and the DMA controller's answers without asking them again
// (a read only counts its sector delay down, a held transfer moves nothing, a transfer short of the MDEC's last
// pending word only moves words). Each case runs twice, once with every catch-up asking all devices (as after a
// device change) and once as the bus does it: the interrupts must land on the same cycles and every poll must
// leave the same deadline.
#include <algorithm>
#include <vector>

#include "controller_support.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/dma.h"
#include "mdec/mdec_device.h"
#include "mdec/mdec_test_util.h"

namespace {

using namespace cdtest;

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kMadr1 = 0x1F801090u, kBcr1 = 0x1F801094u, kChcr1 = 0x1F801098u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;

struct PollRun {
  std::vector<uint64_t> deadlines;  // after each poll
  std::vector<uint64_t> seen;       // the cycle at which each awaited interrupt was seen
  int polls = 0, quiet = 0;         // polls, and those that left the answers known without asking
};

// One poll of I_STAT after `step` cycles (batched, as in generated code), noting what it left.
void poll_once(PollRun& run, uint32_t step, bool ask_always) {
  timing_charge(step);
  if (ask_always) timing_devices_changed();
  (void)bus_read32(kIStat);
  ++run.polls;
  run.quiet += cycle_clock.device_events_known ? 1 : 0;
  run.deadlines.push_back(cycle_clock.deadline);
}

// Polls until `bit` is set; notes the cycle and clears the bit.
void poll_until(PollRun& run, uint32_t bit, uint32_t step, bool ask_always) {
  cycle_clock.code_depth = 1;
  for (int i = 0; i < 400000 && !(irq_ctl.i_stat & bit); ++i) poll_once(run, step, ask_always);
  cycle_clock.code_depth = 0;
  run.seen.push_back((irq_ctl.i_stat & bit) ? cycle_clock.cycle : 0);
  bus_write32(kIStat, ~bit);
}

void drive_command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  bus_write8(kStatus, 0);
  for (uint8_t p : params) bus_write8(kData2, p);
  bus_write8(kData1, cmd);
}

void drive_ack() {
  bus_write8(kStatus, 1);
  bus_write8(kData3, 0x07);
}

void power_on_drive() {
  power_on_machine();
  irq_ctl.i_mask = 0x7FFu;
  cdrom_shutdown();
  cdrom_set_default_speed_divisor(1);
  cdrom_set_instant_rate(32);
  cdrom_set_region_string("SCEA");
  cdrom_init(game_cue().c_str());
}

// Setmode, Setloc to LBA 16, ReadN: the command's answers and then `sectors` data-ready interrupts, each
// acknowledged as soon as it is seen.
PollRun read_sectors(uint8_t mode, uint32_t step, int sectors, bool ask_always) {
  power_on_drive();
  PollRun run;
  drive_command(0x0E, {mode});
  poll_until(run, 4u, step, ask_always);
  drive_ack();
  drive_command(0x02, {0x00, 0x02, 0x16});  // 00:02:16, LBA 16
  poll_until(run, 4u, step, ask_always);
  drive_ack();
  drive_command(0x06, {});
  for (int i = 0; i < 1 + sectors; ++i) {
    poll_until(run, 4u, step, ask_always);
    drive_ack();
  }
  cdrom_shutdown();
  return run;
}

// An MDEC output transfer started with nothing to decode waits `hold` polls, then one macroblock is written to
// the data port: the transfer moves its 192 words over the polls that follow, and its completion raises the DMA
// interrupt. `prepare` sets RAM up after the power-on.
PollRun mdec_output(uint32_t step, int hold, bool ask_always, void (*prepare)() = nullptr) {
  power_on_machine();
  if (prepare) prepare();
  irq_ctl.i_mask = 0x7FFu;
  mdec_reset();
  uint8_t q[64];
  std::fill(q, q + 64, 2);
  mdec_send_tables(q, q, mdec_stream::kStandardScale);
  mdec_write(kCtrl, 0x60000000);  // both DMA enables
  bus_write32(kDpcr, dma_dpcr_value() | 0x80u);
  bus_write32(kDicr, 0x00820000u);
  bus_write32(kMadr1, 0x00010000u);
  bus_write32(kBcr1, 0x00060020u);
  bus_write32(kChcr1, 0x01000200u);
  PollRun run;
  cycle_clock.code_depth = 1;
  for (int i = 0; i < hold; ++i) poll_once(run, step, ask_always);
  cycle_clock.code_depth = 0;
  run.seen.push_back(dma_ctl.mdec[1].active ? cycle_clock.cycle : 0);  // still waiting
  bus_write32(kData, 0x30000000u | 6);
  for (int b = 0; b < 6; ++b) bus_write32(kData, 0x0400u | 0xFE00u << 16);
  poll_until(run, 8u, step, ask_always);
  return run;
}

void expect_same(const PollRun& asking, const PollRun& known, const char* what) {
  EXPECT_EQ(known.seen, asking.seen) << what;
  EXPECT_EQ(known.deadlines, asking.deadlines) << what;
  for (uint64_t s : known.seen) EXPECT_NE(s, 0u) << what;      // every awaited interrupt came
  EXPECT_GT(known.quiet, known.polls / 2) << what;            // most polls asked no device
}

TEST(PolledCatchUp, ReadSectorsLandOnTheSameCyclesWithoutAsking) {
  struct Row {
    uint8_t mode;
    uint32_t step;
    int sectors;
  } rows[] = {
      {0x00, 97, 3},   // single speed, short polls
      {0x80, 61, 4},   // double speed
      {0x80, 1009, 3}, // polls further apart than a response delay
  };
  for (const Row& r : rows) {
    const PollRun asking = read_sectors(r.mode, r.step, r.sectors, true);
    const PollRun known = read_sectors(r.mode, r.step, r.sectors, false);
    ASSERT_EQ(asking.seen.size(), static_cast<size_t>(3 + r.sectors));
    expect_same(asking, known, r.mode ? "double speed" : "single speed");
  }
}

TEST(PolledCatchUp, HeldThenMovingMdecOutputTransferEndsOnTheSameCycle) {
  struct Row {
    uint32_t step;
    int hold;
  } rows[] = {{53, 400}, {211, 100}, {7, 3000}};
  for (const Row& r : rows) {
    const PollRun asking = mdec_output(r.step, r.hold, true);
    const PollRun known = mdec_output(r.step, r.hold, false);
    expect_same(asking, known, "mdec output");
    EXPECT_EQ(dma_ctl.mdec[1].active, 0u);
    EXPECT_EQ(dma_ctl.chan[1].madr, 0x00010000u + 192u * 4u);  // every word moved
  }
}

// The output transfer's words land in RAM as the bus's stores do: each counted, on a plain page without the
// code-validity steps, and on a page holding decoded code with them (its decoded words are forgotten).
constexpr uint32_t kOutPage = 0x00010000u >> 12;
uint32_t g_generation;
uint64_t g_stores;

void fill_output_area(bool with_code) {
  for (uint32_t i = 0; i < 192; ++i) bus_write32(0x00010000u + 4 * i, 0x11111111u);
  if (with_code) code_decoded_mark(0x00010100u, 4);
  g_generation = code_decode_generation[kOutPage];
  g_stores = bus_counters.core_stores;
}

// A store observer sees every word of the transfer (the bus's path; the inline one declines while it watches).
uint32_t g_observed;
void count_observed(uint32_t address, uint32_t value) {
  if (address >= 0x00010000u && address < 0x00010000u + 192u * 4u && value == 0x80808080u) ++g_observed;
}

TEST(PolledCatchUp, MdecOutputWordsLandAsBusStores) {
  for (const bool with_code : {false, true}) {
    mdec_output(53, 10, false, with_code ? +[] { fill_output_area(true); } : +[] { fill_output_area(false); });
    EXPECT_EQ(dma_ctl.chan[1].madr, 0x00010000u + 192u * 4u);
    for (uint32_t i = 0; i < 192; ++i) ASSERT_EQ(bus_read32(0x00010000u + 4 * i), 0x80808080u) << i;
    EXPECT_EQ(bus_counters.core_stores - g_stores, 192u + 13u);  // the words and the run's 13 register writes
    EXPECT_EQ(code_decode_generation[kOutPage] != g_generation, with_code);
    EXPECT_EQ(code_store_plain[kOutPage], 1);  // free of duties again once the decoded words are gone
  }
  g_observed = 0;
  mdec_output(53, 10, false, +[] {
    fill_output_area(false);
    bus_set_store_observer(count_observed);
  });
  bus_set_store_observer(nullptr);
  EXPECT_EQ(g_observed, 192u);
}

}  // namespace
