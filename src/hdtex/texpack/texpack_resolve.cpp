// Draw resolution and dump requests: the draw's key (page, mode, palette and the windowed texel bounds), the dump
// request, and the replacement of the pack's engine: one hash-list image, one keyed image, or a composition of
// several keyed images. Called for every textured draw: the owner and the candidate list are the pack's own and
// are reused, since each resolution is released before the next draw.
#include <algorithm>
#include <exception>

#include "gpu/renderer_services.h"
#include "hdtex/texpack/texpack_state.h"
#include "hdtex/vram_tracking.h"

namespace {

// Also the width of the bit mask in resolve_keyed, which has one bit per candidate. Raising it
// would need a wider mask.
constexpr size_t MAX_CANDIDATES = 64;

// Applies the texture window to one coordinate; mask and offset count in steps of 8 texels. With
// mask 1 and offset 1, bit 3 is forced on: 5 becomes 13 and 20 becomes 28.
uint8_t windowed(int32_t t, uint32_t mask, uint32_t offset) {
  return uint8_t((uint32_t(t) & ~(mask * 8)) | ((offset & mask) * 8));
}

// The key of a draw; false when there is none (no VRAM, no bounds, mode 3, bounds out of range).
bool draw_key(uint32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds, uint32_t window,
              TextureDrawKey* key) {
  if (texpack.vram == nullptr || bounds == nullptr || ((page >> 7) & 3) == 3) return false;
  const int32_t u_lo = bounds[0], v_lo = bounds[1], u_hi = bounds[2], v_hi = bounds[3];
  if (u_lo < 0 || v_lo < 0 || u_lo > u_hi || u_hi > 255 || v_lo > v_hi || v_hi > 255) return false;
  // The window word holds four 5-bit fields, from the low bits up: mask x, mask y, offset x,
  // offset y.
  const uint32_t mask_x = window & 31, mask_y = (window >> 5) & 31, off_x = (window >> 10) & 31,
                 off_y = (window >> 15) & 31;
  uint8_t u_min = 255, u_max = 0, v_min = 255, v_max = 0;
  // Windowing can fold the range, so every coordinate is tried, not just the ends. With mask 1 and
  // offset 0, bounds 6 to 9 map to 6, 7, 0, 1, giving 0 to 7. The ends alone would give 1 to 6.
  for (int32_t u = u_lo; u <= u_hi; ++u) {
    const uint8_t w = windowed(u, mask_x, off_x);
    u_min = std::min(u_min, w);
    u_max = std::max(u_max, w);
  }
  for (int32_t v = v_lo; v <= v_hi; ++v) {
    const uint8_t w = windowed(v, mask_y, off_y);
    v_min = std::min(v_min, w);
    v_max = std::max(v_max, w);
  }
  *key = TextureDrawKey{};
  // Page 0x9B, for example, gives page_x 11 * 64 = 704, page_y 256 and mode 1.
  key->page_x = uint16_t((page & 15) * 64);
  key->page_y = uint16_t(((page >> 4) & 1) * 256);
  key->mode = uint8_t((page >> 7) & 3);
  key->u_min = u_min, key->u_max = u_max, key->v_min = v_min, key->v_max = v_max;
  key->palette_x = uint16_t(clut_x);
  key->palette_y = uint16_t(clut_y);
  key->vram = texpack.vram;
  key->vram_size = TEXPACK_VRAM_HALFWORDS;
  return true;
}

// The first failure sets dump_error, which turns away later requests, so a persistent failure is
// not retried on every draw. A successful change of the dump switch clears it.
void request_dump(LoadedTexturePack& p, const TextureDrawKey& key, int32_t semi) {
  if (!p.dump || p.dump_error || texpack.suppress_dumps) return;
  char message[256] = {};
  if (keyed_request_dump(p.keyed, &key, semi, message, sizeof message) < 0) {
    p.dump_error = true;
    p.error_text = message;
  }
}

bool resolve_hashlist(LoadedTexturePack& p, const TextureDrawKey& key, TextureResolution* out) {
  HashListLookupResult found{};
  if (hashlist_lookup_draw(p.hashlist, &key, &found) != 1) return false;
  // Counts the match even if the image is not available yet; ready_draws goes up only when the
  // whole resolution succeeds.
  ++p.matched_draws;
  hashlist_request_image(p.hashlist, found.first, found.second);
  // The image reference is kept in the pack's owner, so the pixels handed out stay held until the
  // resolution is released.
  if (hashlist_get_image(p.hashlist, found.first, found.second, &p.owner.hashlist_image) != 1) return false;
  const ReplacementImageRef& img = p.owner.hashlist_image;
  // Texels per VRAM halfword: 4 in mode 0, 2 in mode 1, otherwise 1. It converts upload widths and
  // offsets from halfwords to texels.
  const int32_t m = key.mode == 0 ? 4 : key.mode == 1 ? 2 : 1;
  out->pixels = img.pixels;
  out->width = img.width;
  out->height = img.height;
  out->stride = img.stride;
  out->texel_width = m * found.upload_width;
  out->texel_height = found.upload_height;
  // Rounds u_min down to a halfword boundary, then steps back to the upload's left edge. In mode 0
  // with u_min 10 and offset_x 3 this is 8 - 12 = -4. A negative origin means the upload starts
  // left of the page.
  out->origin_u = (int32_t(key.u_min) & ~(m - 1)) - m * int32_t(found.offset_x);
  out->origin_v = int32_t(key.v_min) - int32_t(found.offset_y);
  out->key = uint64_t(found.first) << 32 | found.second;
  out->kind = TEXTURE_RESOLUTION_HASHLIST;
  return true;
}

// The draw's maxima are inclusive and the coverage end is exclusive: coverage from 0 with width 64
// accepts u_max 63 but not 64.
bool covers_draw(const KeyedCandidate& k, const TextureDrawKey& key) {
  return key.u_min >= k.coverage_u && key.v_min >= k.coverage_v && key.u_max < k.coverage_u + k.coverage_width &&
         key.v_max < k.coverage_v + k.coverage_height;
}

bool resolve_keyed(LoadedTexturePack& p, const TextureDrawKey& key, int32_t semi, bool probe,
                   TextureResolution* out) {
  if (p.candidates.size() < MAX_CANDIDATES) p.candidates.resize(MAX_CANDIDATES);
  size_t count = 0;
  if (keyed_lookup_draw(p.keyed, &key, semi, p.candidates.data(), MAX_CANDIDATES, &count) != 1 || count == 0) {
    return false;
  }
  ++p.matched_draws;
  const KeyedCandidate* cands = p.candidates.data();
  // A single candidate that covers the whole draw is used directly. Several candidates, or partial
  // coverage, go through a composition.
  if (count == 1 && covers_draw(cands[0], key)) {
    const KeyedCandidate& k = cands[0];
    int32_t w = 0, h = 0;
    // When the renderer still has this entry for the current generation, only its size is needed
    // and no image is requested. The pixels field is then left empty, so the caller has to draw
    // from the cached texture.
    if (probe && renderer_services.hd_texture_cache_find(k.entry_id, texpack_generation, &w, &h) != 0) {
      out->width = uint32_t(w);
      out->height = uint32_t(h);
      out->stride = uint64_t(w) * 4;
    } else {
      keyed_request_image(p.keyed, k.entry_id);
      if (keyed_get_image(p.keyed, k.entry_id, &p.owner.keyed_image) != 1) return false;
      out->pixels = p.owner.keyed_image.pixels;
      out->width = p.owner.keyed_image.width;
      out->height = p.owner.keyed_image.height;
      out->stride = p.owner.keyed_image.stride;
    }
    out->origin_u = k.origin_u;
    out->origin_v = k.origin_v;
    out->texel_width = k.width;
    out->texel_height = k.height;
    out->key = k.entry_id;
    out->kind = k.key.semi_transparent != 0 ? TEXTURE_RESOLUTION_KEYED_SEMI : TEXTURE_RESOLUTION_KEYED;
    return true;
  }
  uint16_t palette[256];
  // The palette starts uninitialised and passes through composition_make_key before
  // composition_build uses it, so these calls must keep their order.
  composition_make_key(&p.composition_key, key, cands, count, palette, keyed_linear_scaling(p.keyed));
  // One bit per candidate: 3 candidates give 0b111. Shifting a 64-bit value by 64 is undefined, so
  // a full list is handled apart.
  const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
  composition_find(&p.owner.composition, p, p.composition_key, all);
  if (!p.owner.composition) {
    ReplacementImageRef images[MAX_CANDIDATES] = {};
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      keyed_request_image(p.keyed, cands[i].entry_id);
      if (keyed_get_image(p.keyed, cands[i].entry_id, &images[i]) == 1) any = true;
    }
    // One available image is enough to build; candidates without one keep an empty reference. The
    // references are local to this block and are given back after the build.
    if (any) composition_build(&p.owner.composition, p, key, cands, images, count, p.composition_key, palette);
    for (size_t i = 0; i < count; ++i) keyed_release_image(&images[i]);
  }
  if (!p.owner.composition) return false;
  const Composition& c = *p.owner.composition;
  out->pixels = c.pixels.data();
  out->width = c.width;
  out->height = c.height;
  out->stride = uint64_t(c.width) * 4;
  out->origin_u = key.u_min;
  out->origin_v = key.v_min;
  // A composition spans exactly the draw's windowed bounds, both ends included: u_min 16 and u_max
  // 47 give a width of 32.
  out->texel_width = int32_t(key.u_max) - key.u_min + 1;
  out->texel_height = int32_t(key.v_max) - key.v_min + 1;
  out->key = c.id;
  out->kind = TEXTURE_RESOLUTION_COMPOSITION;
  return true;
}

