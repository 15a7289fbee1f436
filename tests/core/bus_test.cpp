/*
 * Checks how the memory bus decodes addresses and where each store ends up. The table suites power
 * on their own machine for each row, while single behaviours use the Machine fixture. Values
 * usually go in through a guest or host store and come back through another alias of the same
 * address or through the shared bus counters. The bound status word and the store observer are
 * global bus state, so some tests depend on when these are set and cleared.
 */
#include "core/machine_fixture.h"

#include "core/io_map.h"

namespace {

struct ReadCase {
  const char* what;
  bool ram_8mb;
  // Zero doubles as the no-store marker, so a row that stores to the start of RAM would have to
  // write 0x80000000.
  uint32_t write_addr;  // word written first (0 = none)
  uint32_t write_value;
  uint32_t read_addr;
  int width;
  uint32_t expect;
};

class BusRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BusRead, Decodes) {
  const ReadCase& c = GetParam();
  power_on_machine(c.ram_8mb);
  if (c.write_addr) bus_write32(c.write_addr, c.write_value);
  const uint32_t got = c.width == 4 ? bus_read32(c.read_addr) : c.width == 2 ? bus_read16(c.read_addr) : bus_read8(c.read_addr);
  EXPECT_EQ(got, c.expect) << c.what;
}

// Mirrors wrap at 2 MiB: 0xA0600010 without its segment bits is 0x00600010, and modulo 0x200000
// that is 0x10, where the store went. The straddle rows read two bytes before a region ends:
// 0x04030201 at 0x801FFFFC leaves 03 and 04 in the last two bytes, so the word read there is
// 0x0403, with the upper half zero.
INSTANTIATE_TEST_SUITE_P(
    Regions, BusRead,
    testing::Values(
        ReadCase{"2 MiB mirror in KUSEG", false, 0x80000010, 0x11223344, 0x00200010, 4, 0x11223344},
        ReadCase{"2 MiB mirror in KSEG1", false, 0x80000010, 0x11223344, 0xA0600010, 4, 0x11223344},
        ReadCase{"8 MiB has no mirror", true, 0x80000010, 0x11223344, 0x00200010, 4, 0},
        ReadCase{"8 MiB reaches above 2 MiB", true, 0x80600010, 0x55667788, 0xA0600010, 4, 0x55667788},
        ReadCase{"halfword little-endian", false, 0x80000020, 0xAABBCCDD, 0x00000022, 2, 0xAABB},
        ReadCase{"byte little-endian", false, 0x80000020, 0xAABBCCDD, 0x00000021, 1, 0xCC},
        ReadCase{"expansion 1 word", false, 0, 0, 0x1F000000, 4, 0xFFFFFFFF},
        ReadCase{"expansion 1 halfword", false, 0, 0, 0x9F000002, 2, 0xFFFF},
        ReadCase{"expansion 1 byte", false, 0, 0, 0xBF000003, 1, 0xFF},
        ReadCase{"expansion 1 store dropped", false, 0x1F000000, 0x12345678, 0x1F000000, 4, 0xFFFFFFFF},
        ReadCase{"scratchpad", false, 0x1F800100, 0xCAFEF00D, 0x9F800100, 4, 0xCAFEF00D},
        ReadCase{"scratchpad end straddle", false, 0x1F8003FC, 0x44332211, 0x1F8003FE, 4, 0x4433},
        ReadCase{"KSEG2 read", false, 0, 0, 0xC0000000, 4, 0},
        ReadCase{"cache control word", false, 0xFFFE0130, 0x0001E988, 0xFFFE0130, 4, 0x0001E988},
        ReadCase{"cache control halfword is KSEG2", false, 0xFFFE0130, 0x0001E988, 0xFFFE0130, 2, 0},
        ReadCase{"ROM write dropped", false, 0x1FC00000, 0xDEADBEEF, 0xBFC00000, 4, 0},
        ReadCase{"high arena unused", false, 0, 0, 0x80800000, 4, 0},
        ReadCase{"unmapped", false, 0x1F900000, 5, 0x1F900000, 4, 0},
        ReadCase{"RAM end straddle (2 MiB)", false, 0x801FFFFC, 0x04030201, 0x801FFFFE, 4, 0x0403}), NameByWhat());

