// The SDL2 audio device behind the host output. SDL2 has no stream object: pull mode opens the device with a
// callback that fills SDL's buffer directly, push mode opens it without one and queues bytes.
#include <SDL2/SDL.h>

#include "core/crash_hooks.h"
#include "spu/audio_output.h"

namespace {
struct StreamState {
  SDL_AudioDeviceID device;
  AudioFeedCallback feed;
  void* feed_argument;
};
StreamState g_stream;
constexpr int kPiece = 16384;
}  // namespace

void audio_stream_feed_callback(void* /*userdata*/, uint8_t* stream, int bytes) {
  // SDL's audio thread: a crash in the mix leaves its report like any thread of ours.
  crashdiag_thread_adopt();
  const AudioFeedCallback feed = g_stream.feed;
  while (bytes > 0) {
    const int c = bytes < kPiece ? bytes : kPiece;
    if (feed) feed(g_stream.feed_argument, stream, c);
    else SDL_memset(stream, 0, static_cast<size_t>(c));
    stream += c;
    bytes -= c;
  }
}

uint32_t audio_stream_open(const AudioStreamParams* params, AudioStreamResult* result) {
  if (!params || g_stream.device != 0) return 0;
  g_stream.feed = params->feed;
  g_stream.feed_argument = params->feed_argument;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = params->rate;
  want.format = static_cast<SDL_AudioFormat>(params->format);
  want.channels = params->channels;
  want.samples = params->samples ? params->samples : 1024;
  want.callback = params->feed ? audio_stream_feed_callback : nullptr;
  want.userdata = nullptr;
  SDL_AudioSpec have;
  // No allowed changes: SDL converts to the device's own format behind the callback.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    g_stream.feed = nullptr;
    g_stream.feed_argument = nullptr;
    return 0;
  }
  g_stream.device = id;
  if (result) *result = AudioStreamResult{params->rate, params->format, params->channels, params->samples};
  return id;
}

int audio_stream_resume() {
  if (g_stream.device == 0) return -1;
  SDL_PauseAudioDevice(g_stream.device, 0);
  return 0;
}

void audio_stream_close() {
  if (g_stream.device != 0) SDL_CloseAudioDevice(g_stream.device);
  g_stream = StreamState{};
}

void audio_stream_clear() {
  if (g_stream.device != 0) SDL_ClearQueuedAudio(g_stream.device);
}

uint32_t audio_stream_queued_bytes() { return g_stream.device != 0 ? SDL_GetQueuedAudioSize(g_stream.device) : 0; }

int audio_stream_put(const void* buffer, uint32_t bytes) {
  if (g_stream.device == 0 || !buffer) return -1;
  return SDL_QueueAudio(g_stream.device, buffer, bytes) == 0 ? 0 : -1;
}

void audio_stream_lock() {
  if (g_stream.device != 0) SDL_LockAudioDevice(g_stream.device);
}

void audio_stream_unlock() {
  if (g_stream.device != 0) SDL_UnlockAudioDevice(g_stream.device);
}
