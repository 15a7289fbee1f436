// The sound processor as the execution core reaches it: registers, DMA words and SPUCNT. The SPU is not built
// yet: registers read 0 and DMA words go nowhere.
#pragma once

#include <cstdint>

inline uint32_t spu_control_register() { return 0; }
inline uint32_t spu_dma_read_word() { return 0; }
inline void spu_dma_write_word(uint32_t /*word*/) {}
inline uint32_t spu_read_register(uint32_t /*address*/) { return 0; }
inline void spu_write_register(uint32_t /*address*/, uint32_t /*value*/) {}

// Audio output as start-up and the host frame reach it. The host audio stream is not built yet: opening it
// fails (the run stays silent), the pump moves nothing and the SPU is never suppressed.
using SpuSuppressHook = bool (*)();
inline void spu_set_output_suppress_hook(SpuSuppressHook /*hook*/) {}
inline void audio_output_pump(bool /*boost*/) {}
inline bool audio_legacy_push_mode() { return false; }
// Opens the SDL audio stream (signed 16-bit stereo, `buffer` sample frames, pull mode unless legacy push);
// 0 on failure, else a handle, with the device's rate in `obtained_rate`.
inline uintptr_t audio_stream_open(int /*frequency*/, int /*buffer*/, bool /*pull*/, int* obtained_rate) {
  if (obtained_rate) *obtained_rate = 0;
  return 0;
}
inline void audio_stream_resume(uintptr_t /*stream*/) {}
inline void audio_stream_close(uintptr_t /*stream*/) {}
