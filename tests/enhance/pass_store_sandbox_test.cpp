// Where a pass's stores go, as rows: RAM and scratchpad written in place (the last bytes of each without running
// past them), the registers a frame needs forwarded to the device writer, the rest refused by class; and the VRAM
// journal's clipping, backups and rollback.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "enhance/pass_planning.h"

namespace {

// Remembers the latest store that reached the device writer and how many did. A refused store must
// leave calls at 0, so tests look at the count as well as the result.
struct Forwarded {
  int calls = 0;
  uint32_t address = 0, value = 0, width = 0;
};
// Global because the writer is called with an address, a value and a width and no context pointer.
// It outlives a test, so SetUp clears it, and the device rows clear it again before each store.
Forwarded forwarded;

void device_writer(uint32_t address, uint32_t value, uint32_t width) {
  ++forwarded.calls;
  forwarded.address = address;
  forwarded.value = value;
  forwarded.width = width;
}

// RAM of 2 MB plus guard bytes, so a store past its end would show.
class Sandbox : public testing::Test {
 protected:
  static constexpr uint32_t kRam = 0x200000u;
  // The eight extra bytes lie past the size given in the request. 0xEE is stored by no test, so a
  // changed guard byte, or an unchanged RAM byte, can be told by its value.
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRam + 8, 0xEE);
  std::array<uint8_t, 1024 + 8> scratch{};
  // Must be declared after ram and scratch: members are initialized in the order of declaration,
  // and this one takes pointers into both.
  PassStoreRequest request{ram.data(), kRam, scratch.data(), 1024, false, device_writer};
  void SetUp() override {
    forwarded = Forwarded{};
    scratch.fill(0xEE);
  }
};

// A store by its physical address and the class it must get. The refusing classes name the device
// that was kept from the store.
struct DeviceRow {
  uint32_t address, value, width;
  int32_t result;
};

TEST_F(Sandbox, DeviceStoreRows) {
  // The address alone does not decide. At 0x1F801814 the command in the value's top byte does:
  // 0x03 is refused, 0x04 and 0x10 pass. Width counts as well: the same 0x10 command as a halfword
  // is refused, as is a halfword at 0x1F801810.
  const DeviceRow rows[] = {
      {0x1F801814u, 0x03000000u, 4, kPassStoreGpu},     // GP1 display enable: refused
      {0x1F801814u, 0x10000007u, 4, kPassStoreHandled},  // GPU information request
      {0x1F801814u, 0x04000002u, 4, kPassStoreHandled},  // DMA direction
      {0x1F801814u, 0x10000007u, 2, kPassStoreGpu},
      {0x1F801810u, 0xE1000000u, 4, kPassStoreHandled},
      {0x1F801810u, 0xE100u, 2, kPassStoreGpu},
      {0x1F801070u, 0, 2, kPassStoreHandled},
      {0x1F801074u, 1, 4, kPassStoreHandled},
      {0x1F8010F4u, 0, 1, kPassStoreHandled},
      {0x1F8010A8u, 0x01000401u, 4, kPassStoreHandled},
      {0x1F8010E8u, 0x11000002u, 4, kPassStoreHandled},
      {0x1F8010C8u, 0, 4, kPassStoreDma},
      {0x1F801080u, 0, 4, kPassStoreDma},
      {0x1F801C00u, 0, 2, kPassStoreSpu},
      {0x1F801DAAu, 0, 2, kPassStoreSpu},
      {0x1F801801u, 0, 1, kPassStoreCdrom},
      {0x1F801100u, 0, 2, kPassStoreTimer},
      {0x1F801128u, 0, 4, kPassStoreTimer},
      {0x1F801040u, 0, 1, kPassStoreOther},  // the pad port
      {0x1F802041u, 0, 1, kPassStoreOther},
      {0x1F000000u, 0, 4, kPassStoreOther},  // expansion region 1
      {0xBFC00000u, 0, 4, kPassStoreOther},  // ROM
      {0xFFFE0130u, 0, 4, kPassStoreOther},  // cache control
  };
  for (const DeviceRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address << " " << r.value << " w" << r.width);
    forwarded = Forwarded{};
    // The comparison yields 0 or 1, so addresses below 0x20000000 gain the uncached segment's bits
    // and the others stay as they are: 0x1F801814 goes in as 0xBF801814, while 0xBFC00000 is
    // unchanged. The forwarded address is compared with the bare one, which shows that the segment
    // is taken off on the way.
    EXPECT_EQ(pass_runner_store(request, r.address | 0xA0000000u * (r.address < 0x20000000u), r.value, r.width),
              r.result);
    EXPECT_EQ(forwarded.calls, r.result == kPassStoreHandled ? 1 : 0);
    if (r.result == kPassStoreHandled) {
      EXPECT_EQ(forwarded.address, r.address) << "the physical address";
      EXPECT_EQ(forwarded.value, r.value);
      EXPECT_EQ(forwarded.width, r.width);
    }
    // pass_store_class is asked with the physical address and for the register range alone. The
    // expansion, ROM and cache control rows lie outside it and are judged by pass_runner_store's
    // answer.
    if (r.address >= 0x1F801000u && r.address <= 0x1F803FFFu) {
      EXPECT_EQ(pass_store_class(r.address, r.value, r.width), r.result);
    }
  }
}

