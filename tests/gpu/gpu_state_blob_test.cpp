// The GPU state blob: its layout against Python's struct, save-load-save identity, what a load pushes to the
// backend, blobs that are refused (the GPU unchanged), an upload resumed from a blob, and the state hash.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "gpu/core/gpu_state.h"
#include "gpu/core/state_blob.h"
#include "gpu/gpu_ports.h"
#include "golden_check.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

// Collects the argument of each hd_upload call. It sits outside the fixture because the lambda
// that fills it cannot capture.
std::vector<int> hd_uploads;

class GpuBlob : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    // The shared recorder is const and has no hd_upload entry, so the fixture fills that slot in
    // its own copy. The copy must live as long as it is installed, which is why it is a member.
    table_ = kRecorder;
    table_.hd_upload = [](int pending) {
      hd_uploads.push_back(pending);
      return 0;
    };
    renderer_install(&table_, RendererKind::software);
    hd_uploads.clear();
  }
  static std::vector<uint8_t> save() {
    std::vector<uint8_t> b(GPU_STATE_BLOB_SIZE);
    gpu_state_save(b.data());
    return b;
  }
  // Fields are copied bytewise because some offsets are not aligned, 226 for example. Reading
  // through a cast pointer would be undefined there.
  static uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
  static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
  static std::string vram_sha() {
    uint8_t d[32];
    sha256_digest(gpu_vram()->pixels, sizeof gpu_vram()->pixels, d);
    return golden_hex(d, 32);
  }
  RendererBackend table_{};
};

TEST_F(GpuBlob, SizeAndResetValues) {
  EXPECT_EQ(gpu_state_size(), 288u);
  EXPECT_EQ(gpu_state_size_alt(), 288u);
  // SetUp has already widened the drawing area through GP0. This second reset shows the values
  // that a reset alone leaves behind.
  gpu_reset(1);
  const std::vector<uint8_t> b = save();
  struct Row {
    size_t at;
    uint32_t want;
  };
  for (const Row r : {Row{120, 0x200}, Row{124, 0xC00}, Row{128, 0x10}, Row{132, 0x100}, Row{96, 1},
                      Row{216, 0xFFFFFFFFu}, Row{220, 0xFFFFFFFFu}}) {
    EXPECT_EQ(u32_at(b, r.at), r.want) << "offset " << r.at;
  }
  gpu_state.polyline_prev_x = 0x11223344;
  // The 16-bit polyline_color at 224 is followed directly by this 32-bit field, so the layout has
  // no padding. Copying a C++ struct in one piece would not give these offsets.
  EXPECT_EQ(u32_at(save(), 226), 0x11223344u) << "polyline_prev_x sits unaligned at 226";
  // One byte too few must be refused by both writers, and exactly 288 is enough.
  std::vector<uint8_t> small(287);
  EXPECT_FALSE(gpu_state_save_sized(small.data(), small.size()));
  EXPECT_EQ(gpu_state_write_blob(gpu_state, small.data(), small.size()), 0u);
  std::vector<uint8_t> exact(288);
  EXPECT_TRUE(gpu_state_save_sized(exact.data(), exact.size()));
}

TEST_F(GpuBlob, PythonStructReadsTheTable) {
  // The fields get distinct values, some negative, so that a swapped offset, a wrong width or a
  // lost sign changes the printed result.
  GpuState& s = gpu_state;
  s.texpage_x = 0x11;
  s.texture_window_value = 0xABCDE;
  s.draw_area_left = -7;
  s.draw_offset_y = -1024;
  s.v_display_y2 = 0x123;
  s.gp0_state = GP0_COLLECTING;
  s.gp0_cmd_buf[15] = 0xDEADBEEFu;
  s.gp0_words_collected = 3;
  s.polyline_color = 0x7FFF;
  s.polyline_prev_y = -300;
  s.polyline_prev_c = 0x1234;
  s.vram_write_row = 77;
  s.vram_read_row = 99;
  s.fmv_edge_hold = -2;
  s.last_display_lines = 240;
  const std::vector<uint8_t> b = save();
  const std::string path = testing::TempDir() + "/cv_gpu_blob_" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 288);
  // The leading "<" selects little-endian with no padding, so calcsize must come to exactly 288.
  // Signed fields use "i" and 16-bit ones "H".
  const std::string fmt = "<" + std::string(12, 'I') + std::string(6, 'i') + std::string(18, 'I') +
                          std::string(16, 'I') + "iIIIHiiHII" + std::string(6, 'H') + "II" + std::string(6, 'H') +
                          "IiI";
  const std::string out = run_python(
      "import struct\n"
      "f = struct.unpack('" + fmt + "', open('" + path + "', 'rb').read())\n"
      "print(struct.calcsize('" + fmt + "'), f[0], f[7], f[12], f[17], f[33], f[35], f[51], f[52], f[56], f[57],"
      " f[58], f[59], f[67], f[75], f[77], f[78])\n");
  // The values are those set above in decimal: 0xABCDE is 703710 and 0x1234 is 4660. The 0 before
  // -300 is polyline_prev_x, which the test leaves alone.
  EXPECT_EQ(out, "288 17 703710 -7 -1024 291 1 3735928559 3 32767 0 -300 4660 77 99 -2 240\n");
}

