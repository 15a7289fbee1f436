// The XA encoder against ffmpeg's XA decoder, the interleave of every rate, and the shared ADPCM core.
#include <gtest/gtest.h>

#include <cstring>

#include "adpcm_core.h"
#include "cdrom/cdrom_temp_dir.h"
#include "disc_writer.h"
#include "discbuild/discbuild_support.h"
#include "discbuild/ecma130_check.h"
#include "file_bytes.h"
#include "xa_interleave.h"

using namespace discbuild_test;

namespace {

// `stride` is the distance in sectors between two sectors of one stream. At double speed the drive
// reads 150 sectors a second; 37800 Hz stereo uses 2016 frames a sector, so 18.75 sectors a
// second, which is one in 8. Halving the rate or the channels doubles the stride.
struct FormatCase {
  uint32_t rate;
  bool stereo;
  uint32_t stride;
};
const FormatCase kFormats[] = {{37800, true, 8}, {37800, false, 16}, {18900, true, 16}, {18900, false, 32}};

// The least SNR the encoder must reach on the test signal after ffmpeg decodes it.
constexpr double kMinXaSnrDb = 30.0;

}  // namespace

TEST(XaEncoder, FfmpegDecodesEveryFormatCloseToTheWav) {
  TempDir dir;
  for (const FormatCase& fc : kFormats) {
    SCOPED_TRACE(std::to_string(fc.rate) + (fc.stereo ? " stereo" : " mono"));
    const XaFormat format{fc.rate, fc.stereo};
    const WavData wav = test_signal(fc.rate, fc.stereo ? 2 : 1, 1.5);
    XaStreamInput stream;
    std::string error;
    ASSERT_TRUE(xa_encode(wav, format, stream.sectors, error)) << error;
    std::vector<Mode2Unit> units;
    ASSERT_TRUE(xa_interleave_streams({stream}, format, 0, units, error)) << error;
    // A raw sector stream as a disc holds it, from LBA 1000.
    const std::vector<uint8_t> raw = disc_raw_data_track(units, 1000);
    // Starting at LBA 1000 instead of 0 makes the header times depend on the LBA passed in.
    for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(ecma130::check_mode2_sector(raw.data() + i * 2352, 1000 + uint32_t(i)), "");
    const std::string str = dir.file("a.str"), pcm = dir.file("a.raw");
    ASSERT_TRUE(tool_write_file(str, raw.data(), raw.size(), error));
    ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y -f psxstr -i " + quote(str) +
                  " -map 0:0 -f s16le -acodec pcm_s16le " + quote(pcm) + " 2>&1"), 0);
    const std::vector<int16_t> decoded = read_s16(pcm);
    // The encoder fills whole sectors, so the decoded sound may run longer than the WAV. At 37800
    // Hz stereo, 56700 frames need 29 sectors, which decode to 58464 frames. `snr_db` compares the
    // common length only, so the padding does not count.
    ASSERT_GE(decoded.size(), wav.samples.size());
    const double snr = snr_db(wav.samples, decoded);
    std::printf("XA %u Hz %s: SNR %.1f dB after ffmpeg\n", fc.rate, fc.stereo ? "stereo" : "mono", snr);
    EXPECT_GE(snr, kMinXaSnrDb);
    // Our own decoder, which follows the drive, gives ffmpeg's samples exactly.
    const std::vector<int16_t> ours = xa_decode(stream.sectors, format);
    // The two decoders must agree on the padding too, so here the full lengths are compared.
    ASSERT_EQ(decoded.size(), ours.size());
    EXPECT_TRUE(decoded == ours);
  }
}

