// The overlay layers on the software presenter: each layer's picture is uploaded into a streaming texture of
// the SDL renderer and drawn over the game picture.
#include <SDL.h>

#include <cstring>
#include <initializer_list>

#include "menus/osd.h"

namespace {

// Draws up to two overlay pictures over the frame, the bottom layer first and then the save-state
// menu stretched over the whole area, so the menu lies on top. osd_composite_sdl fetches a picture
// and works out its place; osd_draw_layer_texture uploads the pixels and makes a new texture only
// when the size or the renderer changes. The layers have separate caches, so two sizes shown
// together don't force a new texture on each draw. osd_release_textures must run while the
// renderer still exists, as SDL frees a renderer's textures along with it.
OsdLayerTexture g_bottom_texture;
OsdLayerTexture g_menu_texture;

// The size the layers are laid out in: the logical size when one is set, else the output size; 640 x 480 for
// whatever is not above 0.
void output_size(SDL_Renderer* renderer, int* w, int* h) {
  *w = 0;
  *h = 0;
  SDL_RenderGetLogicalSize(renderer, w, h);
  if (*w <= 0 || *h <= 0) {
    *w = 0;
    *h = 0;
    if (SDL_GetRendererOutputSize(renderer, w, h) != 0) *w = *h = 0;
  }
  if (*w <= 0) *w = 640;
  if (*h <= 0) *h = 480;
}

}  // namespace

void osd_draw_layer_texture(SDL_Renderer* renderer, OsdLayerTexture* cache, const uint32_t* pixels, int32_t width,
                            int32_t height, int32_t y, int32_t draw_width, int32_t draw_height) {
  if (!renderer || !cache || !pixels || width <= 0 || height <= 0) return;
  if (!cache->texture || cache->width != width || cache->height != height || cache->renderer != renderer) {
    if (cache->texture) SDL_DestroyTexture(cache->texture);
    cache->texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    // Emptying the cache makes the next call try again.
    if (!cache->texture) {
      *cache = OsdLayerTexture{};
      return;
    }
    cache->width = width;
    cache->height = height;
    cache->renderer = renderer;
    SDL_SetTextureBlendMode(cache->texture, SDL_BLENDMODE_BLEND);
  }
  void* locked = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(cache->texture, nullptr, &locked, &pitch) == 0 && locked) {
    // The pitch SDL returns may be larger than width * 4 bytes, so rows are copied one by one.
    const size_t row = size_t(width) * 4;
    for (int32_t r = 0; r < height; ++r) {
      std::memcpy(static_cast<uint8_t*>(locked) + size_t(r) * pitch, pixels + size_t(r) * width, row);
    }
    SDL_UnlockTexture(cache->texture);
  }
  const SDL_Rect dst{0, y, draw_width > 0 ? draw_width : width, draw_height > 0 ? draw_height : height};
  SDL_RenderCopy(renderer, cache->texture, nullptr, &dst);
}

void osd_release_textures() {
  for (OsdLayerTexture* cache : {&g_bottom_texture, &g_menu_texture}) {
    if (cache->texture) SDL_DestroyTexture(cache->texture);
    *cache = OsdLayerTexture{};
  }
}

void osd_composite_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  if (osd_bottom_layer_image(&pixels, &width, &height)) {
    int w = 0, h = 0;
    output_size(renderer, &w, &h);
    // The layer is scaled from a 480-row layout: 32 rows on an output of 960 become 64. A product
    // under 3840 would give fewer than 8 rows, so the height then stays unscaled.
    const int64_t drawn = int64_t{height} * h < 3840 ? height : int64_t{height} * h / 480;
    const float fraction = osd_bottom_layer_offset().value[0];
    // With 64 rows drawn and a fraction of 0.25, 16 rows show and the rest hangs below the bottom
    // edge.
    const int32_t shown = static_cast<int32_t>(fraction * static_cast<float>(drawn) + 0.5f);
    osd_draw_layer_texture(renderer, &g_bottom_texture, pixels, width, height, h - shown, w,
                           static_cast<int32_t>(drawn));
  }
  if (osd_savestate_menu_image(&pixels, &width, &height)) {
    int w = 0, h = 0;
    output_size(renderer, &w, &h);
    osd_draw_layer_texture(renderer, &g_menu_texture, pixels, width, height, 0, w, h);
  }
}