TEST_F(GpuBlob, SaveLoadSaveIsIdentityAndPushesTheBackendState) {
  // Each command sets one piece of state that the backend also holds. In the offset command the
  // low 11 bits 0x7F0 are negative and stand for -16, with 5 above them, which gives the
  // offset(-16,5) expected below.
  gp0({0xE1000000u | 0x2FFu, 0xE2000000u | 0x12345u, 0xE3000000u | (10u << 10) | 20u,
       0xE4000000u | (200u << 10) | 300u, 0xE5000000u | (5u << 11) | 0x7F0u, 0xE6000003u});
  gpu_gp1_write(0x08000001u);
  const std::vector<uint8_t> a = save();
  // The reset removes the state just saved, so that matching bytes afterwards can only come from
  // the load. Recording starts after it, which keeps the reset's own calls out of the log.
  gpu_reset(0);
  record_state_calls = true;
  calls.clear();
  ASSERT_EQ(gpu_state_load(a.data(), a.size()), 1);
  EXPECT_EQ(save(), a);
  // Only the presence of a call is checked, so the order in which a load pushes its state is left
  // open.
  auto has = [](const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
  EXPECT_TRUE(has("window(0x12345)"));
  EXPECT_TRUE(has("mask(1,1)"));
  EXPECT_TRUE(has("offset(-16,5)"));
  EXPECT_TRUE(has("area(20,10,300,200)"));
  EXPECT_EQ(hd_uploads, std::vector<int>{0});
}

TEST_F(GpuBlob, UploadStateLoadsAsPendingUpload) {
  for (uint32_t state : {0u, 1u, 2u, 3u, 4u}) {
    // Each round starts from a fresh save, because the load in the round before has changed the
    // GPU.
    std::vector<uint8_t> b = save();
    put32(b, 140, state);
    // State 1 is collecting, which needs more than zero words and fewer than the command takes, so
    // it gets 1 of 3. The other states get zeros.
    put32(b, 208, state == 1 ? 1 : 0);
    put32(b, 212, state == 1 ? 3 : 0);
    // State 2 is an upload and is refused with a zero size, so 4 by 4 is written for all states.
    put16(b, 248, 4);
    put16(b, 250, 4);
    hd_uploads.clear();
    ASSERT_EQ(gpu_state_load(b.data(), b.size()), 1) << state;
    EXPECT_EQ(hd_uploads, std::vector<int>{state == 2 ? 1 : 0}) << state;
  }
}

TEST_F(GpuBlob, RefusedBlobsLeaveTheGpuUnchanged) {
  gp0({0xE3000000u | (10u << 10) | 20u});
  const std::vector<uint8_t> good = save();
  // Word fields: 140 GP0 state, 208 collected, 212 needed, 260 read active; halfwords: 248/250 upload size,
  // 252/254 upload cursor, 268/270 read size, 274 read row.
  struct Row {
    const char* what;
    size_t size;
    std::vector<std::pair<size_t, uint32_t>> words;
    std::vector<std::pair<size_t, uint16_t>> halves;
  };
  // Fields that a row does not name keep their values from the good blob, so each row is refused
  // for what it sets. A collected count must stay below the needed count, and an upload or read
  // cursor must stay inside its rectangle.
  const Row rows[] = {
      {"287 bytes", 287, {}, {}},
      {"289 bytes", 289, {}, {}},
      {"GP0 state 5", 288, {{140, 5}}, {}},
      {"collecting 16 of 16", 288, {{140, 1}, {208, 16}, {212, 16}}, {}},
      {"collecting 0 of 0", 288, {{140, 1}, {208, 0}, {212, 0}}, {}},
      {"collecting 0 of 3", 288, {{140, 1}, {208, 0}, {212, 3}}, {}},
      {"collecting 3 of 3", 288, {{140, 1}, {208, 3}, {212, 3}}, {}},
      {"collecting 1 of 13", 288, {{140, 1}, {208, 1}, {212, 13}}, {}},
      {"idle, 17 needed", 288, {{212, 17}}, {}},
      {"idle, 5 of 4", 288, {{208, 5}, {212, 4}}, {}},
      {"idle, -1 collected", 288, {{208, 0xFFFFFFFFu}}, {}},
      {"upload 1025 wide", 288, {{140, 2}}, {{248, 1025}, {250, 1}}},
      {"upload 513 high", 288, {{140, 2}}, {{248, 1}, {250, 513}}},
      {"upload column at the width", 288, {{140, 2}}, {{248, 8}, {250, 8}, {252, 8}}},
      {"upload row at the height", 288, {{140, 2}}, {{248, 8}, {250, 8}, {254, 8}}},
      {"upload of size 0", 288, {{140, 2}}, {{248, 0}, {250, 0}}},
      {"read 1025 wide", 288, {{260, 1}}, {{268, 1025}, {270, 1}}},
      {"read row outside", 288, {{260, 1}}, {{268, 4}, {270, 4}, {274, 4}}},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = good;
    // The buffer is kept at full length while the fields are patched, so the writes stay in bounds
    // for the 287-byte row as well. The real size is set afterwards.
    b.resize(std::max(r.size, good.size()));
    for (const auto& [at, v] : r.words) put32(b, at, v);
    for (const auto& [at, v] : r.halves) put16(b, at, v);
    b.resize(r.size);
    hd_uploads.clear();
    std::string why;
    EXPECT_EQ(gpu_state_load(b.data(), b.size(), &why), 0) << r.what;
    EXPECT_FALSE(why.empty()) << r.what;
    // Checking must be finished before anything is stored: a load that fails halfway would show up
    // here as a changed blob, or below as a call to the backend.
    EXPECT_EQ(save(), good) << r.what;
    EXPECT_TRUE(hd_uploads.empty()) << r.what;
  }
  EXPECT_EQ(gpu_state_load(nullptr, 288), 0);
}

TEST_F(GpuBlob, FieldsAtTheirEdgesNeverIndexPastTheBuffers) {
  // The fixed seed repeats the same 600 blobs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const std::vector<uint8_t> good = save();
  // The values cluster around the limits: 12 and 16 for the word counts, 512 and 1024 for the
  // sizes and cursors.
  const uint32_t counts[] = {0, 1, 2, 11, 12, 13, 15, 16, 17};
  const uint16_t sizes[] = {0, 1, 2, 511, 512, 513, 1023, 1024, 1025};
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> b = good;
    put32(b, 140, rng() % 6);
    put32(b, 208, counts[rng() % 9]);
    put32(b, 212, counts[rng() % 9]);
    for (size_t at : {248, 250, 252, 254, 268, 270, 272, 274}) put16(b, at, sizes[rng() % 9]);
    put32(b, 256, rng() % 4);
    put32(b, 260, rng() % 2);
    // A refused blob is a fine outcome here. Only accepted ones are driven further, since those
    // must never lead to an access outside the buffers.
    if (gpu_state_load(b.data(), b.size()) == 0) continue;
    // Drive the port from the loaded state: words into the command buffer or the transfer, reads out.
    for (int w = 0; w < 40; ++w) gpu_gp0_write(0x00010001u);
    for (int w = 0; w < 8; ++w) gpu_read_data();
    gpu_reset(0);
  }
}

