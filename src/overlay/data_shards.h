// Data-shard tracing: records the guest reads and writes of a traced stretch. Nothing turns tracing on yet.
#pragma once

#include <cstdint>

inline uint32_t shard_slow_loads = 0;
inline bool datashard_tracing_active() { return false; }
inline void datashard_note_read(uint32_t /*address*/, uint32_t /*length*/) {}
inline void datashard_note_write(uint32_t /*address*/, uint32_t /*length*/) {}
inline void datashard_poison_dma() {}
inline void datashard_poison_thread() {}
