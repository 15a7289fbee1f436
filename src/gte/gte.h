// GTE and precision geometry: what the memory bus needs of it. Precision shadows are not built yet, so there
// is nothing to drop.
#pragma once

#include <cstdint>

// Drops the precision shadow of one guest word (the bus calls it before a device or host store to RAM or
// scratchpad; the argument is the physical address).
inline void pgxp_invalidate_word(uint32_t /*address*/) {}
