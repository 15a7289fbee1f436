// Textures for the console's GPU from RGB images: 4-bit and 8-bit indexed (with a 16- or 256-entry CLUT of
// 15-bit colours) or 15-bit direct. Pure black becomes colour 0x0000, which the GPU treats as transparent;
// every other colour keeps bit 15 clear unless `semi_transparent` asks for it.
//
// Blob layout (little-endian): "CTEX", u16 bits per pixel (4, 8, 16), u16 CLUT entries (16, 256 or 0),
// u16 width in pixels, u16 height, u16 width in VRAM halfwords, u16 0; the CLUT; then height rows of
// VRAM-width halfwords.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ppm_image.h"

struct Texture {
  uint32_t bpp = 16;
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> clut;
  std::vector<uint16_t> vram;  // height rows of vram_width() halfwords

  uint32_t vram_width() const { return bpp == 4 ? (width + 3) / 4 : bpp == 8 ? (width + 1) / 2 : width; }
};

uint16_t texture_colour15(const uint8_t rgb[3], bool semi_transparent);
// Indexed formats choose up to 16/256 colours: all of them when the image has no more, else the most
// frequent ones (transparent black always among them), every pixel taking the nearest.
bool texture_convert(const RgbImage& image, uint32_t bpp, bool semi_transparent, Texture& out, std::string& error);
std::vector<uint8_t> texture_blob(const Texture& texture);
