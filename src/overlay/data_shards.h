// Data-shard tracing: records the guest reads and writes of a traced stretch. Nothing turns tracing on yet.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t shard_slow_loads = 0;
inline bool datashard_tracing_active() { return false; }
inline void datashard_note_read(uint32_t /*address*/, uint32_t /*length*/) {}
inline void datashard_note_write(uint32_t /*address*/, uint32_t /*length*/) {}
inline void datashard_poison_dma() {}
inline void datashard_poison_thread() {}
// The debug port's switch and statistics. Nothing records shards yet: the switch is kept, every count is 0. The
// statistics are JSON members without braces; the text's length.
void datashard_set_enabled(bool on);
size_t datashard_stats_json(char* out, size_t capacity);
