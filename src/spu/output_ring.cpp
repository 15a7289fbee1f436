// The output ring between the mixer and the audio pump. Both ends run on the main thread; when the ring is full
// the oldest frame gives way to each new one.
#include "spu/spu_internal.h"

namespace {
struct OutputRing {
  uint32_t slots[SPU_OUTPUT_RING_FRAMES];
  int32_t count;
  uint32_t read;
  uint64_t overflows;
};
OutputRing g_out;
constexpr uint32_t kMask = SPU_OUTPUT_RING_FRAMES - 1;
}  // namespace

void spu_output_append(const int16_t* frames, int32_t n) {
  int32_t count = g_out.count;
  uint32_t read = g_out.read;
  for (int32_t i = 0; i < n; ++i) {
    if (count == static_cast<int32_t>(SPU_OUTPUT_RING_FRAMES)) {
      read = (read + 1) & kMask;
      ++g_out.overflows;
      count = SPU_OUTPUT_RING_FRAMES - 1;
    }
    g_out.slots[(read + static_cast<uint32_t>(count)) & kMask] =
        static_cast<uint16_t>(frames[2 * i]) | (static_cast<uint32_t>(static_cast<uint16_t>(frames[2 * i + 1])) << 16);
    ++count;
  }
  g_out.read = read;
  g_out.count = count;
}

constinit SpuHost spu_host{};

int spu_output_suppressed() { return spu_host.output_suppressed(); }

int32_t spu_output_available() { return g_out.count; }

int32_t spu_output_pop(uint32_t* buffer, int32_t n) {
  if (!buffer || n <= 0) return 0;
  const int32_t k = n < g_out.count ? n : g_out.count;
  for (int32_t i = 0; i < k; ++i) buffer[i] = g_out.slots[(g_out.read + static_cast<uint32_t>(i)) & kMask];
  g_out.read = (g_out.read + static_cast<uint32_t>(k)) & kMask;
  g_out.count -= k;
  return k;
}

void spu_output_drop(int32_t n) {
  if (n <= 0) return;
  const int32_t k = n < g_out.count ? n : g_out.count;
  g_out.read = (g_out.read + static_cast<uint32_t>(k)) & kMask;
  g_out.count -= k;
}

void spu_output_reset() {
  g_out.read = 0;
  g_out.count = 0;
}

uint64_t spu_output_overflows() { return g_out.overflows; }
