// The on-screen display: overlay layers that the presenters draw over the game picture. One layer has content
// here, the save-state menu (a 640 x 480 ARGB picture drawn in software with an 8x8 font); the bottom, text and
// status layers, the toasts, the FPS text and rewind are entry points whose providers are empty in this build.
// Main thread only.
#pragma once

#include <cstdint>

#include "base/osd_toast.h"

struct SDL_Renderer;
struct SDL_Texture;

constexpr int32_t OSD_MENU_WIDTH = 640;
constexpr int32_t OSD_MENU_HEIGHT = 480;

// ---- the save-state menu layer (menus/osd_menu_image.cpp) ----
// Shows (1) or hides (0) the menu at a slot, clamped to 0..11; a change of either forgets the cached picture.
// Returns the clamped slot.
int32_t osd_savestate_menu_set(int32_t open, int32_t slot);
// Forgets the cached picture (a save changed a slot's thumbnail or time).
void osd_savestate_menu_invalidate();
bool osd_savestate_menu_open();
// While shown: the picture (redrawn first when out of date), 640, 480 and true; otherwise null, 0, 0 and false.
// Each out argument may be null.
bool osd_savestate_menu_image(const uint32_t** pixels, int32_t* width, int32_t* height);
// Whether any overlay shows (the OpenGL presenter asks before it skips an unchanged present).
bool osd_any_visible();
// Back to the start: hidden, slot 0, nothing cached (tests, a new launch).
void osd_savestate_menu_reset();
// The picture's redraws so far (tests: a redraw happens only when something changed).
uint64_t osd_savestate_menu_redraws();

// ---- compositing on the software presenter (menus/osd_composite.cpp) ----
// A layer's streaming texture, kept while its size and renderer stay the same.
struct OsdLayerTexture {
  SDL_Texture* texture = nullptr;
  int32_t width = 0, height = 0;
  SDL_Renderer* renderer = nullptr;
};
// Draws the bottom layer and the save-state menu layer onto the renderer's target.
void osd_composite_sdl(SDL_Renderer* renderer);
// Destroys the layers' cached textures; called before their renderer is destroyed (a renderer made later at the
// same address must not inherit them).
void osd_release_textures();
// Uploads a tightly packed ARGB picture into the cached texture and draws it at (0, y) with the given size (the
// picture's own size where one is 0 or less).
void osd_draw_layer_texture(SDL_Renderer* renderer, OsdLayerTexture* cache, const uint32_t* pixels, int32_t width,
                            int32_t height, int32_t y, int32_t draw_width, int32_t draw_height);

// ---- providers that are empty in this build ----
// Short notices (osd_toast) are base/osd_toast.h's, included above: layers below this one post them too.

// The FPS read-out text (null clears it); ignored.
inline void osd_set_fps_text(const char* /*text*/) {}
inline void osd_update_clock(uint32_t /*now_ms*/) {}
inline void osd_frame_tick() {}
inline void osd_frame_done() {}
// The bottom, text and status layers: none.
inline bool osd_no_layer(const uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}
inline bool osd_bottom_layer_image(const uint32_t** p, int32_t* w, int32_t* h) { return osd_no_layer(p, w, h); }
inline bool osd_text_image(const uint32_t** p, int32_t* w, int32_t* h) { return osd_no_layer(p, w, h); }
inline bool osd_status_layer_image(const uint32_t** p, int32_t* w, int32_t* h) { return osd_no_layer(p, w, h); }
// The bottom layer's four placement values; the first is its slide-in fraction (0 hidden, 1 shown). All 0.
struct OsdLayerOffset {
  float value[4];
};
inline OsdLayerOffset osd_bottom_layer_offset() { return OsdLayerOffset{{0.0f, 0.0f, 0.0f, 0.0f}}; }

// The rewind view: never open in this build; a request does nothing, input to the view is ignored.
inline bool rewind_open() { return false; }
inline bool rewind_overlay_visible() { return false; }
inline int32_t rewind_request() { return 0; }
inline void rewind_view_input(bool /*left*/, bool /*right*/, bool /*confirm*/, bool /*back*/, uint32_t /*now_ms*/) {}
