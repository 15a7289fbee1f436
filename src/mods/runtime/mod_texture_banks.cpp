// The texture-bank table.
#include "mods/mod_texture_banks.h"

#include <cstring>
#include <memory>
#include <new>

#include "mods/mod_runtime.h"

namespace {

// Stores 16-bit texel images in a table keyed by the low 16 bits of an index, each slot owning its
// copy. Registration fills a slot once and nothing here replaces or frees it afterwards. A lookup
// that meets an empty slot first lets the installed provider register the image, then reports
// whatever the slot holds.
struct TextureBankSlot {
  std::unique_ptr<uint16_t[]> texels;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct TextureBanks {
  // 65536 slots, made on first use.
  std::unique_ptr<TextureBankSlot[]> slots{new TextureBankSlot[0x10000]};
  uint64_t total_bytes = 0;
  bool enabled = false;
  TextureBankProvider provider = nullptr;
  // True during a provider call, so a lookup made from inside the provider does not call it again.
  bool provider_running = false;
};

TextureBanks& banks() {
  static TextureBanks b;
  return b;
}

}  // namespace

void texture_bank_set_enabled(bool on) { banks().enabled = on; }
int32_t texture_bank_get_enabled() { return banks().enabled ? 1 : 0; }
void texture_bank_set_provider(TextureBankProvider provider) { banks().provider = provider; }
TextureBankProvider texture_bank_get_provider() { return banks().provider; }

bool texture_bank_register(uint32_t index, uint32_t width, uint32_t height, const uint16_t* texels) {
  // Slot 0 is refused, and with it any index whose low 16 bits are zero, such as 0x10000.
  if (height == 0 || height > 512 || width == 0 || width > 1024 || (index & 0xFFFFu) == 0 || texels == nullptr) {
    return false;
  }
  TextureBanks& b = banks();
  TextureBankSlot& slot = b.slots[index & 0xFFFFu];
  const uint64_t bytes = uint64_t(width) * height * 2;
  if (slot.texels) {
    // Registering the same size and texels again succeeds without copying; different content is
    // refused, so pointers given out by lookups stay valid.
    return slot.width == width && slot.height == height && std::memcmp(slot.texels.get(), texels, bytes) == 0;
  }
  if (b.total_bytes + bytes > TEXTURE_BANK_BYTE_CAP) return false;
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[uint64_t(width) * height]);
  if (!copy) return false;
  std::memcpy(copy.get(), texels, bytes);
  slot.texels = std::move(copy);
  slot.width = width;
  slot.height = height;
  b.total_bytes += bytes;
  return true;
}

const uint16_t* texture_bank_lookup(uint64_t index, uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr || (index & 0xFFFFu) == 0) return nullptr;
  TextureBanks& b = banks();
  const TextureBankSlot& slot = b.slots[index & 0xFFFFu];
  if (!slot.texels && b.provider != nullptr && !b.provider_running) {
    b.provider_running = true;
    // The provider receives the full index, not just the slot number. The slot is held by
    // reference, so an image registered during the call is seen below.
    b.provider(index, width, height);
    b.provider_running = false;
  }
  *width = slot.width;
  *height = slot.height;
  // Null, with both sizes 0, when the slot is still empty.
  return slot.texels.get();
}

bool texture_bank_allows_mode(bool flag, int32_t selector, uint32_t mode) {
  return selector == 0 && flag && banks().enabled && (mode == 0 || mode == 1 || mode == 3);
}

uint64_t texture_bank_total_bytes() { return banks().total_bytes; }
