// Audio level taps: 0 "spu_out" (final SPU mix), 1 "cd_in" (CD-audio pushes), 2 "host" (what the audio device
// gets), 3 the voices-only mix. The statistics are not kept yet: every call is accepted and dropped.
#pragma once

#include <cstdint>

inline void audio_tap_levels(int /*tap*/, const int16_t* /*frames*/, int /*count*/) {}
inline void audio_tap_set_rate(int /*tap*/, int /*rate*/) {}
inline void audio_taps_reset() {}
// Stamps later audio events with the host frame number.
inline void audio_events_set_frame(uint64_t /*frame*/) {}