TEST_F(Sandbox, RamIsWrittenInPlaceThroughItsMirrors) {
  EXPECT_EQ(pass_runner_store(request, 0x80000010u, 0x11223344u, 4), kPassStoreHandled);
  // RAM repeats every 2 MB: 0x00600020 less three times 0x200000 is 0x20, where the bytes are
  // looked for below.
  EXPECT_EQ(pass_runner_store(request, 0x00600020u, 0xAABBu, 2), kPassStoreHandled) << "the fourth mirror";
  EXPECT_EQ(pass_runner_store(request, 0xA0000030u, 0x77u, 1), kPassStoreHandled);
  EXPECT_EQ(pass_runner_store(request, 0x80000040u, 0x55u, 0), kPassStoreHandled) << "width 0 writes nothing";
  // Stores are little-endian: of 0x11223344 the low byte 0x44 comes first and 0x11 lands three
  // bytes on.
  EXPECT_EQ(ram[0x10], 0x44);
  EXPECT_EQ(ram[0x13], 0x11);
  EXPECT_EQ(ram[0x20], 0xBB);
  EXPECT_EQ(ram[0x21], 0xAA);
  EXPECT_EQ(ram[0x30], 0x77);
  EXPECT_EQ(ram[0x40], 0xEE);
  // The mirrors end at 8 MB. An address beyond them is refused and not folded back into RAM.
  EXPECT_EQ(pass_runner_store(request, 0x00A00000u, 1, 4), kPassStoreOther) << "the gap above RAM";
  EXPECT_EQ(forwarded.calls, 0);
}

// A word stored into RAM's or the scratchpad's last bytes keeps the bytes that fit and drops the rest, as the
// buffers end there.
TEST_F(Sandbox, TheLastBytesTakeOnlyWhatFits) {
  // The offset is 0x1FFFFE, so two of the four bytes fit: 0x11 and 0x22 are kept, 0x33 and 0x44
  // dropped. The store still counts as handled.
  EXPECT_EQ(pass_runner_store(request, 0x801FFFFEu, 0x44332211u, 4), kPassStoreHandled);
  EXPECT_EQ(ram[kRam - 2], 0x11);
  EXPECT_EQ(ram[kRam - 1], 0x22);
  for (uint32_t i = kRam; i < ram.size(); ++i) EXPECT_EQ(ram[i], 0xEE) << i;
  EXPECT_EQ(pass_runner_store(request, 0x1F8003FEu, 0x44332211u, 4), kPassStoreHandled);
  EXPECT_EQ(scratch[1022], 0x11);
  EXPECT_EQ(scratch[1023], 0x22);
  for (size_t i = 1024; i < scratch.size(); ++i) EXPECT_EQ(scratch[i], 0xEE) << i;
  // Offset 0x400 is the first one past the 1024 bytes. Unlike RAM, the scratchpad has no mirror
  // here for it to land in.
  EXPECT_EQ(pass_runner_store(request, 0x1F800400u, 1, 4), kPassStoreOther) << "past the scratchpad";
}

