// GPUSTAT is kept as a word that every change of a field it shows drops, composed again at the next read: a
// stream of the GP0 and GP1 commands, the vertical blank, the video standard, VRAM reads and state loads, with the
// word read (so known) before each step, finds it equal to the fields' composition after every step.
#include <vector>

#include "gpu/gpu_ports.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

struct StatusStep {
  const char* what;
  void (*run)();
};

std::vector<uint8_t> g_saved;

void gp0_words(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_gp0_write(w);
}

const StatusStep kSteps[] = {
    {"draw mode all bits", [] { gpu_gp0_write(0xE10007FFu); }},
    {"draw mode none", [] { gpu_gp0_write(0xE1000000u); }},
    {"draw mode page 5 15-bit", [] { gpu_gp0_write(0xE1000105u); }},
    {"mask bits set", [] { gpu_gp0_write(0xE6000003u); }},
    {"mask bits clear", [] { gpu_gp0_write(0xE6000000u); }},
    {"interrupt request", [] { gpu_gp0_write(0x1F000000u); }},
    {"interrupt acknowledge", [] { gpu_gp1_write(0x02000000u); }},
    {"display on", [] { gpu_gp1_write(0x03000000u); }},
    {"display off", [] { gpu_gp1_write(0x03000001u); }},
    {"dma direction 2", [] { gpu_gp1_write(0x04000002u); }},
    {"dma direction 3", [] { gpu_gp1_write(0x04000003u); }},
    {"dma direction off", [] { gpu_gp1_write(0x04000000u); }},
    {"display mode interlaced PAL 24-bit", [] { gpu_gp1_write(0x080000FFu); }},
    {"display mode 320 NTSC", [] { gpu_gp1_write(0x08000001u); }},
    {"display mode interlaced", [] { gpu_gp1_write(0x08000024u); }},
    {"command buffer reset", [] { gpu_gp1_write(0x01000000u); }},
    {"textured triangle page 9 semi 2", [] {
       gp0_words({0x24808080u, 0x00000000u, 0x00000000u, 0x00000010u, 0x01490000u | 0x0010u, 0x00100000u,
                  0x00001010u});
     }},
    {"textured quad page 3", [] {
       gp0_words({0x2C808080u, 0x00000000u, 0x00000000u, 0x00000010u, 0x00830000u, 0x00100000u, 0x00001000u,
                  0x00100010u, 0x00001010u});
     }},
    {"vram read start", [] { gp0_words({0xC0000000u, 0x00000000u, 0x00010002u}); }},
    {"vram read word", [] { (void)gpu_read_data(); }},
    {"vertical blank", [] { gpu_vblank(); }},
    {"PAL", [] { gpu_set_pal(1); }},
    {"NTSC", [] { gpu_set_pal(0); }},
    {"state save", [] {
       g_saved.assign(gpu_state_size(), 0);
       gpu_state_save(g_saved.data());
     }},
    {"state load", [] {
       if (!g_saved.empty()) {
         ASSERT_EQ(gpu_state_load(g_saved.data(), g_saved.size()), 1);
       }
     }},
    {"checkpoint save", [] { ASSERT_EQ(gpu_checkpoint_save(), 1); }},
    {"checkpoint restore", [] { (void)gpu_checkpoint_restore(); }},
    {"reset", [] { gpu_gp1_write(0x00000000u); }},
};

using GpuStatusWord = Gpu;

TEST_F(GpuStatusWord, EqualsTheFieldsAfterEveryStepOfAStream) {
  constexpr size_t n = sizeof kSteps / sizeof kSteps[0];
  g_saved.clear();
  // Each step once in order, then a fixed pseudo-random stream of them (every pair of neighbours comes up).
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) order.push_back(i);
  uint32_t x = 0x9E3779B9u;
  for (int i = 0; i < 4000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    order.push_back(x % n);
  }
  uint32_t changed = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t before = gpu_read_status();
    ASSERT_TRUE(gpu_status_reads.word_known);
    kSteps[order[k]].run();
    const uint32_t composed = gpu_status_compose();
    ASSERT_EQ(gpu_read_status(), composed) << "after step " << k << ": " << kSteps[order[k]].what;
    changed += composed != before;
  }
  EXPECT_GT(changed, 1000u);  // the steps do move the word
}

// A read with the word known counts as a composing read does: every 1000th starts the count again.
TEST_F(GpuStatusWord, AKnownWordCountsTheRead) {
  (void)gpu_read_status();
  const uint32_t start = gpu_status_reads.count;
  for (uint32_t i = 1; i < 1000 - start; ++i) {
    (void)gpu_read_status();
    ASSERT_EQ(gpu_status_reads.count, start + i);
  }
  (void)gpu_read_status();
  EXPECT_EQ(gpu_status_reads.count, 0u);
}

}  // namespace
}  // namespace gpu_test
