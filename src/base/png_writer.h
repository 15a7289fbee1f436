// The PNG encoder of present shots, screenshots and texture dumps: 8-bit RGB or RGBA, stored (uncompressed) deflate
// blocks, the same bytes on every run.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes a whole PNG of a tightly packed RGB24 image (rows top to bottom, width * 3 bytes each) to an open
// binary file. False when a buffer cannot be allocated (the file then holds the signature and IHDR only) or
// when the file shows a write error afterwards.
bool write_png_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// The same for a tightly packed RGBA image (width * 4 bytes a row), colour type 6.
bool write_png_rgba(FILE* file, const uint8_t* rgba, uint32_t width, uint32_t height);
// Writes one chunk: length, type, data, CRC-32 of type and data. With length 0 data may be null.
void write_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
