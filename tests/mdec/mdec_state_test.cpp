/*
 * Saves the device to a byte blob, resets it, loads the blob and checks that the device carries
 * on: the same bytes on a second save, the same remaining output, the same parameter count. The
 * blob is 340 fixed bytes, plus 4 for each waiting parameter word, plus the decoded output
 * including the part already read. Further tests edit single fields of a good blob, to see the
 * load refused or the time since the last decode interpreted.
 */
#include <vector>

#include "base/fnv1a.h"
#include "core/timing.h"
#include "mdec/mdec_device.h"
#include "mdec/mdec_test_util.h"

namespace {

// The size depends on the waiting parameters and output, so it is asked for anew right before each
// save.
std::vector<uint8_t> save() {
  std::vector<uint8_t> b(mdec_state_size());
  EXPECT_TRUE(mdec_state_save(b.data(), b.size()));
  return b;
}

// Low byte first, the order of the blob's own fields.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A device reset at `cycle` that has taken the standard tables.
void device_with_tables(uint64_t cycle) {
  cycle_clock.cycle = cycle;
  mdec_reset();
  uint8_t lq[64], cq[64];
  mdec_stream::luma_table(lq);
  mdec_stream::chroma_table(cq);
  mdec_send_tables(lq, cq, mdec_stream::kStandardScale);
}

// A device with tables, a decode whose output is half read, and a command waiting for parameters.
void busy_device() {
  device_with_tables(5000000);
  const std::vector<uint16_t> h = mdec_stream::natural_image(2, 1, 2);
  mdec_write(kData, 0x30000000u | static_cast<uint32_t>((h.size() + 1) / 2));
  for (size_t i = 0; i < h.size(); i += 2) mdec_write(kData, h[i] | static_cast<uint32_t>(i + 1 < h.size() ? h[i + 1] : 0xFE00) << 16);
  // Two macroblocks give 1536 bytes; 100 words take 400 of them and leave 284 words.
  for (int i = 0; i < 100; ++i) mdec_read(kData);
  // Moves the clock on from the decode, so the saved span is a known 1234 cycles.
  cycle_clock.cycle += 1234;
}

TEST(MdecState, SaveLoadSaveIsIdentical) {
  busy_device();
  const std::vector<uint8_t> a = save();
  EXPECT_EQ(a.size(), 340u + 1536u);
  ASSERT_TRUE(mdec_state_valid(a.data(), a.size()));
  mdec_reset();
  ASSERT_TRUE(mdec_state_load(a.data(), a.size()));
  EXPECT_EQ(save(), a);
  EXPECT_EQ(mdec_cycles_since_decode(), 1234);
}

// The blob's bytes for two states, pinned: a half-read decode and a command waiting for its parameters.
TEST(MdecState, BlobBytesArePinned) {
  struct Row {
    const char* what;
    // A plain function pointer is enough, as a lambda without captures converts to it.
    void (*make)();
    size_t size;
    uint64_t digest;
  };
  const Row rows[] = {
      {"half-read decode", busy_device, 340 + 1536, 0xAFC1922B1E8711BEull},
      {"pending parameters",
       [] {
         device_with_tables(777777);
         mdec_write(kData, 0x60000000);
         for (int i = 0; i < 10; ++i) mdec_write(kData, 0x00070009u * i);
       },
       340 + 40, 0x06BEFE8F2000EA14ull},
  };
  for (const Row& r : rows) {
    r.make();
    const std::vector<uint8_t> a = save();
    EXPECT_EQ(a.size(), r.size) << r.what;
    // The digest covers the whole blob, so a field that moves fails here even when save and load
    // still agree with each other.
    EXPECT_EQ(fnv1a64(a.data(), a.size()), r.digest) << r.what;
    mdec_reset();
    ASSERT_TRUE(mdec_state_load(a.data(), a.size())) << r.what;
    EXPECT_EQ(save(), a) << r.what;
  }
  cycle_clock.cycle = 0;
}

TEST(MdecState, HalfReadOutputResumes) {
  busy_device();
  const std::vector<uint8_t> blob = save();
  // Reads the first device to its end for comparison; the blob was taken before, so it still holds
  // the half-read state.
  std::vector<uint32_t> rest;
  while (!(mdec_read(kCtrl) & 0x80000000u)) rest.push_back(mdec_read(kData));
  mdec_reset();
  ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
  std::vector<uint32_t> again;
  while (!(mdec_read(kCtrl) & 0x80000000u)) again.push_back(mdec_read(kData));
  EXPECT_EQ(again, rest);
  EXPECT_EQ(rest.size(), 1536u / 4 - 100);
}

TEST(MdecState, PendingParametersSurvive) {
  mdec_reset();
  mdec_write(kData, 0x60000000);
  // Both halfwords of word i are 8 * i, which is stored as i once three bits are dropped.
  for (int i = 0; i < 10; ++i) mdec_write(kData, 0x00080008u * i);
  const std::vector<uint8_t> blob = save();
  EXPECT_EQ(blob.size(), 340u + 40u);
  mdec_reset();
  ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
  // Ten of 32 words are in, so 22 are due and the status shows 21.
  EXPECT_EQ(mdec_read(kCtrl) & 0xFFFF, 21u);
  // Halfword 2 comes from word 1, sent before the save, and halfword 63 from word 31, sent after
  // the load, so the checks below cover both parts of the table.
  for (int i = 10; i < 32; ++i) mdec_write(kData, 0x00080008u * i);
  EXPECT_EQ(g_mdec.scale[(2 % 8) * 8 + 2 / 8], 1);   // halfword 2 = 8 >> 3
  EXPECT_EQ(g_mdec.scale[(63 % 8) * 8 + 63 / 8], 31);
}

// Each case breaks one field in a fresh copy. The save after it must still equal the good blob, so
// a load has to finish its checks before it writes to the device.
TEST(MdecState, BadBlobsAreRefusedBeforeAnythingChanges) {
  busy_device();
  const std::vector<uint8_t> good = save();
  struct Bad {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  };
  // Offset 48 is the read position and 328 the output size, so 1537 is one more than the 1536
  // bytes the blob holds in both cases.
  const Bad bads[] = {
      {"version 0", [](std::vector<uint8_t>& b) { put32(b, 0, 0); }},
      {"version 3", [](std::vector<uint8_t>& b) { put32(b, 0, 3); }},
      {"too many halfwords", [](std::vector<uint8_t>& b) { put32(b, 324, 0x400001); }},
      {"too much output", [](std::vector<uint8_t>& b) { put32(b, 328, 0x800001); }},
      {"position past output", [](std::vector<uint8_t>& b) { put32(b, 48, 1537); }},
      {"output beyond blob", [](std::vector<uint8_t>& b) { put32(b, 328, 1537); }},
      {"flag not boolean", [](std::vector<uint8_t>& b) { b[64] = 2; }},
      {"depth out of range", [](std::vector<uint8_t>& b) { b[62] = 4; }},
      {"huge parameter count due", [](std::vector<uint8_t>& b) { put32(b, 8, 0xFFFFFFFF); }},
  };
  for (const Bad& bad : bads) {
    std::vector<uint8_t> b = good;
    bad.edit(b);
    EXPECT_FALSE(mdec_state_valid(b.data(), b.size())) << bad.what;
    EXPECT_FALSE(mdec_state_load(b.data(), b.size())) << bad.what;
    EXPECT_EQ(save(), good) << bad.what;
  }
  EXPECT_FALSE(mdec_state_valid(nullptr, 400));
}

TEST(MdecState, DecodeSpanRules) {
  busy_device();
  std::vector<uint8_t> b = save();
  // Version 1 storing 1000 means none; a span beyond the clock means none.
  put32(b, 0, 1);
  // Offsets 332 and 336 are the low and high halves of the 64-bit span since the last decode.
  put32(b, 332, 1000);
  put32(b, 336, 0);
  ASSERT_TRUE(mdec_state_load(b.data(), b.size()));
  EXPECT_EQ(mdec_cycles_since_decode(), -1);
  put32(b, 0, 2);
  ASSERT_TRUE(mdec_state_load(b.data(), b.size()));
  EXPECT_EQ(mdec_cycles_since_decode(), 1000);
  // The span is now 2^32 + 1000 cycles, more than the 5001234 on the clock, so the decode would
  // lie before cycle 0.
  put32(b, 336, 1);
  ASSERT_TRUE(mdec_state_load(b.data(), b.size()));
  EXPECT_EQ(mdec_cycles_since_decode(), -1);
  cycle_clock.cycle = 0;
}

}  // namespace
