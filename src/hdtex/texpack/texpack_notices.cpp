// VRAM change notices into both engines, the remembered upload rectangles, re-seeding after a state load and the
// ".hdres" residency blob. Uploads are the hot path: one copy of the rectangle into the pack's reused buffer and
// one CRC pass; the keyed engine reads VRAM in place.
#include <cstdlib>
#include <cstring>
#include <new>

#include "hdtex/texpack/texpack_state.h"
#include "hdtex/vram_tracking.h"

namespace {

constexpr size_t REMEMBERED_MAX = 256;
// Equals 1024 * 512, the area of the whole VRAM in halfwords.
constexpr uint64_t REMEMBERED_AREA = 524288;
constexpr uint8_t RESIDENCY_MAGIC[4] = {'P', 'H', 'D', 'R'};
constexpr uint32_t RESIDENCY_VERSION = 2;
// Four little-endian or byte fields of 4 bytes each: magic at 0, version at 4, VRAM CRC at 8 and
// pack id at 12. The engine's payload follows.
constexpr size_t RESIDENCY_HEADER = 16;

// Packs four 16-bit fields into one word so that rectangles compare with a single test. Callers
// pass masked positions and checked sizes, so no field spills into the next.
uint64_t rect_word(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
}

// Copies a rectangle out of VRAM, wrapping at both edges, into the pack's buffer; false when it cannot grow.
bool copy_out(LoadedTexturePack& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  try {
    // The buffer only grows, so its size may exceed the current rectangle. Users must pass w * h
    // as the length, not the vector's size.
    if (p.upload_buffer.size() < size_t(w) * h) p.upload_buffer.resize(size_t(w) * h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint16_t* out = p.upload_buffer.data();
  for (uint32_t j = 0; j < h; ++j) {
    const uint16_t* row = texpack.vram + size_t((y + j) & 511) * 1024;
    const uint32_t x0 = x & 1023;
    // A row that crosses the right edge continues at column 0 of the same row. With x = 1000 and w
    // = 100, 24 halfwords come from columns 1000 to 1023 and 76 from columns 0 to 75.
    const uint32_t first = w <= 1024 - x0 ? w : 1024 - x0;
    std::memcpy(out, row + x0, first * 2);
    if (first < w) std::memcpy(out + first, row, (w - first) * 2);
    out += w;
  }
  return true;
}

// A rectangle already in the list keeps its place. A new one goes to the end, then the oldest are
// dropped until both limits hold; the newest always stays. Two 1024x256 entries fill the area
// limit exactly, so adding a 64x64 one removes the first.
void remember(LoadedTexturePack& p, uint64_t word) {
  for (uint64_t w : p.remembered) {
    if (w == word) return;
  }
  p.remembered.push_back(word);
  for (;;) {
    if (p.remembered.size() < 2) return;
    uint64_t area = 0;
    for (uint64_t w : p.remembered) area += (w >> 32 & 0xFFFF) * (w >> 48);
    if (p.remembered.size() <= REMEMBERED_MAX && area <= REMEMBERED_AREA) return;
    p.remembered.erase(p.remembered.begin());
  }
}

// Writes byte by byte, lowest first, so the header reads the same whatever the host's byte order.
void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

void texpack_track_reset(uint16_t* vram) {
  texpack.vram = vram;
  texpack_drop_state();
}

// Tells both engines that a rectangle was overwritten. Positions wrap by masking, so x = -1
// becomes 1023. Empty sizes are ignored, while a size beyond VRAM drops all tracking.
void texpack_track_write(int32_t x, int32_t y, int32_t w, int32_t h) {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || w <= 0 || h <= 0) return;
  if (w > 1024 || h > 512) {
    texpack_drop_all();
    return;
  }
  const uint32_t mx = uint32_t(x) & 1023, my = uint32_t(y) & 511;
  hashlist_note_vram_write(p->hashlist, mx, my, uint32_t(w), uint32_t(h));
  keyed_note_vram_write(p->keyed, mx, my, uint32_t(w), uint32_t(h));
}

// Treats the target as overwritten when the upload begins. texpack_track_upload reads the pixels
// from VRAM, so it belongs after the data has arrived.
void texpack_track_upload_start(int32_t x, int32_t y, int32_t w, int32_t h) { texpack_track_write(x, y, w, h); }

void texpack_track_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) return;
  // A copy that was never ended is forgotten when the next one starts.
  p->copy_pending = false;
  if (w < 1 || w > 1024 || h < 1 || h > 512) {
    texpack_drop_all();
    return;
  }
  const uint32_t dx = uint32_t(dst_x) & 1023, dy = uint32_t(dst_y) & 511;
  hashlist_note_vram_write(p->hashlist, dx, dy, uint32_t(w), uint32_t(h));
  const int r = texpack.vram == nullptr
                    ? 0
                    : keyed_begin_copy(p->keyed, uint32_t(src_x) & 1023, uint32_t(src_y) & 511, dx, dy, uint32_t(w),
                                       uint32_t(h), texpack.vram, TEXPACK_VRAM_HALFWORDS);
  // Only a positive result leaves a copy for texpack_track_copy_end to complete. Otherwise the
  // keyed engine gets a plain write notice for the destination, as the hash list already did.
  p->copy_pending = r > 0;
  if (r <= 0) keyed_note_vram_write(p->keyed, dx, dy, uint32_t(w), uint32_t(h));
}

