// Which replacements cover the texels a draw samples: upload keys through the tracked regions, page keys by
// hashing the VRAM each page rectangle covers. Fixed budgets bound one draw's cost; two caches make a repeated
// draw one probe.
#include <algorithm>
#include <new>

#include "hdtex/keyed/keyed_state.h"

namespace {

constexpr uint32_t kMaxExaminations = 4096;
constexpr uint32_t kMaxPageRects = 4096;
// 4,194,304 bytes, equal to hashing the whole 1024x512 halfword VRAM four times. Rectangles
// answered from the hash cache are not charged.
constexpr uint64_t kMaxHashedBytes = 4u << 20;
// Limits matches before duplicates are merged; kMaxCandidates limits what is left afterwards.
constexpr size_t kMaxRawCandidates = 256;
constexpr size_t kMaxCandidates = 64;

// Working state of one uncached draw. Once overflow is set the search stops and its partial list
// is not used. raw_list points at the engine's scratch vector, so its capacity carries over
// between draws.
struct Search {
  KeyedEngine* e = nullptr;
  const TextureDrawKey* key = nullptr;
  KeyedRect sampled{};
  uint32_t examinations = 0;
  uint32_t rects = 0;
  uint64_t hashed = 0;
  bool overflow = false;
  std::vector<KeyedCandidate>* raw_list = nullptr;
  std::vector<KeyedCandidate>& raw() { return *raw_list; }
};

// Compares the VRAM pointer, not the halfwords behind it, so a cached answer holds only while
// those contents stay the same.
bool same_draw(const TextureDrawKey& a, const TextureDrawKey& b) {
  return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.mode == b.mode &&
         a.palette_x == b.palette_x && a.palette_y == b.palette_y && a.u_min == b.u_min && a.u_max == b.u_max &&
         a.v_min == b.v_min && a.v_max == b.v_max;
}

// Leaves out semi_transparent and entry_id, so the plain and ST entries for one texture at one
// place count as duplicates and keyed_lookup_draw can choose between them.
bool same_candidate(const KeyedCandidate& a, const KeyedCandidate& b) {
  return a.key.kind == b.key.kind && a.key.mode == b.key.mode && a.key.texture_hash == b.key.texture_hash &&
         a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
         a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
         a.width == b.width && a.height == b.height && a.coverage_u == b.coverage_u &&
         a.coverage_v == b.coverage_v && a.coverage_width == b.coverage_width &&
         a.coverage_height == b.coverage_height;
}

// Page keys come first, then larger texel areas, then lower entry ids. Coverage position settles
// the order when one entry matched in several places.
bool before(const KeyedCandidate& a, const KeyedCandidate& b) {
  if (a.key.kind != b.key.kind) return a.key.kind == TEXTURE_KEY_PAGE;
  const uint32_t area_a = uint32_t{a.key.texel_width} * a.key.texel_height;
  const uint32_t area_b = uint32_t{b.key.texel_width} * b.key.texel_height;
  if (area_a != area_b) return area_a > area_b;
  if (a.entry_id != b.entry_id) return a.entry_id < b.entry_id;
  if (a.coverage_v != b.coverage_v) return a.coverage_v < b.coverage_v;
  return a.coverage_u < b.coverage_u;
}

bool count_examination(Search& s) {
  if (++s.examinations > kMaxExaminations) s.overflow = true;
  return !s.overflow;
}

}  // namespace

// Turns a draw's inclusive texel range into a rectangle of VRAM halfwords. A draw that is
// malformed or reaches outside VRAM gives false, which keyed_lookup_draw reports as no match, not
// as an error.
bool texture_draw_key_rect(const TextureDrawKey& k, KeyedRect* out) {
  if (k.vram == nullptr || k.vram_size < KEYED_VRAM_HALFWORDS || k.mode > TEXTURE_MODE_C16) return false;
  if (k.u_min > k.u_max || k.v_min > k.v_max) return false;
  if (k.page_x % 64 != 0 || k.page_x >= 1024 || (k.page_y != 0 && k.page_y != 256)) return false;
  if (k.page_x + keyed_page_width(k.mode) > 1024) return false;
  const uint32_t shift = keyed_shift(k.mode);
  if (k.page_x + (uint32_t{k.u_max} >> shift) >= 1024) return false;
  KeyedRect r;
  r.x = k.page_x + (uint32_t{k.u_min} >> shift);
  r.y = k.page_y + k.v_min;
  // Both ends are rounded down to halfwords before subtracting. With a shift of 2, u 5 to 20
  // touches halfwords 1 to 5, so the width is 5; shifting the difference instead would give 4.
  r.width = (uint32_t{k.u_max} >> shift) - (uint32_t{k.u_min} >> shift) + 1;
  r.height = uint32_t{k.v_max} - k.v_min + 1;
  if (r.y + r.height > 512) return false;
  if (out != nullptr) *out = r;
  return true;
}

