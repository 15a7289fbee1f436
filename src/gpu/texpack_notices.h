// What the renderer dispatch and renderer selection tell the texture packs: which VRAM rectangles a primitive, a
// fill, a copy or an upload changed, which VRAM a reset renderer draws into, and, while textures are dumped, which
// texels a textured primitive samples. The per-primitive paths test only the two flags kept here; the calls
// behind them go through slots that the texture-pack layer fills at start-up (hdtex_install_faces). Unfilled, or
// with no pack loaded, both flags stay clear, nothing is asked of the renderer for a notice and every notice
// reaches a slot that does nothing.
#pragma once

#include <cstdint>

// A loaded pack follows VRAM changes (the pack layer sets it with the pack): notices are made only then.
inline bool texpack_notices_on = false;
// The loaded pack dumps the textures that draws sample (set with the pack's dump switch).
inline bool texpack_dump_on = false;
inline bool texpack_active() { return texpack_notices_on; }
inline bool texpack_dump_enabled() { return texpack_dump_on; }

struct TexpackNoticeSlots {
  // Points the layer at a 1024 x 512 VRAM and drops all tracking (a renderer reset, whatever the flags).
  void (*reset_vram)(uint16_t* vram);
  // A drawn rectangle, a finished upload and one about to begin (x, y, width, height in VRAM pixels).
  void (*vram_write)(int32_t x, int32_t y, int32_t w, int32_t h);
  void (*vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h);
  void (*upload_start)(int32_t x, int32_t y, int32_t w, int32_t h);
  // A VRAM-to-VRAM copy about to run, and its end once the destination holds the copied pixels.
  void (*vram_copy)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
  void (*end_vram_copy)();
  // The texels a textured draw samples (page word, palette, u min, v min, u max, v max, texture-window word,
  // semi-transparency), while dumping.
  void (*dump_draw_texture)(uint32_t texpage, int32_t clut_x, int32_t clut_y, const int32_t box[4], uint32_t window,
                            int semi_transparent);
};

inline void texpack_ignore_vram(uint16_t*) {}
inline void texpack_ignore_rect(int32_t, int32_t, int32_t, int32_t) {}
inline void texpack_ignore_copy(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
inline void texpack_ignore_copy_end() {}
inline void texpack_ignore_dump(uint32_t, int32_t, int32_t, const int32_t[4], uint32_t, int) {}
inline TexpackNoticeSlots texpack_notice_slots = {
    .reset_vram = texpack_ignore_vram,
    .vram_write = texpack_ignore_rect,
    .vram_upload = texpack_ignore_rect,
    .upload_start = texpack_ignore_rect,
    .vram_copy = texpack_ignore_copy,
    .end_vram_copy = texpack_ignore_copy_end,
    .dump_draw_texture = texpack_ignore_dump,
};

inline void texpack_reset_vram(uint16_t* vram) { texpack_notice_slots.reset_vram(vram); }
inline void texpack_note_vram_write(int32_t x, int32_t y, int32_t w, int32_t h) {
  texpack_notice_slots.vram_write(x, y, w, h);
}
inline void texpack_note_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
  texpack_notice_slots.vram_upload(x, y, w, h);
}
inline void texpack_note_upload_start(int32_t x, int32_t y, int32_t w, int32_t h) {
  texpack_notice_slots.upload_start(x, y, w, h);
}
inline void texpack_note_vram_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                                   int32_t h) {
  texpack_notice_slots.vram_copy(src_x, src_y, dst_x, dst_y, w, h);
}
inline void texpack_end_vram_copy() { texpack_notice_slots.end_vram_copy(); }
inline void texpack_dump_draw_texture(uint32_t texpage, int32_t clut_x, int32_t clut_y, const int32_t box[4],
                                      uint32_t window, int semi_transparent) {
  texpack_notice_slots.dump_draw_texture(texpage, clut_x, clut_y, box, window, semi_transparent);
}
