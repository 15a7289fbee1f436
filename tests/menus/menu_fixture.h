// Shared set-up of the menu tests: slot files in a fresh folder, a software SDL renderer over a surface, and
// host operations that point the menus at it; the notices the menus post are collected.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host_input/hotkeys.h"
#include "menus/menu_run.h"
#include "menus/osd.h"
#include "menus/savestate_menu.h"
#include "savestate/slots.h"
#include "savestate/state_fixture.h"

namespace menu_test {

inline std::vector<std::string>& notices() {
  static std::vector<std::string> n;
  return n;
}
inline void collect_notice(const char* text, uint32_t) { notices().push_back(text ? text : ""); }

// The scripted menu runner: every box shown is recorded, and the answers are given in order (-1 once they run
// out, as a closed box).
struct Box {
  std::string title, message;
  std::vector<std::string> choices;
};
inline std::vector<Box> g_boxes;
inline std::vector<int32_t> g_answers;
inline int32_t scripted_runner(const char* title, const char* message, const char* const* choices, int32_t count) {
  Box b{title, message, {}};
  for (int32_t i = 0; i < count; ++i) b.choices.push_back(choices[i]);
  g_boxes.push_back(b);
  if (g_answers.empty()) return -1;
  const int32_t a = g_answers.front();
  g_answers.erase(g_answers.begin());
  return a;
}

// The surface the software renderer draws into and the renderer itself, as the host's record hands them out.
inline SDL_Renderer*& test_renderer() {
  static SDL_Renderer* r = nullptr;
  return r;
}

class MenuMachine : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    dir = std::filesystem::path(testing::TempDir()) /
          ("menus_" + std::to_string(getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    savestate_set_disc_suffix(0);
    savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
    host_keymap(nullptr);
    osd_savestate_menu_reset();
    savestate_menu_reset();
    notices().clear();
    osd_toast_sink = collect_notice;
    MenuHost ops;
    ops.renderer = [] { return test_renderer(); };
    menu_host = ops;
  }
  void TearDown() override {
    osd_release_textures();
    if (test_renderer()) SDL_DestroyRenderer(test_renderer());
    test_renderer() = nullptr;
    if (surface) SDL_FreeSurface(surface);
    surface = nullptr;
    osd_toast_sink = nullptr;
    menu_set_choice_runner(nullptr);
    menu_set_clock(MenuClock{});
    menu_host = MenuHost{};
    osd_savestate_menu_reset();
    savestate_menu_reset();
    savestate_requests_reset();
    savestate_slots_reset();
    std::filesystem::remove_all(dir);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
  }

  // A software renderer over a new w x h ARGB surface.
  void make_target(int w, int h) {
    osd_release_textures();
    if (test_renderer()) SDL_DestroyRenderer(test_renderer());
    if (surface) SDL_FreeSurface(surface);
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    test_renderer() = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(test_renderer(), nullptr) << SDL_GetError();
  }
  // The surface as tightly packed RGB bytes.
  std::vector<uint8_t> target_rgb() const {
    std::vector<uint8_t> rgb(size_t(surface->w) * surface->h * 3);
    for (int y = 0; y < surface->h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch);
      for (int x = 0; x < surface->w; ++x) {
        uint8_t* o = &rgb[(size_t(y) * surface->w + x) * 3];
        o[0] = uint8_t(row[x] >> 16);
        o[1] = uint8_t(row[x] >> 8);
        o[2] = uint8_t(row[x]);
      }
    }
    return rgb;
  }
  // A slot file of a few bytes with its modification time set.
  void make_slot_file(int32_t slot, int64_t mtime) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(write_slot(slot, bytes, sizeof bytes));
    char path[4096];
    ASSERT_TRUE(savestate_slot_file(slot, "pst", path, sizeof path));
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
  }

  std::filesystem::path dir;
  SDL_Surface* surface = nullptr;
};

}  // namespace menu_test