// The palette test and the covered part for one entry; appends a raw candidate.
static void keyed_add_candidate(Search& s, uint32_t index, int32_t origin_u, int32_t origin_v, const KeyedRect& r) {
  // Tested before the palette, so a full list ends the search even if this entry would not have
  // matched.
  if (s.raw().size() >= kMaxRawCandidates) {
    s.overflow = true;
    return;
  }
  const KeyedEntry& entry = s.e->entries[index];
  const TextureKey& k = entry.key;
  const TextureDrawKey& d = *s.key;
  if (d.mode != TEXTURE_MODE_C16) {
    const uint32_t full = d.mode == TEXTURE_MODE_P4 ? 16 : 256;
    if (k.palette_min > k.palette_max || k.palette_max >= full) return;
    if (d.palette_x > 1023 || d.palette_x % 16 != 0 || d.palette_y > 511) return;
    uint32_t count;
    if (k.palette_min == 0 && k.palette_max == full - 1) {
      // A full-range palette is cut off at the right edge of VRAM: a P8 palette at x 1008 hashes
      // 16 halfwords, not 256.
      count = full < 1024u - d.palette_x ? full : 1024u - d.palette_x;
    } else {
      if (uint32_t{d.palette_x} + k.palette_max > 1023) return;
      count = uint32_t{k.palette_max} - k.palette_min + 1;
    }
    if (keyed_palette_hash(d.vram + size_t{d.palette_y} * 1024 + d.palette_x, count) != k.palette_hash) return;
  } else if (k.palette_hash != 0) {
    return;
  }
  const int32_t tpu = int32_t(keyed_tpu(d.mode));
  const int32_t px = d.page_x, py = d.page_y;
  // Intersects the VRAM rectangle, the entry's texels and the draw's range, all in texels relative
  // to the page, with exclusive right and bottom ends. If the three spans across are 32 to 64, 40
  // to 56 and 0 to 51, the coverage is 40 to 51, 11 texels wide.
  const int32_t left = std::max({(int32_t(r.x) - px) * tpu, origin_u, int32_t{d.u_min}});
  const int32_t right = std::min({(int32_t(r.x + r.width) - px) * tpu, origin_u + int32_t{k.texel_width},
                                  int32_t{d.u_max} + 1});
  const int32_t top = std::max({int32_t(r.y) - py, origin_v, int32_t{d.v_min}});
  const int32_t bottom = std::min({int32_t(r.y) - py + int32_t(r.height), origin_v + int32_t{k.texel_height},
                                   int32_t{d.v_max} + 1});
  if (left >= right || top >= bottom) return;
  // Entry ids are the index plus one; keyed_lookup_draw subtracts it again to reach the entry.
  s.raw().push_back(KeyedCandidate{k, uint64_t{index} + 1, entry.path.c_str(), origin_u, origin_v, k.texel_width,
                                 k.texel_height, left, top, uint16_t(right - left), uint16_t(bottom - top)});
}

