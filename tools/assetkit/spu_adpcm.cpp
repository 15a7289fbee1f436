/*
 * Turns 16-bit mono samples into 16-byte blocks and back, and can put a header before finished
 * blocks. Encoder and decoder each start a fresh AdpcmHistory per call and carry it from block to
 * block, so blocks must be processed in order from the first.
 */
#include "spu_adpcm.h"

#include "adpcm_core.h"

std::vector<uint8_t> spu_adpcm_encode(const std::vector<int16_t>& samples, const SpuEncodeOptions& options) {
  // Rounds up, so 29 samples take 2 blocks. Empty input gives 0 blocks, and the output is then
  // just the silent end block.
  const size_t blocks = (samples.size() + kAdpcmBlockSamples - 1) / kAdpcmBlockSamples;
  std::vector<int16_t> padded(blocks * kAdpcmBlockSamples, 0);
  for (size_t i = 0; i < samples.size(); ++i) padded[i] = samples[i];
  // A loop block at or past the end counts as no loop, and the sample is encoded as a one-shot.
  const bool loop = options.loop_block >= 0 && size_t(options.loop_block) < blocks;
  std::vector<uint8_t> out;
  out.reserve((blocks + 1) * 16);
  AdpcmHistory history;
  for (size_t b = 0; b < blocks; ++b) {
    const AdpcmBlock blk = adpcm_encode_block(padded.data() + b * kAdpcmBlockSamples, 1, kSpuFilterCount, history);
    uint8_t flags = 0;
    if (loop && b == size_t(options.loop_block)) flags |= kSpuFlagLoopStart;
    if (loop && b + 1 == blocks) flags |= kSpuFlagEnd | kSpuFlagRepeat;
    out.push_back(uint8_t(blk.filter << 4 | blk.shift));
    out.push_back(flags);
    // The earlier sample goes in the low nibble: 3 followed by -2 gives 0xE3.
    for (int i = 0; i < kAdpcmBlockSamples; i += 2)
      out.push_back(uint8_t((uint8_t(blk.nibbles[i]) & 0x0F) | (uint8_t(blk.nibbles[i + 1]) & 0x0F) << 4));
  }
  if (!loop) {
    // A silent last block that ends the voice.
    out.push_back(0);
    out.push_back(kSpuFlagEnd);
    out.insert(out.end(), 14, 0);
  }
  return out;
}

std::vector<int16_t> spu_adpcm_decode(const std::vector<uint8_t>& blocks) {
  std::vector<int16_t> out;
  AdpcmHistory history;
  for (size_t b = 0; b + 16 <= blocks.size(); b += 16) {
    const uint8_t h = blocks[b];
    int32_t shift = h & 0x0F;
    if (shift > 12) shift = 12;
    const int32_t filter = h > 0x4F ? 0 : h >> 4;
    for (int i = 0; i < kAdpcmBlockSamples; ++i) {
      const uint8_t byte = blocks[b + 2 + size_t(i / 2)];
      // Moving the nibble to the top of a byte lets the signed shift extend its sign: 0xE becomes
      // 0xE0, which is -32, then -2.
      const int32_t nib = int32_t(int8_t(uint8_t(((i & 1) ? byte >> 4 : byte) << 4))) >> 4;
      out.push_back(adpcm_decode_sample(nib, shift, filter, history));
    }
  }
  return out;
}

std::vector<uint8_t> spu_vag_file(const std::vector<uint8_t>& blocks, uint32_t rate, const std::string& name) {
  std::vector<uint8_t> out(48, 0);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  out[0] = 'V';
  out[1] = 'A';
  out[2] = 'G';
  out[3] = 'p';
  be32(4, 0x20);
  be32(12, uint32_t(blocks.size()));
  be32(16, rate);
  // Longer names are cut to 16 bytes; shorter ones keep the zero fill behind them.
  for (size_t i = 0; i < name.size() && i < 16; ++i) out[32 + i] = uint8_t(name[i]);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}
