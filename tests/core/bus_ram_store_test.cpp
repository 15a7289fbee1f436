// The inline RAM store: it makes exactly the bus's plain RAM store, and declines whenever the bus would do
// anything more (or anything else) with the store.
#include "core/bus_ram_store.h"

#include "core/bios_active.h"
#include "core/code_validity.h"
#include "core/lockstep.h"
#include "core/render_pass_guard.h"
#include "machine_fixture.h"

namespace {

constexpr uint32_t kPlain = 0x80120010u;  // a data page well above the low 64 KiB

uint32_t ram_word(uint32_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bus_ram_base() + offset, 4);
  return v;
}

void noting_observer(uint32_t, uint32_t) {}

struct DeclineCase {
  const char* what;
  uint32_t address;
  void (*arrange)();
  void (*undo)();
};

uint32_t g_isolating_sr = 0x10000u;

const DeclineCase kDeclines[] = {
    {"first page", 0x80000400u, nullptr, nullptr},
    {"low page before the blessing knows its window", 0x8000E000u, nullptr, nullptr},
    {"misaligned", kPlain + 2, nullptr, nullptr},
    {"scratchpad", 0x1F800010u, nullptr, nullptr},
    {"kseg2", 0xFFFE0130u, nullptr, nullptr},
    {"beyond RAM", 0x1F000000u, nullptr, nullptr},
    {"interpreted words", kPlain, [] { code_exec_mark_interp(kPlain & 0x1FFFFFu, 4); }, nullptr},
    {"decoded words", kPlain, [] { code_decoded_mark((kPlain & 0x1FFFFFu) + 0x100, 2); }, nullptr},
    {"watched page", kPlain, [] { code_watch_pages(kPlain & 0x1FFFFFu, 4); },
     [] { code_unwatch_pages(kPlain & 0x1FFFFFu, 4); }},
    {"cache isolated", kPlain, [] { bus_bind_status_word(&g_isolating_sr); }, [] { bus_bind_status_word(nullptr); }},
    {"store observer", kPlain, [] { bus_set_store_observer(noting_observer); }, [] { bus_set_store_observer(nullptr); }},
    {"render pass", kPlain, [] { render_pass_set_active(true); }, [] { render_pass_set_active(false); }},
    {"lockstep recording", kPlain, [] { lockstep_state = 1; }, [] { lockstep_state = 0; }},
    {"device store", kPlain, [] { bus_device_store_begin(2, kPlain, 4, 0); }, [] { bus_device_store_end(); }},
    {"host write", kPlain, [] { ++bus_store_ctx.host_write_depth; }, [] { --bus_store_ctx.host_write_depth; }},
};

class BusRamStore : public testing::TestWithParam<DeclineCase> {
 protected:
  void SetUp() override {
    power_on_machine();
    code_validity_reset();
  }
  void TearDown() override { code_validity_reset(); }
};

TEST_F(BusRamStore, FirstStoreGoesThroughTheBusThenThePageIsPlain) {
  EXPECT_FALSE(bus_ram_store_inline<4>(kPlain, 1, 0));  // nothing known of the page yet
  bus_write32(kPlain, 1);
  const uint64_t stores = bus_counters.core_stores;
  EXPECT_TRUE(bus_ram_store_inline<4>(kPlain + 4, 0x11223344u, 0));
  EXPECT_TRUE(bus_ram_store_inline<2>(kPlain + 10, 0xBEEFu, 0));
  EXPECT_TRUE(bus_ram_store_inline<1>(kPlain + 13, 0x5Au, 0));
  EXPECT_EQ(ram_word((kPlain & 0x1FFFFFu) + 4), 0x11223344u);
  EXPECT_EQ(ram_word((kPlain & 0x1FFFFFu) + 8), 0xBEEF0000u);
  EXPECT_EQ(ram_word((kPlain & 0x1FFFFFu) + 12), 0x00005A00u);
  EXPECT_EQ(bus_counters.core_stores, stores + 3);  // counted as the bus counts them
  // A mirror of 2 MiB RAM lands on the same bytes, as through the bus.
  EXPECT_TRUE(bus_ram_store_inline<4>(kPlain + 0x200000u, 7, 0));
  EXPECT_EQ(ram_word(kPlain & 0x1FFFFFu), 7u);
}

