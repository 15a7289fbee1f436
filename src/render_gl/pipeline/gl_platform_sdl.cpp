/*
 * Fills the renderer's platform table with thin SDL2 wrappers and holds the table in force in
 * g_ops. The opaque window and context pointers become SDL types again here. gl_platform returns a
 * reference to g_ops, so a later gl_platform_set changes what holders of that reference see.
 */
#include <SDL.h>

#include "render_gl/pipeline/gl_platform.h"

namespace {

void* sdl_create_context(void* window) {
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  return SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
}
void* sdl_create_shared_context(void* window) {
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  void* context = sdl_create_context(window);
  // The attribute is global SDL state, so it is cleared even after a failure; otherwise the next
  // plain context would share too.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  return context;
}
void sdl_destroy_context(void* context) { SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context)); }
int sdl_make_current(void* window, void* context) {
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), static_cast<SDL_GLContext>(context));
}
void* sdl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }
int sdl_set_swap(int interval) { return SDL_GL_SetSwapInterval(interval); }
int sdl_get_swap(int* known) {
  *known = 1;
  return SDL_GL_GetSwapInterval();
}
void sdl_drawable(void* window, int32_t* w, int32_t* h) {
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), &dw, &dh);
  *w = dw;
  *h = dh;
}
const char* sdl_error() { return SDL_GetError(); }
void sdl_swap(void* window) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window)); }

// Filled by position: the order must follow the fields of GlPlatformOps.
const GlPlatformOps kSdlOps = {sdl_create_context, sdl_destroy_context, sdl_make_current, sdl_proc,
                               sdl_set_swap,       sdl_get_swap,        sdl_drawable,     sdl_error,
                               sdl_swap,           sdl_create_shared_context};
GlPlatformOps g_ops = kSdlOps;

}  // namespace

const GlPlatformOps& gl_platform() { return g_ops; }

// create_context decides for the whole record: without it the other fields are ignored.
void gl_platform_set(const GlPlatformOps& ops) { g_ops = ops.create_context != nullptr ? ops : kSdlOps; }
