// Where a store made inside a render pass may go. The pass re-runs frame code whose RAM and scratchpad the
// checkpoint puts back, so those are written in place; of the devices only what a frame needs to hand its
// drawing to the GPU reaches them (GP0 words, the two harmless GP1 commands, interrupt and DMA control, the GPU
// and ordering-table DMA channels). Everything else is refused by class and counted by the bus; the guest sees
// the store as done.
#include <algorithm>

#include "enhance/pass_planning.h"

namespace {

bool in(uint32_t a, uint32_t first, uint32_t last) { return a >= first && a <= last; }

// Least significant byte first, dropping the bytes past the end of the buffer.
void write_bytes(uint8_t* base, uint32_t size, uint32_t offset, uint32_t value, uint32_t width) {
  const uint32_t n = std::min(std::min(width, 4u), size - offset);
  for (uint32_t i = 0; i < n; ++i) base[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int32_t pass_store_class(uint32_t address, uint32_t value, uint32_t width) {
  if (in(address, 0x1F801814u, 0x1F801817u)) {
    const uint32_t command = value >> 24;
    return width == 4 && (command == 0x04u || command == 0x10u) ? kPassStoreHandled : kPassStoreGpu;
  }
  if (in(address, 0x1F801810u, 0x1F801813u)) return width == 4 ? kPassStoreHandled : kPassStoreGpu;
  if (in(address, 0x1F801070u, 0x1F801077u) || in(address, 0x1F8010F0u, 0x1F8010F7u) ||
      in(address, 0x1F8010A0u, 0x1F8010AFu) || in(address, 0x1F8010E0u, 0x1F8010EFu)) {
    return kPassStoreHandled;
  }
  if (in(address, 0x1F801080u, 0x1F8010FFu)) return kPassStoreDma;
  if (in(address, 0x1F801C00u, 0x1F801FFFu)) return kPassStoreSpu;
  if (in(address, 0x1F801800u, 0x1F801803u)) return kPassStoreCdrom;
  if (in(address, 0x1F801100u, 0x1F80112Fu)) return kPassStoreTimer;
  return kPassStoreOther;
}

int32_t pass_runner_store(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width) {
  if (address > 0xBFFFFFFFu) return kPassStoreOther;  // KSEG2, cache control included
  if (request.isolated) return kPassStoreHandled;    // the isolated cache already took it
  uint32_t p = address & 0x1FFFFFFFu;
  if (p < 0x00800000u) p &= request.ram_size + 0x7FFFFFu;  // RAM's mirrors
  if (p < request.ram_size) {
    if (request.ram != nullptr) write_bytes(request.ram, request.ram_size, p, value, width);
    return kPassStoreHandled;
  }
  if (p < 0x1F800000u) return kPassStoreOther;
  if (p - 0x1F800000u < request.scratchpad_size) {
    if (request.scratchpad != nullptr) {
      write_bytes(request.scratchpad, request.scratchpad_size, p - 0x1F800000u, value, width);
    }
    return kPassStoreHandled;
  }
  if (!in(p, 0x1F801000u, 0x1F803FFFu)) return kPassStoreOther;
  const int32_t kind = pass_store_class(p, value, width);
  if (kind == kPassStoreHandled && request.device_writer != nullptr) request.device_writer(p, value, width);
  return kind;
}
