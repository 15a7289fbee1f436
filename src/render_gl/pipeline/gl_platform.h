// The window-system operations the OpenGL renderer needs: one table, filled with SDL2 by default and with EGL by
// the tests. The window is opaque to the renderer.
#pragma once

#include <cstdint>

struct GlPlatformOps {
  // Requests double buffering and an 8-bit stencil, then creates a context on the window; null on failure.
  void* (*create_context)(void* window) = nullptr;
  void (*destroy_context)(void* context) = nullptr;
  // 0 on success.
  int (*make_current)(void* window, void* context) = nullptr;
  void* (*get_proc_address)(const char* name) = nullptr;
  // 0 on success (a negative interval asks for adaptive synchronisation).
  int (*set_swap_interval)(int interval) = nullptr;
  // The interval in force; *known = 0 when the platform cannot tell.
  int (*get_swap_interval)(int* known) = nullptr;
  // The drawable's size in pixels.
  void (*drawable_size)(void* window, int32_t* width, int32_t* height) = nullptr;
  // The platform's last error text (never null).
  const char* (*error_text)() = nullptr;
  // Shows the finished back buffer. Null: the window has no separate front buffer (an off-screen surface).
  void (*swap_window)(void* window) = nullptr;
  // A context on the window that shares objects with the current one (the present thread's); null on failure or
  // when the platform has none.
  void* (*create_shared_context)(void* window) = nullptr;
};

// The table in force: SDL2's unless gl_platform_set installed another.
const GlPlatformOps& gl_platform();
// Installs a table; a default record restores SDL2's.
void gl_platform_set(const GlPlatformOps& ops);
