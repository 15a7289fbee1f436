// The public volume sweep step and the ADPCM block decoder.
#include "spu/envelope.h"

void spu_volume_sweep_step(VolumeSweep* sweep, uint16_t value) {
  if (sweep) spu_sweep_step_inline(sweep, value);
}

namespace {
constexpr int32_t kFilterPositive[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterNegative[5] = {0, 0, -52, -55, -60};
}  // namespace

void spu_decode_block(SpuVoice& v, const uint8_t* block) {
  const uint8_t header = block[0];
  int shift = header & 0x0F;
  if (shift > 12) shift = 12;
  const int filter = header > 0x4F ? 0 : header >> 4;
  const int32_t pos = kFilterPositive[filter], neg = kFilterNegative[filter];
  int16_t* d = v.decoded();
  int16_t* tail = v.prev_tail();
  tail[0] = d[25];
  tail[1] = d[26];
  tail[2] = d[27];
  // The shifted nibbles do not depend on the history: expand them first, then run the prediction chain.
  int32_t x[28];
  for (int i = 0; i < 14; ++i) {
    const uint8_t byte = block[2 + i];
    x[2 * i] = static_cast<int16_t>(static_cast<uint16_t>((byte & 0x0F) << 12)) >> shift;
    x[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>((byte >> 4) << 12)) >> shift;
  }
  int32_t h1 = v.hist1, h2 = v.hist2;
  if (filter == 0) {
    // No prediction: the shifted nibble is the sample (it always fits in 16 bits).
    for (int j = 0; j < 28; ++j) d[j] = static_cast<int16_t>(x[j]);
    h2 = x[26];
    h1 = x[27];
  } else {
    for (int j = 0; j < 28; ++j) {
      // x + ((h1 * pos + h2 * neg + 32) >> 6) == (h1 * pos + (h2 * neg + 32 + x * 64)) >> 6: everything but
      // the newest sample's product is known a step ahead, off the dependency chain.
      const int32_t ahead = h2 * neg + 32 + x[j] * 64;
      const int32_t s = spu_clamp16((h1 * pos + ahead) >> 6);
      h2 = h1;
      h1 = s;
      d[j] = static_cast<int16_t>(s);
    }
  }
  v.hist1 = static_cast<int16_t>(h1);
  v.hist2 = static_cast<int16_t>(h2);
}
