// The VRAM-write check of fills, copies, pokes and uploads: outside a render pass every write goes ahead on an
// inline test of one flag; inside one the check behind it journals or refuses writes outside the pass rectangle.
#pragma once

#include <cstdint>

// Set while a pass is open (kept by the pass services).
inline int32_t gl_pass_writes_checked = 0;

bool gl_write_check(const char* operation, int32_t x, int32_t y, int32_t w, int32_t h);

inline bool gl_write_allowed(const char* operation, int32_t x, int32_t y, int32_t w, int32_t h) {
  return gl_pass_writes_checked == 0 || gl_write_check(operation, x, y, w, h);
}