TEST(XaEncoder, InterleavesEachRateAtItsStride) {
  for (const FormatCase& fc : kFormats) {
    SCOPED_TRACE(fc.stride);
    const XaFormat format{fc.rate, fc.stereo};
    EXPECT_EQ(xa_interleave(format), fc.stride);
    std::vector<XaStreamInput> streams(2);
    std::string error;
    // The signal is mono even for the stereo formats, which the encoder must accept. The second
    // stream is twice as long, so the first runs out early and its slot must then be filled.
    ASSERT_TRUE(xa_encode(test_signal(fc.rate, 1, 0.3), format, streams[0].sectors, error)) << error;
    ASSERT_TRUE(xa_encode(test_signal(fc.rate, 1, 0.6), format, streams[1].sectors, error)) << error;
    std::vector<Mode2Unit> units;
    ASSERT_TRUE(xa_interleave_streams(streams, format, 0, units, error)) << error;
    // The longest stream sets the number of rows, and each row has `stride` units. For 37800 Hz
    // stereo, 0.6 s is 22680 frames or 12 sectors, giving 96 units.
    ASSERT_EQ(units.size(), streams[1].sectors.size() * fc.stride);
    // Bit 0 marks stereo and bit 2 the 18900 Hz rate, so 18900 Hz stereo is 5.
    const uint8_t coding = uint8_t((fc.stereo ? 1 : 0) | (fc.rate == 18900 ? 4 : 0));
    for (size_t i = 0; i < units.size(); ++i) {
      const uint8_t* sh = units[i].subheader();
      const size_t slot = i % fc.stride, row = i / fc.stride;
      EXPECT_EQ(sh[1], slot) << i;  // every slot on its own channel
      EXPECT_EQ(sh[3], coding);
      EXPECT_EQ(sh[2] & 0x64, 0x64) << i;  // real-time Form 2 audio
      const bool real = slot < 2 && row < streams[slot].sectors.size();
      // 0x81 combines the end-of-file and end-of-record bits, expected together on each stream's
      // own last sector and nowhere else. In the 37800 Hz stereo case the first stream has 6
      // sectors, so its mark is on unit 5 * 8 + 0 = 40, and the second's is on unit 11 * 8 + 1 =
      // 89.
      const bool last = real && row + 1 == streams[slot].sectors.size();
      EXPECT_EQ((sh[2] & 0x81) == 0x81, last) << i;
      if (!real) {
        for (size_t b = 0; b < kForm2DataBytes; ++b) ASSERT_EQ(units[i].data()[b], 0) << i;
      }
    }
  }
  std::vector<XaStreamInput> nine(9);
  std::vector<Mode2Unit> units;
  std::string error;
  // Each stream gets one sector so that none is empty. Nine streams are then refused because this
  // format has only 8 slots.
  for (auto& s : nine) s.sectors.resize(1);
  EXPECT_FALSE(xa_interleave_streams(nine, XaFormat{37800, true}, 0, units, error));
  EXPECT_FALSE(error.empty());
}

TEST(XaEncoder, RefusesAnotherSampleRate) {
  std::vector<XaSectorSound> sectors;
  std::string error;
  EXPECT_FALSE(xa_encode(test_signal(44100, 2, 0.1), XaFormat{37800, true}, sectors, error));
  EXPECT_NE(error.find("44100"), std::string::npos);
  // Here the WAV matches the requested format, but 22050 Hz is not an XA rate, so the format
  // itself is refused.
  EXPECT_FALSE(xa_encode(test_signal(22050, 2, 0.1), XaFormat{22050, true}, sectors, error));
}

