// The hook-site program linked with its own game unit (translated with the game configuration): loads the
// PS-X EXE as start-up would (payload in RAM, text guard armed), takes the draw-distance clamp sites from the
// same game.toml as start-up does, switches clamping on or off, runs run_tests(a0 = output) and writes the
// registers, cycle count, RAM hash, the output words, static hits and interpreted instructions. With
// "PSX_FORCE_INTERP" set the same program runs interpreted.
#include <cstdio>
#include <cstring>
#include <exception>

#include "translate/guest_driver.h"
#include "config/game_config.h"
#include "core/draw_clamp.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s EXE GAME_TOML OUT on|off\n", argv[0]);
    return 2;
  }
  power_on_machine();
  GameConfig gc;
  try {
    gc = game_config_load(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  draw_clamp_sites_set(gc.draw_clamp_sites.data(), static_cast<int>(gc.draw_clamp_sites.size()));
  draw_clamp_enable(std::strcmp(argv[4], "on") == 0);
  const uint32_t entry = driver_load_exe(argv[1]);
  if (entry == 0) return 1;
  CpuContext ctx;
  driver_context(ctx);
  const uint32_t pc = driver_run(ctx, entry);

  std::FILE* f = std::fopen(argv[3], "w");
  if (f == nullptr) return 1;
  driver_write_state(f, ctx, pc);
  for (uint32_t i = 0; i < 5; ++i) std::fprintf(f, "out%u %08X\n", i, bus_read32(kDriverOut + 4 * i));
  std::fclose(f);
  return 0;
}
