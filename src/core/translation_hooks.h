// In-game text translation as guest dispatch and the GPU reach it: a guest function entry may be a text routine
// whose string is swapped, and a finished CPU-to-VRAM upload may need translated text images laid back over it.
// Both paths test the one flag kept here; the calls behind it go through slots that translation fills at
// start-up (enhance_install_faces), and translation raises the flag while it captures text or has tables to
// apply. Unfilled, or with nothing to do, guest text and VRAM are left alone.
#pragma once

#include <cstdint>

struct CpuContext;

// Translation captures text or applies tables and wants its hooks called.
inline bool translation_hooks_on = false;

struct TranslationSlots {
  // A guest function is entered at `target`.
  void (*text_call)(CpuContext* ctx, uint32_t target);
  // A CPU-to-VRAM transfer just replaced the rectangle (x, y, width, height in VRAM pixels).
  void (*vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h);
};

inline void translation_ignore_call(CpuContext*, uint32_t) {}
inline void translation_ignore_upload(int32_t, int32_t, int32_t, int32_t) {}
inline TranslationSlots translation_slots = {
    .text_call = translation_ignore_call,
    .vram_upload = translation_ignore_upload,
};

inline void xlate_on_text_call(CpuContext* ctx, uint32_t target) {
  if (translation_hooks_on) translation_slots.text_call(ctx, target);
}
// Re-applies translated text images over a VRAM rectangle that a CPU-to-VRAM transfer just replaced.
inline void xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (translation_hooks_on) translation_slots.vram_upload(x, y, w, h);
}
