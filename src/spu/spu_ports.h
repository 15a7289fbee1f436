// The sound processor as the execution core reaches it: registers, DMA words and SPUCNT. The SPU is not built
// yet: registers read 0 and DMA words go nowhere.
#pragma once

#include <cstdint>

inline uint32_t spu_control_register() { return 0; }
inline uint32_t spu_dma_read_word() { return 0; }
inline void spu_dma_write_word(uint32_t /*word*/) {}
inline uint32_t spu_read_register(uint32_t /*address*/) { return 0; }
inline void spu_write_register(uint32_t /*address*/, uint32_t /*value*/) {}
// The CD-audio input ring: the CD-ROM controller appends 44.1 kHz stereo frames (interleaved left, right) and
// empties it when it stops or restarts audio. Until the SPU exists the frames are dropped.
inline void spu_cd_audio_push(const int16_t* /*frames*/, int32_t /*count*/) {}
inline void spu_cd_audio_clear() {}
