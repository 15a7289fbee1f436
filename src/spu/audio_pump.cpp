// The audio pump: moves the SPU's output to the host once per host frame and on the SPU sample clock, with a
// fade-in after (re)starts and the master volume; in bridge-pull mode it feeds the resampler under the device
// lock, in legacy-push mode it queues straight into the device.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/audio_taps.h"
#include "core/trace_rings.h"
#include "platform/env_switch.h"
#include "spu/audio_output.h"
#include "spu/audio_resampler.h"
#include "spu/spu_ports.h"

namespace {

// Length of a full fade in frames, 40 ms at 44.1 kHz. The gain slope is measured against it, so a
// shorter fade starts partway up the ramp instead of at silence.
constexpr int32_t kFadeFrames = 1764;
constexpr int32_t kWorkFrames = 2048;
// 200 ms is 44100 * 4 * 0.2 = 35280 bytes, so the >= test against this value trips only above 200
// ms.
constexpr uint32_t kPushQueueLimit = 35281;  // bytes: more than 200 ms at 44.1 kHz

// State shared by the pump and the device callback. Once the device runs, the callback changes the
// resampler on SDL's audio thread, so other code reads or feeds it under the stream lock.
struct PumpState {
  uint32_t device;
  int32_t host_rate;
  AudioResampler resampler;
  bool resampler_ready;
  // Fade frames still to be played; 0 means full gain.
  int32_t fade_left;
  bool reset_requested;
  bool push_started;
  uint64_t push_underruns;
  // The resampler's underrun count as last reported; only the growth beyond it goes into the event
  // ring.
  uint64_t underrun_baseline;
  // Makes the next pull-mode pump adopt the current underrun count silently, so starvation around
  // a reset or restart is not reported.
  bool retake_baseline;
  const AudioOutputSink* sink;
  uint32_t work[kWorkFrames];
};
PumpState g_pump;

inline int16_t lo16(uint32_t f) { return static_cast<int16_t>(f & 0xFFFF); }
inline int16_t hi16(uint32_t f) { return static_cast<int16_t>(f >> 16); }
// Left goes in the low half, right in the high half. The uint16_t casts stop a negative left
// sample from sign-extending into the right one: l = -1, r = 0 gives 0x0000FFFF.
inline uint32_t pack(int32_t l, int32_t r) {
  return static_cast<uint16_t>(l) | (static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16);
}

// A sink takes the frames instead of the device. The level tap is fed here only in push mode; in
// pull mode the callback feeds it with the resampled output.
void deliver(const uint32_t* frames, int32_t n) {
  if (g_pump.sink) {
    g_pump.sink->deliver(g_pump.sink->user, frames, n);
    return;
  }
  if (!audio_legacy_push_mode()) {
    audio_stream_lock();
    audio_resampler_push(&g_pump.resampler, reinterpret_cast<const int16_t*>(frames), n);
    audio_stream_unlock();
  } else {
    audio_tap_levels(2, reinterpret_cast<const int16_t*>(frames), n);
    audio_stream_put(frames, static_cast<uint32_t>(n) * 4);
    g_pump.push_started = true;
  }
}

}  // namespace

// The switch is read once and kept, because the device is opened either with or without a callback
// and the mode must not change under it.
bool audio_legacy_push_mode() {
  static const bool legacy = env_set_not_zero("CORVALINE_AUDIO_LEGACY");
  return legacy;
}

// Runs on SDL's audio thread with the device lock already held, which is what keeps it apart from
// the locked push in deliver(). One stereo frame is 4 bytes. Until the resampler is ready it plays
// silence.
void audio_stream_pull_callback(void* /*argument*/, uint8_t* buffer, int bytes) {
  const int32_t frames = bytes / 4;
  if (!g_pump.resampler_ready) {
    SDL_memset(buffer, 0, static_cast<size_t>(bytes));
    return;
  }
  int16_t* out = reinterpret_cast<int16_t*>(buffer);
  audio_resampler_pull(&g_pump.resampler, out, frames);
  audio_tap_levels(2, out, frames);
}

