// The pack layer's side of the GPU's notices (gpu/texpack_notices.h): which VRAM rectangles hold uploaded
// textures, which of them draws, copies and later uploads overwrote, and the dump requests of textured draws.
// No pack is loaded in this build, so nothing is tracked and no texture is dumped.
#pragma once

#include <cstdint>

void texpack_track_reset(uint16_t* vram);
void texpack_track_write(int32_t x, int32_t y, int32_t w, int32_t h);
void texpack_track_upload(int32_t x, int32_t y, int32_t w, int32_t h);
void texpack_track_upload_start(int32_t x, int32_t y, int32_t w, int32_t h);
void texpack_track_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void texpack_track_copy_end();
void texpack_track_dump(uint32_t texpage, int32_t clut_x, int32_t clut_y, const int32_t box[4], uint32_t window,
                        int semi_transparent);
