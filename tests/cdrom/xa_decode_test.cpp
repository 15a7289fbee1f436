// XA-ADPCM: our per-sector decoder against ffmpeg's (`-f psxstr`) sample for sample, before resampling, on
// sectors built here with every filter 0..3 and range 0..12; the reserved ranges as table rows; the
// resampler's frame counts; the volume matrix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/controller/controller_state.h"

namespace {

// A repeatable generator that wraps at 32 bits; callers take the top byte because the low bits of
// such a sequence repeat after short periods.
struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

// One raw Mode 2 Form 2 real-time audio sector with the given coding; sound-unit parameters cycle through
// every filter and range.
std::vector<uint8_t> xa_sector(int lba, uint8_t coding, Lcg& rng, int salt) {
  std::vector<uint8_t> s(2352, 0);
  for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
  // The header holds absolute time: LBA 1000 is frame 1150, written as 00:15:25 in BCD.
  const int a = lba + 150;
  auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = 2;
  // Submode 0x64 combines real-time (0x40), Form 2 (0x20) and audio (0x04).
  const uint8_t sub[4] = {1, 0, 0x64, coding};
  for (int i = 0; i < 4; ++i) s[16 + i] = s[20 + i] = sub[i];
  // 18 groups of 128 bytes fill offsets 24 to 2327; the last 24 bytes of the sector stay zero.
  for (int g = 0; g < 18; ++g) {
    uint8_t* grp = &s[24 + 128 * g];
    for (int u = 0; u < 8; ++u) {
      const int k = g * 8 + u + salt;
      // Filter in the high nibble, range in the low one. With g = 1, u = 2 and salt 0, k is 10:
      // filter 2, range (2 + 2) % 13 = 4, so 0x24. The modulo keeps the reserved ranges 13..15 out
      // of the comparison.
      const uint8_t param = static_cast<uint8_t>(((k % 4) << 4) | ((k / 4 + u) % 13));
      grp[4 + u] = param;
    }
    // Each parameter byte is stored twice in the group, so both copies have to agree.
    for (int i = 0; i < 4; ++i) grp[i] = grp[4 + i];
    for (int i = 0; i < 4; ++i) grp[12 + i] = grp[8 + i];
    for (int i = 16; i < 128; ++i) grp[i] = static_cast<uint8_t>(rng.next() >> 24);
  }
  return s;
}

struct Stream {
  const char* what;
  uint8_t coding;
  int sectors;
};

class XaAgainstFfmpeg : public testing::TestWithParam<Stream> {};

TEST_P(XaAgainstFfmpeg, SampleForSample) {
  const Stream& st = GetParam();
  const bool stereo = st.coding & 1;
  Lcg rng{0x1234u + st.coding};
  std::vector<uint8_t> disc;
  std::vector<int16_t> ours;
  // Cleared once per stream, not per sector: the filters look back across sector borders, and a
  // reset would make the later sectors drift from ffmpeg's output.
  int32_t history[4] = {0, 0, 0, 0};
  static int16_t frames[4032 * 2];
  for (int n = 0; n < st.sectors; ++n) {
    const std::vector<uint8_t> sec = xa_sector(1000 + n, st.coding, rng, n * 5);
    disc.insert(disc.end(), sec.begin(), sec.end());
    const int count = cd_xa_decode_sector(sec.data(), frames, history, stereo);
    // 18 groups of 8 units with 28 samples make 4032; stereo splits them into 2016 pairs.
    ASSERT_EQ(count, stereo ? 2016 : 4032);
    for (int i = 0; i < count; ++i) {
      // The decoder writes left and right even for mono, while ffmpeg's mono output has one sample
      // per frame, so one side is kept and the other just compared.
      ours.push_back(frames[2 * i]);
      if (stereo) ours.push_back(frames[2 * i + 1]);
      else EXPECT_EQ(frames[2 * i], frames[2 * i + 1]);
    }
  }
  // Process id and coding keep test processes running in parallel off each other's files.
  const std::string base = testing::TempDir() + "/cv_xa_" + std::to_string(getpid()) + "_" + std::to_string(st.coding);
  {
    FILE* f = std::fopen((base + ".bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(disc.data(), 1, disc.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "ffmpeg -nostdin -v error -y -f psxstr -i '" + base + ".bin' -f s16le -acodec pcm_s16le '" +
                          base + ".raw'";
  // A missing ffmpeg also gives a non-zero status, so the test then fails and is not skipped.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<int16_t> theirs;
  {
    FILE* f = std::fopen((base + ".raw").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) theirs.insert(theirs.end(), buf, buf + n);
    std::fclose(f);
  }
  std::remove((base + ".bin").c_str());
  std::remove((base + ".raw").c_str());
  ASSERT_EQ(theirs.size(), ours.size());
  // The size stands for "no difference"; stopping at the first mismatch gives one message in place
  // of thousands.
  size_t first_diff = ours.size();
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != theirs[i]) {
      first_diff = i;
      break;
    }
  }
  EXPECT_EQ(first_diff, ours.size()) << "first differing sample";
}

INSTANTIATE_TEST_SUITE_P(Codings, XaAgainstFfmpeg,
                         testing::Values(Stream{"mono 37800", 0x00, 6}, Stream{"stereo 37800", 0x01, 6},
                                         Stream{"mono 18900", 0x04, 4}, Stream{"stereo 18900", 0x05, 4}),
                         [](const testing::TestParamInfo<Stream>& i) {
                           // Test names may hold letters, digits and underscores, so "mono 37800"
                           // becomes "mono_37800".
                           std::string s = i.param.what;
                           for (char& ch : s) if (ch == ' ') ch = '_';
                           return s;
                         });

// Ranges 13..15 shift by nothing (the nibble itself), filter 0 keeps no history.
TEST(XaDecode, ReservedRangesShiftByZero) {
  // The expected sample is the signed nibble times 4096, shifted right by the range: 0xF at range
  // 11 is -4096 >> 11 = -2.
  struct Row {
    uint8_t range;
    uint8_t nibble;
    int16_t sample;
  } rows[] = {{12, 0x7, 7}, {13, 0x7, 7}, {14, 0x8, -8}, {15, 0x1, 1}, {0, 0x1, 4096}, {11, 0xF, -2}};
  for (const Row& r : rows) {
    std::vector<uint8_t> s(2352, 0);
    uint8_t* grp = &s[24];
    grp[4] = r.range;  // unit 0, filter 0
    grp[16] = r.nibble;
    int32_t h[4] = {};
    static int16_t out[4032 * 2];
    cd_xa_decode_sector(s.data(), out, h, false);
    EXPECT_EQ(out[0], r.sample) << int(r.range);
  }
}

TEST(XaDecode, ResampledFrameCountsAndTheVolumeMatrix) {
  static int16_t in[4032 * 2] = {};
  static int16_t out[9408 * 2];
  // Output runs at 44100 Hz: 4032 * 44100 / 18900 = 9408.
  EXPECT_EQ(cd_xa_resample(in, 4032, 18900, out, 9408), 9408);
  EXPECT_EQ(cd_xa_resample(in, 2016, 37800, out, 9408), 2352);
  EXPECT_EQ(cd_xa_resample(in, 4032, 37800, out, 9408), 4704);
  // Linear interpolation between neighbours, truncated toward zero.
  int16_t two[4] = {0, 0, 100, -100};
  int16_t res[4 * 2];
  // 2 * 44100 / 37800 is 2.33, and the count is rounded up to 3.
  ASSERT_EQ(cd_xa_resample(two, 2, 37800, res, 4), 3);
  EXPECT_EQ(res[2], 100 * 37800 / 44100);
  // -85.7 must become -85; rounding down would give -86.
  EXPECT_EQ(res[3], -100 * 37800 / 44100);
  int16_t f[4] = {20000, 20000, 1000, -1000};
  // 0x80 is full volume on all four paths, so each side becomes left plus right: 40000 saturates,
  // and 1000 - 1000 cancels to 0.
  const uint8_t all[4] = {0x80, 0x80, 0x80, 0x80};
  cd_volume_apply(f, 2, all);
  EXPECT_EQ(f[0], 32767);  // doubled and saturated
  EXPECT_EQ(f[1], 32767);
  EXPECT_EQ(f[2], 0);
  EXPECT_EQ(f[3], 0);
}

}  // namespace
