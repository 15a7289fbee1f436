// Host audio output: one SDL2 audio device on the default playback device, fed either by a pull callback
// that draws from the host resampler ("bridge-pull", the default) or by queued pushes from the main thread
// ("legacy-push", chosen by CORVALINE_AUDIO_LEGACY). The audio pump moves frames from the SPU output ring to
// whichever path is active, with a fade-in after (re)starts and the master volume.
#pragma once

#include <cstdint>

using AudioFeedCallback = void (*)(void* argument, uint8_t* buffer, int bytes);

struct AudioStreamParams {
  int32_t rate;
  uint32_t format;  // 0x8010: signed 16-bit little-endian
  uint8_t channels;
  uint16_t samples;  // copied unchanged into the result
  AudioFeedCallback feed;  // null in push mode
  void* feed_argument;
};

struct AudioStreamResult {
  int32_t rate;
  uint32_t format;
  uint8_t channels;
  uint16_t samples;
};

// ---- stream wrapper (main thread, except the feed callback) ----
// Returns the device id, 0 when refused or when no device opens. The device starts paused.
uint32_t audio_stream_open(const AudioStreamParams* params, AudioStreamResult* result);
int audio_stream_resume();
void audio_stream_close();
void audio_stream_clear();
uint32_t audio_stream_queued_bytes();
int audio_stream_put(const void* buffer, uint32_t bytes);
void audio_stream_lock();
void audio_stream_unlock();
// SDL2's device callback: fills SDL's buffer through the feed callback in pieces of at most 16384 bytes.
void audio_stream_feed_callback(void* userdata, uint8_t* stream, int bytes);

// ---- the pump ----
// The feed callback of bridge-pull mode (audio thread): resampled frames, or silence until the resampler is ready.
void audio_stream_pull_callback(void* argument, uint8_t* buffer, int bytes);
bool audio_legacy_push_mode();
// Moves at most 2048 frames from the SPU output ring to the host; with `drain` they are discarded.
void audio_output_pump(bool drain);

// Start-up: opens the device at `rate`, sets up the resampler (bridge-pull) for `target_latency_ms`, resumes
// the device and pumps once. False when no audio device could be opened: the pump then still runs the SPU and
// empties its ring but sends nothing.
bool audio_output_start(int32_t rate, double target_latency_ms);
void audio_output_shutdown();
// After a state load: the SPU output ring (and in push mode the device queue) is emptied at the next pump.
void audio_output_request_reset();
// Fade the next `frames` frames in (1764 = 40 ms) and take a new underrun baseline: output restarts.
void audio_output_fade_in(int32_t frames);
int32_t audio_output_fade_left();
// Takes the pending fade-in length and clears it (output is about to be faded out instead).
int32_t audio_output_take_fade();
// Hands frames to the active path as the pump does (resampler under the device lock, or the device queue).
void audio_output_submit(const uint32_t* frames, int32_t n);
uint64_t audio_output_push_underruns();
uint64_t audio_output_frames_pulled();

// Where pumped frames go instead of the device (tests, tools); null restores the device.
struct AudioOutputSink {
  void* user;
  void (*deliver)(void* user, const uint32_t* frames, int32_t n);
};
void audio_output_set_sink(const AudioOutputSink* sink);

// Fade-in and master volume applied to n frames in place; `fade_left` shrinks by the frames used.
void audio_output_apply_gain(uint32_t* frames, int32_t n, int32_t* fade_left, int32_t volume);

struct AudioOutputStats {
  int32_t active;
  int32_t legacy;
  int32_t host_rate;
  double fill_ms;
  double target_ms;
  uint64_t underruns;
  uint64_t overflow_drops;
  double correction;
};
void audio_output_stats(AudioOutputStats* out);

// ---- master volume, 0..100 ----
int32_t master_volume();
void master_volume_set(int32_t volume);
void master_volume_adjust(int32_t step);