void texpack_track_copy_end() {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || !p->copy_pending) return;
  // Cleared before the call, so a second end without a new copy does nothing. If the engine fails
  // to finish, all tracking is dropped.
  p->copy_pending = false;
  if (keyed_end_copy(p->keyed, texpack.vram, texpack.vram != nullptr ? TEXPACK_VRAM_HALFWORDS : 0) < 0 &&
      texpack.pack != nullptr) {
    texpack_drop_all();
  }
}

void texpack_track_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || texpack.vram == nullptr) return;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return;
  // An upload that covers the whole VRAM replaces everything, so it resets the tracking and is not
  // registered as a texture.
  if (w == 1024 && h == 512) {
    texpack_drop_all();
    return;
  }
  const uint32_t mx = uint32_t(x) & 1023, my = uint32_t(y) & 511, uw = uint32_t(w), uh = uint32_t(h);
  uint32_t crc = 0;
  if (p->hashlist != nullptr) {
    if (!copy_out(*p, mx, my, uw, uh)) {
      texpack_drop_all();
      return;
    }
    hashlist_register_upload(p->hashlist, mx, my, uw, uh, p->upload_buffer.data(), size_t(uw) * uh, &crc);
  }
  keyed_note_upload(p->keyed, mx, my, uw, uh, texpack.vram, TEXPACK_VRAM_HALFWORDS);
  // Only uploads whose CRC the pack knows are remembered, which keeps the short list for
  // rectangles that can be matched again. The CRC comes from the registration above, so the order
  // matters.
  if (p->hashlist != nullptr && hashlist_known_upload_crc(p->hashlist, crc)) remember(*p, rect_word(mx, my, uw, uh));
}

// Rebuilds hash-list tracking from VRAM, which must already hold the restored content. Each
// remembered rectangle is read again and registered only if its present CRC is known to the pack.
// They are replayed in the order they were first remembered.
void texpack_restage_vram() {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) return;
  texpack_drop_all();
  if (p->hashlist == nullptr || texpack.vram == nullptr) return;
  for (uint64_t word : p->remembered) {
    const uint32_t x = word & 0xFFFF, y = word >> 16 & 0xFFFF, w = word >> 32 & 0xFFFF, h = word >> 48;
    if (!copy_out(*p, x, y, w, h)) return;
    const uint32_t crc = vram_crc32(p->upload_buffer.data(), size_t(w) * h);
    if (hashlist_known_upload_crc(p->hashlist, crc)) {
      hashlist_register_upload(p->hashlist, x, y, w, h, p->upload_buffer.data(), size_t(w) * h, nullptr);
    }
  }
}

// On success the caller owns *blob, which comes from malloc. On failure with valid arguments it
// gets null and size 0. A pack without a hash list has nothing to save.
bool texpack_save_residency(uint8_t** blob, size_t* size) {
  if (size != nullptr) *size = 0;
  if (blob == nullptr || size == nullptr) return false;
  *blob = nullptr;
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || p->hashlist == nullptr || texpack.vram == nullptr) return false;
  uint8_t* payload = nullptr;
  size_t payload_size = 0;
  if (!hashlist_save_residency(p->hashlist, &payload, &payload_size)) return false;
  auto* out = static_cast<uint8_t*>(std::malloc(RESIDENCY_HEADER + payload_size));
  if (out == nullptr) {
    std::free(payload);
    return false;
  }
  std::memcpy(out, RESIDENCY_MAGIC, 4);
  put32(out + 4, RESIDENCY_VERSION);
  put32(out + 8, vram_crc32(texpack.vram, TEXPACK_VRAM_HALFWORDS));
  put32(out + 12, hashlist_pack_id(p->hashlist));
  std::memcpy(out + RESIDENCY_HEADER, payload, payload_size);
  std::free(payload);
  *blob = out;
  *size = RESIDENCY_HEADER + payload_size;
  return true;
}

bool texpack_load_residency(const uint8_t* blob, size_t size) {
  LoadedTexturePack* p = texpack.pack.get();
  if (blob == nullptr || size < RESIDENCY_HEADER || p == nullptr || p->hashlist == nullptr ||
      texpack.vram == nullptr) {
    return false;
  }
  // The blob is accepted only for the same format version, the same pack and exactly the same VRAM
  // content, so VRAM must be restored before this call.
  if (std::memcmp(blob, RESIDENCY_MAGIC, 4) != 0 || get32(blob + 4) != RESIDENCY_VERSION ||
      get32(blob + 12) != hashlist_pack_id(p->hashlist) ||
      get32(blob + 8) != vram_crc32(texpack.vram, TEXPACK_VRAM_HALFWORDS)) {
    return false;
  }
  const uint8_t* payload = blob + RESIDENCY_HEADER;
  const size_t payload_size = size - RESIDENCY_HEADER;
  // The check does not receive the engine, so a refused payload leaves the present tracking as it
  // was.
  if (!hashlist_check_residency(payload, payload_size)) return false;
  return hashlist_load_residency(p->hashlist, payload, payload_size);
}
