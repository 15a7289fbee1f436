/*
 * Converts between 16-bit samples and blocks of 4-bit nibbles. Both encoders share one trial loop,
 * which predicts each sample from output already decoded, not from the input, so quantising errors
 * carry forward as they will in playback. Trials work on a copy of the history; the caller's copy
 * moves on only when the chosen nibbles are replayed through the decoder. Blocks of one stream
 * must therefore be encoded in order with the same history object.
 */
#include "adpcm_core.h"

const int32_t kAdpcmFilterPos[5] = {0, 60, 115, 98, 122};
const int32_t kAdpcmFilterNeg[5] = {0, 0, -52, -55, -60};

namespace {

int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Adding 32 before the shift rounds to the nearest unit: h1 = 100, h2 = 0 and filter 1 give 6032
// >> 6 = 94, for an exact 93.75.
int32_t predict(const AdpcmHistory& h, int32_t filter) {
  return (h.h1 * kAdpcmFilterPos[filter] + h.h2 * kAdpcmFilterNeg[filter] + 32) >> 6;
}

// Tries one filter and shift; stops early once the error passes `limit`.
uint64_t trial(const int16_t* samples, size_t stride, int32_t filter, int32_t shift, AdpcmHistory history,
               uint64_t limit, AdpcmBlock* out) {
  uint64_t err = 0;
  // The output distance between neighbouring nibbles: 4096 at shift 0, down to 1 at shift 12. A
  // larger shift would make the count negative.
  const int32_t step = 1 << (12 - shift);
  for (int i = 0; i < kAdpcmBlockSamples; ++i) {
    const int32_t x = samples[size_t(i) * stride];
    const int32_t p = predict(history, filter);
    const int32_t residual = x - p;
    // Nearest nibble, rounding halves away from zero.
    int32_t n = residual >= 0 ? (residual + step / 2) / step : -((-residual + step / 2) / step);
    if (n > 7) n = 7;
    if (n < -8) n = -8;
    int32_t y = clamp16(((n * 4096) >> shift) + p);
    // Near the 16-bit limits the clamp can make a smaller nibble the better one.
    if (y != x + 0 && n != 0) {
      const int32_t n2 = n > 0 ? n - 1 : n + 1;
      const int32_t y2 = clamp16(((n2 * 4096) >> shift) + p);
      // Two 16-bit values can differ by 65535, whose square overflows 32 bits, hence the widening.
      if ((y2 - x) * int64_t(y2 - x) < (y - x) * int64_t(y - x)) {
        n = n2;
        y = y2;
      }
    }
    const int64_t d = int64_t(y) - x;
    err += uint64_t(d * d);
    // The partial sum returned here is already no better than `limit`, so the caller's strict
    // comparison rejects it.
    if (err >= limit) return err;
    history.h2 = history.h1;
    history.h1 = y;
    if (out) {
      out->nibbles[i] = int8_t(n);
      out->decoded[i] = int16_t(y);
    }
  }
  return err;
}

}  // namespace

int16_t adpcm_decode_sample(int32_t nibble, int32_t shift, int32_t filter, AdpcmHistory& history) {
  const int32_t y = clamp16(((nibble * 4096) >> shift) + predict(history, filter));
  history.h2 = history.h1;
  history.h1 = y;
  return int16_t(y);
}

AdpcmBlock adpcm_encode_block(const int16_t* samples, size_t stride, int filter_count, AdpcmHistory& history) {
  // Keeps the filter index inside the five-entry coefficient tables.
  if (filter_count < 1) filter_count = 1;
  if (filter_count > 5) filter_count = 5;
  uint64_t best = UINT64_MAX;
  int32_t best_filter = 0, best_shift = 0;
  for (int32_t f = 0; f < filter_count; ++f)
    for (int32_t s = 0; s <= kAdpcmMaxShift; ++s) {
      const uint64_t e = trial(samples, stride, f, s, history, best, nullptr);
      // On a tie the lower filter, then the lower shift, stays. Once `best` is 0, each later trial
      // ends after one sample.
      if (e < best) {
        best = e;
        best_filter = f;
        best_shift = s;
      }
    }
  AdpcmBlock block;
  block.filter = uint8_t(best_filter);
  block.shift = uint8_t(best_shift);
  // The winner is run again because the search passed no block to fill; the maximum limit lets all
  // 28 samples through.
  block.squared_error = trial(samples, stride, best_filter, best_shift, history, UINT64_MAX, &block);
  for (int i = 0; i < kAdpcmBlockSamples; ++i) adpcm_decode_sample(block.nibbles[i], best_shift, best_filter, history);
  return block;
}

AdpcmBlock adpcm_encode_block_as(const int16_t* samples, size_t stride, int filter, int shift, AdpcmHistory& history) {
  // Out-of-range arguments are moved to the nearest valid value, not refused, and the block
  // records the value used.
  filter = filter < 0 ? 0 : (filter > 4 ? 4 : filter);
  shift = shift < 0 ? 0 : (shift > kAdpcmMaxShift ? kAdpcmMaxShift : shift);
  AdpcmBlock block;
  block.filter = uint8_t(filter);
  block.shift = uint8_t(shift);
  block.squared_error = trial(samples, stride, filter, shift, history, UINT64_MAX, &block);
  for (int i = 0; i < kAdpcmBlockSamples; ++i) adpcm_decode_sample(block.nibbles[i], shift, filter, history);
  return block;
}
