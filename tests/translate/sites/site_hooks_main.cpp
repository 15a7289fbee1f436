// The hook-site program linked with its own game unit (translated with the game configuration): loads the
// PS-X EXE as start-up would (payload in RAM, text guard armed), takes the draw-distance clamp sites from the
// same game.toml as start-up does, switches clamping on or off, runs run_tests(a0 = output) and writes the
// registers, cycle count, RAM hash, the output words, static hits and interpreted instructions. With
// "PSX_FORCE_INTERP" set the same program runs interpreted.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../core/machine_fixture.h"
#include "config/game_config.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/draw_clamp.h"
#include "core/fnv1a.h"
#include "core/guest_dispatch.h"
#include "core/psx_exe.h"
#include "guest/game_tables.h"

namespace {

constexpr uint32_t kOut = 0x80180000u;
constexpr uint32_t kReturn = 0x80001000u;
constexpr uint32_t kStack = 0x801FFF00u;

}  // namespace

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
  PsxExeImage image;
  std::string message;
  if (!psx_exe_load_file(argv[1], image, message)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], message.c_str());
    return 1;
  }
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD) & 0x1FFFFFu;
  const uint32_t size = static_cast<uint32_t>(image.data.size());
  std::memcpy(bus_ram_base() + load, image.data.data(), size);
  code_dirty_mark(load, size);
  static std::vector<uint8_t> reference;
  reference = image.data;
  text_guard_arm(load, reference.data(), size);

  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  ctx.gpr[4] = kOut;
  ctx.gpr[29] = kStack;
  ctx.gpr[31] = kReturn;
  uint32_t pc = psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
  for (uint32_t i = 0; i < 100000 && pc != kReturn && pc != 0; ++i) {
    if (!dispatch_guest_call(&ctx, pc, kReturn)) break;
    pc = ctx.pc;
  }
  timing_flush_pending();

  std::FILE* f = std::fopen(argv[3], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "pc %08X\n", pc);
  for (int r = 0; r < 32; ++r) std::fprintf(f, "r%d %08X\n", r, ctx.gpr[r]);
  std::fprintf(f, "cycles %llu\n", static_cast<unsigned long long>(cycle_clock.cycle));
  std::fprintf(f, "ram %016llX\n", static_cast<unsigned long long>(fnv1a64(bus_ram_base(), bus_ram_size())));
  for (uint32_t i = 0; i < 5; ++i) std::fprintf(f, "out%u %08X\n", i, bus_read32(kOut + 4 * i));
  std::fprintf(f, "static_hits %llu\n", static_cast<unsigned long long>(game_static_hits));
  std::fprintf(f, "interpreted %llu\n", static_cast<unsigned long long>(interp_instruction_count));
  std::fclose(f);
  return 0;
}
