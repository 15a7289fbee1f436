// Shared set-up for the SPU tests: a fresh SPU on a clock the test moves by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vblank.h"
#include "spu/spu_ports.h"
#include "core/irq.h"
#include "core/timing.h"
#include "spu/spu_internal.h"
#include "spu/spu_ports.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00u;

inline void fresh() {
  timing_reset();
  cycle_clock.cycle = 1000000;
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0;
  core_host = CoreHost{};
  spu_host = SpuHost{};
  spu_reset();
  spu_tick();  // starts the SPU clock at the current cycle
}

inline void write(uint32_t offset, uint32_t value) { spu_write_register(kBase + offset, value); }
inline uint32_t read(uint32_t offset) { return spu_read_register(kBase + offset); }
inline void voice_write(int voice, uint32_t offset, uint32_t value) { write(voice * 16 + offset, value); }

// Advances the guest clock by `samples` SPU samples and catches the SPU up.
inline void run(uint64_t samples) {
  cycle_clock.cycle += samples * 768;
  spu_tick();
}

// Pops everything the mixer produced as (left, right) pairs.
inline std::vector<int16_t> drain() {
  std::vector<int16_t> out;
  uint32_t buf[1024];
  for (;;) {
    const int32_t n = spu_output_pop(buf, 1024);
    if (n <= 0) break;
    for (int32_t i = 0; i < n; ++i) {
      out.push_back(static_cast<int16_t>(buf[i] & 0xFFFF));
      out.push_back(static_cast<int16_t>(buf[i] >> 16));
    }
  }
  return out;
}

// Stores bytes into SPU RAM through the transfer port, as the guest does.
inline void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
  write(0x1A6, address / 8);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint32_t lo = bytes[i], hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    write(0x1A8, lo | (hi << 8));
  }
}

// One 16-byte ADPCM block with the given header, flags and 28 nibbles.
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, const uint8_t nibbles[28]) {
  std::vector<uint8_t> b(16, 0);
  b[0] = header;
  b[1] = flags;
  for (int i = 0; i < 14; ++i) b[2 + i] = static_cast<uint8_t>((nibbles[2 * i] & 0xF) | (nibbles[2 * i + 1] << 4));
  return b;
}

}  // namespace spu_test
