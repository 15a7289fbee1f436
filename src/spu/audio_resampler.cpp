/*
 * Converts 16-bit frames from one sample rate to another through a ring of floats and a
 * precomputed table of filter rows. Pushes advance write_pos; pulls advance read_pos by a
 * fractional step, whose whole part picks the ring frames and whose fraction picks the row. The
 * distance between the two positions is the latency, and each pull nudges the step to bring it
 * back to the target. Init must succeed before frames flow, and destroy releases the table and the
 * ring. There is no locking here, so push and pull must not overlap.
 */
#include "spu/audio_resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
constexpr double kPi = 3.14159265358979323846;

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

// The initialiser is positional and follows the field order of AudioResamplerConfig, so reordering
// that struct silently shifts these values.
void audio_resampler_default_config(AudioResamplerConfig* c) {
  if (!c) return;
  *c = AudioResamplerConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

// A rejected config leaves the resampler untouched. Past the checks the struct is zeroed without
// freeing, so a resampler that owns buffers must be destroyed before it is initialised again.
int audio_resampler_init(AudioResampler* r, const AudioResamplerConfig* config) {
  if (!r || !config) return AUDIO_RESAMPLER_NULL;
  const AudioResamplerConfig c = *config;
  if (c.channels != 1 && c.channels != 2) return AUDIO_RESAMPLER_CHANNELS;
  if (c.taps < 4 || (c.taps & 1)) return AUDIO_RESAMPLER_TAPS;
  if (c.phases < 16) return AUDIO_RESAMPLER_PHASES;
  if (!(c.input_rate > 0) || !(c.output_rate > 0)) return AUDIO_RESAMPLER_RATE;
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->config = c;
  r->half = c.taps / 2;

  const size_t table_size = static_cast<size_t>(c.phases) * static_cast<size_t>(c.taps);
  r->phase_table = static_cast<float*>(std::malloc(table_size * sizeof(float)));
  if (!r->phase_table) return AUDIO_RESAMPLER_NO_TABLE;
  // Cutoff as a fraction of the input's Nyquist frequency. Going down in rate lowers it to prevent
  // aliasing: 44100 to 32000 gives 0.92 * 0.7256, about 0.668.
  const double cutoff = c.output_rate < c.input_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
  const double half = r->half;
  for (int p = 0; p < c.phases; ++p) {
    float* row = r->phase_table + static_cast<size_t>(p) * c.taps;
    double sum = 0;
    // Keeps the coefficients in double until they are normalised; rows beyond 1024 taps use the
    // rounded floats instead.
    double coeff[1024];
    double* co = c.taps <= 1024 ? coeff : nullptr;
    for (int k = 0; k < c.taps; ++k) {
      // Distance in input frames from tap k to the output instant. With 32 taps and phase 0, tap
      // 15 lies exactly on it.
      const double x = k - half + 1 - static_cast<double>(p) / c.phases;
      const double u = x / half;
      // Blackman window: 1 at the centre and 0 at both ends, so the cut-off sinc does not end
      // abruptly.
      const double window =
          std::fabs(u) < 1 ? 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1)) : 0.0;
      const double a = x * cutoff;
      const double sinc = std::fabs(a) < 1e-9 ? 1.0 : std::sin(kPi * a) / (kPi * a);
      const double v = window * sinc * cutoff;
      row[k] = static_cast<float>(v);
      if (co) co[k] = v;
      sum += v;
    }
    // Each row is scaled to sum to 1, so a constant level passes unchanged whichever phase is
    // chosen.
    if (sum > 1e-12)
      for (int k = 0; k < c.taps; ++k) row[k] = static_cast<float>((co ? co[k] : row[k]) / sum);
  }

  // The ring keeps at least 40 ms above the target. With a 180 ms target, 280 ms ring and 44100 Hz
  // input it is 12348 + 32 + 2 = 12382 frames.
  const double ms = std::fmax(c.target_latency_ms + 40.0, c.ring_ms);
  r->ring_frames = static_cast<int64_t>(std::floor(ms * c.input_rate / 1000.0)) + c.taps + 2;
  r->ring = static_cast<float*>(std::calloc(static_cast<size_t>(r->ring_frames) * c.channels, sizeof(float)));
  if (!r->ring) {
    std::free(r->phase_table);
    r->phase_table = nullptr;
    return AUDIO_RESAMPLER_NO_RING;
  }
  r->write_pos = 0;
  // The first filter window then starts exactly at frame 0.
  r->read_pos = r->half - 1;
  r->step = c.input_rate / c.output_rate;
  return AUDIO_RESAMPLER_OK;
}

// Frees the buffers but not the struct. The cleared pointers make a second destroy harmless, later
// pushes no-ops and later pulls silent.
void audio_resampler_destroy(AudioResampler* r) {
  if (!r) return;
  std::free(r->phase_table);
  std::free(r->ring);
  r->phase_table = nullptr;
  r->ring = nullptr;
}

// Unread input in milliseconds, never negative: 7938 frames at 44100 Hz are 180 ms.
double audio_resampler_buffered_ms(const AudioResampler* r) {
  if (!r || !(r->config.input_rate > 0)) return 0;
  const double d = static_cast<double>(r->write_pos) - r->read_pos;
  return (d > 0 ? d : 0) * 1000.0 / r->config.input_rate;
}

