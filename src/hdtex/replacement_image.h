// A decoded replacement image and the reference through which the renderer holds one. Both engines hand images
// out this way: the cache and every reference share the pixels, so an image the cache evicts while a draw still
// holds it stays valid until that reference is released.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// RGBA8 pixels, rows top to bottom.
struct DecodedImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};
using DecodedImageRef = std::shared_ptr<const DecodedImage>;

struct ReplacementImageHolder {
  DecodedImageRef image;
};
struct ReplacementImageRef {
  const uint8_t* pixels;
  uint32_t width, height, stride;
  ReplacementImageHolder* holder;
};

// Points `out` at `image` with a holder of its own; false (out zeroed) when the holder cannot be made.
bool replacement_image_hold(const DecodedImageRef& image, ReplacementImageRef* out);
// Drops the holder and zeroes the reference; null and zeroed references are accepted.
void replacement_image_release(ReplacementImageRef* ref);
