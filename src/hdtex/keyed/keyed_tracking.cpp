// Which VRAM rectangles still hold the data of which upload: snapshots of every upload, and the region list
// that later writes cut apart. Snapshots carry the usage records that dumps are made from, so tracking and
// dumping share one byte budget and one queue.
#include <new>
#include <unordered_map>

#include "hdtex/keyed/keyed_state.h"

namespace {

// Keeps the tracked picture of VRAM, 1024 by 512 halfwords, in step with what is written to it. A
// write notice splits into pieces that cut_piece takes out of the regions and caches; an upload
// then snapshots its pixels and appends a region, and a copy does the same in two halves around
// the change to VRAM. Regions and page entries hold snapshots by shared pointer next to the
// engine's queue, so a snapshot that the queue alone holds can be dumped and dropped. Upload data
// must already be in VRAM when keyed_note_upload runs, because the snapshot is read from there.
bool vram_usable(const uint16_t* vram, size_t size) { return vram != nullptr && size >= KEYED_VRAM_HALFWORDS; }

// Whether a write piece touches a usage record's palette row.
bool touches_palette(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const KeyedUsageRecord& r) {
  if (r.mode == TEXTURE_MODE_C16) return false;
  return keyed_overlap(x, y, w, h, r.palette_x, r.palette_y, r.palette_count, 1);
}

// A page entry goes stale when its pixels are overwritten, and also when a palette that one of its
// records was drawn with is.
bool page_entry_touched(const KeyedPageSnapshotEntry& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const KeyedSnapshot& s = *p.snapshot;
  if (keyed_overlap(x, y, w, h, s.x, s.y, s.width, s.height)) return true;
  for (const KeyedUsageRecord& r : s.records) {
    if (touches_palette(x, y, w, h, r)) return true;
  }
  return false;
}

bool lookup_entry_touched(const KeyedLookupCacheEntry& c, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const TextureDrawKey& k = c.key;
  if (keyed_overlap(x, y, w, h, k.page_x, k.page_y, keyed_page_width(k.mode), 256)) return true;
  if (k.mode == TEXTURE_MODE_C16) return false;
  uint32_t count = k.mode == TEXTURE_MODE_P4 ? 16 : 256;
  if (k.palette_x >= 1024) return false;
  // A palette near the right edge is clipped, not wrapped: a 256-colour one at x 1000 counts 24
  // halfwords. The test above keeps this subtraction from going below zero.
  if (count > 1024u - k.palette_x) count = 1024u - k.palette_x;
  return keyed_overlap(x, y, w, h, k.palette_x, k.palette_y, count, 1);
}

// Takes one written rectangle, already free of wrapping, out of the regions, then drops the page
// entries and cached results it touches.
void cut_piece(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t max_splits = e->settings.max_vram_write_splits;
  bool any = false;
  for (const KeyedRegion& r : e->regions) {
    if (keyed_overlap(x, y, w, h, r.x, r.y, r.width, r.height)) {
      any = true;
      break;
    }
  }
  if (any || e->regions.size() > KEYED_MAX_REGIONS) {
    std::vector<KeyedRegion> kept;
    try {
      kept.reserve(e->regions.size() + 4);
      // Parts take the place of the region they came from, so the list keeps its order and
      // keyed_note_upload can still find the latest upload at the back.
      for (KeyedRegion& r : e->regions) {
        if (!keyed_overlap(x, y, w, h, r.x, r.y, r.width, r.height)) {
          if (kept.size() < KEYED_MAX_REGIONS) kept.push_back(std::move(r));
          continue;
        }
        const bool inside = r.x >= x && r.y >= y && r.x + r.width <= x + w && r.y + r.height <= y + h;
        // A region is dropped when it is fully covered, has been cut max_splits times already, or
        // when its up to four parts might not fit. With max_splits 0 a partly overwritten region
        // is dropped at the first cut.
        if (inside || r.splits >= max_splits || kept.size() > KEYED_MAX_REGIONS - 4) continue;
        // The overlap in absolute coordinates. For a 100 by 100 region at 0,0 and a 40 by 10 write
        // at 20,30 it runs from 20,30 to 60,40, leaving 100x30 above, 100x60 below, 20x10 left and
        // 40x10 right.
        const uint32_t ox0 = r.x > x ? r.x : x, oy0 = r.y > y ? r.y : y;
        const uint32_t ox1 = r.x + r.width < x + w ? r.x + r.width : x + w;
        const uint32_t oy1 = r.y + r.height < y + h ? r.y + r.height : y + h;
        const KeyedRegion parts[4] = {
            {r.snapshot, r.x, r.y, r.width, oy0 - r.y, r.splits + 1},
            {r.snapshot, r.x, oy1, r.width, r.y + r.height - oy1, r.splits + 1},
            {r.snapshot, r.x, oy0, ox0 - r.x, oy1 - oy0, r.splits + 1},
            {r.snapshot, ox1, oy0, r.x + r.width - ox1, oy1 - oy0, r.splits + 1},
        };
        for (const KeyedRegion& part : parts) {
          // A write that reaches a region's edge leaves nothing on that side, and the empty part
          // is skipped.
          if (part.width != 0 && part.height != 0) kept.push_back(part);
        }
      }
    } catch (const std::bad_alloc&) {
      return;  // the list stays as it was
    }
    e->regions.swap(kept);
  }
  for (size_t i = 0; i < e->page_entries.size();) {
    if (page_entry_touched(e->page_entries[i], x, y, w, h)) e->page_entries.erase(e->page_entries.begin() + i);
    else ++i;
  }
  for (auto it = e->hash_cache.begin(); it != e->hash_cache.end();) {
    if (keyed_overlap(x, y, w, h, it->x, it->y, it->w, it->h)) {
      // The index entry goes first because its key is built from the record that the next line
      // erases.
      e->hash_cache_index.erase(keyed_hash_cache_key(it->x, it->y, it->w, it->h, it->vram));
      it = e->hash_cache.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = e->lookup_cache.begin(); it != e->lookup_cache.end();) {
    if (lookup_entry_touched(*it, x, y, w, h)) it = e->lookup_cache.erase(it);
    else ++it;
  }
}

// Drops every region and page snapshot entry that uses `s`.
void forget_uses(KeyedEngine* e, const KeyedSnapshot* s) {
  for (size_t i = 0; i < e->regions.size();) {
    if (e->regions[i].snapshot.get() == s) e->regions.erase(e->regions.begin() + i);
    else ++i;
  }
  for (size_t i = 0; i < e->page_entries.size();) {
    if (e->page_entries[i].snapshot.get() == s) e->page_entries.erase(e->page_entries.begin() + i);
    else ++i;
  }
}

}  // namespace

void keyed_clear_lookup_cache(KeyedEngine* e) { e->lookup_cache.clear(); }

// The index mirrors the records, so the two are emptied together.
void keyed_clear_hash_cache(KeyedEngine* e) {
  e->hash_cache.clear();
  e->hash_cache_index.clear();
}

void keyed_note_vram_write(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  width &= 0xFFFF;
  height &= 0xFFFF;
  if (e == nullptr || width == 0 || height == 0) return;
  // A size beyond VRAM itself cannot be split into wrapped pieces, so tracking starts over.
  if (width > 1024 || height > 512) {
    keyed_reset_tracking(e);
    return;
  }
  x %= 1024;
  y %= 512;
  // A write past the right or bottom edge continues at 0. At x 1000 a width of 50 gives w1 = 24,
  // and the other 26 columns start at x 0; rows split the same way at 512.
  const uint32_t w1 = width < 1024 - x ? width : 1024 - x;
  const uint32_t h1 = height < 512 - y ? height : 512 - y;
  const uint32_t pieces[4][4] = {
      {x, y, w1, h1}, {0, y, width - w1, h1}, {x, 0, w1, height - h1}, {0, 0, width - w1, height - h1}};
  ++e->generation;
  for (const auto& p : pieces) {
    if (p[2] != 0 && p[3] != 0) cut_piece(e, p[0], p[1], p[2], p[3]);
  }
  // This follows the cuts, since they are what releases the last regions and page entries of a
  // snapshot.
  keyed_retire_snapshots(e);
}

KeyedSnapshotRef keyed_take_snapshot(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                     const uint16_t* vram, uint8_t kind) {
  const uint64_t bytes = uint64_t{width} * height * 2;
  // Evicting could never make room for a snapshot larger than the whole budget, so it is refused
  // before anything is lost.
  if (e->snapshot_budget < bytes) {
    e->last_dump_error = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  // Evicts from the oldest end until bytes, regions and queue all have room. A snapshot of all
  // VRAM takes 1 MiB, so the default budget of 64 MiB holds 64 of them.
  while (e->snapshot_bytes + bytes > e->snapshot_budget || e->regions.size() >= KEYED_MAX_REGIONS ||
         e->snapshots.size() >= KEYED_MAX_SNAPSHOTS) {
    if (e->snapshots.empty()) return nullptr;
    KeyedSnapshotRef oldest = e->snapshots.front();
    // The usage records go away with the snapshot, so their dumps must succeed first; on failure
    // it stays queued and no new one is taken.
    if (!keyed_flush_source(e, *oldest, KeyedFlush::Finishing)) return nullptr;
    forget_uses(e, oldest.get());
    e->snapshot_bytes -= uint64_t{oldest->width} * oldest->height * 2;
    e->snapshots.pop_front();
    keyed_clear_lookup_cache(e);
  }
  auto s = std::make_shared<KeyedSnapshot>();
  s->x = x;
  s->y = y;
  s->width = width;
  s->height = height;
  s->pixels.resize(size_t{width} * height);
  // VRAM rows lie 1024 halfwords apart while the copy is packed tight. The rectangle must lie
  // inside VRAM, as no row is checked here.
  for (uint32_t row = 0; row < height; ++row) {
    const uint16_t* from = vram + size_t{y + row} * 1024 + x;
    std::copy(from, from + width, s->pixels.begin() + size_t{row} * width);
  }
  // The hash runs over the packed copy, so equal pixels hash alike wherever they lie in VRAM.
  s->hash = keyed_hash_rows(s->pixels.data(), width, width, height);
  s->owner = e;
  s->kind = kind;
  e->snapshot_bytes += bytes;
  // The caller must put the returned reference into a region or page entry before the next retire,
  // or the snapshot will look unused.
  e->snapshots.push_back(s);
  return s;
}

void keyed_retire_snapshots(KeyedEngine* e) {
  // Regions, page snapshot entries and the queue are the only holders of a snapshot between notices: one the
  // queue alone holds is no longer used. Every write notice walks this, so it must not allocate.
  for (size_t i = 0; i < e->snapshots.size();) {
    // A plain reference is taken, since a copied shared pointer would raise the count tested next
    // and nothing would ever retire.
    KeyedSnapshot& s = *e->snapshots[i];
    if (e->snapshots[i].use_count() > 1) {
      ++i;
      continue;
    }
    // After a failed dump the walk stops and this snapshot stays queued with its records, so a
    // later call tries it again.
    if (!keyed_flush_source(e, s, KeyedFlush::Finishing)) {
      if (e->last_dump_error.empty()) e->last_dump_error = "texture dump could not be finalized";
      return;
    }
    e->snapshot_bytes -= uint64_t{s.width} * s.height * 2;
    e->snapshots.erase(e->snapshots.begin() + i);
  }
}

int keyed_note_upload(KeyedEngine* e, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      const uint16_t* vram, size_t vram_size) {
  if (e == nullptr) return 0;
  // The notice comes before the new region is added, because the same rectangle would otherwise
  // cut that region away at once.
  keyed_note_vram_write(e, x, y, width, height);
  // An upload that wraps around an edge gets no snapshot; it has only been noted as a write.
  if (!vram_usable(vram, vram_size) || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
  if (!e->regions.empty()) {
    const KeyedRegion& last = e->regions.back();
    const KeyedSnapshot& p = *last.snapshot;
    // An upload sent in strips is joined again: 64 by 256 at 0,0 and then at 64,0 becomes one 128
    // by 256 snapshot, if the coalesce width allows 64.
    const bool across = y == p.y && height == p.height && x == p.x + p.width &&
                        width <= e->settings.max_vram_write_coalesce_width;
    const bool down = x == p.x && width == p.width && y == p.y + p.height &&
                      height <= e->settings.max_vram_write_coalesce_height;
    // Joining replaces the earlier snapshot, so its region must be uncut and the snapshot not yet
    // sampled.
    if ((across || down) && last.splits == 0 && !p.sampled) {
      // The merged rectangle is worked out now because last and p refer to objects that the next
      // steps release.
      const uint32_t mx = p.x, my = p.y;
      const uint32_t mw = across ? p.width + width : p.width;
      const uint32_t mh = down ? p.height + height : p.height;
      e->regions.pop_back();
      // Retiring gives the first strip's bytes back before the merged snapshot asks for room.
      keyed_retire_snapshots(e);
      KeyedSnapshotRef merged = keyed_take_snapshot(e, mx, my, mw, mh, vram, KEYED_SNAPSHOT_UPLOAD);
      if (!merged) return 0;
      e->regions.push_back(KeyedRegion{merged, mx, my, mw, mh, 0});
      // The merged snapshot also covers the first strip, and lookups cached there were not dropped
      // by the notice for the second.
      keyed_clear_lookup_cache(e);
      return 1;
    }
  }
  KeyedSnapshotRef s = keyed_take_snapshot(e, x, y, width, height, vram, KEYED_SNAPSHOT_UPLOAD);
  if (!s) return 0;
  e->regions.push_back(KeyedRegion{s, x, y, width, height, 0});
  keyed_clear_lookup_cache(e);
  return 1;
}

int keyed_begin_copy(KeyedEngine* e, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                     uint32_t width, uint32_t height, const uint16_t* vram, size_t vram_size) {
  if (e == nullptr || !vram_usable(vram, vram_size)) return 0;
  // A copy begun earlier but never ended is forgotten here.
  e->pending_copies.clear();
  e->copy_pending = 0;
  if (width == 0 || height == 0 || dst_x + width > 1024 || dst_y + height > 512 || src_x + width > 1024 ||
      src_y + height > 512) {
    keyed_note_vram_write(e, dst_x, dst_y, width, height);
    return 0;
  }
  if (e->settings.convert_copies_to_writes) {
    // Flushing comes before any region is taken off the list, so a failed flush leaves the regions
    // as they were.
    for (const KeyedRegion& r : e->regions) {
      if (keyed_overlap(dst_x, dst_y, width, height, r.x, r.y, r.width, r.height) &&
          !keyed_flush_source(e, *r.snapshot, KeyedFlush::Finishing)) {
        return 0;
      }
    }
    // A region that contains the whole destination is set aside before the write notice can cut
    // it; keyed_end_copy then puts it back over fresh pixels. Regions covered in part stay and are
    // cut as by any write.
    for (size_t i = 0; i < e->regions.size();) {
      const KeyedRegion& r = e->regions[i];
      if (r.x <= dst_x && r.y <= dst_y && r.x + r.width >= dst_x + width && r.y + r.height >= dst_y + height) {
        const KeyedSnapshot& s = *r.snapshot;
        e->pending_copies.push_back(
            KeyedPendingCopy{s.x, s.y, s.width, s.height, r.x, r.y, r.width, r.height, r.splits});
        e->regions.erase(e->regions.begin() + i);
      } else {
        ++i;
      }
    }
  }
  keyed_note_vram_write(e, dst_x, dst_y, width, height);
  e->copy_x = dst_x;
  e->copy_y = dst_y;
  e->copy_w = width;
  e->copy_h = height;
  e->copy_pending = 1;
  return 1;
}

// Must run after VRAM holds the copied pixels, as the snapshots are read again from vram. A second
// call without a new begin returns 0.
int keyed_end_copy(KeyedEngine* e, const uint16_t* vram, size_t vram_size) {
  if (e == nullptr || !e->copy_pending || !vram_usable(vram, vram_size)) return 0;
  e->copy_pending = 0;
  for (const KeyedPendingCopy& c : e->pending_copies) {
    KeyedSnapshotRef s = keyed_take_snapshot(e, c.snap_x, c.snap_y, c.snap_w, c.snap_h, vram, KEYED_SNAPSHOT_UPLOAD);
    if (!s) {
      e->pending_copies.clear();
      return 0;
    }
    // The saved split count comes back with the region, so copies do not reset its limit on cuts.
    e->regions.push_back(KeyedRegion{s, c.x, c.y, c.width, c.height, c.splits});
  }
  e->pending_copies.clear();
  keyed_clear_lookup_cache(e);
  ++e->generation;
  return 1;
}

void keyed_reset_tracking(KeyedEngine* e) {
  if (e == nullptr) return;
  const bool finished = keyed_finish_dumps(e, nullptr, 0) == 1;
  e->regions.clear();
  e->page_entries.clear();
  e->pending_copies.clear();
  e->copy_pending = 0;
  // When dumps did not finish, the queue and its byte and record counts stay together so that the
  // records can still be dumped.
  if (finished) {
    e->snapshots.clear();
    e->snapshot_bytes = 0;
    e->usage_records = 0;
  }
  keyed_clear_hash_cache(e);
  keyed_clear_lookup_cache(e);
  ++e->generation;
}

bool keyed_adopt_tracking(KeyedEngine* fresh, KeyedEngine* old) {
  if (fresh == nullptr || old == nullptr) return false;
  if (fresh == old) return true;
  // Parts cut from one snapshot must share one clone: three regions over it give a single copy,
  // with its bytes counted once.
  std::unordered_map<const KeyedSnapshot*, KeyedSnapshotRef> clones;
  std::deque<KeyedSnapshotRef> queue;
  uint64_t bytes = 0, records = 0;
  const bool same_root = fresh->root == old->root;
  auto clone_of = [&](const KeyedSnapshotRef& s) {
    auto found = clones.find(s.get());
    if (found != clones.end()) return found->second;
    auto c = std::make_shared<KeyedSnapshot>(*s);
    c->owner = fresh;
    // The old engine's dumps went under another root, so records taken over from it are marked to
    // be dumped again under the new one.
    if (!same_root && !c->records.empty()) c->needs_dump = 1;
    clones.emplace(s.get(), c);
    queue.push_back(c);
    bytes += uint64_t{c->width} * c->height * 2;
    records += c->records.size();
    return c;
  };
  std::vector<KeyedRegion> regions;
  std::vector<KeyedPageSnapshotEntry> pages;
  // Everything is built in locals, so running out of memory here leaves both engines as they were.
  try {
    for (const KeyedRegion& r : old->regions) regions.push_back(KeyedRegion{clone_of(r.snapshot), r.x, r.y, r.width, r.height, r.splits});
    for (const KeyedPageSnapshotEntry& p : old->page_entries) {
      pages.push_back(KeyedPageSnapshotEntry{clone_of(p.snapshot), p.mode, p.palette_x, p.palette_y});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The budget tested is that of the fresh engine, whose config.yaml may have set it lower than
  // the old one's.
  if (fresh->snapshot_budget < bytes) return false;
  // The moves below overwrite the fresh engine's own snapshots, so their dumps have to be finished
  // first.
  if (keyed_finish_dumps(fresh, nullptr, 0) != 1) return false;
  fresh->regions = std::move(regions);
  fresh->page_entries = std::move(pages);
  fresh->snapshots = std::move(queue);
  fresh->snapshot_bytes = bytes;
  fresh->usage_records = records;
  // With the same dumps folder, both engines share one history object from here on.
  if (same_root) fresh->history = old->history;
  fresh->pending_copies.clear();
  fresh->copy_pending = 0;
  keyed_clear_hash_cache(fresh);
  keyed_clear_lookup_cache(fresh);
  ++fresh->generation;
  return true;
}