TEST_P(BusRamStore, Declines) {
  const DeclineCase& c = GetParam();
  const uint32_t page = (c.address & 0x1FFFFFu) & ~0xFFFu;
  bus_write32(0x80000000u | page | 0x20u, 0);  // a store through the bus marks a free page plain
  if (c.arrange) {
    EXPECT_TRUE(bus_ram_store_inline<4>(c.address, 0, 0));  // plain until the arrangement
    c.arrange();
  }
  EXPECT_FALSE(bus_ram_store_inline<4>(c.address, 0x12345678u, 0));
  if (c.undo) c.undo();
}

INSTANTIATE_TEST_SUITE_P(Cases, BusRamStore, testing::ValuesIn(kDeclines), NameByWhat());

TEST_F(BusRamStore, WordStoresTheBusRecordsOrMayDropDecline) {
  const uint32_t watched = 0x80000000u | kCoreTitleProfile.watched_ram_word;
  bus_write32(watched, 0);
  EXPECT_FALSE(bus_ram_store_inline<4>(watched, 1, 0));  // the word watch ring records it
  EXPECT_TRUE(bus_ram_store_inline<2>(watched, 1, 0));
  bus_write32(kPlain, 0);
  game_entry_set_reached(true);
  EXPECT_FALSE(bus_ram_store_inline<4>(kPlain, 0x2000u, kCoreTitleProfile.card_event_store_pc));  // a store rule's pc
  EXPECT_TRUE(bus_ram_store_inline<4>(kPlain, 0x2000u, kCoreTitleProfile.card_event_store_pc + 4));
  game_entry_set_reached(false);
}

TEST_F(BusRamStore, DutiesLeavingAPageMakeItPlainAgain) {
  code_watch_pages(kPlain & 0x1FFFFFu, 4);
  bus_write32(kPlain, 1);
  EXPECT_FALSE(bus_ram_store_inline<4>(kPlain, 2, 0));
  code_unwatch_pages(kPlain & 0x1FFFFFu, 4);
  bus_write32(kPlain, 3);  // the next store through the bus finds the page free
  EXPECT_TRUE(bus_ram_store_inline<4>(kPlain, 4, 0));
  // A decoded word written by a store loses its decoding, and the page its duty.
  code_decoded_mark(kPlain & 0x1FFFFFu, 1);
  EXPECT_FALSE(bus_ram_store_inline<4>(kPlain, 5, 0));
  bus_write32(kPlain, 6);
  EXPECT_TRUE(bus_ram_store_inline<4>(kPlain, 7, 0));
}

// Below 64 KiB a page turns plain once its first store has made it dirty, where the kernel blessing's window
// (known once it is configured) does not cover it; the blessing's tables set again, a reset of its state and a
// restore of the dirty bits take that back. The first page never turns plain.
TEST_F(BusRamStore, LowPagesArePlainOnceDirtyOutsideTheBlessedWindow) {
  ActiveBiosImage img;
  img.active = true;
  img.kbless_ram_lo = 0x500;
  img.kbless_ram_hi = 0x2D50;
  img.kbless_rom_off = 0x100;
  bios_active_set_image(img);
  static const KernelSpan spans[] = {{0x500, 0x500, 0x520}};
  kernel_bless_set_tables(spans, 1, nullptr, 0);
  (void)kernel_bless_check(0x500);  // configures the window
  for (const uint32_t address : {0x80000040u, 0x80001000u, 0x80002F00u, 0x8000E010u, 0x8000FFF0u}) {
    SCOPED_TRACE(address);
    const uint32_t page = (address & 0xFFFFu) >> 12;
    const bool free = page != 0 && !kernel_bless_window_covers_page(page);
    const uint32_t generation = static_cast<uint32_t>(code_dirty_generation);
    bus_write32(address, 1);  // the first store marks the page dirty
    EXPECT_TRUE(code_interp_required(address & 0xFFFFu));
    EXPECT_NE(static_cast<uint32_t>(code_dirty_generation), generation);
    EXPECT_EQ(bus_ram_store_inline<4>(address + 4, 2, 0), free);
    EXPECT_EQ(ram_word((address & 0xFFFFu) + 4), free ? 2u : 0u);
  }
  EXPECT_TRUE(bus_ram_store_inline<4>(0x8000E020u, 3, 0));
  const uint32_t dirty_word = code_dirty_word(0);
  code_dirty_restore(&dirty_word, 1);
  EXPECT_FALSE(bus_ram_store_inline<4>(0x8000E020u, 3, 0)) << "a restore of the dirty bits";
  bus_write32(0x8000E020u, 3);
  EXPECT_TRUE(bus_ram_store_inline<4>(0x8000E020u, 4, 0));
  kernel_bless_set_tables(spans, 1, nullptr, 0);
  EXPECT_FALSE(bus_ram_store_inline<4>(0x8000E020u, 4, 0)) << "tables set again";
  (void)kernel_bless_check(0x500);
  bus_write32(0x8000E020u, 4);
  EXPECT_TRUE(bus_ram_store_inline<4>(0x8000E020u, 5, 0));
  kernel_bless_reset();
  EXPECT_FALSE(bus_ram_store_inline<4>(0x8000E020u, 5, 0)) << "blessing reset";
  kernel_bless_set_tables(nullptr, 0, nullptr, 0);
}

