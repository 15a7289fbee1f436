// Mod memory regions and the GPU's packet queries over them.
#include "mods/runtime/mod_regions.h"

#include <cmath>
#include <cstring>

#include "core/mod_ram.h"
#include "mods/mod_memory.h"
#include "mods/mod_runtime.h"

namespace {

// Keeps a fixed table of guest RAM blocks handed to mods and answers GPU queries about packets
// inside them. mod_region_alloc appends a block from the high arena and mirrors the table size in
// mod_region_count. Both queries compare physical addresses against that table, then take a tag
// from the packet words or checked floats from the guest memory behind the packet.
struct Region {
  uint32_t phys;
  uint32_t length;
};

struct Regions {
  Region list[MOD_REGION_LIMIT];
  uint32_t used = 0;
};

Regions& regions() {
  static Regions r;
  return r;
}

constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

// True when `span` bytes at phys lie inside the region.
bool holds(const Region& r, uint32_t phys, uint32_t span) {
  // Testing the length first keeps the subtraction from wrapping: a 40-byte region holds a 36-byte
  // span at offsets 0 to 4.
  return r.length >= span && phys >= r.phys && phys - r.phys <= r.length - span;
}

float read_float(uint32_t address) {
  const uint32_t bits = mod_read32(address);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

uint32_t mod_region_alloc(uint32_t length, uint32_t alignment) {
  Regions& r = regions();
  if (mod_writes_refused() || length < 40 || r.used >= MOD_REGION_LIMIT) return 0;
  const uint32_t address = mod_ram_alloc_high(length, alignment);
  if (address == 0) return 0;
  r.list[r.used++] = Region{physical(address), length};
  mod_region_count = r.used;
  return address;
}

void mod_regions_clear() {
  regions().used = 0;
  mod_region_count = 0;
}

uint16_t mod_region_texture_tag_run(uint32_t address, const uint32_t* packet, uint32_t words) {
  if (packet == nullptr || words != 9) return 0;
  const uint32_t command = packet[0] >> 24;
  if (command < 0x34 || command > 0x37) return 0;
  const Regions& r = regions();
  const uint32_t phys = physical(address);
  for (uint32_t i = 0; i < r.used; ++i) {
    // The top byte of word 6 becomes the high half of the tag and that of word 3 the low half:
    // 0x12 and 0x34 give 0x1234.
    if (holds(r.list[i], phys, 36)) return static_cast<uint16_t>((packet[6] >> 24) << 8 | (packet[3] >> 24));
  }
  return 0;
}

bool mod_region_hd_params_run(uint32_t address, float depths[3], float positions[6]) {
  if (depths == nullptr || positions == nullptr) return false;
  const Regions& r = regions();
  const uint32_t phys = physical(address);
  bool found = false;
  // The 76 bytes are the 36-byte packet, the magic word, three depths and six positions (36 + 4 +
  // 12 + 24).
  for (uint32_t i = 0; i < r.used && !found; ++i) found = r.list[i].length > 79 && holds(r.list[i], phys, 76);
  if (!found || mod_read32(address + 36) != MOD_REGION_HD_MAGIC) return false;
  for (uint32_t i = 0; i < 3; ++i) {
    const float depth = read_float(address + 40 + 4 * i);
    // Values are stored as they pass, so after a false return the output arrays may be partly
    // filled.
    if (!std::isfinite(depth) || depth <= 0.0f || depth > 1.0f) return false;
    depths[i] = depth;
  }
  for (uint32_t i = 0; i < 6; ++i) {
    const float position = read_float(address + 52 + 4 * i);
    if (!std::isfinite(position) || std::fabs(position) > 2048.0f) return false;
    positions[i] = position;
  }
  return true;
}
