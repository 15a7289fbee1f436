// The one place the texture-pack layer meets the GPU's face.
#include "hdtex/hdtex_faces.h"

#include "gpu/texpack_notices.h"
#include "hdtex/vram_tracking.h"

void hdtex_install_faces() {
  texpack_notice_slots = {
      .reset_vram = texpack_track_reset,
      .vram_write = texpack_track_write,
      .vram_upload = texpack_track_upload,
      .upload_start = texpack_track_upload_start,
      .vram_copy = texpack_track_copy,
      .end_vram_copy = texpack_track_copy_end,
      .dump_draw_texture = texpack_track_dump,
  };
}