// A span's test against the single store's, address by address: a span (inside one mirror of RAM) is plain
// exactly when every aligned store of its width inside it would be made inline, for spans over plain pages, across
// a page with a duty, into the low 64 KiB, across the end of the 2 MiB mirror, and over the watched word (word
// stores only; halfword and byte spans over it are plain).
TEST_F(BusRamStore, SpanIsPlainExactlyWhenEveryStoreInItIs) {
  for (uint32_t page = 0x10000u; page < 0x200000u; page += 0x1000u) bus_write32(0x80000000u | page, 0);
  code_watch_pages(0x130000u, 4);
  const uint32_t watched = 0x80000000u | kCoreTitleProfile.watched_ram_word;
  struct Span {
    uint32_t start, length;
  };
  const Span spans[] = {
      {0x80120000u, 256},  {0x80120F80u, 256},  {0x8012F000u, 0x1000}, {0x8012FF00u, 0x100}, {0x80010000u - 128, 256},
      {0x801FFF80u, 256},  {0xA01FFFF0u, 32},   {0x00121000u, 0x800},  {watched - 0x40, 256}, {watched + 4, 256},
      {watched - 252, 252}, {watched - 252, 256}, {watched & ~0xFFFu, 0x1000}, {0x8012FFFCu, 8},
  };
  for (const Span& s : spans) {
    for (const unsigned width : {4u, 2u, 1u}) {
      bool every = true;
      for (uint32_t a = s.start; a < s.start + s.length; a += width) {
        every = every && (width == 4 ? bus_ram_store_address_plain<4>(a, 0)
                          : width == 2 ? bus_ram_store_address_plain<2>(a, 0)
                                       : bus_ram_store_address_plain<1>(a, 0));
      }
      const bool span = width == 4 ? bus_ram_store_span_plain<true>(s.start, s.length)
                                   : bus_ram_store_span_plain<false>(s.start, s.length);
      EXPECT_EQ(span, every) << std::hex << s.start << " + " << s.length << ", width " << width;
    }
  }
  code_unwatch_pages(0x130000u, 4);
}

// The address-space page table the inline store reads against the RAM pages' table it mirrors: for both RAM
// sizes, through a change of size with plain pages in place, a page is plain in every segment below KSEG2 and
// every mirror of the RAM below the capacity, and nowhere else (KSEG2, past the capacity).
TEST_F(BusRamStore, AddressSpacePagesMirrorTheRamPages) {
  for (const bool eight : {false, true, false}) {
    SCOPED_TRACE(eight ? "8 MiB" : "2 MiB");
    bus_write32(kPlain, 1);  // plain under the previous size: the change of size moves its mirrors
    if (eight) {
      bus_request_8mb(true);
    } else {
      bus_request_2mb();
    }
    bus_power_on_memory();
    const uint32_t size = bus_ram_size();
    bus_write32(0x80000000u | (size - 0x1000u), 1);  // the last page, through a store
    code_watch_pages(0x30000u, 4);                    // a page with a duty stays out
    for (uint32_t segment : {0x00000000u, 0x20000000u, 0x40000000u, 0x60000000u, 0x80000000u, 0xA0000000u,
                             0xC0000000u, 0xE0000000u}) {
      for (uint32_t at = 0; at < 0x20000000u; at += at < 0x1000000u ? 0x1000u : 0x100000u) {
        const uint32_t address = segment | at;
        const bool ram = segment < 0xC0000000u && at < BUS_RAM_CAPACITY;
        const bool expected = ram && code_store_plain[(at & (size - 1)) >> 12] != 0;
        ASSERT_EQ(code_store_plain_pages[address >> 12] != 0, expected) << std::hex << address;
      }
    }
    EXPECT_NE(code_store_plain_pages[(0x80000000u | (size - 0x1000u)) >> 12], 0);
    EXPECT_EQ(code_store_plain_pages[0x80030000u >> 12], 0);
    code_unwatch_pages(0x30000u, 4);
  }
}

}  // namespace
