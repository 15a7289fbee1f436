// The sound processor as the execution core reaches it: registers, DMA words and SPUCNT. The SPU is not built
// yet: registers read 0 and DMA words go nowhere.
#pragma once

#include <cstdint>

inline uint32_t spu_control_register() { return 0; }
inline uint32_t spu_dma_read_word() { return 0; }
inline void spu_dma_write_word(uint32_t /*word*/) {}
inline uint32_t spu_read_register(uint32_t /*address*/) { return 0; }
inline void spu_write_register(uint32_t /*address*/, uint32_t /*value*/) {}

// Audio output as start-up and the host frame reach it. The host audio output is not built yet: it never
// starts (the run stays silent), the pump moves nothing and the SPU is never suppressed.
using SpuOutputSuppressHook = int (*)();
inline void spu_set_output_suppress_hook(SpuOutputSuppressHook /*hook*/) {}
inline void audio_output_pump(bool /*drain*/) {}
// Opens the audio device at `rate` with the resampler for `target_latency_ms`; false when no device opens.
inline bool audio_output_start(int32_t /*rate*/, double /*target_latency_ms*/) { return false; }
inline void audio_output_shutdown() {}