// Scales the frames in place, first by the fade, then by the volume. The fade carries over between
// calls through fade_left: with 1764 left and n = 882 the gain climbs from 0 towards 0.5 and 882
// remain, so the next call starts at 0.5. A null fade_left means no fade.
void audio_output_apply_gain(uint32_t* frames, int32_t n, int32_t* fade_left, int32_t volume) {
  const int32_t f = fade_left ? *fade_left : 0;
  if (f > 0 && n > 0) {
    const int32_t m = f < n ? f : n;
    const double g0 = 1.0 - static_cast<double>(f) / kFadeFrames;
    // Gain step per frame, from the gain at the block's start to the one due after m frames, so
    // consecutive blocks join without a jump.
    const double d = ((1.0 - static_cast<double>(f - m) / kFadeFrames) - g0) / m;
    for (int32_t k = 0; k < m; ++k) {
      const double g = g0 + k * d;
      frames[k] = pack(static_cast<int32_t>(lo16(frames[k]) * g), static_cast<int32_t>(hi16(frames[k]) * g));
    }
    *fade_left = f - m;
  }
  // At 100 or more the samples stay untouched; negative volumes count as 0.
  if (volume < 100) {
    const int32_t v = volume < 0 ? 0 : volume;
    for (int32_t k = 0; k < n; ++k)
      frames[k] = pack(lo16(frames[k]) * v / 100, hi16(frames[k]) * v / 100);
  }
}

// One pump step: look at the device's backlog, run the SPU, then pop what it produced and deliver
// it. With drain set the frames are popped and discarded, and the device is not examined.
void audio_output_pump(bool drain) {
  const bool legacy = audio_legacy_push_mode();
  const bool has_output = g_pump.device != 0 || g_pump.sink != nullptr;
  uint32_t queued = 0;
  bool ok = g_pump.sink != nullptr;
  if (!drain && g_pump.device != 0) {
    if (legacy) {
      queued = audio_stream_queued_bytes();
      // An empty queue counts as an underrun only after something has been queued, so the first
      // pump after opening is not reported.
      if (queued == 0 && g_pump.push_started) {
        ++g_pump.push_underruns;
        audio_event_record(4, 0, 0);
        ok = true;
      } else {
        ok = true;
        // With too much queued, this step's frames are popped but not delivered, which lets the
        // device work off the backlog.
        if (queued >= kPushQueueLimit) {
          audio_event_record(3, queued, 0);
          ok = false;
        }
      }
    } else if (g_pump.resampler_ready) {
      // The callback updates these statistics, so the lock gives a matching count and fill level.
      audio_stream_lock();
      const uint64_t underruns = g_pump.resampler.stats.underruns;
      const double buffered = audio_resampler_buffered_ms(&g_pump.resampler);
      audio_stream_unlock();
      if (g_pump.retake_baseline) {
        g_pump.underrun_baseline = underruns;
        g_pump.retake_baseline = false;
      } else if (underruns > g_pump.underrun_baseline) {
        audio_event_record(4, static_cast<uint32_t>(underruns - g_pump.underrun_baseline), 1);
        g_pump.underrun_baseline = underruns;
      }
      queued = static_cast<uint32_t>(buffered);
      ok = true;
    }
  }
  spu_tick();
  // The reset comes after the tick, and the step ends here without delivering. Push mode also
  // empties the device queue.
  if (g_pump.reset_requested) {
    spu_output_reset();
    g_pump.reset_requested = false;
    if (legacy && g_pump.device != 0) audio_stream_clear();
    else g_pump.retake_baseline = true;
    return;
  }
  int32_t n = spu_output_available();
  if (n <= 0) return;
  // The work buffer bounds one step: with 3000 frames waiting, 952 are dropped and 2048 popped.
  if (n > kWorkFrames) {
    spu_output_drop(n - kWorkFrames);
    n = kWorkFrames;
  }
  // The backlog is in bytes in push mode and in whole milliseconds in pull mode.
  audio_event_record(2, static_cast<uint32_t>(n), queued);
  n = spu_output_pop(g_pump.work, n);
  if (drain) {
    audio_event_record(10, static_cast<uint32_t>(n), 0);
    return;
  }
  // The check follows the pop so that frames do not pile up while there is no output, and precedes
  // the gain so that a fade is not used up on frames nobody hears.
  if (!ok || !has_output) return;
  audio_output_apply_gain(g_pump.work, n, &g_pump.fade_left, master_volume());
  deliver(g_pump.work, n);
}

