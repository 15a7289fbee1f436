// The host audio resampler: a polyphase windowed-sinc rate converter with a ring in front, steered by a small
// rate correction so that the ring holds a target latency. The main thread pushes 44.1 kHz frames; the audio
// device's thread pulls frames at the device rate. The owner serialises push and pull with the audio device
// lock; the statistics may be read without it as plain values.
#pragma once

#include <cstdint>

struct AudioResamplerConfig {
  int32_t channels;
  double input_rate;
  double output_rate;
  int32_t taps;
  int32_t phases;
  double target_latency_ms;
  double ring_ms;
  double proportional_gain;
  double integral_gain;
  double max_adjust;
  double time_constant_ms;
  double slew_percent_per_s;
  double dead_band_ms;
};

struct AudioResamplerStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overflows;
  double buffered_ms;
  double adjustment;
};

struct AudioResampler {
  AudioResamplerConfig config;
  int32_t half;
  float* phase_table;  // phases x taps
  float* ring;         // ring_frames x channels
  int64_t ring_frames;
  uint64_t write_pos;
  double read_pos;
  double step;
  double filtered_error;
  double adjustment;
  double integral;
  double gain;
  int32_t started;
  float last[2];
  AudioResamplerStats stats;
};

// Error codes of audio_resampler_init.
enum : int {
  AUDIO_RESAMPLER_OK = 0,
  AUDIO_RESAMPLER_NULL = 1,
  AUDIO_RESAMPLER_CHANNELS = 2,
  AUDIO_RESAMPLER_TAPS = 3,
  AUDIO_RESAMPLER_PHASES = 4,
  AUDIO_RESAMPLER_RATE = 5,
  AUDIO_RESAMPLER_NO_TABLE = 6,
  AUDIO_RESAMPLER_NO_RING = 7,
};

void audio_resampler_default_config(AudioResamplerConfig* config);
int audio_resampler_init(AudioResampler* resampler, const AudioResamplerConfig* config);
void audio_resampler_destroy(AudioResampler* resampler);
double audio_resampler_buffered_ms(const AudioResampler* resampler);
void audio_resampler_push(AudioResampler* resampler, const int16_t* frames, int32_t n);
int32_t audio_resampler_pull(AudioResampler* resampler, int16_t* out, int32_t n);
void audio_resampler_stats(const AudioResampler* resampler, AudioResamplerStats* out);
