// Which tracked upload a draw samples: the texels must lie wholly in the intact part of exactly one upload whose
// CRC, paired with the palette's, names a PNG of the pack. Runs per textured draw: the rectangles live on the
// stack and the id and piece lists are the engine's own, so a draw allocates nothing once they have grown.
#include <utility>

#include "hdtex/hashlist/hashlist_state.h"

namespace {

// 1024 halfwords a row by 512 rows. A buffer of at least this size keeps the masked row and column
// indexes below in bounds.
constexpr size_t VRAM_HALFWORDS = 1024 * 512;

struct Range {
  uint32_t lo, hi;
};

// Splits an inclusive texel range that may wrap past 255 and returns the number of parts: 250 to 5
// becomes 250..255 and 0..5, while 5 to 250 stays whole.
uint32_t ranges(uint8_t min, uint8_t max, Range out[2]) {
  if (max >= min) {
    out[0] = Range{min, max};
    return 1;
  }
  out[0] = Range{min, 255};
  out[1] = Range{0, max};
  return 2;
}

// Whether the record's live pieces cover every needed rectangle.
bool covers(HashListEngine& e, const UploadRecord& r, const UploadPiece* needed, size_t count) {
  // Cuts each live piece out of what is still uncovered; the record covers the draw once nothing
  // is left. The two lists swap roles after each piece.
  std::vector<UploadPiece>& left = e.scratch_pieces;
  std::vector<UploadPiece>& next = e.scratch_cover;
  left.assign(needed, needed + count);
  for (const UploadPiece& piece : r.pieces) {
    next.clear();
    for (const UploadPiece& rect : left) {
      const UploadPieces cut = rect_subtract(rect, piece);
      next.insert(next.end(), cut.items, cut.items + cut.count);
    }
    left.swap(next);
    if (left.empty()) return true;
  }
  return left.empty();
}

}  // namespace

// Mode 0 hashes 16 palette entries and mode 1 hashes 256. Other modes give 0, which then serves as
// the second half of the replacement key.
uint32_t hashlist_palette_crc(const uint16_t* vram, size_t vram_size, uint32_t palette_x, uint32_t palette_y,
                              uint32_t mode) {
  if (mode >= 2 || vram == nullptr || vram_size < VRAM_HALFWORDS) return 0;
  const uint32_t n = mode == 0 ? 16 : 256;
  uint16_t palette[256];
  const uint16_t* row = vram + size_t(palette_y & 511) * 1024;
  // The column wraps inside the same row: 16 entries from x 1020 read 1020..1023, then 0..11.
  for (uint32_t i = 0; i < n; ++i) palette[i] = row[(palette_x + i) & 1023];
  return vram_crc32(palette, n);
}

// Returns -1 for unusable input, 0 for no match, 1 for one match and 2 for an ambiguous one. The
// result is filled in only for 1.
int hashlist_lookup_draw(HashListEngine* e, const TextureDrawKey* key, HashListLookupResult* out) {
  if (e == nullptr || key == nullptr) return -1;
  if (out != nullptr) *out = HashListLookupResult{};
  if (key->mode > 2 || key->vram == nullptr || key->vram_size < VRAM_HALFWORDS) return -1;
  // Shift from texels to halfwords: four texels share a halfword in mode 0, two in mode 1, one in
  // mode 2.
  const uint32_t s = key->mode == 0 ? 2 : key->mode == 1 ? 1 : 0;
  Range us[2], vs[2];
  const uint32_t nu = ranges(key->u_min, key->u_max, us), nv = ranges(key->v_min, key->v_max, vs);
  // At most two u ranges times two v ranges, with room for four pieces of each after wrapping.
  UploadPiece needed[16];
  size_t count = 0;
  for (uint32_t j = 0; j < nv; ++j) {
    for (uint32_t i = 0; i < nu; ++i) {
      // Both ends are shifted before the width is taken, so partly used halfwords count: u 3..4 in
      // mode 0 touches halfwords 0 and 1, width 2.
      const UploadPieces split =
          vram_split_wrapped_rects(key->page_x + (us[i].lo >> s), key->page_y + vs[j].lo,
                                   (us[i].hi >> s) - (us[i].lo >> s) + 1, vs[j].hi - vs[j].lo + 1);
      for (uint32_t k = 0; k < split.count; ++k) needed[count++] = split.items[k];
    }
  }
  const uint32_t palette = hashlist_palette_crc(key->vram, key->vram_size, key->palette_x, key->palette_y, key->mode);
  hashlist_candidates(e, needed, count, &e->scratch_ids);
  const UploadRecord* match = nullptr;
  const ReplacementEntry* entry = nullptr;
  for (uint64_t id : e->scratch_ids) {
    const auto at = e->id_map.find(id);
    if (at == e->id_map.end()) continue;
    const UploadRecord& r = e->records[at->second];
    const auto found = e->entries.find(hashlist_key(r.crc, palette));
    // The table lookup comes first, so rectangles are subtracted only for uploads that have a
    // replacement.
    if (found == e->entries.end()) continue;
    if (!covers(*e, r, needed, count)) continue;
    // A second covering upload is ambiguous even when its CRC equals the first one's.
    if (found->second.ambiguous || match != nullptr) return 2;
    match = &r;
    entry = &found->second;
  }
  if (match == nullptr) return 0;
  if (out == nullptr) return 1;
  out->first = match->crc;
  out->second = palette;
  // Both strings are borrowed from the engine's table and must not be used after the engine is
  // destroyed.
  out->path = entry->path.c_str();
  out->value = entry->value.c_str();
  out->upload_id = match->id;
  out->upload_width = match->width;
  out->upload_height = match->height;
  // Locates the draw's first texel inside the upload, in halfwords: x 650 in a piece at x 640 with
  // source_x 16 gives offset 26.
  const uint32_t x = (key->page_x + (key->u_min >> s)) & 1023, y = (key->page_y + key->v_min) & 511;
  for (const UploadPiece& p : match->pieces) {
    if (x < p.x || x >= p.x + p.width || y < p.y || y >= p.y + p.height) continue;
    out->offset_x = uint16_t(x + p.source_x - p.x);
    out->offset_y = uint16_t(y + p.source_y - p.y);
    break;
  }
  return 1;
}

// Unpacks the page word into a draw key. For example 0x95 gives page_x 5 * 64 = 320, page_y 256
// and mode 1.
int hashlist_lookup(HashListEngine* e, uint32_t page, uint32_t palette_x, uint32_t palette_y, uint8_t u_min,
                    uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram, size_t vram_size,
                    HashListLookupResult* out) {
  TextureDrawKey key;
  key.page_x = uint16_t((page & 15) * 64);
  key.page_y = uint16_t(((page >> 4) & 1) * 256);
  key.mode = uint8_t((page >> 7) & 3);
  if (key.mode == 3) {
    if (out != nullptr) *out = HashListLookupResult{};
    return -1;
  }
  key.u_min = u_min;
  key.u_max = u_max;
  key.v_min = v_min;
  key.v_max = v_max;
  key.palette_x = uint16_t(palette_x);
  key.palette_y = uint16_t(palette_y);
  key.vram = vram;
  key.vram_size = vram_size;
  return hashlist_lookup_draw(e, &key, out);
}
