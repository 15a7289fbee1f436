// Every state blob of the machine through one table: a blob saved from a busy state loads back into a reset
// one and saves the same bytes; wrong lengths and a null blob are refused and change nothing; then each
// blob's own rules (older lengths it still takes, fields it checks).
#include <cstring>
#include <vector>

#include "core/code_validity.h"
#include "core/icache.h"
#include "core/io_map.h"
#include "core/machine_fixture.h"
#include "mdec/mdec.h"

namespace {

using Blob = std::vector<uint8_t>;

struct BlobRow {
  const char* what;
  void (*busy)();                            // puts state the blob must carry
  Blob (*save)();
  bool (*load)(const uint8_t* blob, size_t size);
  void (*disturb)();                         // what the load must undo
  bool (*restored)();                        // the busy state is back
  std::vector<long> wrong_lengths;           // lengths the load refuses
  bool relative = false;                     // wrong_lengths are offsets from the blob's size
  void (*own_rules)(const Blob& good) = nullptr;
};

template <uint32_t N, void (*Save)(uint8_t*)> Blob fixed_save() {
  Blob b(N);
  Save(b.data());
  return b;
}
template <bool (*Load)(const uint8_t*, uint32_t)> bool narrow_load(const uint8_t* blob, size_t size) {
  return Load(blob, static_cast<uint32_t>(size));
}

bool code_dirty(uint32_t page) { return (code_dirty_word(page / 32) >> (page % 32)) & 1u; }

const BlobRow kRows[] = {
    {"clock",
     [] { timing_add_cycles(123456); },
     fixed_save<TIMING_STATE_SIZE, timing_state_save>,
     narrow_load<timing_state_load>,
     [] { timing_add_cycles(5); },
     [] { return cycle_clock.cycle == 123456u; },
     {7, 9, 0},
     false,
     [](const Blob& good) {
       // The devices count as advanced up to the loaded cycle: a clock loaded far ahead of (or behind) where
       // they stood must not hand them the difference at the next access.
       timing_reset();
       ASSERT_TRUE(timing_state_load(good.data(), static_cast<uint32_t>(good.size())));
       EXPECT_EQ(cycle_clock.last_processed, 123456u);
       const uint32_t t0 = timers_read(0x1F801100u);
       timing_sync_for_io();
       EXPECT_EQ(timers_read(0x1F801100u), t0);
     }},
    {"interrupt_controller",
     [] {
       irq_raise(3, 0);
       io_write_imask(0x0F, 0xFFFFFFFFu, 32);
       vblank_set_frame_cycles(4242);
     },
     fixed_save<IRQ_STATE_SIZE, irq_state_save>,
     narrow_load<irq_state_load>,
     [] { irq_reset(); },
     [] { return vblank_frame_cycles() == 4242u; },
     {11, 4, 13},
     false,
     [](const Blob& good) {
       // The older 8-byte layout loads, without the frame length.
       ASSERT_TRUE(irq_state_load(good.data(), 8));
       EXPECT_EQ(vblank_frame_cycles(), 0u);
     }},
    {"cycle_scale",
     [] {
       cycle_scale_set(3);
       timing_charge(1);
     },
     fixed_save<CYCLE_SCALE_STATE_SIZE, cycle_scale_state_save>,
     narrow_load<cycle_scale_state_load>,
     [] { timing_charge(1); },
     [] { return cycle_scale.remainder == 0x5555u; },
     {11, 13}},
    {"root_counters",
     [] {
       timers_write(0x1F801108, 0x1234);
       timers_write(0x1F801104, 0x01D8);
       timers_write(0x1F801118, 0x0777);
       timers_write(0x1F801124, 0x0230);
       timers_advance(12345);
     },
     fixed_save<TIMERS_STATE_SIZE, timers_state_save>,
     narrow_load<timers_state_load>,
     [] { timers_reset(); },
     [] { return root_counters[0].target == 0x1234u; },
     {47, 49},
     false,
     [](const Blob& good) {
       // Each prescale remainder stays below its clock source's divisor: counter 0 runs at the dot clock (/5),
       // counter 1 at the system clock (no remainder), counter 2 at /8. A larger one would deliver a flood of
       // ticks at the next advance (0xFFFFFFFF / 5 at once).
       const struct {
         uint32_t offset, value;
         bool taken;
       } rows[] = {{36, 4, true}, {36, 5, false}, {36, 0xFFFFFFFFu, false}, {40, 0, true},
                   {40, 1, false}, {44, 7, true},  {44, 8, false}};
       for (const auto& row : rows) {
         Blob b = good;
         std::memcpy(b.data() + row.offset, &row.value, 4);
         timers_reset();
         EXPECT_EQ(timers_state_load(b.data(), static_cast<uint32_t>(b.size())), row.taken)
             << row.offset << " " << row.value;
         if (!row.taken) { EXPECT_EQ(root_counters[0].target, 0u) << "a refused blob changed the counters"; }
       }
     }},
    {"dma",
     [] {
       bus_write32(0x1F8010F0, 0x0FFFFFFF);
       bus_write32(0x1F8010F4, 0x00FF0000);
       for (int n = 0; n < 7; ++n) {
         dma_ctl.chan[n].madr = 0x1000u * n;
         dma_ctl.chan[n].bcr = 0x10001u * n;
       }
       dma_ctl.walk = GpuListWalk{1, 3, 1, 0, 0x100, 0x104, 0x200, 3, 1, 1, 1, 0x40000, 2, 0};
       dma_ctl.cd = DmaCdTransfer{1, 0, 512, 100, 3, 0x2000};
       dma_ctl.timed[4] = DmaTimedCompletion{1, 16, 700};
       dma_ctl.mdec[1] = DmaMdecTransfer{1, 1, 64, 32, 7, 0};
     },
     [] {
       EXPECT_EQ(dma_state_size(), 253u);
       return fixed_save<DMA_STATE_SIZE, dma_state_save>();
     },
     [](const uint8_t* blob, size_t size) { return dma_state_load(blob, size); },
     [] { dma_reset(); },
     [] { return dma_ctl.walk.count == 3u && dma_ctl.chan[6].madr == 0x6000u; },
     {252, 254}},
    {"mod_ram",
     [] {
       ASSERT_NE(mod_ram_alloc_exp(0x20, 0), 0u);
       ASSERT_NE(mod_ram_alloc_high(0x10, 0), 0u);
       bus_write32(0x1F000000, 0x11111111);
       bus_write32(0x0080000C, 0x22222222);
     },
     [] {
       Blob b(mod_ram_state_size());
       EXPECT_EQ(b.size(), 16u + 0x20 + 0x10);
       mod_ram_state_save(b.data());
       return b;
     },
     [](const uint8_t* blob, size_t size) { return mod_ram_state_load(blob, size); },
     [] {
       bus_write32(0x1F000000, 0);
       bus_write32(0x0080000C, 0);
     },
     [] { return bus_read32(0x1F000000) == 0x11111111u && bus_read32(0x8080000C) == 0x22222222u; },
     {-1, 1, -16},
     true,
     [](const Blob& good) {
       Blob bad = good;
       bad[0] = 2;  // version
       EXPECT_FALSE(mod_ram_state_load(bad.data(), bad.size()));
       // A run whose mods allocated a different amount refuses the blob; one with none has no blob.
       power_on_machine();
       EXPECT_EQ(mod_ram_state_size(), 0u);
       uint8_t none[16] = {};
       EXPECT_FALSE(mod_ram_state_valid(none, sizeof none));
       ASSERT_NE(mod_ram_alloc_exp(0x40, 0), 0u);
       ASSERT_NE(mod_ram_alloc_high(0x10, 0), 0u);
       EXPECT_FALSE(mod_ram_state_valid(good.data(), good.size()));
     }},
    {"instruction_cache",
     [] {
       icache_reset();
       icache_tags[0] = 0x80010000u;
       icache_tags[5] = 0x80020014u;
       icache_tags[ICACHE_ENTRIES - 1] = 0x80031FFCu;
     },
     fixed_save<ICACHE_STATE_SIZE, icache_state_save>,
     narrow_load<icache_state_load>,
     [] { icache_reset(); },
     [] { return icache_hit(0x80010000u) && icache_hit(0x80020014u) && icache_hit(0x80031FFCu); },
     {100, ICACHE_STATE_SIZE - 4, ICACHE_STATE_SIZE + 4}},
    {"code_dirty_pages",
     [] {
       ASSERT_TRUE(code_dirty_state_load(nullptr, 0));
       code_dirty_mark(0x3000u, 4);
     },
     [] {
       Blob b(4096);
       b.resize(code_dirty_state_save(b.data(), static_cast<uint32_t>(b.size())));
       EXPECT_EQ(b.size(), 64u);
       EXPECT_EQ(b[0], 0x08);
       return b;
     },
     [](const uint8_t* blob, size_t size) { return code_dirty_state_load(blob, static_cast<uint32_t>(size)); },
     [] { code_dirty_mark(0x5000u, 4); },
     [] { return code_dirty(3) && !code_dirty(5); },
     {6, 2, 68},
     false,
     [](const Blob& good) {
       // No blob clears every page; a shorter whole-word blob sets the pages it holds.
       EXPECT_TRUE(code_dirty_state_load(nullptr, 0));
       EXPECT_FALSE(code_dirty(3));
       EXPECT_TRUE(code_dirty_state_load(good.data(), 4));
       EXPECT_TRUE(code_dirty(3));
     }},
    {"mdec",
     [] {
       mdec_reset();
       mdec_write(0x1F801820, 0x60000000);
       for (int i = 0; i < 10; ++i) mdec_write(0x1F801820, 0x00080008u * i);
     },
     [] {
       Blob b(mdec_state_size());
       EXPECT_EQ(b.size(), 340u + 40u);
       EXPECT_TRUE(mdec_state_save(b.data(), b.size()));
       return b;
     },
     [](const uint8_t* blob, size_t size) { return mdec_state_load(blob, size); },
     [] { mdec_reset(); },
     [] { return (mdec_read(0x1F801824) & 0xFFFF) == 21u; },
     {339, 379, 0},
     false,
     [](const Blob& good) {
       // Extra bytes after the buffers are tolerated.
       Blob longer = good;
       longer.push_back(0);
       EXPECT_TRUE(mdec_state_load(longer.data(), longer.size()));
     }},
};

class StateBlobs : public testing::TestWithParam<BlobRow> {
 protected:
  void SetUp() override { power_on_machine(); }
};

TEST_P(StateBlobs, RoundTripWrongLengthsAndOwnRules) {
  const BlobRow& row = GetParam();
  row.busy();
  const Blob good = row.save();
  ASSERT_FALSE(good.empty());
  row.disturb();
  ASSERT_TRUE(row.load(good.data(), good.size()));
  EXPECT_EQ(row.save(), good);
  EXPECT_TRUE(row.restored());

  // A refused blob changes nothing: a copy that differs everywhere, cut or grown to the wrong length.
  const Blob now = row.save();  // (the check above may read a port that keeps what it read)
  for (long n : row.wrong_lengths) {
    const size_t size = row.relative ? static_cast<size_t>(static_cast<long>(good.size()) + n) : static_cast<size_t>(n);
    SCOPED_TRACE(size);
    Blob wrong(size + 1, 0xA5);
    EXPECT_FALSE(row.load(wrong.data(), size));
    EXPECT_EQ(row.save(), now);
  }
  EXPECT_FALSE(row.load(nullptr, good.size()));
  EXPECT_EQ(row.save(), now);
  if (row.own_rules != nullptr) row.own_rules(good);
}

INSTANTIATE_TEST_SUITE_P(Table, StateBlobs, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<BlobRow>& info) { return std::string(info.param.what); });

}  // namespace
