// A CD-ROM transfer takes a word a cycle while the drive holds one ready. A catch-up across many of its words
// moves them in one advance up to the transfer's last word or the drive's last ready one: the words must land as
// stepping the devices cycle by cycle lands them, and the completion on the same cycle, however far apart the
// catch-ups fall.
#include <vector>

#include "controller_support.h"
#include "core/code_validity.h"
#include "core/dma.h"
#include "core/trace_rings.h"

namespace {

using namespace cdtest;

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kMadr3 = 0x1F8010B0u, kBcr3 = 0x1F8010B4u, kChcr3 = 0x1F8010B8u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kDest = 0x00020000u;

struct TransferRun {
  std::vector<uint32_t> madr;  // read after each catch-up
  uint64_t completed = 0;      // the cycle of the channel's completion (0: none)
  std::vector<uint32_t> ram;   // the words that landed
  std::vector<uint32_t> pages;  // per page the words covered: changed-code bit, and whether its decoded code went
};

void drive_command(uint8_t cmd, std::initializer_list<uint8_t> params) {
  bus_write8(kStatus, 0);
  for (uint8_t p : params) bus_write8(kData2, p);
  bus_write8(kData1, cmd);
}

// Runs the clock until the drive raises its interrupt, then acknowledges it.
void wait_drive() {
  for (int i = 0; i < 400000 && !(irq_ctl.i_stat & 4u); ++i) timing_add_cycles(251);
  ASSERT_TRUE(irq_ctl.i_stat & 4u);
  bus_write32(kIStat, ~4u);
  bus_write8(kStatus, 1);
  bus_write8(kData3, 0x07);
}

// The first sector of a read at double speed in the drive's buffer, then a transfer of `words` words from it to
// `dest`, run in catch-ups `step` cycles apart, each stepped cycle by cycle where `conservative`. Every page the
// words cover holds decoded code before.
TransferRun transfer(uint32_t words, uint32_t step, bool conservative, uint32_t dest = kDest) {
  power_on_machine();
  irq_ctl.i_mask = 0x7FFu;
  cdrom_shutdown();
  cdrom_set_default_speed_divisor(1);
  cdrom_set_region_string("SCEA");
  cdrom_init(game_cue().c_str());
  TransferRun run;
  drive_command(0x0E, {0x80});
  wait_drive();
  drive_command(0x02, {0x00, 0x02, 0x16});  // 00:02:16, LBA 16
  wait_drive();
  drive_command(0x06, {});
  wait_drive();  // the command's answer
  wait_drive();  // the first sector's data is ready
  bus_write8(kStatus, 0);
  bus_write8(kData3, 0x80);  // the data request: the sector goes to the data port
  bus_write32(kDpcr, dma_dpcr_value() | 0x8000u);
  bus_write32(kDicr, 0x00880000u);
  bus_write32(kMadr3, dest);
  bus_write32(kBcr3, words);
  const uint32_t first_page = dest >> 12, last_page = (dest + 4 * words - 1) >> 12;
  std::vector<uint32_t> generation;
  for (uint32_t p = first_page; p <= last_page; ++p) {
    code_decoded_mark(p << 12 | 0x100u, 4);
    generation.push_back(code_decode_generation[p]);
  }
  cycle_clock.conservative = conservative;
  timing_refresh_charge_path();
  const uint64_t events_before = event_ring_total();
  bus_write32(kChcr3, 0x11000000u);
  for (uint32_t k = 0; k < 4000 / step + 2; ++k) {
    timing_add_cycles(step);
    run.madr.push_back(bus_read32(kMadr3));  // as the guest reads it: the devices caught up first
  }
  cycle_clock.conservative = false;
  timing_refresh_charge_path();
  for (uint64_t seq = events_before; seq < event_ring_total(); ++seq) {
    EventRingRecord r{};
    if (event_ring_get(seq, &r) && r.kind == 6 && r.detail == 3) run.completed = r.cycle;
  }
  for (uint32_t i = 0; i < words; ++i) run.ram.push_back(bus_read32(dest + 4 * i));
  for (uint32_t p = first_page; p <= last_page; ++p) {
    run.pages.push_back((code_dirty_word(p >> 5) >> (p & 31)) & 1u);
    run.pages.push_back(code_decode_generation[p] != generation[p - first_page] ? 1u : 0u);
  }
  cdrom_shutdown();
  return run;
}

TEST(CdDmaWords, ACatchUpAcrossManyWordsLandsThemAsOneCycleStepsDo) {
  struct Row {
    const char* what;
    uint32_t words, step, dest;
  } rows[] = {
      {"part of a sector, short catch-ups", 100, 7, kDest},
      {"part of a sector in one catch-up", 300, 2000, kDest},
      {"the whole sector, catch-ups across its words", 512, 97, kDest},
      {"the whole sector in one catch-up", 512, 3001, kDest},
      {"across a page, in one catch-up", 512, 3001, kDest + 0xC00u},
      {"across a page, catch-ups across its words", 512, 61, kDest + 0xC00u},
  };
  for (const Row& r : rows) {
    const TransferRun stepped = transfer(r.words, r.step, true, r.dest);
    const TransferRun caught = transfer(r.words, r.step, false, r.dest);
    EXPECT_EQ(caught.madr, stepped.madr) << r.what;
    EXPECT_EQ(caught.ram, stepped.ram) << r.what;
    EXPECT_NE(stepped.completed, 0u) << r.what << ": the transfer never completed";
    EXPECT_EQ(caught.completed, stepped.completed) << r.what;
    EXPECT_EQ(stepped.madr.back(), r.dest + 4 * r.words) << r.what;
    // Every page a word landed on is marked changed, and its decoded code is gone.
    EXPECT_EQ(caught.pages, stepped.pages) << r.what;
    EXPECT_EQ(caught.pages, std::vector<uint32_t>(caught.pages.size(), 1u)) << r.what;
  }
}

}  // namespace
