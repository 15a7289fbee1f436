// Upload tracking: the live pieces of every upload the engine has seen, cut by every later write, and the
// 32 x 32-halfword tile index that finds the uploads a rectangle touches. A write that misses everything tracked
// is rejected by the bounding box before any tile is read; the lists the cutting uses are the engine's own and
// keep their storage, so notices stop allocating once they have grown.
#include <algorithm>
#include <bit>

#include "base/hash.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

// Rectangles are half-open, so two that only share an edge do not overlap: x 0, width 32 against x
// 32, width 32 fails because 32 < 0 + 32 is false.
bool overlaps(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw,
              uint32_t bh) {
  return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Grows the box (x, y, w, h) to include another; an empty box takes the other as it is.
void grow_box(uint32_t& x, uint32_t& y, uint32_t& w, uint32_t& h, uint32_t ox, uint32_t oy, uint32_t ow,
              uint32_t oh) {
  if (ow == 0 || oh == 0) return;
  if (w == 0 || h == 0) {
    x = ox, y = oy, w = ow, h = oh;
    return;
  }
  // The far edges have to be taken before x and y move, as w and h are measured from the old
  // corner. A box at x 10, width 20 grown by one at x 0, width 15 gets x1 = max(30, 15) = 30, then
  // x 0 and width 30.
  const uint32_t x1 = std::max(x + w, ox + ow), y1 = std::max(y + h, oy + oh);
  x = std::min(x, ox);
  y = std::min(y, oy);
  w = x1 - x;
  h = y1 - y;
}

// Passes on the index of each tile the rectangle touches: x 30, width 4 ends at halfword 33 and so
// visits columns 0 and 1. Width and height must not be zero, since at x 0 the subtraction would
// wrap and the clamp would turn it into all 32 columns. The clamps keep the index inside the
// engine's 512 tile lists.
template <class Each> void for_each_tile(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Each&& each) {
  const uint32_t c0 = x >> 5, r0 = y >> 5;
  const uint32_t c1 = std::min((x + w - 1) >> 5, HASHLIST_TILE_COLUMNS - 1);
  const uint32_t r1 = std::min((y + h - 1) >> 5, HASHLIST_TILE_ROWS - 1);
  for (uint32_t row = r0; row <= r1; ++row) {
    for (uint32_t col = c0; col <= c1; ++col) each(hashlist_tile_index(col, row));
  }
}

// Links both ways: the id goes into each tile's list and the tile into the record, so that
// unindex_record can undo it. The record's tile list must be empty on entry, or ids would be
// listed twice. `at` must be the record's present position, because id_map stores it.
void index_record(HashListEngine& e, size_t at) {
  UploadRecord& r = e.records[at];
  if (r.pieces.empty() || r.box_width == 0 || r.box_height == 0) return;
  e.id_map[r.id] = at;
  for_each_tile(r.box_x, r.box_y, r.box_width, r.box_height, [&](uint32_t tile) {
    e.tiles[tile].push_back(r.id);
    r.tiles.push_back(uint16_t(tile));
  });
}

// Goes by the tiles stored at indexing time and not by the box, which hashlist_note_vram_write has
// already recomputed when it calls this. The id_map entry stays; index_record overwrites it or a
// rebuild clears it.
void unindex_record(HashListEngine& e, UploadRecord& r) {
  for (uint16_t tile : r.tiles) {
    std::vector<uint64_t>& list = e.tiles[tile];
    const auto found = std::find(list.begin(), list.end(), r.id);
    if (found != list.end()) list.erase(found);
  }
  r.tiles.clear();
}

}  // namespace

void hashlist_record_box(UploadRecord& r) {
  r.box_x = r.box_y = r.box_width = r.box_height = 0;
  for (const UploadPiece& p : r.pieces) grow_box(r.box_x, r.box_y, r.box_width, r.box_height, p.x, p.y, p.width,
                                                 p.height);
}

uint32_t vram_crc32(const uint16_t* halfwords, size_t count) {
  if (halfwords == nullptr) return 0;
  static_assert(std::endian::native == std::endian::little, "halfwords are hashed as little-endian bytes");
  return crc32(halfwords, count * 2);
}