TEST_F(Sandbox, AnIsolatedCacheAbsorbsEveryStoreButKseg2) {
  // With the cache isolated, "handled" means swallowed: neither RAM nor the writer sees the store,
  // and even the SPU register, refused in the rows above, answers handled. The cache control
  // register in kseg2 is still refused.
  request.isolated = true;
  EXPECT_EQ(pass_runner_store(request, 0x80000010u, 0x11223344u, 4), kPassStoreHandled);
  EXPECT_EQ(pass_runner_store(request, 0x1F801C00u, 1, 2), kPassStoreHandled);
  EXPECT_EQ(pass_runner_store(request, 0xFFFE0130u, 1, 4), kPassStoreOther);
  EXPECT_EQ(ram[0x10], 0xEE);
  EXPECT_EQ(forwarded.calls, 0);
}

TEST_F(Sandbox, EightMegabytesOfRam) {
  std::vector<uint8_t> big(0x800000u, 0);
  // Pointer and size must change together: the larger size over the fixture's 2 MB buffer would
  // send this store past its end. With 2 MB, 0x600000 would fold to 0; with 8 MB it is an offset
  // of its own.
  request.ram = big.data();
  request.ram_size = 0x800000u;
  EXPECT_EQ(pass_runner_store(request, 0x80600000u, 0x99u, 1), kPassStoreHandled);
  EXPECT_EQ(big[0x600000u], 0x99);
}

// A rectangle as x, y, width and height, before and after clipping. out is compared for rows that
// need a backup; for the others it just repeats the input.
struct ClipRow {
  const char* name;
  std::array<int32_t, 4> in;
  int32_t result;
  std::array<int32_t, 4> out;
};

TEST(VramJournal, ClipRows) {
  // An entry written by hand, with a rectangle but no saved pixels: clipping decides by the
  // rectangles alone.
  VramJournal journal{};
  journal.count = 1;
  journal.x[0] = 100;
  journal.y[0] = 100;
  journal.w[0] = 50;
  journal.h[0] = 50;
  // Clipping keeps the far edges: x -10 with width 30 ends at 20, so it becomes 0 with width 20,
  // and y -5 with height 20 becomes 0 with 15. At the other side 1024 - 1000 leaves 24 and 512 -
  // 500 leaves 12. Nothing needs saving when the rectangle is empty, off VRAM, or already covered
  // by the pass's own rectangle (20 to 60 both ways) or by an entry.
  const ClipRow rows[] = {
      {"empty", {5, 5, 0, 4}, kJournalNothing, {5, 5, 0, 4}},
      {"inside the pass's own rectangle", {25, 25, 20, 20}, kJournalNothing, {25, 25, 20, 20}},
      {"inside an entry", {110, 110, 10, 10}, kJournalNothing, {110, 110, 10, 10}},
      {"overhanging the left and top", {-10, -5, 30, 20}, kJournalBackUp, {0, 0, 20, 15}},
      {"past the right and bottom", {1000, 500, 100, 100}, kJournalBackUp, {1000, 500, 24, 12}},
      {"wholly outside", {1024, 0, 10, 10}, kJournalNothing, {1024, 0, 10, 10}},
      {"elsewhere", {300, 300, 10, 10}, kJournalBackUp, {300, 300, 10, 10}},
  };
  for (const ClipRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The call clips through these pointers, so the row is copied out first.
    int32_t x = r.in[0], y = r.in[1], w = r.in[2], h = r.in[3];
    EXPECT_EQ(pass_journal_clip_rect(&journal, 20, 20, 40, 40, 1024, 512, true, &x, &y, &w, &h), r.result);
    if (r.result == kJournalBackUp) {
      EXPECT_EQ((std::array<int32_t, 4>{x, y, w, h}), r.out);
    }
  }
  int32_t x = 300, y = 300, w = 10, h = 10;
  // The same rectangle needed a backup in the rows above; without a journal its old pixels would
  // be lost, so the draw itself is refused.
  EXPECT_EQ(pass_journal_clip_rect(&journal, 0, 0, 64, 64, 1024, 512, false, &x, &y, &w, &h), kJournalRefuse)
      << "journaling off";
  VramJournal empty{};
  EXPECT_EQ(pass_journal_clip_rect(&empty, 0, 0, 64, 64, 1024, 512, true, &x, &y, &w, &h), kJournalBackUp);
}

