// The game window's icon: the port's artwork "corvaline.png" looked for beside the executable. Every failure is
// silent: the window keeps its default icon.
#pragma once

#include <string>

struct SDL_Window;
struct SDL_Surface;

// UTF-8 path of the icon file, or empty; computed once and cached for the run.
const std::string& window_icon_path(const char* argv0);
// The same search from a given base folder, uncached.
std::string window_icon_find(const std::string& base);
// The icon file decoded into a new RGBA32 surface the caller frees; null when it cannot be read or decoded.
SDL_Surface* window_icon_surface(const std::string& path);
void window_icon_set(SDL_Window* window, const char* argv0);
