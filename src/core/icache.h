// Instruction-cache timing model: the operations the bus and the context construction need of it. The model
// itself is not built yet; until then the cache holds nothing.
#pragma once

#include <cstdint>

inline void icache_reset() {}
// A store made while SR isolates the cache rewrites a cache line instead of memory.
inline void icache_store_isolated(uint32_t /*cache_control*/, uint32_t /*address*/, uint32_t /*data*/) {}
