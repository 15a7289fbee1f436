// The texture-pack layer: the one loaded pack (a hash-list pack or a keyed pack) between the GPU and the two
// replacement engines. It follows every VRAM change the GPU reports (through the GPU's face,
// gpu/texpack_notices.h, which hdtex_install_faces points at hdtex/vram_tracking.h), answers each textured draw of
// the OpenGL renderer with a replacement image, hands the draws' textures to the keyed engine for dumping, keeps
// the residency that save states store beside a slot, and reports its diagnostics.
//
// Everything runs on the thread that owns VRAM and the OpenGL context (the emulation thread, or the render
// thread while it runs); pack loading and closing run on the emulation thread. Operations that fail return false
// (or 0) and write the reason with "%s" into the caller's buffer, truncated to its size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/texpack_notices.h"

struct LoadedTexturePack;
// The loaded pack, null when none.
LoadedTexturePack* texpack_current();

// Incremented by every successful load and every close, so that the renderer can tell an older pack's textures.
extern uint64_t texpack_generation;

// Opens (or reopens) the pack at `directory` with the two switches. A null or empty directory with both switches
// off closes the loaded pack; with a switch on it fails. On failure the loaded pack stays as it was.
bool texpack_load(const char* directory, int replacements, int dump, char* error, size_t error_size);
// HD mode off, the renderer's replacement textures dropped, the pack destroyed.
void texpack_close();
// texpack_load of the current root with the current switches.
bool texpack_reload(char* error, size_t error_size);
// Switches dumping; switching off writes the pending dumps first (a failure keeps dumping on, latched in error).
LoadedTexturePack* hd_set_dump(int on);
// Drops the renderer's replacement textures, the compositions and all upload tracking.
void texpack_drop_state();
// The replacements switch, 0 without a pack. Whether the pack is active (replacing or dumping) and whether it
// dumps are the GPU face's flags (texpack_active, texpack_dump_enabled), which the layer keeps current.
int texpack_replacements_enabled();

struct TexturePackDiag {
  const char* root;
  int32_t active;
  int32_t replacements;
  int32_t dump;
  int32_t format;  // 1 hash-list pack, 2 keyed pack
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;  // valid while the pack stays loaded
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};
// Fills the record; without a pack both texts are empty strings.
void hd_diag(TexturePackDiag* out);
// The renderer's counts: a draw drawn with a replacement; a replacement texture uploaded (0) or evicted (1).
LoadedTexturePack* texpack_count_applied();
LoadedTexturePack* texpack_count_gl_texture(int32_t evicted);
// The VRAM the layer reads (the renderer switches it between its own copies); the reset form also drops state.
void texpack_set_vram(uint16_t* vram);
// While set, draws make no dump requests (generated frames are not the game's).
void texpack_suppress_dumps(int on);

// After a state load, before its residency is applied: drops all state and re-registers the remembered uploads
// that are still in VRAM.
void texpack_restage_vram();
// The ".hdres" residency of a hash-list pack: false when there is none (a keyed pack, no pack), else a blob
// allocated with malloc that the caller frees.
bool texpack_save_residency(uint8_t** blob, size_t* size);
// True when the blob belongs to the loaded pack and the current VRAM and replaced the upload tracking.
bool texpack_load_residency(const uint8_t* blob, size_t size);

// The replacement of one textured draw.
struct TextureResolution {
  const uint8_t* pixels;  // RGBA8 rows; null when the renderer's own cache already holds the image
  uint32_t width, height;
  uint64_t stride;
  uint64_t key;         // the image's identity in the renderer's cache
  uint64_t generation;  // texpack_generation when resolved
  int32_t origin_u, origin_v;        // page texels at the image's top-left corner
  int32_t texel_width, texel_height;  // page texels the whole image covers
  int32_t kind;  // 1 hash-list, 2 keyed, 3 keyed semi-transparent, 4 composition
  void* owner;
};
enum : int32_t {
  TEXTURE_RESOLUTION_HASHLIST = 1,
  TEXTURE_RESOLUTION_KEYED = 2,
  TEXTURE_RESOLUTION_KEYED_SEMI = 3,
  TEXTURE_RESOLUTION_COMPOSITION = 4
};
// Resolves a draw (page word, palette, texel bounds u min, v min, u max, v max, texture-window word,
// semi-transparency); 1 with the record filled, else 0 with it zeroed. The uncached form never asks the renderer
// whether it already holds the image.
int32_t texpack_resolve_draw(int32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds, int32_t window,
                             int32_t semi, TextureResolution* out);
int32_t texpack_resolve_uncached(int32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds,
                                 int32_t window, int32_t semi, TextureResolution* out);
// Releases what a resolution holds and zeroes it; a zeroed record is accepted.
void texpack_release_resolution(TextureResolution* r);
