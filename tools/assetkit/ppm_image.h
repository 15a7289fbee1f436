// RGB images for the asset tools: binary PPM (P6, 8-bit channels) read and written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3

  const uint8_t* at(uint32_t x, uint32_t y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
  uint8_t* at(uint32_t x, uint32_t y) { return rgb.data() + (size_t(y) * width + x) * 3; }
};

// Up to 4096 x 4096 pixels; anything else is refused with a message.
bool ppm_parse(const uint8_t* data, size_t size, RgbImage& out, std::string& error);
bool ppm_read(const std::string& path, RgbImage& out, std::string& error);
bool ppm_write(const std::string& path, const RgbImage& image, std::string& error);