TEST_F(GpuBlob, UploadResumedFromABlobFinishesLikeTheUninterruptedOne) {
  // The upload goes to (100,40) and is 16 by 8 pixels. That makes 128 pixels at two per word, so
  // 64 data words follow the three command words.
  std::vector<uint32_t> words{0xA0000000u, (40u << 16) | 100u, (8u << 16) | 16u};
  // The product puts the same number in both halves and the XOR makes them differ, so swapped
  // pixels would change the checksum. The first word is 0x80054005.
  for (uint32_t i = 0; i < 16 * 8 / 2; ++i) words.push_back(0x00010001u * (i * 37 + 5) ^ 0x80004000u);
  for (uint32_t w : words) gpu_gp0_write(w);
  const std::string whole = vram_sha();

  gpu_reset(1);
  // Twenty data words are 40 pixels: two full rows and half of the third. The upload is cut in the
  // middle of a row, so both the column and the row of the cursor have to survive.
  for (size_t i = 0; i < 3 + 20; ++i) gpu_gp0_write(words[i]);
  const std::vector<uint8_t> blob = save();
  // The blob holds registers and the transfer cursor but no pixels, so the rows written so far are
  // carried across the reset separately.
  std::vector<uint16_t> vram(gpu_vram()->pixels, gpu_vram()->pixels + kVramWidth * kVramHeight);
  gpu_reset(1);
  std::memcpy(gpu_vram()->pixels, vram.data(), vram.size() * 2);
  hd_uploads.clear();
  ASSERT_EQ(gpu_state_load(blob.data(), blob.size()), 1);
  // The load has to tell the backend once that an upload is still open.
  EXPECT_EQ(hd_uploads, std::vector<int>{1});
  for (size_t i = 3 + 20; i < words.size(); ++i) gpu_gp0_write(words[i]);
  EXPECT_EQ(gpu_state.gp0_state, GP0_IDLE);
  EXPECT_EQ(vram_sha(), whole);
}

