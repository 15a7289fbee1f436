// The window icon: found beside the executable, decoded into an RGBA surface of the file's size and pixels,
// and set on a window under SDL's dummy video driver.
#include <SDL.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "base/png_writer.h"
#include "app/frame/window_icon.h"
#include "app/temp_folder.h"

namespace {

class WindowIconTest : public TempFolderTest {};

// A 3 x 2 image with a different colour in every pixel.
const uint8_t kRgb[3 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 1, 2, 3};

TEST_F(WindowIconTest, FileBecomesSurfaceOfItsSizeAndPixels) {
  std::filesystem::create_directories(dir_ / "assets");
  const std::filesystem::path png = dir_ / "assets" / "corvaline.png";
  std::FILE* f = std::fopen(png.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(write_png_rgb(f, kRgb, 3, 2));
  std::fclose(f);
  EXPECT_EQ(window_icon_find(dir_.string()), png.string());

  SDL_Surface* s = window_icon_surface(png.string());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 3);
  EXPECT_EQ(s->h, 2);
  EXPECT_EQ(s->format->format, static_cast<uint32_t>(SDL_PIXELFORMAT_RGBA32));
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < 3; ++x) {
      const uint8_t* want = kRgb + (y * 3 + x) * 3;
      EXPECT_EQ(row[x * 4 + 0], want[0]);
      EXPECT_EQ(row[x * 4 + 1], want[1]);
      EXPECT_EQ(row[x * 4 + 2], want[2]);
      EXPECT_EQ(row[x * 4 + 3], 255);
    }
  }
  SDL_FreeSurface(s);

  // On a real (dummy) window the icon goes in without complaint.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* w = SDL_CreateWindow("icon", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  SDL_Surface* again = window_icon_surface(png.string());
  ASSERT_NE(again, nullptr);
  SDL_ClearError();
  SDL_SetWindowIcon(w, again);
  EXPECT_STREQ(SDL_GetError(), "");
  SDL_FreeSurface(again);
  SDL_DestroyWindow(w);
  SDL_Quit();
  ::unsetenv("SDL_VIDEODRIVER");
}

TEST_F(WindowIconTest, BadFilesGiveNoSurface) {
  EXPECT_EQ(window_icon_surface(""), nullptr);
  EXPECT_EQ(window_icon_surface((dir_ / "missing.png").string()), nullptr);
  const std::filesystem::path empty = dir_ / "empty.png";
  std::ofstream(empty, std::ios::binary).close();
  EXPECT_EQ(window_icon_surface(empty.string()), nullptr);
  const std::filesystem::path junk = dir_ / "junk.png";
  std::ofstream(junk, std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
  EXPECT_EQ(window_icon_surface(junk.string()), nullptr);
}

}  // namespace