TEST_F(Machine, KsegTwoAccessesAreCounted) {
  bus_read32(0xC0001000);
  bus_write16(0xFFFF0000, 1);
  EXPECT_EQ(bus_counters.kseg2_reads, 1u);
  EXPECT_EQ(bus_counters.kseg2_writes, 1u);
}

TEST_F(Machine, RomWriteLeavesImage) {
  power_on_machine(false, rom_image([](uint32_t i) { return i == 0 ? 0x3C080013u : 0; }));
  // Both stores aim at word 0, through different aliases, and its nonzero pattern would show
  // damage from either.
  bus_write32(0x1FC00000, 0xFFFFFFFF);
  bus_write8(0xBFC00000, 0);
  EXPECT_EQ(bus_read32(0xBFC00000), 0x3C080013u);
}

struct IsolationCase {
  uint32_t cache_control;
  bool host;
  uint32_t ram_after;
  uint32_t scratch_after;
};

class BusIsolation : public testing::TestWithParam<IsolationCase> {};

TEST_P(BusIsolation, IsolatedStores) {
  const IsolationCase& c = GetParam();
  power_on_machine();
  uint32_t sr = 0x00010000;  // isolate cache
  bus_write32(BUS_CACHE_CONTROL_ADDR, c.cache_control);
  // The cache control store comes before the binding, so it runs without isolation. Unbinding
  // ahead of the reads lets them see real memory and keeps the bus from holding a pointer to a
  // local.
  bus_bind_status_word(&sr);
  if (c.host) bus_host_write32(0x80000100, 0xA1B2C3D4);
  else bus_write32(0x80000100, 0xA1B2C3D4);
  bus_bind_status_word(nullptr);
  EXPECT_EQ(bus_read32(0x80000100), c.ram_after);
  EXPECT_EQ(bus_read32(0x1F800100), c.scratch_after);
}

// With 0x80 the isolated store to 0x80000100 lands at offset 0x100 of the scratchpad; with bit 0
// set as well it reaches neither place. The host write ignores isolation and goes to RAM.
INSTANTIATE_TEST_SUITE_P(CacheControl, BusIsolation,
                         testing::Values(IsolationCase{0x80, false, 0, 0xA1B2C3D4},
                                         IsolationCase{0x81, false, 0, 0},
                                         IsolationCase{0x80, true, 0xA1B2C3D4, 0}));

TEST_F(Machine, StatusWordFollowsBinding) {
  EXPECT_EQ(bus_status_word(), 0u);
  uint32_t sr = 0x00400000;
  bus_bind_status_word(&sr);
  EXPECT_EQ(bus_status_word(), 0x00400000u);
  // The bus keeps the pointer, not a copy, so a plain assignment shows up without rebinding.
  sr = 5;
  EXPECT_EQ(bus_status_word(), 5u);
}

struct PeekCase {
  uint32_t address;
  bool ok;
};
class BusPeek : public testing::TestWithParam<PeekCase> {};

TEST_P(BusPeek, Bounds) {
  power_on_machine();
  bus_write32(0x1F8003FC, 0x01020304);
  uint32_t v = 0;
  EXPECT_EQ(bus_peek32(GetParam().address, &v), GetParam().ok) << std::hex << GetParam().address;
  // The output pointer is optional: null must give the same verdict.
  EXPECT_EQ(bus_peek32(GetParam().address, nullptr), GetParam().ok);
}

// Several rows pair the last word of a region with the first address past it, such as 0x1F8003FC
// and 0x1F800400. 0x80000002 fails on alignment, and expansion 1 is refused although bus reads
// there return all ones.
INSTANTIATE_TEST_SUITE_P(Addresses, BusPeek,
                         testing::Values(PeekCase{0x80000002, false}, PeekCase{0x1F8003FC, true},
                                         PeekCase{0x1F800400, false}, PeekCase{0xBFC7FFFC, true},
                                         PeekCase{0xBFC80000, false}, PeekCase{0x801FFFFC, true},
                                         PeekCase{0xC0000000, false}, PeekCase{0x1F000000, false},
                                         PeekCase{0x00600000, true}));

