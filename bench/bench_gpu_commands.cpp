// GP0 decode rate: words per second through the port, the executor and the command families into a renderer
// table that draws nothing, with the primitive census on (the default) and off.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bus.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/software_raster.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"

namespace {

// Measures how many GP0 words per second the command path takes in when drawing costs nothing. The
// renderer table begins as a copy of the software backend's, so an entry that is not replaced
// keeps that backend's function. Each run installs the table, resets the GPU, sets the census and
// widescreen modes, then feeds one prebuilt word list to the port again and again. These modes
// outlive a run, so it ends by turning the census on and setting 4:3 again.
RendererBackend null_table() {
  RendererBackend t = *sw_backend_ops();
  t.name = "null";
  t.init = [](Vram*) {};
  t.fill_rect = [](int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_flat_triangle = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_shaded_triangle = [](int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {};
  t.draw_textured_triangle = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_textured_shaded_triangle = [](int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t,
                                       int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t,
                                       int32_t, uint32_t, int) {};
  t.draw_flat_rect = [](int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_textured_rect = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_line = [](int32_t, int32_t, int32_t, int32_t, uint32_t) {};
  t.draw_shaded_line = [](int32_t, int32_t, uint32_t, int32_t, int32_t, uint32_t) {};
  t.oversize_upload = [](int32_t, int32_t, int32_t, int32_t, const uint16_t*) {};
  t.vram_read = [](int32_t, int32_t) -> uint16_t { return 0; };
  return t;
}
// Namespace scope keeps the address given to renderer_install valid for the whole process.
const RendererBackend kNull = null_table();

constexpr uint32_t xy(int x, int y) {
  // Masking to 11 bits keeps a negative coordinate from spilling into its neighbour: xy(-100, -80)
  // gives 0x07B0079C.
  return (static_cast<uint32_t>(y) & 0x7FFu) << 16 | (static_cast<uint32_t>(x) & 0x7FFu);
}

// One frame-like mix: drawing environment, 3D polygons of every kind, sprites, lines and a small upload.
std::vector<uint32_t> frame_words() {
  std::vector<uint32_t> w = {0xE1000208u, 0xE2000000u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u,
                             0xE5000000u | (120u << 11) | 160u, 0xE6000000u};
  for (int i = 0; i < 200; ++i) {
    // x covers -100 to 99 and y -80 to 79; with the drawing offset of 160, 120 set above, these
    // polygons stay inside the 320x240 drawing area.
    const int x = (i * 37) % 200 - 100, y = (i * 53) % 160 - 80;
    w.insert(w.end(), {0x20102030u, xy(x, y), xy(x + 20, y), xy(x, y + 15)});
    w.insert(w.end(), {0x38102030u, xy(x, y), 0x00405060u, xy(x + 12, y), 0x00708090u, xy(x, y + 12), 0x00A0B0C0u,
                       xy(x + 12, y + 12)});
    w.insert(w.end(), {0x2C808080u, xy(x, y), 0x7FC00000u, xy(x + 16, y + 1), 0x00080010u, xy(x, y + 16), 0x1000u,
                       xy(x + 16, y + 17), 0x1010u});
    w.insert(w.end(), {0x34808080u, xy(x, y), 0x7FC00000u, 0x00404040u, xy(x + 9, y + 2), 0x00080010u, 0x00202020u,
                       xy(x + 3, y + 11), 0x1000u});
  }
  for (int i = 0; i < 100; ++i) {
    // 0x7C is a fixed 16x16 sprite and takes three words; 0x64 carries its own size in a fourth,
    // here 32x8.
    w.insert(w.end(), {0x7C808080u, xy(i * 3, 200), 0x7FC00000u});
    w.insert(w.end(), {0x64808080u, xy(i * 3, 10), 0x7FC00000u, 0x00080020u});
    w.insert(w.end(), {0x40FFFFFFu, xy(i, 0), xy(i + 10, 20)});
  }
  // The size word asks for 16x16 pixels, 256 halfwords or exactly 128 data words. With fewer, the
  // fill below would be swallowed as pixels; with more, the surplus would be decoded as commands.
  w.insert(w.end(), {0xA0000000u, xy(640, 0), 0x00100010u});
  for (int i = 0; i < 128; ++i) w.push_back(0x7FFF7FFFu);
  // The fill is complete in three words, so the list ends between commands and can be replayed
  // from its start.
  w.insert(w.end(), {0x02000000u, 0, 0x00F00140u});
  return w;
}

// native_wide: 16:9 native-wide with full_2d, so every primitive passes the widescreen adjustments.
void run(benchmark::State& state, bool census, bool native_wide = false) {
  bus_request_2mb();
  bus_power_on_memory();
  renderer_install(&kNull, RendererKind::software);
  gpu_reset(1);
  ws_census_enable(census ? 1 : 0);
  ws_handover_reset();
  ws_set_full_2d(native_wide);
  ws_configure(native_wide ? 16 : 4, native_wide ? 9 : 3, 0, 0, native_wide ? 2 : 0);
  const std::vector<uint32_t> words = frame_words();
  for (auto _ : state) {
    for (uint32_t v : words) gpu_gp0_write(v);
  }
  // An item is one GP0 word, and a pass over the list is 7,140 of them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()));
  ws_census_enable(1);
  ws_configure(4, 3, 0, 0, 0);
  renderer_install(nullptr, RendererKind::software);
}

// Compare the native-wide result with this one, since both run with the census on.
void BM_Gp0WordsCensusOn(benchmark::State& state) { run(state, true); }
void BM_Gp0WordsCensusOff(benchmark::State& state) { run(state, false); }
void BM_Gp0WordsNativeWide(benchmark::State& state) { run(state, true, true); }

BENCHMARK(BM_Gp0WordsCensusOn);
BENCHMARK(BM_Gp0WordsCensusOff);
BENCHMARK(BM_Gp0WordsNativeWide);

}  // namespace

BENCHMARK_MAIN();
