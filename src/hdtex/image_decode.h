// Checking and decoding a replacement image held in memory (PNG and JPEG through stb_image, WebP through libwebp)
// into 8-bit RGBA. Every limit is tested from the header alone, before any pixel memory is committed, so a broken
// or hostile file never makes the decoder allocate more than the caller's budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int32_t { TEXTURE_IMAGE_PNG = 0, TEXTURE_IMAGE_JPEG = 1, TEXTURE_IMAGE_WEBP = 2 };

constexpr uint64_t TEXTURE_IMAGE_MAX_ENCODED = 64ull << 20;
constexpr uint32_t TEXTURE_IMAGE_MAX_SIDE = 8192;
constexpr uint64_t TEXTURE_IMAGE_MAX_PIXELS = 16ull << 20;

struct TextureImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format = TEXTURE_IMAGE_PNG;
};

// width x height x 4 bytes, rows top to bottom, each pixel R, G, B, A.
struct DecodedTexture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Format and size from the header; false with one reason in `message` (emptied first).
bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo& info,
                         std::string& message);
// The probe, with `info` zeroed first and filled only on success.
bool texture_image_info(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo& info,
                        std::string& message);
// Decodes into `out` (emptied first, left empty on failure); `budget` bounds width x height x 4.
bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTexture& out,
                          std::string& message);