TEST_F(Machine, PeekReadsWithoutSideEffects) {
  bus_write32(0x80000040, 0x600DF00D);
  // Sampled after the seeding store, so only the peek could change it.
  const uint64_t stores = bus_counters.core_stores;
  uint32_t v = 0;
  ASSERT_TRUE(bus_peek32(0x00000040, &v));
  EXPECT_EQ(v, 0x600DF00Du);
  EXPECT_EQ(bus_counters.core_stores, stores);
}

TEST_F(Machine, HostWriteDepthReturnsToZero) {
  bus_host_write16(0x80000000, 0xBEEF);
  bus_host_write8(0x80000002, 0x42);
  EXPECT_EQ(bus_store_ctx.host_write_depth, 0);
  EXPECT_EQ(bus_read32(0), 0x0042BEEFu);
}

TEST_F(Machine, WordWatchRecordsStoresToTheWatchedWord) {
  // The ring may already hold records, so the test relies on how much the total grows.
  uint64_t before = 0;
  bus_word_watch_ring(&before);
  last_store_pc = 0x80012345;
  bus_write32(0x80079D44, 7);
  bus_write32(0x80079D44, 9);
  uint64_t total = 0;
  const BusWordWatchRecord* ring = bus_word_watch_ring(&total);
  ASSERT_EQ(total, before + 2);
  const BusWordWatchRecord& r = ring[(total - 1) % BUS_WORD_WATCH_SLOTS];
  EXPECT_EQ(r.value, 9u);
  EXPECT_EQ(r.previous, 7u);
  EXPECT_EQ(r.pc, 0x80012345u);
  EXPECT_EQ(r.device_kind, -1);
}

// The observer lambda captures nothing, so it reports through this global.
uint32_t g_observed = 0;
TEST_F(Machine, StoreObserverSeesStoresFirst) {
  bus_set_store_observer([](uint32_t a, uint32_t) { g_observed = a; });
  bus_write8(0x1FC00010, 1);  // even a dropped store is observed
  EXPECT_EQ(g_observed, 0x1FC00010u);
  bus_set_store_observer(nullptr);
}

TEST_F(Machine, DeviceWindowReachesIoMap) {
  bus_write32(0x1F801074, 0xFFFFFFFF);
  // Only the low 11 bits survive the store: 0xFFFFFFFF reads back as 0x7FF.
  EXPECT_EQ(bus_read32(0xBF801074), 0x7FFu);
  EXPECT_GE(bus_counters.io_accesses, 2u);
}

// Wild addresses of every width never leave the host buffers (the sanitizer leg checks this).
TEST_F(Machine, WildAddressesStayInside) {
  const uint32_t probes[] = {0x007FFFFF, 0x007FFFFE, 0x001FFFFF, 0x1F8003FF, 0x1FC7FFFF, 0x1FC7FFFD, 0x00FFFFFF,
                             0x1F0FFFFF, 0xFFFFFFFF, 0x1FFFFFFF, 0x9F8003FD, 0x1F803FFF};
  for (bool big : {false, true}) {
    power_on_machine(big);
    mod_ram_alloc_exp(0x100000, 0);
    mod_ram_alloc_high(0x800000, 0);
    // A word access at 0x001FFFFF starts on the last byte of 2 MiB and would run three bytes past
    // it. Peeks are rounded down to a word because unaligned ones are refused anyway.
    for (uint32_t a : probes) {
      bus_write32(a, 0x12345678);
      bus_write16(a, 0x1234);
      bus_write8(a, 0x12);
      (void)bus_read32(a);
      (void)bus_read16(a);
      (void)bus_read8(a);
      (void)bus_peek32(a & ~3u, nullptr);
    }
  }
}

}  // namespace