// A rectangle no larger than VRAM wraps at most once per axis, so four pieces are enough; a size
// out of range gives none. With x 1000 and width 100, w0 is 24: 24 halfwords lie at x 1000 with
// source_x 0, and the other 76 at x 0 with source_x 24. Rows split the same way at 512.
UploadPieces vram_split_wrapped(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  UploadPieces out;
  if (width < 1 || width > 1024 || height < 1 || height > 512) return out;
  const uint32_t x0 = x & 1023, y0 = y & 511;
  const uint32_t w0 = std::min(width, 1024 - x0), h0 = std::min(height, 512 - y0);
  out.items[out.count++] = UploadPiece{x0, y0, w0, h0, 0, 0};
  if (width > w0) out.items[out.count++] = UploadPiece{0, y0, width - w0, h0, w0, 0};
  if (height > h0) out.items[out.count++] = UploadPiece{x0, 0, w0, height - h0, 0, h0};
  if (width > w0 && height > h0) out.items[out.count++] = UploadPiece{0, 0, width - w0, height - h0, w0, h0};
  return out;
}

// For rectangles that only serve to search or cut, where a position inside an upload has no
// meaning.
UploadPieces vram_split_wrapped_rects(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  UploadPieces out = vram_split_wrapped(x, y, width, height);
  for (uint32_t i = 0; i < out.count; ++i) out.items[i].source_x = out.items[i].source_y = 0;
  return out;
}

UploadPieces rect_subtract(const UploadPiece& q, const UploadPiece& r) {
  UploadPieces out;
  if (!overlaps(q.x, q.y, q.width, q.height, r.x, r.y, r.width, r.height)) {
    out.items[out.count++] = q;
    return out;
  }
  // What remains of q is up to four disjoint strips: full-width ones above and below the cut, then
  // left and right ones limited to the cut's rows. Cutting 10 x 10 at (20, 30) out of 100 x 100 at
  // (0, 0) leaves rows 0-29, rows 40-99, and beside the hole widths 20 and 70. Each source offset
  // advances as far as its corner moved; a full cover leaves nothing.
  const uint32_t iy0 = std::max(q.y, r.y), iy1 = std::min(q.y + q.height, r.y + r.height);
  const uint32_t ix0 = std::max(q.x, r.x), ix1 = std::min(q.x + q.width, r.x + r.width);
  if (q.y < r.y) out.items[out.count++] = UploadPiece{q.x, q.y, q.width, r.y - q.y, q.source_x, q.source_y};
  if (q.y + q.height > iy1) {
    out.items[out.count++] =
        UploadPiece{q.x, iy1, q.width, q.y + q.height - iy1, q.source_x, q.source_y + iy1 - q.y};
  }
  if (ix0 > q.x) {
    out.items[out.count++] = UploadPiece{q.x, iy0, ix0 - q.x, iy1 - iy0, q.source_x, q.source_y + iy0 - q.y};
  }
  if (q.x + q.width > ix1) {
    out.items[out.count++] = UploadPiece{ix1, iy0, q.x + q.width - ix1, iy1 - iy0, q.source_x + ix1 - q.x,
                                         q.source_y + iy0 - q.y};
  }
  return out;
}

// The tile lists, id_map and the records' own tile lists have to be emptied together, since
// index_record appends to both sides. The records and the engine's box stay.
void hashlist_clear_index(HashListEngine* e) {
  if (e == nullptr) return;
  for (auto& list : e->tiles) list.clear();
  e->id_map.clear();
  for (UploadRecord& r : e->records) r.tiles.clear();
}

// Has to follow any change of positions in the records vector, because id_map holds indices into
// it. The record boxes must already be current; the engine's box becomes their union.
void hashlist_rebuild_index(HashListEngine* e) {
  if (e == nullptr) return;
  hashlist_clear_index(e);
  e->box_x = e->box_y = e->box_width = e->box_height = 0;
  for (size_t i = 0; i < e->records.size(); ++i) {
    index_record(*e, i);
    const UploadRecord& r = e->records[i];
    grow_box(e->box_x, e->box_y, e->box_width, e->box_height, r.box_x, r.box_y, r.box_width, r.box_height);
  }
}

// Does not reset next_upload_id, so later uploads do not start over with ids already given out.
void hashlist_clear_tracking(HashListEngine* e) {
  if (e == nullptr) return;
  e->records.clear();
  hashlist_rebuild_index(e);
}