TEST_F(GpuBlob, PythonRecomputesTheHash) {
  gp0({0xE3000000u | (10u << 10) | 20u, 0xE6000001u});
  // The hash also takes in the number of status reads, which is not read from the blob here.
  // Reading twice makes that count matter.
  gpu_read_status();
  gpu_read_status();
  const std::vector<uint8_t> b = save();
  const std::string path = testing::TempDir() + "/cv_gpu_hash_" + std::to_string(getpid()) + ".bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 288);
  // Each byte is XORed in before the multiplication, and the mask imitates the wraparound of a
  // 64-bit integer. The read count goes in last as one whole value, not byte by byte.
  const std::string out = run_python(
      "h = 0x14650FB0739D0383\n"
      "M = (1 << 64) - 1\n"
      "for c in open('" + path + "', 'rb').read(): h = ((h ^ c) * 0x100000001B3) & M\n"
      "h = ((h ^ " + std::to_string(gpu_status_reads.count) + ") * 0x100000001B3) & M\n"
      "print(h)\n");
  EXPECT_EQ(out, std::to_string(gpu_state_hash()) + "\n");
}

TEST_F(GpuBlob, CheckpointAndDump) {
  EXPECT_EQ(gpu_checkpoint_restore(), 0);
  gp0({0xE3000000u | (10u << 10) | 20u});
  const std::vector<uint8_t> a = save();
  ASSERT_EQ(gpu_checkpoint_save(), 1);
  // Moves the corner back to (0,0), so that the restore has something to undo.
  gp0({0xE3000000u});
  ASSERT_EQ(gpu_checkpoint_restore(), 1);
  EXPECT_EQ(save(), a);
  // A restore uses the checkpoint up, so a second one needs a new save.
  EXPECT_EQ(gpu_checkpoint_restore(), 0) << "taken once";
  std::vector<char> text(8192);
  gpu_state_dump_text(text.data(), text.size());
  const std::string t = text.data();
  EXPECT_EQ(t.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
  // Values are printed in hexadecimal: the left edge 20 appears as 14 and the top edge 10 as a.
  EXPECT_NE(t.find(" draw_area_left 14 draw_area_top a"), std::string::npos);
  EXPECT_NE(t.find(" gp0_cmd_buf15 00000000 gp0_words_collected"), std::string::npos);
  EXPECT_EQ(t.back(), '\n');
  for (size_t n : {size_t{1}, size_t{2}, size_t{20}, size_t{100}}) {
    // Eight guard characters follow the size passed in. The first of them must survive, and the
    // terminator must fall inside the n bytes, so a size of 1 leaves an empty string.
    std::vector<char> small(n + 8, '#');
    gpu_state_dump_text(small.data(), n);
    EXPECT_EQ(small[n], '#') << n;
    EXPECT_LT(std::strlen(small.data()), n) << n;
  }
}

}  // namespace
}  // namespace gpu_test
