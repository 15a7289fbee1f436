// The chunk table's output pinned over a synthetic state: every field of the CPU's two records holds a value of
// its own, and the expected bytes are spelled out here, so a change of the field order, of the chunk order or of
// how a chunk is stored shows as a difference.
#include <cstring>
#include <string>
#include <vector>

#include "gte/gte.h"
#include "savestate/state_chunks.h"
#include "savestate/state_fixture.h"

namespace {

constexpr uint32_t kWord = 0xC0DE0000u;  // word k of the CPU record holds kWord + k
constexpr uint32_t kLzcs = 0x00012345u;  // fifteen leading zeros
constexpr uint32_t kLzcsAt = 32 + 3 + 32 + 30;  // GTE data 30 (LZCS), LZCR the word after

class ChunkTable : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    uint32_t* words[6] = {ctx.gpr, &ctx.pc, &ctx.hi, &ctx.lo, ctx.cop0, ctx.gte_data};
    const uint32_t counts[6] = {32, 1, 1, 1, 32, 32};
    uint32_t k = 0;
    for (int part = 0; part < 6; ++part) {
      for (uint32_t i = 0; i < counts[part]; ++i) words[part][i] = kWord + k++;
    }
    for (uint32_t& w : ctx.gte_ctrl) w = kWord + k++;
    ctx.gte_data[30] = kLzcs;
    ctx.gte_ready_cycle = cycle_clock.cycle + 0x01020304u;
    ctx.hilo_ready_cycle = cycle_clock.cycle + 0x05060708u;
    for (int i = 0; i < 33; ++i) ctx.load_countdown[i] = static_cast<uint8_t>(0x40 + i);
    ctx.tick_reg = 0x1D;
    ctx.last_load_reg = 0x1E;
    ctx.pending_load_reg = 0x1F;
    ctx.pending_load_countdown = 0x90A0B0C0u;
  }

  std::vector<uint8_t> payload(const std::vector<uint8_t>& image, uint32_t tag) {
    for (const ChunkView& c : chunk_list(image)) {
      if (c.tag == tag) return {image.begin() + c.offset, image.begin() + c.offset + c.length};
    }
    return {};
  }
};

TEST_F(ChunkTable, CpuRecordsArePinned) {
  const std::vector<uint8_t> image = state_image(&ctx, false);
  std::vector<uint8_t> cpu(CPU_RECORD_BYTES);
  for (uint32_t k = 0; k < CPU_RECORD_BYTES / 4; ++k) set_le32(cpu, 4 * k, kWord + k);
  set_le32(cpu, 4 * kLzcsAt, kLzcs);
  set_le32(cpu, 4 * (kLzcsAt + 1), 15);
  const std::vector<uint8_t> got = payload(image, SS_CPU);
  ASSERT_EQ(got.size(), cpu.size());
  for (size_t k = 0; k < cpu.size(); k += 4) EXPECT_EQ(le32(got, k), le32(cpu, k)) << "word " << k / 4;

  std::vector<uint8_t> timing = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
  for (int i = 0; i < 33; ++i) timing.push_back(static_cast<uint8_t>(0x40 + i));
  for (uint8_t b : {0x1D, 0x1E, 0x1F, 0xC0, 0xB0, 0xA0, 0x90}) timing.push_back(b);
  EXPECT_TRUE(payload(image, SS_CPU_TIMING) == timing);
}

TEST_F(ChunkTable, ChunkOrderAndStorageArePinned) {
  struct Row {
    uint32_t tag, packed_flag;
  };
  // Packed chunks of 256 bytes or more are compressed in a file image; the small records stay raw.
  const Row rows[] = {{SS_CPU, 1},        {SS_RAM, 1},     {SS_SCRATCHPAD, 1}, {SS_IRQ, 0},     {SS_TIMERS, 0},
                      {SS_CYCLE, 0},      {SS_GPU, 1},     {SS_VRAM, 1},       {SS_SPU, 1},     {SS_SPU_RAM, 1},
                      {SS_CDROM, 1},      {SS_DMA, 1},     {SS_SIO, 1},        {SS_MDEC, 1},    {SS_ICACHE, 1},
                      {SS_CODE_DIRTY, 1}, {SS_GAME_ENTRY, 0}, {SS_CD_AUDIO, 1}, {SS_CPU_TIMING, 0}};
  const std::vector<uint8_t> snapshot = state_image(&ctx, false);
  const std::vector<uint8_t> file = state_image(&ctx, true);
  const std::vector<ChunkView> a = chunk_list(snapshot), b = chunk_list(file);
  ASSERT_EQ(a.size(), std::size(rows));
  ASSERT_EQ(b.size(), std::size(rows));
  EXPECT_EQ(le32(snapshot, 28), std::size(rows));
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(a[i].tag, rows[i].tag);
    EXPECT_EQ(a[i].flag, 0u);
    EXPECT_EQ(b[i].tag, rows[i].tag);
    EXPECT_EQ(b[i].flag, a[i].length >= SAVESTATE_COMPRESS_MIN ? rows[i].packed_flag : 0u);
  }
}

TEST_F(ChunkTable, PinnedStateLoadsAndSavesAgainUnchanged) {
  gte_after_state_load(&ctx);  // the GTE's registers as a load leaves them
  const std::vector<uint8_t> image = state_image(&ctx, false);
  ctx.gpr[3] ^= 0xFFu;
  ctx.tick_reg = 1;
  ctx.pending_load_countdown = 9;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(savestate_load(image.data(), image.size(), 0xB105, 0x80010000u, &ctx));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state_image(&ctx, false) == image);
}

TEST_F(ChunkTable, TimingRecordWithARegisterPastTheCountdownsIsRefused) {
  std::vector<uint8_t> bad = state_image(&ctx, false);
  for (const ChunkView& c : chunk_list(bad)) {
    if (c.tag == SS_CPU_TIMING) bad[c.offset + 41] = 0x21;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_load(bad.data(), bad.size(), 0xB105, 0x80010000u, &ctx));
  testing::internal::GetCapturedStderr();
}

TEST(ChunkTableEntries, EveryTagHasOneEntry) {
  for (uint32_t tag = 1; tag <= SS_TAG_LAST; ++tag) {
    int n = 0;
    for (const StateChunk& c : kStateChunks) n += c.tag == tag ? 1 : 0;
    EXPECT_EQ(n, 1) << "tag " << tag;
  }
}

}  // namespace