namespace {

void search_uploads(Search& s) {
  KeyedEngine* e = s.e;
  const uint8_t mode = s.key->mode;
  const uint32_t tpu = keyed_tpu(mode);
  const KeyedRect& q = s.sampled;
  const auto& index = e->upload_index[mode];
  for (const KeyedRegion& region : e->regions) {
    if (!keyed_overlap(region.x, region.y, region.width, region.height, q.x, q.y, q.width, q.height)) continue;
    KeyedSnapshot& snap = *region.snapshot;
    // Set for a region the draw touches even when no replacement has its hash.
    snap.sampled = 1;
    const auto found = index.find(snap.hash);
    if (found == index.end()) continue;
    for (uint32_t i : found->second) {
      if (!count_examination(s)) return;
      const TextureKey& k = e->entries[i].key;
      // The hash does not record shape, so the upload's size has to match as well.
      if (k.region_width != snap.width || k.region_height != snap.height) continue;
      // Offsets count from the snapshot's corner, not the region's, because the key describes the
      // upload as a whole. The region only limits the coverage, when passed to
      // keyed_add_candidate.
      const uint32_t ex = snap.x + k.texel_x / tpu, ey = snap.y + k.texel_y;
      if (!keyed_overlap(ex, ey, k.texel_width / tpu, k.texel_height, q.x, q.y, q.width, q.height)) continue;
      // Signed because an upload may begin left of the page. With page_x 64, snap.x 56, a tpu of 4
      // and texel_x 8, the origin is 8 - 32 = -24.
      const int32_t origin_u = int32_t(k.texel_x) + int32_t(tpu) * (int32_t(snap.x) - int32_t(s.key->page_x));
      const int32_t origin_v = int32_t(k.texel_y) + int32_t(snap.y) - int32_t(s.key->page_y);
      keyed_add_candidate(s, i, origin_u, origin_v, KeyedRect{region.x, region.y, region.width, region.height});
      if (s.overflow) return;
    }
  }
}

void search_pages(Search& s) {
  KeyedEngine* e = s.e;
  const TextureDrawKey& d = *s.key;
  const uint32_t tpu = keyed_tpu(d.mode);
  const KeyedRect& q = s.sampled;
  // Page entries are grouped by rectangle, so VRAM is hashed once per rectangle and by_hash then
  // gives all the entries that match it.
  for (const auto& [packed, node] : e->page_index[d.mode]) {
    const KeyedRect r{d.page_x + node.x / tpu, d.page_y + node.y, node.w / tpu, node.h};
    if (!keyed_overlap(r.x, r.y, r.width, r.height, q.x, q.y, q.width, q.height)) continue;
    if (++s.rects > kMaxPageRects) {
      s.overflow = true;
      return;
    }
    uint64_t hash = 0;
    const KeyedHashCacheKey cache_key = keyed_hash_cache_key(r.x, r.y, r.width, r.height, d.vram);
    const auto cached = e->hash_cache_index.find(cache_key);
    if (cached != e->hash_cache_index.end()) {
      hash = cached->second;
    } else {
      // Charged before hashing, so the rectangle that would break the byte budget is not hashed.
      s.hashed += uint64_t{r.width} * r.height * 2;
      if (s.hashed > kMaxHashedBytes) {
        s.overflow = true;
        return;
      }
      hash = keyed_vram_rect_hash(d.vram, d.vram_size, r.x, r.y, r.width, r.height);
      if (e->hash_cache_limit != 0) {
        // Evicts in order of insertion; a hit does not renew a record. The index entry must be
        // erased before pop_front, because oldest refers to the record being removed.
        if (e->hash_cache.size() >= e->hash_cache_limit) {
          const KeyedHashCacheRecord& oldest = e->hash_cache.front();
          e->hash_cache_index.erase(keyed_hash_cache_key(oldest.x, oldest.y, oldest.w, oldest.h, oldest.vram));
          e->hash_cache.pop_front();
        }
        e->hash_cache.push_back(KeyedHashCacheRecord{r.x, r.y, r.width, r.height, hash, d.vram});
        e->hash_cache_index.emplace(cache_key, hash);
      }
    }
    const auto found = node.by_hash.find(hash);
    if (found == node.by_hash.end()) continue;
    for (uint32_t i : found->second) {
      if (!count_examination(s)) return;
      keyed_add_candidate(s, i, int32_t(node.x), int32_t(node.y), r);
      if (s.overflow) return;
    }
  }
}

int copy_out(const std::vector<KeyedCandidate>& list, int code, KeyedCandidate* out, size_t capacity,
             size_t* count) {
  // A list that doesn't fit is refused whole, leaving count at the 0 set by keyed_lookup_draw.
  if (capacity < list.size()) return -1;
  std::copy(list.begin(), list.end(), out);
  *count = list.size();
  return code;
}

}  // namespace

