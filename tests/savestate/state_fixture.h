// A powered-on machine with every device reset, and small helpers for reading the container in tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/controller.h"
#include "core/cpu_context.h"
#include "core/machine_fixture.h"
#include "gpu/renderer.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "savestate/container.h"
#include "savestate/savestate_faces.h"
#include "savestate/state_loader.h"
#include "spu/spu_ports.h"

inline void power_on_all_devices(bool ram_8mb = false) {
  power_on_machine(ram_8mb);
  renderer_select(RendererKind::software);
  cycle_clock.cycle = 5000000;
  spu_reset();
  mdec_reset();
  sio_reset();
  cdrom_init(nullptr);
}

// The chunks of a container image in file order: tag, flag, payload offset and stored length.
struct ChunkView {
  uint32_t tag, flag;
  size_t offset;
  uint64_t length;
};
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void set_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline std::vector<ChunkView> chunk_list(const std::vector<uint8_t>& b) {
  std::vector<ChunkView> out;
  size_t at = SAVESTATE_HEADER_BYTES;
  for (uint32_t i = 0; i < le32(b, 28) && at + 16 <= b.size(); ++i) {
    const uint64_t n = le32(b, at + 8) | (uint64_t{le32(b, at + 12)} << 32);
    out.push_back({le32(b, at), le32(b, at + 4), at + 16, n});
    at += 16 + n;
  }
  return out;
}

// A state image of the running machine: compressed (a file image) or a snapshot.
inline std::vector<uint8_t> state_image(CpuContext* ctx, bool compressed, uint32_t bios = 0xB105, uint32_t entry = 0x80010000u) {
  uint8_t* data = nullptr;
  size_t size = 0;
  const bool ok = compressed ? savestate_write_memory(ctx, bios, entry, &data, &size)
                             : savestate_snapshot_memory(ctx, bios, entry, &data, &size);
  std::vector<uint8_t> out;
  if (ok) out.assign(data, data + size);
  std::free(data);
  return out;
}

class StateMachine : public testing::Test {
 protected:
  void SetUp() override {
    savestate_install_faces();
    power_on_all_devices();
    cpu_context_init(&ctx);
    ctx.pc = 0x80010000u;
    for (int i = 1; i < 32; ++i) ctx.gpr[i] = 0x1000u * i + 7;
  }
  CpuContext ctx{};
};
