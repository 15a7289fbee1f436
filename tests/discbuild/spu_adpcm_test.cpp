// The sound-processor sample encoder: ffmpeg's PSX ADPCM decoder reads our VAG files close to our decoder,
// loop flags land where asked, and one-shot samples end in a silent end block.
#include <gtest/gtest.h>

#include "cdrom/cdrom_temp_dir.h"
#include "discbuild/discbuild_support.h"
#include "file_bytes.h"
#include "spu_adpcm.h"

using namespace discbuild_test;

TEST(SpuAdpcm, FfmpegDecodesTheVagAsWeDo) {
  TempDir dir;
  const WavData wav = test_signal(22050, 1, 1.0);
  const std::vector<uint8_t> blocks = spu_adpcm_encode(wav.samples, SpuEncodeOptions{});
  const std::vector<uint8_t> vag = spu_vag_file(blocks, 22050, "test");
  std::string error;
  ASSERT_TRUE(tool_write_file(dir.file("a.vag"), vag.data(), vag.size(), error));
  ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y -f vag -i " + quote(dir.file("a.vag")) +
                " -f s16le -acodec pcm_s16le " + quote(dir.file("a.raw")) + " 2>&1"), 0);
  const std::vector<int16_t> decoded = read_s16(dir.file("a.raw"));
  const std::vector<int16_t> ours = spu_adpcm_decode(blocks);
  ASSERT_GE(decoded.size(), wav.samples.size());
  const double snr = snr_db(wav.samples, decoded);
  std::printf("SPU ADPCM: SNR %.1f dB after ffmpeg\n", snr);
  EXPECT_GE(snr, 30.0);
  // ffmpeg's PSX ADPCM decoder rounds the prediction its own way, so off-by-one differences build up
  // through the filter; it must still agree closely with the voice decoder's samples.
  const double agree = snr_db(ours, decoded);
  std::printf("  our decoder against ffmpeg: %.1f dB\n", agree);
  EXPECT_GE(agree, 45.0);
}

TEST(SpuAdpcm, LoopAndEndFlags) {
  const std::vector<int16_t> samples(28 * 10 + 5, 1000);
  const std::vector<uint8_t> looped = spu_adpcm_encode(samples, SpuEncodeOptions{3});
  ASSERT_EQ(looped.size(), 11u * 16);
  for (size_t b = 0; b < 11; ++b) {
    const uint8_t flags = looped[b * 16 + 1];
    EXPECT_EQ(flags, b == 3 ? 0x04 : (b == 10 ? 0x03 : 0x00)) << b;
    EXPECT_LE(looped[b * 16] >> 4, 4);
  }
  const std::vector<uint8_t> once = spu_adpcm_encode(samples, SpuEncodeOptions{});
  ASSERT_EQ(once.size(), 12u * 16);
  for (size_t b = 0; b < 11; ++b) EXPECT_EQ(once[b * 16 + 1], 0) << b;
  EXPECT_EQ(once[11 * 16 + 1], 0x01);
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(once[11 * 16 + i], 0);
  // A loop block past the end makes a one-shot sample.
  EXPECT_EQ(spu_adpcm_encode(samples, SpuEncodeOptions{40}), once);
}
