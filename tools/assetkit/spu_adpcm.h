// Sound-processor samples: 16-byte ADPCM blocks (header: shift in bits 0-3, filter 0..4 in bits 4-6; flags:
// bit 0 loop end, bit 1 repeat, bit 2 loop start; 14 bytes of 28 nibbles, low nibble first), encoded through
// the shared ADPCM core. Also the "VAGp" container some tools read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kSpuFlagEnd = 0x01;
constexpr uint8_t kSpuFlagRepeat = 0x02;
constexpr uint8_t kSpuFlagLoopStart = 0x04;

struct SpuEncodeOptions {
  // Block index where the loop starts (the block gets the loop-start flag and the last block end+repeat);
  // negative for a one-shot sample, whose last block ends the voice (end flag only) after a silent block.
  int32_t loop_block = -1;
};

// Mono samples (padded with zeros to whole blocks) to SPU ADPCM blocks.
std::vector<uint8_t> spu_adpcm_encode(const std::vector<int16_t>& samples, const SpuEncodeOptions& options);
// Decodes blocks as the voice decoder does, ignoring loop flags (one pass over all blocks).
std::vector<int16_t> spu_adpcm_decode(const std::vector<uint8_t>& blocks);
// The 48-byte "VAGp" header (big-endian fields) followed by the blocks.
std::vector<uint8_t> spu_vag_file(const std::vector<uint8_t>& blocks, uint32_t rate, const std::string& name);