void hashlist_candidates(const HashListEngine* e, const UploadPiece* rects, size_t count,
                         std::vector<uint64_t>* out) {
  out->clear();
  if (e == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const UploadPiece& r = rects[i];
    if (r.width == 0 || r.height == 0) continue;
    for_each_tile(r.x, r.y, r.width, r.height, [&](uint32_t tile) {
      const std::vector<uint64_t>& list = e->tiles[tile];
      out->insert(out->end(), list.begin(), list.end());
    });
  }
  // Tiles are coarser than rectangles, so an id found here may belong to an upload that is not
  // touched, and the caller still has to compare boxes or pieces. Sorting must come first, as
  // unique only drops equal neighbours.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

void hashlist_note_vram_write(HashListEngine* e, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (e == nullptr || width < 1 || width > 1024 || height < 1 || height > 512) return;
  if (e->box_width == 0 || e->box_height == 0) return;
  // Only a write that stays inside VRAM can be rejected this way: a wrapping one goes on at column
  // or row 0, which this comparison would not see.
  if (x + width <= 1024 && y + height <= 512 &&
      !overlaps(x, y, width, height, e->box_x, e->box_y, e->box_width, e->box_height)) {
    return;
  }
  const UploadPieces writes = vram_split_wrapped_rects(x, y, width, height);
  hashlist_candidates(e, writes.items, writes.count, &e->scratch_ids);
  // Emptied records stay in the vector until the loop is over, because id_map's positions are
  // still being used.
  bool emptied = false;
  for (uint64_t id : e->scratch_ids) {
    const auto found = e->id_map.find(id);
    if (found == e->id_map.end()) continue;
    UploadRecord& r = e->records[found->second];
    bool changed = false;
    for (uint32_t w = 0; w < writes.count; ++w) {
      const UploadPiece& cut = writes.items[w];
      // The record's box is recomputed after each cut, so the next part of a wrapped write is
      // tested against what is left.
      if (r.pieces.empty() ||
          !overlaps(cut.x, cut.y, cut.width, cut.height, r.box_x, r.box_y, r.box_width, r.box_height)) {
        continue;
      }
      // One piece can become four, so the result is gathered apart while r.pieces is being read.
      e->scratch_pieces.clear();
      for (const UploadPiece& p : r.pieces) {
        const UploadPieces left = rect_subtract(p, cut);
        e->scratch_pieces.insert(e->scratch_pieces.end(), left.items, left.items + left.count);
      }
      r.pieces.assign(e->scratch_pieces.begin(), e->scratch_pieces.end());
      hashlist_record_box(r);
      changed = true;
    }
    if (!changed) continue;
    unindex_record(*e, r);
    if (r.pieces.empty()) {
      r.box_x = r.box_y = r.box_width = r.box_height = 0;
      emptied = true;
    } else {
      index_record(*e, found->second);
    }
  }
  // Without an emptied record the engine's box is left alone. It may then be larger than the live
  // pieces, which costs some tile reads but misses no upload.
  if (!emptied) return;
  e->records.erase(std::remove_if(e->records.begin(), e->records.end(),
                                  [](const UploadRecord& r) { return r.pieces.empty(); }),
                   e->records.end());
  hashlist_rebuild_index(e);
}

int hashlist_register_upload(HashListEngine* e, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                             const uint16_t* data, size_t count, uint32_t* out_crc) {
  if (out_crc != nullptr) *out_crc = 0;
  if (e == nullptr || data == nullptr || width < 1 || width > 1024 || height < 1 || height > 512 ||
      count < size_t{width} * height) {
    return 0;
  }
  const uint32_t crc = vram_crc32(data, size_t{width} * height);
  // Older uploads are cut before the new record exists; otherwise the upload's own write would cut
  // it away at once.
  hashlist_note_vram_write(e, x, y, width, height);
  UploadRecord r;
  r.id = e->next_upload_id++;
  r.crc = crc;
  r.width = uint16_t(width);
  r.height = uint16_t(height);
  const UploadPieces pieces = vram_split_wrapped(x, y, width, height);
  r.pieces.assign(pieces.items, pieces.items + pieces.count);
  hashlist_record_box(r);
  grow_box(e->box_x, e->box_y, e->box_width, e->box_height, r.box_x, r.box_y, r.box_width, r.box_height);
  e->records.push_back(std::move(r));
  hashlist_rebuild_index(e);
  if (out_crc != nullptr) *out_crc = crc;
  return 1;
}

bool hashlist_known_upload_crc(const HashListEngine* e, uint32_t crc) {
  return e != nullptr && e->known_crcs.count(crc) != 0;
}

size_t hashlist_upload_count(const HashListEngine* e) { return e != nullptr ? e->records.size() : 0; }
