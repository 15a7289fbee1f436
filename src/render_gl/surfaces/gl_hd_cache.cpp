// The replacement-texture cache of textured draws: one GL texture per replacement image, found again by the
// image's key and the pack generation it was made under, bounded to 256 textures and 128 MiB by evicting the least recently used.
#include <GL/glcorearb.h>

#include "hdtex/texpack.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

GlRenderer& R = gl_renderer;

// Texture name 0 marks an unused entry, which is why eviction and clearing reset the whole record.
GlHdCacheEntry* free_entry() {
  for (GlHdCacheEntry& e : R.hd_cache) {
    if (e.texture == 0) return &e;
  }
  return nullptr;
}

// Frees the least recently used texture, after everything that may still draw with it; false when none is used.
bool evict_one() {
  GlHdCacheEntry* oldest = nullptr;
  for (GlHdCacheEntry& e : R.hd_cache) {
    if (e.texture != 0 && (oldest == nullptr || e.last_use < oldest->last_use)) oldest = &e;
  }
  if (oldest == nullptr) return false;
  gl_flush_batches(kSiteHdCache);
  gl_flush_wide_queue();
  glf.DeleteTextures(1, &oldest->texture);
  texpack_count_gl_texture(1);
  // The size has to be subtracted before the entry is wiped on the next line.
  R.hd_cache_total -= oldest->bytes;
  *oldest = GlHdCacheEntry{};
  return true;
}

}  // namespace

// Returns a texture name the cache still owns, or 0 when there is no usable replacement. The name
// holds until a later call evicts it or the cache is cleared, so callers must not delete it.
uint32_t hd_texture_cache_get(const TextureResolution* r) {
  if (r == nullptr || R.context == nullptr) return 0;
  for (GlHdCacheEntry& e : R.hd_cache) {
    // An entry from an older generation no longer matches and stays until it is evicted.
    if (e.texture != 0 && e.generation == r->generation && e.key == r->key) {
      e.last_use = ++R.hd_cache_uses;
      texpack_count_applied();
      return e.texture;
    }
  }
  const uint64_t bytes = uint64_t{r->width} * r->height * 4;
  const int64_t limit = R.max_dimension;
  const bool beyond_gpu = limit > 0 && (int64_t{r->width} > limit || int64_t{r->height} > limit);
  // Refused before the eviction loop, so a bad or oversized image costs no cached texture. A
  // 2048x2048 image takes 16 MiB, and eight of them fill the budget.
  if (r->pixels == nullptr || r->width == 0 || r->height == 0 || beyond_gpu || r->texel_width <= 0 ||
      r->texel_height <= 0 || r->stride != uint64_t{r->width} * 4 || bytes > kGlHdCacheBytes) {
    return 0;
  }
  // Several small textures may have to go for one large one. Passing this loop also guarantees the
  // free entry used below.
  while (free_entry() == nullptr || R.hd_cache_total + bytes > kGlHdCacheBytes) {
    if (!evict_one()) return 0;
  }
  // Clears older errors so that the check after the upload reports only this texture's.
  gl_drain_errors();
  uint32_t texture = 0;
  glf.ActiveTexture(GL_TEXTURE2);
  glf.GenTextures(1, &texture);
  glf.BindTexture(GL_TEXTURE_2D, texture);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glf.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Zero means rows are exactly width pixels long, which the stride test above has ensured.
  glf.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glf.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(r->width), static_cast<GLsizei>(r->height), 0, GL_RGBA, GL_UNSIGNED_BYTE, r->pixels);
  glf.BindTexture(GL_TEXTURE_2D, 0);
  glf.ActiveTexture(GL_TEXTURE0);
  if (glf.GetError() != GL_NO_ERROR) {
    glf.DeleteTextures(1, &texture);
    return 0;
  }
  GlHdCacheEntry* e = free_entry();
  *e = GlHdCacheEntry{r->generation, r->key, ++R.hd_cache_uses, texture, bytes, static_cast<int32_t>(r->width),
                      static_cast<int32_t>(r->height)};
  R.hd_cache_total += bytes;
  texpack_count_gl_texture(0);
  texpack_count_applied();
  return texture;
}

// Leaves last_use and the counters alone, so asking does not protect a texture from eviction.
int32_t hd_texture_cache_find(uint64_t key, uint64_t generation, int32_t* width, int32_t* height) {
  for (const GlHdCacheEntry& e : R.hd_cache) {
    if (e.texture != 0 && e.key == key && e.generation == generation) {
      if (width != nullptr) *width = e.width;
      if (height != nullptr) *height = e.height;
      return 1;
    }
  }
  return 0;
}

void clear_hd_texture_cache() {
  gl_acquire_named("clear_hd_texture_cache");
  if (R.ready) {
    gl_flush_batches(kSiteHdCache);
    gl_flush_wide_queue();
  }
  for (GlHdCacheEntry& e : R.hd_cache) {
    // Without a context the entries are only forgotten, with no GL call.
    if (e.texture != 0 && R.context != nullptr) glf.DeleteTextures(1, &e.texture);
    e = GlHdCacheEntry{};
  }
  // The use counter can restart because no entry with an older stamp is left to compare against.
  R.hd_cache_total = R.hd_cache_uses = 0;
}
