// The texture-pack layer: loading and reloading packs, their residency in save slots, the replacements that the
// OpenGL renderer draws with, and its diagnostics. What the GPU's dispatch tells the layer (VRAM changes, dump
// requests) is the GPU's face (gpu/texpack_notices.h), which hdtex_install_faces points at the layer's tracking.
// No pack is loaded yet: the layer is inactive and every notice is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gpu/texpack_notices.h"

// Points the layer at the VRAM it reads (the renderer's CPU-side VRAM).
inline void texpack_set_vram(uint16_t* /*vram*/) {}
// After a state load: re-hashes the tracked upload rectangles from VRAM; nothing is tracked yet.
inline void texpack_restage_vram() {}

// Loads a texture pack from `root` with replacements and dumping switched as given; 0 on failure with the
// message in `error` (512 bytes). The pack reader is not built yet: every load fails and says so.
inline int texpack_load(const char* /*root*/, int /*replacements*/, int /*dump*/, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) {
    std::snprintf(error, error_size, "texture packs are not supported by this build");
  }
  return 0;
}
// Reloads the current pack with its current switches; 0 with the reason in `error` (no pack is ever open).
inline int texpack_reload(char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "no texture pack is loaded");
  return 0;
}
// Turns HD texture mode off and drops the pack session; nothing is open.
inline void texpack_close() {}
// The residency of the active pack for a slot's ".hdres" file: false when no pack is active (never a pack yet),
// else a heap blob owned by the caller (released with free).
inline bool texpack_save_residency(uint8_t** blob, size_t* size) {
  if (blob != nullptr) *blob = nullptr;
  if (size != nullptr) *size = 0;
  return false;
}
// Re-registers a saved residency; false unless it matches the running pack and VRAM (no pack runs yet).
inline bool texpack_load_residency(const uint8_t* /*blob*/, size_t /*size*/) { return false; }
// Turns dumping off (0) or on (1) for the current pack; without a pack there is nothing to switch.
inline void hd_set_dump(int /*on*/) {}
struct HdDiag {
  int32_t hd_active;
  int32_t replacements;
  int32_t dump;
  size_t replacement_count;
};
// The texture-pack layer's state: nothing loaded.
inline void hd_diag(HdDiag* out) {
  if (out != nullptr) *out = HdDiag{0, 0, 0, 0};
}

// The replacement of one textured draw: the image (RGBA8 rows of `stride` bytes), its identity and content key,
// where its native texels lie (source x, y and extent) and the replacement mode (0 none); `held` is what the
// resolution keeps until it is released.
struct TextureResolution {
  const uint8_t* pixels;
  int32_t width, height, stride;
  uint64_t identity, key;
  int32_t source_x, source_y, extent_w, extent_h, mode;
  void* held;
};
// Resolves a draw (page word, palette, texel bounds u min, v min, u max, v max, texture-window word,
// semi-transparency) against the active pack; without a pack nothing resolves (0, the result zeroed).
inline int32_t texpack_resolve_draw(int32_t /*page*/, int32_t /*clut_x*/, int32_t /*clut_y*/,
                                    const int32_t* /*bounds*/, int32_t /*window*/, int32_t /*semi*/,
                                    TextureResolution* out) {
  if (out != nullptr) *out = TextureResolution{};
  return 0;
}
inline void texpack_release_resolution(TextureResolution* r) {
  if (r != nullptr) *r = TextureResolution{};
}
// The renderer's counts for the pack's diagnostics: a draw drawn with a replacement, a replacement texture
// uploaded (0) or evicted (1). Nothing counts without a pack.
inline void texpack_count_applied() {}
inline void texpack_count_gl_texture(int32_t /*evicted*/) {}
