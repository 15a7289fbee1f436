#include "app/frame_x11_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

unsigned long frame_x11_window_id(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

// The X11 session's D-Bus connection, which SDL opens for the window, is never freed by libdbus: that is the
// system library's, not ours, so the leak check of the sanitizer builds leaves it out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