int32_t texpack_resolve(int32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds, int32_t window,
                        int32_t semi, TextureResolution* out, bool probe) {
  if (out == nullptr) return 0;
  *out = TextureResolution{};
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr) return 0;
  ++p->draw_queries;
  TextureDrawKey key;
  if (!draw_key(uint32_t(page), clut_x, clut_y, bounds, uint32_t(window), &key)) return 0;
  // The dump request comes before the replacement checks, so dumping also works with replacements
  // off or while the owner is busy.
  request_dump(*p, key, semi);
  // The pack has a single owner, so only one resolution can be out at a time. A draw that arrives
  // before the previous release gets no replacement.
  if (!p->replacements || p->owner.in_use) return 0;
  p->owner.in_use = true;
  bool ok = false;
  try {
    ok = p->hashlist != nullptr ? resolve_hashlist(*p, key, out) : resolve_keyed(*p, key, semi, probe, out);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // A resolver may fail after taking references, so they are dropped and `out` is cleared again,
    // leaving no pointers to released images.
    texpack_release_owner(p->owner);
    *out = TextureResolution{};
    return 0;
  }
  out->generation = texpack_generation;
  out->owner = &p->owner;
  ++p->ready_draws;
  return 1;
}

}  // namespace

// May answer from the renderer's cache, so a result of 1 can come without pixels.
int32_t texpack_resolve_draw(int32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds, int32_t window,
                             int32_t semi, TextureResolution* out) {
  return texpack_resolve(page, clut_x, clut_y, bounds, window, semi, out, true);
}