void audio_resampler_push(AudioResampler* r, const int16_t* frames, int32_t n) {
  if (!r || !r->ring || !frames || n <= 0) return;
  const int ch = r->config.channels;
  const double limit = static_cast<double>(r->ring_frames - 1);
  for (int32_t i = 0; i < n; ++i) {
    if (static_cast<double>(r->write_pos) - r->read_pos >= limit) {
      r->read_pos += 1;  // the oldest frame gives way; the fraction stays
      ++r->stats.overflows;
    }
    // write_pos only ever counts up; the modulo is applied just for the slot, so differences
    // between positions stay plain subtractions.
    float* slot = r->ring + static_cast<size_t>(r->write_pos % static_cast<uint64_t>(r->ring_frames)) * ch;
    for (int c = 0; c < ch; ++c) slot[c] = frames[static_cast<size_t>(i) * ch + c] * (1.0f / 32768.0f);
    ++r->write_pos;
  }
  r->stats.frames_pushed += static_cast<uint64_t>(n);
}

// Fills all n frames whatever the ring holds. The rate correction is worked out once per call,
// then the filter runs per output frame.
int32_t audio_resampler_pull(AudioResampler* r, int16_t* out, int32_t n) {
  if (!r || !out || n <= 0) return 0;
  const AudioResamplerConfig& c = r->config;
  const int ch = c.channels;
  if (!r->ring || !r->phase_table) {
    std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n) * ch);
    return n;
  }
  // 1-8: the rate correction that steers the ring towards the target latency.
  const double buffered = audio_resampler_buffered_ms(r);
  r->stats.buffered_ms = buffered;
  // Output waits until the target latency has built up once; running dry later does not bring that
  // wait back.
  if (!r->started && buffered >= c.target_latency_ms) r->started = 1;
  const double dt = clampd(n * 1000.0 / c.output_rate, 0.1, 100.0);
  // Relative error, zero inside the dead band. With a 180 ms target and a 1 ms band, 180.5 ms
  // gives 0 and 198 ms gives 0.1.
  const double error = (buffered > c.target_latency_ms - c.dead_band_ms && buffered < c.target_latency_ms + c.dead_band_ms)
                           ? 0.0
                           : (buffered - c.target_latency_ms) / c.target_latency_ms;
  // Low-pass filter that smooths the jumps made by pushes arriving in blocks.
  r->filtered_error += (error - r->filtered_error) * dt / (c.time_constant_ms + dt);
  const double p = c.proportional_gain * r->filtered_error + r->integral;
  // While the correction is at its limit and the error pushes further the same way, the integral
  // stands still, so it cannot wind up.
  const bool saturated = (p > c.max_adjust && r->filtered_error >= 0) || (p < -c.max_adjust && r->filtered_error <= 0);
  if (!saturated)
    r->integral = clampd(r->integral + r->filtered_error * c.integral_gain * dt / 1000.0, -c.max_adjust, c.max_adjust);
  // Largest change of the correction in this call: 0.75 percent per second over 20 ms allows
  // 0.00015.
  const double slew = c.slew_percent_per_s / 100.0 * dt / 1000.0;
  r->adjustment += clampd(clampd(p, -c.max_adjust, c.max_adjust) - r->adjustment, -slew, slew);
  r->stats.adjustment = r->adjustment;
  // A ring that is too full gives a positive adjustment, hence a longer step that drains it
  // faster.
  r->step = (1.0 + r->adjustment) * c.input_rate / c.output_rate;

  // 9: one filtered frame per output frame, or the held last frame while starving.
  const double ramp = 1.0 / (c.output_rate * 0.003);
  const int64_t half = r->half;
  const int taps = c.taps;
  const uint64_t frames = static_cast<uint64_t>(r->ring_frames);
  for (int32_t j = 0; j < n; ++j) {
    const int64_t i = static_cast<int64_t>(std::floor(r->read_pos));
    double target_gain;
    // The filter needs frames i - half + 1 to i + half. The first bound keeps it off unwritten
    // frames, the second keeps the first index from going negative.
    if (r->started && i + half < static_cast<int64_t>(r->write_pos) && i - half >= -1) {
      // The fraction picks the row without blending neighbours: 0.5 with 512 phases is row 256.
      int64_t phase = static_cast<int64_t>(std::floor(c.phases * (r->read_pos - static_cast<double>(i))));
      if (phase > c.phases - 1) phase = c.phases - 1;
      const float* row = r->phase_table + static_cast<size_t>(phase) * taps;
      const uint64_t first = static_cast<uint64_t>(i - half + 1);
      for (int chn = 0; chn < ch; ++chn) {
        float acc = 0.0f;
        uint64_t idx = first % frames;
        for (int k = 0; k < taps; ++k) {
          acc += row[k] * r->ring[idx * ch + chn];
          if (++idx == frames) idx = 0;
        }
        r->last[chn] = acc;
      }
      r->read_pos += r->step;
      target_gain = 1.0;
    } else {
      // Counts starved output frames, not gaps, and read_pos stays put so that playback resumes
      // where it stopped.
      if (r->started && i + half >= static_cast<int64_t>(r->write_pos)) ++r->stats.underruns;
      target_gain = 0.0;
    }
    // Fading the held frame out and back in avoids a click at either edge of a gap.
    if (r->gain < target_gain) r->gain = r->gain + ramp < target_gain ? r->gain + ramp : target_gain;
    else if (r->gain > target_gain) r->gain = r->gain - ramp > target_gain ? r->gain - ramp : target_gain;
    for (int chn = 0; chn < ch; ++chn) {
      // The filter can overshoot full scale, so the clamp must come before the narrowing to 16
      // bits.
      const double s = clampd(static_cast<double>(r->last[chn]) * r->gain * 32768.0, -32768.0, 32767.0);
      out[static_cast<size_t>(j) * ch + chn] = static_cast<int16_t>(std::lrint(s));
    }
  }
  r->stats.frames_pulled += static_cast<uint64_t>(n);
  return n;
}

void audio_resampler_stats(const AudioResampler* r, AudioResamplerStats* out) {
  if (!r || !out) return;
  *out = r->stats;
}
