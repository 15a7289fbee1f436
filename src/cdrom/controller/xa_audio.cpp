// XA-ADPCM decoding and CD-DA playback: both become 44100 Hz stereo frames that pass the CD volume matrix
// into the SPU's CD-audio ring.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cdrom/controller.h"
#include "cdrom/controller/controller_state.h"
#include "spu/spu_ports.h"

namespace {

// Turns compressed XA sectors and raw CD audio sectors into interleaved left/right 16-bit frames.
// On the XA side a sector is decoded into such frames and a separate step resamples them to 44100
// Hz, with the predictor history kept by the caller. CD audio is driven by the drive's tick
// instead: each time the sector delay runs out, one sector is read, optionally reported to the
// guest, muted or mixed in place, and pushed to the SPU.
CdromController& c = cdrom_ctl;

constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// One sound unit of 28 samples; writes every `stride`-th int16 of `out`.
void decode_unit(const uint8_t* group, int unit, int32_t* h, int16_t* out, int stride) {
  const uint8_t param = group[4 + unit];
  const int filter = (param >> 4) & 3;
  const int range = param & 0x0F;
  // Ranges above 12 shift by 0, so the count never goes negative. With range 9 the shift is 3, and
  // nibble 0xF (-1) becomes -8.
  const int shift = std::max(12 - range, 0);
  for (int i = 0; i < 28; ++i) {
    const uint8_t b = group[16 + 4 * i + (unit >> 1)];
    // Even units take the low nibble and odd units the high one; placing it in the top four bits
    // first makes the right shift extend its sign.
    const int32_t nib = static_cast<int32_t>(static_cast<int8_t>(((unit & 1) ? b : static_cast<uint8_t>(b << 4)) & 0xF0)) >> 4;
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(nib) << shift) +
                      ((h[0] * kK0[filter] + h[1] * kK1[filter] + 32) >> 6);
    const int16_t v = clamp16(s);
    // The history holds clamped samples, newest first, and carries into the next unit of the same
    // channel.
    h[1] = h[0];
    h[0] = v;
    out[i * stride] = v;
  }
}

int16_t g_cdda[588 * 2];  // one CD-DA sector: little-endian L, R pairs

}  // namespace

// Returns 2016 frames for stereo (18 * 4 * 28) or 4032 for mono, so `out` needs room for 8064
// values. Stereo keeps the right channel's history in the last two entries; mono uses only the
// first two.
int cd_xa_decode_sector(const uint8_t* raw, int16_t* out, int32_t history[4], bool stereo) {
  const uint8_t* data = raw + 24;
  int frames = 0;
  for (int g = 0; g < 18; ++g) {
    const uint8_t* group = data + 128 * g;
    if (stereo) {
      for (int j = 0; j < 4; ++j) {
        int16_t* base = out + 2 * frames;
        decode_unit(group, 2 * j, history, base, 2);
        decode_unit(group, 2 * j + 1, history + 2, base + 1, 2);
        frames += 28;
      }
    } else {
      for (int u = 0; u < 8; ++u) {
        int16_t* base = out + 2 * frames;
        decode_unit(group, u, history, base, 2);
        for (int i = 0; i < 28; ++i) base[2 * i + 1] = base[2 * i];
        frames += 28;
      }
    }
  }
  return frames;
}

// Linear interpolation with `phase` as a fraction of 44100. The input advances at most one frame
// per output, so `rate` must not exceed 44100. At 37800, 2016 frames become 2352.
int cd_xa_resample(const int16_t* in, int in_frames, int rate, int16_t* out, int max_out) {
  int n = 0;
  int p = 0;
  int32_t phase = 0;
  while (p < in_frames && n < max_out) {
    const int q = p + 1 < in_frames ? p + 1 : p;
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t a = in[2 * p + ch], b = in[2 * q + ch];  // the product passes 32 bits
      out[2 * n + ch] = static_cast<int16_t>(a + (b - a) * phase / 44100);
    }
    ++n;
    phase += rate;
    if (phase >= 44100) {
      ++p;
      phase -= 44100;
    }
  }
  return n;
}

