/*
 * Converts PCM to 2304-byte sound sectors and back, and derives sector layout values from the
 * format. xa_encode splits the WAV into one zero-padded plane per output channel, then fills the
 * sectors group by group and unit by unit. Each channel's AdpcmHistory runs through the whole
 * stream, so its units must be coded in time order, and xa_decode walks them in the same order.
 */
#include "xa_encoder.h"

#include "adpcm_core.h"

uint8_t xa_coding_byte(const XaFormat& format) {
  return uint8_t((format.stereo ? 0x01 : 0x00) | (format.rate == 18900 ? 0x04 : 0x00));
}

// 18 groups of 8 units of 28 samples make 4032, which stereo divides between two channels.
uint32_t xa_frames_per_sector(const XaFormat& format) { return format.stereo ? 2016 : 4032; }

// Double speed delivers 150 sectors a second, and 37800 Hz stereo uses 37800 / 2016 = 18.75, hence
// one in 8. Halving the rate or the channels doubles the spacing. Rates other than 18900 are
// treated as 37800 here.
uint32_t xa_interleave(const XaFormat& format) {
  const bool half = format.rate == 18900;
  if (format.stereo && !half) return 8;
  if (!format.stereo && half) return 32;
  return 16;
}

bool xa_format_valid(const XaFormat& format) { return format.rate == 37800 || format.rate == 18900; }

bool xa_encode(const WavData& wav, const XaFormat& format, std::vector<XaSectorSound>& sectors, std::string& error) {
  if (!xa_format_valid(format)) {
    error = "XA sample rate must be 37800 or 18900";
    return false;
  }
  if (wav.rate != format.rate) {
    error = "the WAV's sample rate " + std::to_string(wav.rate) + " differs from the XA rate " + std::to_string(format.rate);
    return false;
  }
  if (wav.channels < 1 || wav.channels > 2) {
    error = "the WAV must have one or two channels";
    return false;
  }
  const size_t frames = wav.frames();
  const uint32_t per_sector = xa_frames_per_sector(format);
  // An empty WAV still yields one silent sector; 2017 stereo frames yield two.
  const size_t count = frames == 0 ? 1 : (frames + per_sector - 1) / per_sector;
  const int out_channels = format.stereo ? 2 : 1;
  // Per output channel, the samples padded to whole sectors.
  std::vector<int16_t> plane[2];
  for (int c = 0; c < out_channels; ++c) {
    plane[c].assign(count * per_sector, 0);
    for (size_t i = 0; i < frames; ++i) {
      // Wider than a sample, so the sum of two channels cannot overflow before it is halved.
      int32_t v;
      if (wav.channels == 1) v = wav.samples[i];
      else if (format.stereo) v = wav.samples[i * 2 + size_t(c)];
      else v = (int32_t(wav.samples[i * 2]) + wav.samples[i * 2 + 1]) / 2;
      plane[c][i] = int16_t(v);
    }
  }
  AdpcmHistory history[2];
  sectors.assign(count, XaSectorSound{});
  const size_t units_per_channel = format.stereo ? 4 : 8;
  // Forcing one parameter fixes both: the one left at -1 becomes 0 instead of being chosen by the
  // encoder.
  const bool forced = format.force_filter >= 0 || format.force_range >= 0;
  if (format.force_filter > 3 || format.force_range > 12) {
    error = "XA filters are 0..3 and ranges 0..12";
    return false;
  }
  for (size_t s = 0; s < count; ++s) {
    uint8_t* out = sectors[s].data();
    for (size_t g = 0; g < kXaGroupsPerSector; ++g) {
      uint8_t* group = out + g * 128;
      for (int u = 0; u < 8; ++u) {
        const int c = format.stereo ? (u & 1) : 0;
        // The unit's place in time among its channel's units in this group; stereo units 4 and 5
        // are both number 2.
        const size_t k = format.stereo ? size_t(u >> 1) : size_t(u);
        // For stereo sector 1, group 2, unit 5, this is 2016 + (2 * 4 + 2) * 28 = 2296 in the
        // right plane.
        const size_t first = s * per_sector + (g * units_per_channel + k) * kAdpcmBlockSamples;
        const int16_t* in = plane[c].data() + first;
        const AdpcmBlock b = forced ? adpcm_encode_block_as(in, 1, format.force_filter < 0 ? 0 : format.force_filter,
                                                            format.force_range < 0 ? 0 : format.force_range, history[c])
                                    : adpcm_encode_block(in, 1, kXaFilterCount, history[c]);
        group[4 + u] = uint8_t(b.filter << 4 | b.shift);
        for (int i = 0; i < kAdpcmBlockSamples; ++i) {
          // Units 2n and 2n + 1 share a byte in each 4-byte word, so writing one nibble must keep
          // the other. Unit 5, sample 3 lands in the high half of byte 16 + 12 + 2 = 30.
          uint8_t& byte = group[16 + 4 * i + (u >> 1)];
          const uint8_t nib = uint8_t(b.nibbles[i]) & 0x0F;
          byte = (u & 1) ? uint8_t((byte & 0x0F) | nib << 4) : uint8_t((byte & 0xF0) | nib);
        }
      }
      // Parameters for units 0-3 sit in bytes 4-7 and are copied to 0-3; those for units 4-7 sit
      // in 8-11 and are copied to 12-15. xa_decode reads only bytes 4-11.
      for (int i = 0; i < 4; ++i) {
        group[i] = group[4 + i];
        group[12 + i] = group[8 + i];
      }
    }
  }
  return true;
}

std::vector<int16_t> xa_decode(const std::vector<XaSectorSound>& sectors, const XaFormat& format) {
  std::vector<int16_t> out;
  AdpcmHistory history[2];
  const int channels = format.stereo ? 2 : 1;
  std::vector<int16_t> unit_samples[2];
  for (const XaSectorSound& sector : sectors) {
    for (size_t g = 0; g < kXaGroupsPerSector; ++g) {
      const uint8_t* group = sector.data() + g * 128;
      unit_samples[0].clear();
      unit_samples[1].clear();
      for (int u = 0; u < 8; ++u) {
        const int c = format.stereo ? (u & 1) : 0;
        const int32_t shift = group[4 + u] & 0x0F;
        const int32_t filter = (group[4 + u] >> 4) & 0x03;
        for (int i = 0; i < kAdpcmBlockSamples; ++i) {
          const uint8_t byte = group[16 + 4 * i + (u >> 1)];
          const int32_t nib = int32_t(int8_t(uint8_t(((u & 1) ? byte >> 4 : byte) << 4))) >> 4;
          // Ranges 13 to 15 decode as 9.
          unit_samples[c].push_back(adpcm_decode_sample(nib, shift > 12 ? 9 : shift, filter, history[c]));
        }
      }
      // Samples arrive a unit at a time, so frames can be interleaved only once the group is
      // decoded: 112 per channel in stereo, 224 in mono.
      for (size_t i = 0; i < unit_samples[0].size(); ++i)
        for (int c = 0; c < channels; ++c) out.push_back(unit_samples[c][i]);
    }
  }
  return out;
}
