// The process-wide master volume, 0..100, read by the audio pump (main thread).
#include "spu/audio_output.h"

namespace {
int32_t g_volume = 100;
int32_t clamp_volume(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 100 ? 100 : v)); }
}  // namespace

int32_t master_volume() { return g_volume; }
void master_volume_set(int32_t volume) { g_volume = clamp_volume(volume); }
void master_volume_adjust(int32_t step) { g_volume = clamp_volume(static_cast<int64_t>(g_volume) + step); }
