// The chunk table against the hand-kept sequence it replaces: the same chunks, byte for byte, and each
// writer's state loads with the other's loader and saves again unchanged.
#include <cstring>
#include <string>
#include <vector>

#include "gte/gte.h"
#include "savestate/state_chunks.h"
#include "savestate/state_fixture.h"

namespace {

class ChunkTable : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    for (int i = 0; i < 32; ++i) {
      ctx.cop0[i] = 0xC0000000u + 0x1111u * i;
      ctx.gte_data[i] = 0xD0000000u + 0x0101u * i;
      ctx.gte_ctrl[i] = 0xE0000000u + 0x0303u * i;
    }
    ctx.hi = 0x12345678u;
    ctx.lo = 0x9ABCDEF0u;
    ctx.gte_ready_cycle = cycle_clock.cycle + 17;
    ctx.hilo_ready_cycle = cycle_clock.cycle + 5;
    for (int i = 0; i < 33; ++i) ctx.load_countdown[i] = static_cast<uint8_t>(i % 3);
    ctx.tick_reg = 7;
    ctx.last_load_reg = 9;
    ctx.pending_load_reg = 0x20;
    ctx.pending_load_countdown = 2;
    // The GTE's sign-extended and saturated registers as a load leaves them, so that a state saves again
    // unchanged.
    gte_after_state_load(&ctx);
    for (uint32_t i = 0; i < 4096; ++i) bus_ram_base()[i * 97 % bus_ram_size()] = static_cast<uint8_t>(i * 31);
  }

  std::vector<uint8_t> image(bool table, bool compressed) {
    SaveStateSink sink;
    sink.no_compress = compressed ? 0 : 1;
    const bool ok = table ? savestate_write(&sink, &ctx, 0xB105, 0x80010000u)
                          : savestate_write_by_hand(&sink, &ctx, 0xB105, 0x80010000u);
    std::vector<uint8_t> out;
    if (ok) out.assign(sink.buffer, sink.buffer + sink.size);
    std::free(sink.buffer);
    return out;
  }

  bool load(const std::vector<uint8_t>& b, bool table) {
    testing::internal::CaptureStderr();
    const bool ok = table ? savestate_load(b.data(), b.size(), 0xB105, 0x80010000u, &ctx)
                          : savestate_load_by_hand(b.data(), b.size(), 0xB105, 0x80010000u, &ctx);
    testing::internal::GetCapturedStderr();
    return ok;
  }
};

TEST_F(ChunkTable, BothWritersGiveTheSameChunks) {
  const std::vector<uint8_t> hand = image(false, false);
  const std::vector<uint8_t> table = image(true, false);
  ASSERT_FALSE(hand.empty());
  const std::vector<ChunkView> a = chunk_list(hand), b = chunk_list(table);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(hand.data(), table.data(), SAVESTATE_HEADER_BYTES), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(a[i].tag));
    ASSERT_EQ(a[i].tag, b[i].tag);
    EXPECT_EQ(a[i].flag, b[i].flag);
    ASSERT_EQ(a[i].length, b[i].length);
    EXPECT_EQ(std::memcmp(hand.data() + a[i].offset, table.data() + b[i].offset, a[i].length), 0);
  }
  EXPECT_TRUE(hand == table);
  EXPECT_TRUE(image(false, true) == image(true, true));
}

TEST_F(ChunkTable, EachWritersStateLoadsWithTheOthersLoader) {
  const std::vector<uint8_t> hand = image(false, false);
  const std::vector<uint8_t> table = image(true, false);
  ctx.gpr[3] ^= 0xFFu;
  ctx.gte_data[5] ^= 0xFFu;
  ctx.tick_reg = 1;
  ASSERT_TRUE(load(hand, true));
  EXPECT_TRUE(image(true, false) == table);
  ctx.gpr[3] ^= 0xFFu;
  ctx.pending_load_countdown = 9;
  ASSERT_TRUE(load(table, false));
  EXPECT_TRUE(image(false, false) == hand);
}

TEST_F(ChunkTable, TimingRecordWithARegisterPastTheCountdownsIsRefusedByBoth) {
  std::vector<uint8_t> bad = image(true, false);
  for (const ChunkView& c : chunk_list(bad)) {
    if (c.tag == SS_CPU_TIMING) bad[c.offset + 41] = 0x21;
  }
  EXPECT_FALSE(load(bad, true));
  EXPECT_FALSE(load(bad, false));
}

}  // namespace

namespace {

TEST(ChunkTableEntries, EveryTagHasOneEntry) {
  for (uint32_t tag = 1; tag <= SS_TAG_LAST; ++tag) {
    int n = 0;
    for (const StateChunk& c : kStateChunks) n += c.tag == tag ? 1 : 0;
    EXPECT_EQ(n, 1) << "tag " << tag;
  }
}

}  // namespace
