/*
 * Finds the icon PNG near the executable, decodes it and hands it to the window. window_icon_set
 * drives the chain: base_dir picks a folder, window_icon_find searches it and window_icon_surface
 * decodes the file; an empty path or a null surface ends the chain quietly.
 */
#include "app/frame/window_icon.h"

#include <SDL.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_read.h"

namespace fs = std::filesystem;

namespace {

std::string dir_of_absolute(const char* path) {
  if (!path || !*path) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return {};
  return abs.parent_path().string();
}

// Takes the first source that answers: the /proc link, which exists on Linux, then APPIMAGE,
// argv0, SDL's base path and at last the working directory.
std::string base_dir(const char* argv0) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string s = exe.string();
    if (!s.empty() && s.size() <= 259) return exe.parent_path().string();
  }
  if (const char* app = std::getenv("APPIMAGE"); app && *app) {
    const std::string d = dir_of_absolute(app);
    if (!d.empty()) return d;
  }
  if (argv0 && *argv0) {
    const std::string d = dir_of_absolute(argv0);
    if (!d.empty()) return d;
  }
  if (char* b = SDL_GetBasePath()) {
    std::string d = b;
    SDL_free(b);
    if (!d.empty()) return d;
  }
  return ".";
}

}  // namespace

std::string window_icon_find(const std::string& base) {
  const fs::path b = base;
  const fs::path candidates[3] = {b / "assets" / "corvaline.png", b / "corvaline.png",
                                  b / ".." / "assets" / "corvaline.png"};
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.string();
  }
  return {};
}

// The static is filled by the first call, so argv0 in later calls has no effect.
const std::string& window_icon_path(const char* argv0) {
  static const std::string path = window_icon_find(base_dir(argv0));
  return path;
}

SDL_Surface* window_icon_surface(const std::string& path) {
  if (path.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  if (!file_read_capped(path, 0x7FFFFFFF, bytes).ok || bytes.empty()) return nullptr;  // the decoder takes an int
  int w = 0, h = 0, n = 0;
  // The final 4 makes the decoder expand every image to four channels, matching the RGBA32 surface
  // whatever the file holds.
  unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  SDL_Surface* s = nullptr;
  if (pixels && w > 0 && h > 0) {
    // The surface owns a copy, so the decoder's buffer goes at once.
    s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s) {
      // Copied row by row since the surface's pitch may exceed w * 4.
      for (int y = 0; y < h; ++y) {
        std::memcpy(static_cast<unsigned char*>(s->pixels) + static_cast<size_t>(y) * s->pitch,
                    pixels + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
      }
    }
  }
  if (pixels) stbi_image_free(pixels);
  return s;
}

void window_icon_set(SDL_Window* window, const char* argv0) {
  if (!window) return;
  SDL_Surface* s = window_icon_surface(window_icon_path(argv0));
  if (!s) return;
  SDL_SetWindowIcon(window, s);
  // SDL keeps its own copy of the icon, so this one is freed here.
  SDL_FreeSurface(s);
}
