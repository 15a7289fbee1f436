// Headless OpenGL for the renderer's tests: Mesa's llvmpipe through EGL without a display (a pbuffer stands in
// for the window), a 3.3 core context, and every KHR_debug error collected.
#pragma once

#include <string>
#include <vector>

// Installs the EGL platform table for the renderer and the renderer's services for the GPU, as start-up does
// (idempotent). False with the reason when EGL, the surfaceless platform or a 3.3 core context is not available.
bool egl_platform_install(std::string* why);
// The opaque "window" to pass to gl_renderer_init_window.
void* egl_window();
// Another off-screen "window" of the given size (made once per size; null when EGL refuses it).
void* egl_window_sized(int width, int height);
// GL_RENDERER of the last context made current ("" before).
const std::string& egl_renderer_name();
// KHR_debug errors reported since the last take.
std::vector<std::string> egl_take_debug_errors();
// Waits until the current context finished every command given to it (a timed frame ends there).
void egl_finish();
// On threads other than the caller's, make_current reports success for a context and leaves none current, as
// SDL's offscreen driver does for a context without a surface.
void egl_break_make_current_off_this_thread(bool on);
// The same on the caller's own thread only.
void egl_break_make_current_on_this_thread(bool on);
// Makes set_swap_interval refuse negative (adaptive) intervals, as a driver without adaptive sync does.
void egl_refuse_adaptive_sync(bool refuse);
