#include "hdtex/vram_tracking.h"

// Without a loaded pack there is no upload to follow: a reset has nothing to drop and a change nothing to mark.
void texpack_track_reset(uint16_t* /*vram*/) {}
void texpack_track_write(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}
void texpack_track_upload(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}
void texpack_track_upload_start(int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/) {}
void texpack_track_copy(int32_t /*src_x*/, int32_t /*src_y*/, int32_t /*dst_x*/, int32_t /*dst_y*/, int32_t /*w*/,
                        int32_t /*h*/) {}
void texpack_track_copy_end() {}
void texpack_track_dump(uint32_t /*texpage*/, int32_t /*clut_x*/, int32_t /*clut_y*/, const int32_t /*box*/[4],
                        uint32_t /*window*/, int /*semi_transparent*/) {}
