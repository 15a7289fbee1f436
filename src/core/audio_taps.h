// Audio level taps and the audio event ring. Taps: 0 "spu_out" (final SPU mix), 1 "cd_in" (CD-audio pushes),
// 2 "host" (what the audio device gets), 3 the voices-only mix. Tap 2 may be fed from the audio device's
// thread, so every tap counter takes one relaxed atomic add per call and the peak a compare-and-swap.
#pragma once

#include <cstdint>

constexpr uint32_t AUDIO_TAPS = 4;
constexpr uint32_t AUDIO_EVENT_RECORDS = 0x80000;

struct AudioEventRecord {
  uint64_t seq;
  uint64_t smp;  // tap 0's frame count when the event was recorded
  uint32_t frame;
  uint16_t kind;
  uint16_t pad;
  uint32_t a;
  uint32_t b;
};
static_assert(sizeof(AudioEventRecord) == 32);

struct AudioStats {
  uint64_t frames[4];
  uint64_t nonzero[4];
  uint64_t audible[4];
  int32_t peak[4];
  uint64_t render_count;
  uint64_t skip_count;
  uint64_t underrun_count;
  uint32_t render_level_max;
  uint32_t render_level_min;  // 0 when no RENDER event was recorded
  uint64_t mute_count;
  uint64_t unmute_count;
  uint64_t event_total;
};

void audio_tap_levels(int tap, const int16_t* frames, int count);
void audio_tap_set_rate(int tap, int rate);
uint32_t audio_tap_rate(uint32_t tap);
uint64_t audio_tap_frames(uint32_t tap);
// Clears taps, events and counters (the rates stay); returns the previous event frame.
int32_t audio_taps_reset();
// Stamps later audio events with the host frame number.
void audio_events_set_frame(uint64_t frame);
void audio_event_record(uint32_t type, uint32_t a, uint32_t b);
uint64_t audio_events_total();
uint32_t audio_events_copy(AudioEventRecord* out, uint32_t count);
const char* audio_event_name(uint32_t type);
void audio_stats_snapshot(AudioStats* out);
// Writing a tap to a WAV file is not available: always -1.
int audio_tap_dump_wav(uint32_t tap, const char* path, uint64_t start, uint64_t count);