TEST(AdpcmCore, BlocksDecodeToWhatTheEncoderPredicted) {
  // Loud, quiet, clipped and silent blocks: filters and shifts across their ranges.
  std::vector<int16_t> in;
  for (int i = 0; i < 28 * 40; ++i) {
    const int block = i / 28;
    // Every fourth block is at full scale; the others shrink with block % 12, down to an amplitude
    // of about 15 in block 11.
    double v = std::sin(i * 0.05 * (1 + block % 7)) * (block % 4 == 0 ? 32767 : 30000.0 / (1 << (block % 12)));
    if (block % 9 == 5) v = (i & 1) ? 32767 : -32768;
    // This comes after the clipped case and wins where both apply, as in block 14.
    if (block % 11 == 3) v = 0;
    in.push_back(int16_t(std::lround(v < -32768 ? -32768 : v)));
  }
  for (int filters : {kXaFilterCount, kSpuFilterCount}) {
    // Both histories start from zero and carry on from block to block, as a decoder's do. They are
    // renewed for each filter count, so the two runs do not affect each other.
    AdpcmHistory enc, dec;
    bool used[5] = {};
    for (size_t b = 0; b < in.size() / 28; ++b) {
      const AdpcmBlock blk = adpcm_encode_block(in.data() + b * 28, 1, filters, enc);
      ASSERT_LT(blk.filter, filters);
      ASSERT_LE(blk.shift, 12);
      used[blk.filter] = true;
      for (int i = 0; i < 28; ++i) {
        ASSERT_GE(blk.nibbles[i], -8);
        ASSERT_LE(blk.nibbles[i], 7);
        // The prediction uses earlier decoded samples, so the encoder must track what the decoder
        // will produce, not the original input. A single mismatch would spread into later samples.
        ASSERT_EQ(adpcm_decode_sample(blk.nibbles[i], blk.shift, blk.filter, dec), blk.decoded[i]);
      }
    }
    // Only filters 0 and 1 must turn up, since the encoder chooses filters by the signal.
    EXPECT_TRUE(used[0] && used[1]);
  }
}

TEST(XaEncoder, ForcedFiltersAndRangesDecodeAsFfmpegDoes) {
  TempDir dir;
  // 2268 frames take two sectors, so the filter history has to carry across a sector boundary.
  const WavData wav = test_signal(37800, 2, 0.06);
  static const int kPairs[][2] = {{0, 0}, {1, 3}, {2, 7}, {3, 12}, {3, 0}, {2, 12}};
  for (const auto& pair : kPairs) {
    const int filter = pair[0], range = pair[1];
    SCOPED_TRACE("filter " + std::to_string(filter) + " range " + std::to_string(range));
    XaFormat format{37800, true, filter, range};
    XaStreamInput stream;
    std::string error;
    ASSERT_TRUE(xa_encode(wav, format, stream.sectors, error)) << error;
    // Each 128-byte sound group starts with 16 header bytes holding the filter in the high nibble
    // and the range in the low one. With a forced pair they are all equal, 0x3C for filter 3 and
    // range 12.
    for (const XaSectorSound& s : stream.sectors)
      for (size_t g = 0; g < kXaGroupsPerSector; ++g)
        for (int u = 0; u < 16; ++u) ASSERT_EQ(s[g * 128 + size_t(u)], uint8_t(filter << 4 | range));
    std::vector<Mode2Unit> units;
    ASSERT_TRUE(xa_interleave_streams({stream}, format, 0, units, error)) << error;
    const std::vector<uint8_t> raw = disc_raw_data_track(units, 0);
    ASSERT_TRUE(tool_write_file(dir.file("f.str"), raw.data(), raw.size(), error));
    ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y -f psxstr -i " + quote(dir.file("f.str")) +
                  " -map 0:0 -f s16le -acodec pcm_s16le " + quote(dir.file("f.raw")) + " 2>&1"), 0);
    // A forced pair may suit the signal badly, so no SNR is asked for, only that both decoders
    // give the same samples.
    EXPECT_TRUE(read_s16(dir.file("f.raw")) == xa_decode(stream.sectors, format));
  }
  std::vector<XaSectorSound> sectors;
  std::string error;
  // Filter 4 and range 13 are each one past the highest XA value, 3 and 12.
  EXPECT_FALSE(xa_encode(wav, XaFormat{37800, true, 4, 0}, sectors, error));
  EXPECT_FALSE(xa_encode(wav, XaFormat{37800, true, 0, 13}, sectors, error));
}