// Skips the renderer's cache, so a single keyed match always goes through the engine for its
// image.
int32_t texpack_resolve_uncached(int32_t page, int32_t clut_x, int32_t clut_y, const int32_t* bounds,
                                 int32_t window, int32_t semi, TextureResolution* out) {
  return texpack_resolve(page, clut_x, clut_y, bounds, window, semi, out, false);
}

// Also called after a failed resolve and from the pack's destructor, when some or all of the
// references may be empty.
void texpack_release_owner(ResolutionOwner& o) {
  hashlist_release_image(&o.hashlist_image);
  keyed_release_image(&o.keyed_image);
  o.composition.reset();
  o.in_use = false;
}

// Every successful resolution must end here, or in_use stays set and later draws get no
// replacement. Clearing the record also clears its owner, so a second call on it releases nothing.
void texpack_release_resolution(TextureResolution* r) {
  if (r == nullptr) return;
  if (r->owner != nullptr) texpack_release_owner(*static_cast<ResolutionOwner*>(r->owner));
  *r = TextureResolution{};
}

// Requests a dump without resolving a replacement, so it neither checks nor takes the owner. The
// switch is tested first to avoid working out a key for nothing.
void texpack_track_dump(uint32_t texpage, int32_t clut_x, int32_t clut_y, const int32_t box[4], uint32_t window,
                        int semi_transparent) {
  LoadedTexturePack* p = texpack.pack.get();
  if (p == nullptr || !p->dump || p->dump_error) return;
  TextureDrawKey key;
  if (!draw_key(texpage, clut_x, clut_y, box, window, &key)) return;
  ++p->draw_queries;
  request_dump(*p, key, semi_transparent);
}
