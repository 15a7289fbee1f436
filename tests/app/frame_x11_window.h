// The X11 window id behind an SDL window, kept apart: Xlib's macros (None, Bool, Status) clash with GoogleTest.
#pragma once

struct SDL_Window;

// 0 when the window is not an X11 window.
unsigned long frame_x11_window_id(SDL_Window* window);