// Returns 1 with sorted candidates, 0 for no match or an unusable draw, 2 when a match is marked
// ambiguous, and -1 for bad arguments, exceeded limits, too little capacity or failed allocation.
int keyed_lookup_draw(KeyedEngine* e, const TextureDrawKey* key, int semi_transparent, KeyedCandidate* candidates,
                      size_t capacity, size_t* count) {
  if (count != nullptr) *count = 0;
  if (e == nullptr || key == nullptr || count == nullptr || (candidates == nullptr && capacity != 0)) return -1;
  KeyedRect sampled;
  if (!texture_draw_key_rect(*key, &sampled)) return 0;
  const uint32_t flag = semi_transparent != 0 ? 1 : 0;
  for (const KeyedLookupCacheEntry& c : e->lookup_cache) {
    if (c.semi_transparent == flag && same_draw(c.key, *key)) {
      // Codes 0, 2 and -1 are replayed too, so a draw that ran over budget is not searched again
      // while its record stays cached.
      return copy_out(c.candidates, c.code, candidates, capacity, count);
    }
  }
  try {
    Search s;
    s.e = e;
    s.key = key;
    s.sampled = sampled;
    e->scratch_raw.clear();
    e->scratch_raw.reserve(kMaxRawCandidates);
    s.raw_list = &e->scratch_raw;
    search_uploads(s);
    if (!s.overflow) search_pages(s);
    int code;
    std::vector<KeyedCandidate>& kept = e->scratch_kept;
    kept.clear();
    kept.reserve(kMaxRawCandidates);
    if (s.overflow) {
      if (!e->budget_warned) {
        e->budget_warned = 1;
        keyed_warn(e, "page candidate geometry/hash budget exceeded");
      }
      code = -1;
    } else {
      for (const KeyedCandidate& c : s.raw()) {
        bool duplicate = false;
        for (KeyedCandidate& k : kept) {
          if (!same_candidate(c, k)) continue;
          duplicate = true;
          // Between twins, the one whose flag equals the draw's wins. A texture with a single
          // entry is kept whatever its flag, so it can serve both kinds of draw.
          if (c.key.semi_transparent == flag && k.key.semi_transparent != flag) k = c;
          break;
        }
        if (!duplicate) kept.push_back(c);
      }
      bool ambiguous = false;
      for (const KeyedCandidate& c : kept) ambiguous |= e->entries[c.entry_id - 1].ambiguous != 0;
      if (kept.size() > kMaxCandidates) {
        code = -1;
        kept.clear();
      } else if (ambiguous) {
        code = 2;
        kept.clear();
      } else {
        code = kept.empty() ? 0 : 1;
      }
      std::sort(kept.begin(), kept.end(), before);
    }
    if (e->lookup_cache.size() >= KEYED_MAX_LOOKUP_CACHE) e->lookup_cache.pop_front();
    // Stored before copying out, so a caller refused for lack of capacity can retry with a larger
    // array and hit the cache.
    e->lookup_cache.push_back(KeyedLookupCacheEntry{*key, flag, code, kept});
    return copy_out(kept, code, candidates, capacity, count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Looks for a single candidate covering the whole sampled range: 1 if there is exactly one, 2 if
// several, with out then holding the first in sort order. The local array holds kMaxCandidates, so
// capacity can't be the reason for a failure.
int keyed_find_covering(KeyedEngine* e, const TextureDrawKey* key, int semi_transparent, KeyedCandidate* out) {
  KeyedCandidate list[kMaxCandidates];
  size_t n = 0;
  const int code = keyed_lookup_draw(e, key, semi_transparent, list, kMaxCandidates, &n);
  if (code != 1) return code;
  int found = 0;
  for (size_t i = 0; i < n; ++i) {
    const KeyedCandidate& c = list[i];
    // The coverage end is exclusive and u_max inclusive, hence the strict comparison: coverage
    // from 40 with width 11 ends at 51, which takes in u_max 50 but not 51.
    if (c.coverage_u <= key->u_min && c.coverage_v <= key->v_min &&
        c.coverage_u + c.coverage_width > key->u_max && c.coverage_v + c.coverage_height > key->v_max) {
      if (found++ == 0 && out != nullptr) *out = c;
    }
  }
  return found == 0 ? 0 : found == 1 ? 1 : 2;
}

int keyed_find_covering(KeyedEngine* e, const TextureDrawKey* key, KeyedCandidate* out) {
  return keyed_find_covering(e, key, 0, out);
}