void cd_volume_apply(int16_t* f, int count, const uint8_t v[4]) {
  const int32_t ll = v[0], lr = v[1], rl = v[2], rr = v[3];
  // 0x80 is unity gain, so the straight-through matrix leaves the samples untouched.
  if (ll == 0x80 && rr == 0x80 && lr == 0 && rl == 0) return;
  for (int i = 0; i < count; ++i) {
    const int32_t l = f[2 * i], r = f[2 * i + 1];
    f[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
    f[2 * i + 1] = clamp16(((l * lr) >> 7) + ((r * rr) >> 7));
  }
}

void cd_cdda_tick(uint32_t elapsed) {
  c.cdda_delay = cd_count_down(c.cdda_delay, elapsed);
  if (c.cdda_delay > 0) return;
  // A long tick catches up on at most 16 sectors.
  for (int k = 0; k < 16 && c.cdda_playing && c.cdda_delay <= 0; ++k) {
    if (!c.disc || !cdrom_disc_effective_read_raw(c.disc, c.cdda_lba, reinterpret_cast<uint8_t*>(g_cdda), sizeof g_cdda)) {
      std::memset(g_cdda, 0, sizeof g_cdda);
      // Damaged audio plays as silence; the player is told where, once.
      if (c.disc) cdrom_disc_read_damaged(c.disc, c.cdda_lba);
    }
    int16_t* frames = g_cdda;
    const int32_t track_start = static_cast<int32_t>(cdrom_disc_effective_track_start(c.disc, c.cdda_track));
    const int32_t abs_frame = (c.cdda_lba + 150) % 75;
    // A report waits for a clear interrupt flag, so it can't overwrite an unacknowledged response.
    if ((c.mode & 0x04) && abs_frame % 10 == 0 && c.irq_flag == 0) {
      int32_t peak = 0;
      for (int i = 0; i < 588; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(frames[2 * i])));
      peak = std::min(peak, 0x7FFF);
      uint8_t r[8];
      r[0] = c.stat;
      r[1] = cd_bcd(c.cdda_track);
      r[2] = c.cdda_lba >= track_start ? 1 : 0;
      // Reports alternate: frames 10, 30, 50 and 70 give track-relative time, marked by 0x80 in
      // the seconds. A distance of 4650 sectors reads 1:02:00.
      if ((abs_frame / 10) & 1) {
        const int32_t d = std::abs(c.cdda_lba - track_start);
        r[3] = cd_bcd(d / 4500);
        r[4] = static_cast<uint8_t>(cd_bcd((d / 75) % 60) | 0x80);
        r[5] = cd_bcd(d % 75);
      } else {
        const int32_t a = std::max(c.cdda_lba + 150, 0);
        r[3] = cd_bcd(a / 4500);
        r[4] = cd_bcd((a / 75) % 60);
        r[5] = cd_bcd(a % 75);
      }
      r[6] = static_cast<uint8_t>(peak);
      r[7] = static_cast<uint8_t>(peak >> 8);
      cd_answer(r, 8, 1);
    }
    if (c.muted) std::memset(g_cdda, 0, sizeof g_cdda);
    cd_volume_apply(frames, 588, c.volume);
    spu_cd_audio_push(frames, 588);
    ++c.cdda_sectors;
    cdrom_trace_record('d', c.cdda_lba, c.cdda_track, 0);
    // Adding keeps the overshoot, so late ticks don't slow playback.
    c.cdda_delay = c.cdda_delay < -0x40000000 ? CD_SECTOR_SINGLE : c.cdda_delay + CD_SECTOR_SINGLE;
    ++c.cdda_lba;
    const int32_t tracks = cdrom_disc_effective_track_count(c.disc);
    int32_t end = 0;
    if (c.cdda_track < tracks) end = static_cast<int32_t>(cdrom_disc_effective_track_pregap(c.disc, c.cdda_track + 1));
    if (end == 0) end = static_cast<int32_t>(cdrom_disc_effective_leadout(c.disc));
    if (end == 0 || c.cdda_lba < end) continue;
    if (!(c.mode & 0x02) && c.cdda_track < tracks && cdrom_disc_effective_track_is_audio(c.disc, c.cdda_track + 1)) {
      ++c.cdda_track;
      continue;
    }
    c.cdda_playing = c.cdda_track = c.cdda_delay = 0;
    c.stat &= 0x7F;
    // Set before the check, which cdrom_tick_busy also repeats on later ticks.
    c.cdda_end_pending = 1;
    cdrom_data_end_check();
  }
  if (c.cdda_playing && c.cdda_delay <= 0) c.cdda_delay = CD_SECTOR_SINGLE;
}
