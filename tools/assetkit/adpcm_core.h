// The 4-bit ADPCM block both the CD-ROM XA audio sectors and the sound processor's sample memory use: 28
// samples from one 4-bit nibble each, a shift (range) of 0..12 and a two-tap prediction filter. XA offers
// filters 0..3, the sound processor 0..4. The encoder tries every filter and shift and keeps the one whose
// decoded output lies closest to the input, following the decoder exactly so its history stays in step.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAdpcmBlockSamples = 28;
constexpr int kAdpcmMaxShift = 12;
constexpr int kXaFilterCount = 4;
constexpr int kSpuFilterCount = 5;

// Filter coefficients in 1/64 units, indexed by filter number.
extern const int32_t kAdpcmFilterPos[5];
extern const int32_t kAdpcmFilterNeg[5];

// Decoder history: the last two output samples, newest first.
struct AdpcmHistory {
  int32_t h1 = 0;
  int32_t h2 = 0;
};

struct AdpcmBlock {
  uint8_t filter = 0;
  uint8_t shift = 0;
  int8_t nibbles[kAdpcmBlockSamples] = {};   // each -8..7
  int16_t decoded[kAdpcmBlockSamples] = {};  // what the decoder gives back
  uint64_t squared_error = 0;
};

// One decoded sample: (nibble << 12) >> shift plus the prediction, clamped to 16 bits; updates the history.
int16_t adpcm_decode_sample(int32_t nibble, int32_t shift, int32_t filter, AdpcmHistory& history);

// Encodes 28 samples read at `samples[i * stride]`, choosing among filters 0..filter_count-1 and shifts
// 0..12. The history is advanced by the chosen block's decoded samples.
AdpcmBlock adpcm_encode_block(const int16_t* samples, size_t stride, int filter_count, AdpcmHistory& history);
// The same with the filter (0..4) and shift (0..12) given, for fixtures that must use them.
AdpcmBlock adpcm_encode_block_as(const int16_t* samples, size_t stride, int filter, int shift, AdpcmHistory& history);
