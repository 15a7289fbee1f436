// The container as written: header, chunk order and set, the compression rule, the CPU records and the VRAM
// mirror's partial copies.
#include <zlib.h>

#include <cstring>

#include "core/cycle_scale.h"
#include "core/mod_ram.h"
#include "gpu/gpu_ports.h"
#include "state_fixture.h"

namespace {

// Saves the fixture's machine with state_image, as a file image (true) or a snapshot (false), and
// checks the bytes that come out. chunk_list turns an image into views of tag, flag, offset and
// length; tags_of reduces these to the order of the tags, find_chunk picks one, and the payload is
// then read from the image itself at the view's offset. One test leaves the machine aside and
// feeds savestate_put_chunk directly. Tests that change global settings put them back, since the
// next test runs in the same process.
std::vector<uint32_t> tags_of(const std::vector<uint8_t>& image) {
  std::vector<uint32_t> t;
  for (const ChunkView& c : chunk_list(image)) t.push_back(c.tag);
  return t;
}

// The result points into `list`, so the list has to be a variable that outlives it. The first
// chunk of a repeated tag wins; a tag that is absent gives nullptr.
const ChunkView* find_chunk(const std::vector<ChunkView>& list, uint32_t tag) {
  for (const ChunkView& c : list) {
    if (c.tag == tag) return &c;
  }
  return nullptr;
}

TEST_F(StateMachine, FileImageHasTheNineteenChunksInWriterOrder) {
  const std::vector<uint8_t> image = state_image(&ctx, true);
  ASSERT_GE(image.size(), 36u);
  EXPECT_EQ(std::memcmp(image.data(), "BXSP", 4), 0);
  EXPECT_EQ(le32(image, 4), 9u);
  EXPECT_EQ(le32(image, 8), 0xB105u);
  EXPECT_EQ(le32(image, 12), 0x80010000u);
  EXPECT_EQ(le32(image, 28), 19u);
  // The order is not numeric: 14 follows 16, and 20 comes last, after 21.
  EXPECT_EQ(tags_of(image), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
  size_t end = SAVESTATE_HEADER_BYTES;
  for (const ChunkView& c : chunk_list(image)) {
    // These tags stay raw at any length. 19 is listed although this image has none; it appears
    // once mod RAM and a cycle scale are in use.
    const bool raw_tag = c.tag == 4 || c.tag == 5 || c.tag == 6 || c.tag == 18 || c.tag == 19 || c.tag == 20;
    uint64_t length = c.length;
    // A compressed payload is a 4-byte inflated length followed by the zlib stream. The 256-byte
    // rule looks at the inflated length, so a large chunk that packs down to 40 bytes must still
    // carry flag 1.
    if (c.flag == 1) {
      length = le32(image, c.offset);
      std::vector<uint8_t> out(length);
      uLongf produced = static_cast<uLongf>(length);
      ASSERT_EQ(uncompress(out.data(), &produced, image.data() + c.offset + 4, static_cast<uLong>(c.length - 4)), Z_OK);
      EXPECT_EQ(produced, length) << "tag " << c.tag;
    }
    EXPECT_EQ(c.flag, (!raw_tag && length >= 256) ? 1u : 0u) << "tag " << c.tag << " length " << length;
    end = c.offset + c.length;
  }
  EXPECT_EQ(end, image.size()) << "no padding and no trailer";
}

TEST_F(StateMachine, SnapshotCompressesNothing) {
  const std::vector<uint8_t> image = state_image(&ctx, false);
  for (const ChunkView& c : chunk_list(image)) EXPECT_EQ(c.flag, 0u) << "tag " << c.tag;
  const std::vector<ChunkView> list = chunk_list(image);
  EXPECT_EQ(find_chunk(list, 2)->length, bus_ram_size());
}

TEST_F(StateMachine, ModRamAndCycleScaleAddTheirChunks) {
  ASSERT_NE(mod_ram_alloc_exp(64, 4), 0u);
  cycle_scale_set(2);
  const std::vector<uint8_t> image = state_image(&ctx, false);
  // The image is already taken, so both settings are reset before the checks and a failing check
  // leaves nothing switched on.
  cycle_scale_reset();
  mod_ram_reset();
  EXPECT_EQ(le32(image, 28), 21u);
  // The two extra chunks are 17, right after 3, and 19, at the very end; the other nineteen keep
  // their order.
  EXPECT_EQ(tags_of(image),
            (std::vector<uint32_t>{1, 2, 3, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 19}));
}

TEST_F(StateMachine, EightMegabyteHeaderDiffersOnlyInMemoryProfile) {
  const std::vector<uint8_t> small = state_image(&ctx, false);
  power_on_all_devices(true);
  const std::vector<uint8_t> large = state_image(&ctx, false);
  power_on_all_devices(false);
  // Words 0 to 28 must match, the chunk count included; the word at 32 alone tells the two
  // machines apart.
  for (size_t at = 0; at < 32; at += 4) EXPECT_EQ(le32(small, at), le32(large, at)) << "offset " << at;
  EXPECT_NE(le32(small, 32), le32(large, 32));
}

struct LzcrRow {
  uint32_t lzcs, lzcr;
};
TEST_F(StateMachine, CpuChunkDerivesLzcrFromLzcs) {
  // LZCR counts the leading bits equal to the top bit, so ones count as well as zeros: 0xFFFF0000
  // gives 16, and both 0 and all ones give 32.
  const LzcrRow rows[] = {{0x00012345u, 15}, {0xFFFF0000u, 16}, {0, 32}, {0xFFFFFFFFu, 32}};
  for (const LzcrRow& r : rows) {
    ctx.gte_data[30] = r.lzcs;
    // A stale value that must not reach the image: the saved word is worked out from LZCS.
    ctx.gte_data[31] = 0xDEAD;
    const std::vector<uint8_t> image = state_image(&ctx, false);
    const std::vector<ChunkView> list = chunk_list(image);
    const ChunkView* c = find_chunk(list, 1);
    ASSERT_NE(c, nullptr);
    // 131 words: 32 general registers, pc, hi and lo, then 32 each of COP0, GTE data and GTE
    // control. GTE data 31 is therefore word 98, at byte 392.
    ASSERT_EQ(c->length, 524u);
    EXPECT_EQ(le32(image, c->offset + 4 * (32 + 3 + 32 + 31)), r.lzcr) << std::hex << r.lzcs;
  }
}

TEST_F(StateMachine, TimingChunkStoresReadyCyclesRelativeAndPastOnesAsZero) {
  ctx.gte_ready_cycle = 1;  // long past
  ctx.hilo_ready_cycle = ~0ull;
  const std::vector<uint8_t> image = state_image(&ctx, false);
  const std::vector<ChunkView> list = chunk_list(image);
    const ChunkView* c = find_chunk(list, 20);
  ASSERT_NE(c, nullptr);
  // Two 4-byte cycles, 33 countdown bytes, three register bytes and a 4-byte pending countdown.
  ASSERT_EQ(c->length, 48u);
  EXPECT_EQ(le32(image, c->offset), 0u);
  // The difference to the clock is cut to its low 32 bits.
  EXPECT_EQ(le32(image, c->offset + 4), static_cast<uint32_t>(~0ull - cycle_clock.cycle));
}

TEST(StateChunk, PayloadsFromTwoHundredFiftySixBytesAreCompressed) {
  std::vector<uint8_t> payload(256, 0x5A);
  struct Row {
    size_t length;
    uint32_t no_compress, flag;
  } rows[] = {{255, 0, 0}, {256, 0, 1}, {256, 1, 0}, {4096, 1, 0}};
  payload.resize(4096, 0x5A);
  for (const Row& r : rows) {
    SaveStateSink sink;
    sink.no_compress = r.no_compress;
    ASSERT_TRUE(savestate_put_chunk(&sink, 9, payload.data(), r.length));
    std::vector<uint8_t> b(sink.buffer, sink.buffer + sink.size);
    // The test owns the sink's buffer and frees it with the C allocator, so the bytes are copied
    // to b first.
    std::free(sink.buffer);
    EXPECT_EQ(le32(b, 4), r.flag) << r.length;
    if (r.flag == 1) {
      EXPECT_EQ(le32(b, 8), b.size() - 16) << "stored length: the 4-byte prefix and the stream";
      EXPECT_EQ(le32(b, 16), r.length);
    } else {
      EXPECT_EQ(le32(b, 8), r.length);
    }
  }
  SaveStateSink sink;
  EXPECT_FALSE(savestate_put_chunk(&sink, 9, nullptr, 4));
  std::free(sink.buffer);
}

TEST_F(StateMachine, SnapshotCopiesOnlyTheDirtyVramRowsIntoTheMirror) {
  const bool was = vram_dirty_enable(true);
  // This snapshot must leave no row dirty, or the count of exactly 3 below would not hold.
  const std::vector<uint8_t> first = state_image(&ctx, false);
  ASSERT_FALSE(first.empty());
  Vram* v = gpu_vram();
  for (uint32_t row : {3u, 200u, 511u}) {
    // The mask keeps the colour out of the command byte: 511 * 0x10101 is 0x20100FF, which becomes
    // 0x0100FF.
    gpu_gp0_write(0x02000000u | (row * 0x10101u & 0xFFFFFFu));  // fill, one row of 16 pixels
    gpu_gp0_write((row << 16) | 32u);
    gpu_gp0_write((1u << 16) | 16u);
  }
  ASSERT_EQ(vram_dirty_count(), 3);
  const std::vector<uint8_t> second = state_image(&ctx, false);
  EXPECT_EQ(vram_mirror_dirty_rows(), 3u);
  EXPECT_TRUE(vram_mirror_incremental());
  const std::vector<ChunkView> list = chunk_list(second);
    const ChunkView* c = find_chunk(list, 8);
  ASSERT_NE(c, nullptr);
  // All of VRAM is compared, so rows that were not copied again must still be right in the mirror.
  EXPECT_EQ(std::memcmp(second.data() + c->offset, v->pixels, c->length), 0);
  vram_dirty_enable(was);
}

}  // namespace
