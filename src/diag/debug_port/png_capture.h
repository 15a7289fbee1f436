// The picture writer of the debug commands (screenshots, wide captures, present shots): entry points over
// base's PNG encoder, which writes 8-bit RGB with stored deflate blocks and needs no compression.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/png_writer.h"

// A whole PNG of tightly packed RGB rows, top to bottom, to a file open for binary writing (left open); true
// when the file shows no write error afterwards.
inline bool png_write_rgb(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height) {
  return write_png_rgb(file, pixels, width, height);
}
// One chunk: length, type, data and the CRC-32 of type and data, big-endian.
inline void png_chunk_write(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
  write_png_chunk(file, type, data, length);
}
