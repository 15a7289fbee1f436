// The key of one textured draw: which page, colour mode and palette it reads and which texels (texture window
// applied) it samples. Both replacement engines look draws up by it, and the keyed engine records dumps from it.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextureDrawKey {
  uint16_t page_x = 0, page_y = 0;
  uint8_t mode = 0;  // 0 4-bit palette, 1 8-bit palette, 2 15-bit direct
  uint8_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  uint16_t palette_x = 0, palette_y = 0;
  const uint16_t* vram = nullptr;
  uint64_t vram_size = 0;  // in halfwords
};