// Sends ready-made frames past the pump; neither fade nor volume is applied here.
void audio_output_submit(const uint32_t* frames, int32_t n) {
  if (!frames || n <= 0) return;
  if (!g_pump.sink && g_pump.device == 0) return;
  if (!g_pump.sink && !audio_legacy_push_mode() && !g_pump.resampler_ready) return;
  deliver(frames, n);
}

// Opens the device once; a second call while it is open succeeds without applying the new
// arguments. A failed open gives back the SDL audio subsystem reference taken above it.
bool audio_output_start(int32_t rate, double target_latency_ms) {
  if (g_pump.device != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "corvaline: audio unavailable: %s\n", SDL_GetError());
    return false;
  }
  const bool legacy = audio_legacy_push_mode();
  AudioStreamParams params{rate, 0x8010, 2, 0x400, legacy ? nullptr : audio_stream_pull_callback, nullptr};
  AudioStreamResult result{};
  const uint32_t id = audio_stream_open(&params, &result);
  if (id == 0) {
    std::fprintf(stderr, "corvaline: no audio device: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  g_pump.device = id;
  g_pump.host_rate = result.rate;
  // The resampler must be ready before the resume below starts the callback. If its init fails,
  // the device still runs and the callback plays silence.
  if (!legacy) {
    AudioResamplerConfig config;
    audio_resampler_default_config(&config);
    config.input_rate = 44100.0;
    config.output_rate = result.rate;
    config.target_latency_ms = target_latency_ms;
    g_pump.resampler_ready = audio_resampler_init(&g_pump.resampler, &config) == AUDIO_RESAMPLER_OK;
  }
  audio_tap_set_rate(2, result.rate);
  audio_stream_resume();
  audio_output_pump(false);
  return true;
}

// The device closes first: SDL ends the callback before the close returns, so the resampler's
// buffers can then be freed without the audio thread reading them.
void audio_output_shutdown() {
  const bool opened = g_pump.device != 0;
  audio_stream_close();
  if (opened) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (g_pump.resampler_ready) audio_resampler_destroy(&g_pump.resampler);
  g_pump.resampler_ready = false;
  g_pump.device = 0;
}

// Takes effect in the next audio_output_pump(), after its tick.
void audio_output_request_reset() { g_pump.reset_requested = true; }

void audio_output_fade_in(int32_t frames) {
  g_pump.fade_left = frames < 0 ? 0 : (frames > kFadeFrames ? kFadeFrames : frames);
  g_pump.retake_baseline = true;
}

int32_t audio_output_fade_left() { return g_pump.fade_left; }

// Hands the rest of the fade to the caller and clears it, so the pump does not apply the same fade
// again.
int32_t audio_output_take_fade() {
  const int32_t f = g_pump.fade_left;
  g_pump.fade_left = 0;
  return f;
}
uint64_t audio_output_push_underruns() { return g_pump.push_underruns; }

uint64_t audio_output_frames_pulled() {
  if (!g_pump.resampler_ready) return 0;
  audio_stream_lock();
  const uint64_t n = g_pump.resampler.stats.frames_pulled;
  audio_stream_unlock();
  return n;
}

// The pointer is kept, not copied, so the sink must outlive its use here; null returns delivery to
// the device.
void audio_output_set_sink(const AudioOutputSink* sink) { g_pump.sink = sink; }

void audio_output_stats(AudioOutputStats* out) {
  if (!out) return;
  *out = AudioOutputStats{};
  out->legacy = audio_legacy_push_mode() ? 1 : 0;
  out->host_rate = g_pump.host_rate;
  if (!out->legacy && g_pump.resampler_ready && g_pump.device != 0) {
    audio_stream_lock();
    const AudioResampler& r = g_pump.resampler;
    out->fill_ms = audio_resampler_buffered_ms(&r);
    out->target_ms = r.config.target_latency_ms;
    out->underruns = r.stats.underruns;
    out->overflow_drops = r.stats.overflows;
    out->correction = r.stats.adjustment;
    audio_stream_unlock();
    out->active = 1;
    return;
  }
  // Queued bytes become milliseconds at 44100 * 4 = 176400 bytes per second, so 35280 bytes read
  // as 200 ms.
  out->fill_ms = g_pump.device != 0 ? audio_stream_queued_bytes() / 176400.0 * 1000.0 : 0.0;
  out->underruns = g_pump.push_underruns;
  out->active = g_pump.device != 0 ? 1 : 0;
}