TEST(VramJournal, SixtyFourthEntryCoversAllOfVramAndRollbackRestoresIt) {
  std::vector<uint16_t> vram(1024 * 512);
  // Pixels that vary from place to place make a row put back at the wrong spot show in the final
  // comparison, which an even fill would hide.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  const std::vector<uint16_t> before = vram;
  VramJournal journal{};
  // The rectangles are 8 wide and 16 apart, so none covers another and each takes an entry of its
  // own. That leaves one of the 64 entries free.
  for (int32_t i = 0; i < 63; ++i) {
    int32_t x = 16 * i, y = 3 * i, w = 8, h = 4;
    ASSERT_EQ(pass_journal_clip_rect(&journal, 0, 0, 0, 0, 1024, 512, true, &x, &y, &w, &h), kJournalBackUp);
    // The save must come before the overwrite, or the entry would hold the new pixels. It returns
    // the index of the entry it filled.
    ASSERT_EQ(pass_journal_save_rect(&journal, vram.data(), 1024, x, y, w, h), i);
    for (int32_t r = 0; r < h; ++r) std::memset(&vram[(y + r) * 1024 + x], 0x5A, w * 2);
  }
  int32_t x = 500, y = 400, w = 3, h = 3;
  ASSERT_EQ(pass_journal_clip_rect(&journal, 0, 0, 0, 0, 1024, 512, true, &x, &y, &w, &h), kJournalBackUp);
  // For the last free entry the 3 x 3 request is widened to the whole of VRAM. From then on any
  // later rectangle is already covered, so a full journal never has to turn a draw away.
  EXPECT_EQ((std::array<int32_t, 4>{x, y, w, h}), (std::array<int32_t, 4>{0, 0, 1024, 512}));
  // This entry holds VRAM as it is now, with the 63 overwritten patches in it. Restoring it last
  // would bring those patches back, hence the order newest first.
  EXPECT_EQ(pass_journal_save_rect(&journal, vram.data(), 1024, x, y, w, h), 63);
  std::fill(vram.begin(), vram.end(), 0x1234);
  for (auto rect : {std::array<int32_t, 4>{7, 9, 100, 100}, std::array<int32_t, 4>{900, 0, 124, 512}}) {
    x = rect[0], y = rect[1], w = rect[2], h = rect[3];
    EXPECT_EQ(pass_journal_clip_rect(&journal, 0, 0, 0, 0, 1024, 512, true, &x, &y, &w, &h), kJournalNothing);
  }
  EXPECT_EQ(pass_journal_save_rect(&journal, vram.data(), 1024, 0, 0, 1, 1), -1) << "full";
  pass_journal_restore(&journal, vram.data(), 1024);
  EXPECT_EQ(journal.count, 0);
  EXPECT_EQ(vram, before) << "newest first: the whole-VRAM entry, then the older ones on top of it";
  EXPECT_EQ(journal.capacity[63], 1024u * 512u) << "buffers stay for the next pass";
  // The journal has room again after the restore, so it is the width of 0 that is refused here.
  EXPECT_EQ(pass_journal_save_rect(&journal, vram.data(), 1024, 0, 0, 0, 1), -1);
  pass_journal_free(&journal);
  for (int32_t i = 0; i < kVramJournalEntries; ++i) {
    EXPECT_EQ(journal.buffers[i], nullptr);
    EXPECT_EQ(journal.capacity[i], 0u);
  }
}

}  // namespace
