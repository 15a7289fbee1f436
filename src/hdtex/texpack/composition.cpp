// Composing one image for a draw that several keyed replacements cover in parts (or one covers only partly): the
// game's own texels as the base, each ready replacement drawn over its coverage at the largest scale among them.
// Compositions are cached in the pack under a key of every input and evicted least recently used. Built with
// -ffp-contract=off, so the same inputs give the same bytes on every machine.
#include <algorithm>
#include <cmath>
#include <new>

#include "hdtex/composition.h"

#include "hdtex/texpack/texpack_state.h"

namespace {

uint64_t composition_counter = 0;

// Log2 of the texels in a VRAM halfword: 4, 2 or 1. In mode 0, u = 13 lies in halfword 13 >> 2 =
// 3.
uint32_t shift_of(uint8_t mode) { return mode == 0 ? 2 : mode == 1 ? 1 : 0; }

// Going through uint32_t stops sign extension: -1 becomes 0xFFFFFFFF, not 64 set bits.
uint64_t word32(int32_t v) { return uint64_t(uint32_t(v)); }

// Scales 0..31 to 0..255 with rounding, in integers: 1 gives 8, 16 gives 132, 31 gives 255.
uint8_t expand5(uint32_t f) { return uint8_t((f * 4312815u + 253695u) >> 19); }

bool is_clear(const uint8_t* px) { return px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0; }

// A replacement pixel's class for linear scaling: neighbours of another class are not blended in.
int pixel_class(const uint8_t* px, bool semi) {
  const bool rgb = (px[0] | px[1] | px[2]) != 0;
  if (semi) {
    if (is_clear(px)) return 0;
    // This split must match the n[3] > 242 test in overlay, or a pixel's own class would be left
    // out of its blend.
    if (px[3] < 243) return 128;
    return rgb ? 255 : 0;
  }
  return px[3] >= 128 ? 255 : 0;
}

// Scales the game's texels to the canvas by taking the texel under each output pixel's centre.
// With W = 4 and a width of 8, x = 3 gives 7 * 4 / 16 = 1. There are no bounds checks here;
// composition_build has already refused draws that reach outside VRAM.
void base_fill(Composition& c, const TextureDrawKey& d, const uint16_t* palette) {
  const uint32_t s = shift_of(d.mode);
  const uint64_t W = uint64_t(d.u_max) - d.u_min + 1, H = uint64_t(d.v_max) - d.v_min + 1;
  uint8_t* out = c.pixels.data();
  for (uint32_t y = 0; y < c.height; ++y) {
    const uint64_t row = ((2 * uint64_t(y) + 1) * H) / (2 * uint64_t(c.height));
    const uint16_t* vram_row = d.vram + (size_t(d.page_y) + d.v_min + row) * 1024;
    for (uint32_t x = 0; x < c.width; ++x, out += 4) {
      const uint32_t u = uint32_t(((2 * uint64_t(x) + 1) * W) / (2 * uint64_t(c.width))) + d.u_min;
      uint16_t v = vram_row[d.page_x + (u >> s)];
      // The lowest bits hold the leftmost texel: u & 3 = 1 selects bits 4 to 7.
      if (d.mode == 0) v = palette[(v >> ((u & 3) * 4)) & 15];
      else if (d.mode == 1) v = palette[(v >> ((u & 1) * 8)) & 255];
      out[0] = expand5(v & 31);
      out[1] = expand5((v >> 5) & 31);
      out[2] = expand5((v >> 10) & 31);
      // Only the whole halfword 0 is transparent; 0x8000 is black with alpha 128.
      out[3] = v == 0 ? 0 : (v & 0x8000) ? 128 : 255;
    }
  }
}

// Maps each output pixel's centre to page texels (K, L), then to image pixels (ix, iy). Pixels are
// replaced, not blended with the base, so a transparent replacement pixel clears what was there.
void overlay(Composition& c, const TextureDrawKey& d, const KeyedCandidate& k, const ReplacementImageRef& img,
             bool linear) {
  const double W = double(d.u_max) - d.u_min + 1, H = double(d.v_max) - d.v_min + 1;
  const double ow = c.width, oh = c.height;
  auto clampi = [](double v, double hi) { return int64_t(std::min(std::max(v, 0.0), hi)); };
  // Floor and ceil give a box that may be a pixel too wide; the tests on L and K below trim it to
  // the exact coverage.
  const int64_t x0 = clampi(std::floor((double(k.coverage_u) - d.u_min) * ow / W), ow);
  const int64_t x1 = clampi(std::ceil((double(k.coverage_u) + k.coverage_width - d.u_min) * ow / W), ow);
  const int64_t y0 = clampi(std::floor((double(k.coverage_v) - d.v_min) * oh / H), oh);
  const int64_t y1 = clampi(std::ceil((double(k.coverage_v) + k.coverage_height - d.v_min) * oh / H), oh);
  if (x0 >= x1 || y0 >= y1 || k.width == 0 || k.height == 0) return;
  const bool semi = k.key.semi_transparent != 0;
  const int64_t iw = img.width, ih = img.height;
  auto at = [&](int64_t x, int64_t y) {
    // Linear scaling asks for neighbours one pixel beyond the border, such as column -1; clamping
    // repeats the edge pixel.
    x = std::clamp<int64_t>(x, 0, iw - 1);
    y = std::clamp<int64_t>(y, 0, ih - 1);
    return img.pixels + size_t(y) * img.stride + size_t(x) * 4;
  };
  for (int64_t y = y0; y < y1; ++y) {
    const double L = double(d.v_min) + (double(y) + 0.5) * H / oh;
    if (L < k.coverage_v || L >= double(k.coverage_v) + k.coverage_height) continue;
    // Measured from the origin, not the coverage, because the coverage may be only a part of the
    // image. An image 64 high over 32 texels puts offset 10.5 at row 21.
    const double iy = double(ih) * (L - k.origin_v) / k.height;
    for (int64_t x = x0; x < x1; ++x) {
      const double K = (double(x) + 0.5) * W / ow + d.u_min;
      if (K < k.coverage_u || K >= double(k.coverage_u) + k.coverage_width) continue;
      const double ix = double(iw) * (K - k.origin_u) / k.width;
      const uint8_t* n = at(int64_t(std::floor(ix)), int64_t(std::floor(iy)));
      uint8_t* out = c.pixels.data() + (size_t(y) * c.width + size_t(x)) * 4;
      const bool rgb = (n[0] | n[1] | n[2]) != 0;
      int cls;
      uint8_t alpha;
      if (semi) {
        if (!rgb && n[3] == 0) {
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        if (n[3] > 242) {
          // Opaque black in a semi-transparent replacement also comes out as fully clear.
          if (!rgb) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
          }
          alpha = 255;
          cls = 255;
        } else {
          alpha = 128;
          cls = 128;
        }
      } else {
        if (n[3] < 128) {
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        alpha = 255;
        cls = 255;
      }
      out[0] = n[0], out[1] = n[1], out[2] = n[2];
      out[3] = alpha;
      if (!linear) continue;
      // Pixel centres lie at half positions: ix = 21.0 gives sx = 20.5, an equal blend of columns
      // 20 and 21.
      const double sx = ix - 0.5, sy = iy - 0.5;
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const double fx = sx - fx0, fy = sy - fy0;
      const int64_t bx = int64_t(fx0), by = int64_t(fy0);
      const uint8_t* q[4] = {at(bx, by), at(bx + 1, by), at(bx, by + 1), at(bx + 1, by + 1)};
      const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double total = 0, sum[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        // Skipped neighbours are made up for by dividing by total: if two of four equal weights
        // remain, total is 0.5. Only colour is blended; alpha keeps the value of its class.
        if (pixel_class(q[i], semi) != cls) continue;
        total += w[i];
        for (int ch = 0; ch < 3; ++ch) sum[ch] += w[i] * q[i][ch];
      }
      if (total <= 0) continue;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = sum[ch] / total + 0.5;
        out[ch] = uint8_t(std::min(std::max(v, 0.0), 255.0));
      }
    }
  }
}

}  // namespace

// Also fills `palette`, which the caller passes on to composition_build. The key holds five words
// for the draw, then ten for each candidate in order.
void composition_make_key(std::vector<uint64_t>* key, const TextureDrawKey& d, const KeyedCandidate* candidates,
                          size_t count, uint16_t palette[256], bool linear) {
  const uint32_t n = d.mode == 0 ? 16 : d.mode == 1 ? 256 : 0;
  const uint16_t* row = d.vram + size_t(d.palette_y & 511) * 1024;
  // The palette wraps within its row: from palette_x = 1020, entry 5 is read at column 1.
  for (uint32_t i = 0; i < n; ++i) palette[i] = row[(d.palette_x + i) & 1023];
  const uint32_t s = shift_of(d.mode);
  const uint32_t x = d.page_x + (d.u_min >> s), y = d.page_y + d.v_min;
  const uint32_t w = (d.u_max >> s) - (d.u_min >> s) + 1, h = uint32_t(d.v_max) - d.v_min + 1;
  // A rectangle outside VRAM is not read and hashes as 0; composition_build refuses the same
  // draws.
  const uint64_t rect = x + w > 1024 || y + h > 512 ? 0 : keyed_vram_rect_hash(d.vram, d.vram_size, x, y, w, h);
  key->clear();
  key->push_back(uint64_t(d.mode) << 32 | d.page_x | uint64_t(d.page_y) << 16);
  key->push_back(uint64_t(d.u_min) | uint64_t(d.v_min) << 8 | uint64_t(d.u_max) << 16 | uint64_t(d.v_max) << 24);
  key->push_back(rect);
  key->push_back(keyed_palette_hash(palette, n));
  key->push_back(linear ? 1 : 0);
  for (size_t i = 0; i < count; ++i) {
    const KeyedCandidate& k = candidates[i];
    for (uint64_t v : {k.entry_id, word32(k.origin_u), word32(k.origin_v), uint64_t(k.width), uint64_t(k.height),
                       word32(k.coverage_u), word32(k.coverage_v), uint64_t(k.coverage_width),
                       uint64_t(k.coverage_height), uint64_t(k.key.semi_transparent)}) {
      key->push_back(v);
    }
  }
}

// The mask has one bit for each image that was ready, so a composition made while some were still
// decoding no longer matches once they arrive.
void composition_find(CompositionRef* out, LoadedTexturePack& pack, const std::vector<uint64_t>& key,
                      uint64_t mask) {
  out->reset();
  for (const CompositionRef& c : pack.compositions) {
    if (c->mask != mask || c->key != key) continue;
    ++pack.composition_hits;
    c->last_use = ++pack.use_counter;
    *out = c;
    return;
  }
}

// Leaves `out` null when the draw reaches outside VRAM, the result would be too large or memory
// runs out.
void composition_build(CompositionRef* out, LoadedTexturePack& pack, const TextureDrawKey& d,
                       const KeyedCandidate* candidates, const ReplacementImageRef* images, size_t count,
                       const std::vector<uint64_t>& key, const uint16_t palette[256]) {
  out->reset();
  const uint32_t s = shift_of(d.mode);
  if ((d.u_max >> s) + uint32_t(d.page_x) > 1023 || uint32_t(d.page_y) + d.v_max > 511) return;
  uint64_t mask = 0;
  // The scale starts at 1, so the game's texels are never shrunk. Each axis takes its own maximum:
  // 256 pixels over 64 texels beside a 2x image gives 4.
  double sx = 1.0, sy = 1.0;
  for (size_t i = 0; i < count && i < 64; ++i) {
    if (images[i].pixels == nullptr) continue;
    mask |= uint64_t(1) << i;
    if (candidates[i].width != 0) sx = std::max(sx, double(images[i].width) / candidates[i].width);
    if (candidates[i].height != 0) sy = std::max(sy, double(images[i].height) / candidates[i].height);
  }
  composition_find(out, pack, key, mask);
  if (*out) return;
  const uint32_t W = uint32_t(d.u_max) - d.u_min + 1, H = uint32_t(d.v_max) - d.v_min + 1;
  const double wd = std::ceil(sx * W), hd = std::ceil(sy * H);
  // Checked while still doubles, before the conversion to uint32_t could overflow.
  if (wd > COMPOSITION_MAX_SIDE || hd > COMPOSITION_MAX_SIDE) return;
  const uint32_t width = uint32_t(wd), height = uint32_t(hd);
  const uint64_t bytes = uint64_t(width) * height * 4;
  if (bytes > COMPOSITION_MAX_BYTES) return;
  while (!pack.compositions.empty() &&
         (pack.compositions.size() > COMPOSITION_MAX_CACHED || pack.composition_bytes + bytes > COMPOSITION_MAX_BYTES)) {
    auto oldest = pack.compositions.begin();
    for (auto it = pack.compositions.begin(); it != pack.compositions.end(); ++it) {
      if ((*it)->last_use < (*oldest)->last_use) oldest = it;
    }
    pack.composition_bytes -= (*oldest)->pixels.size();
    // Drops only the cache's share; a caller still holding this composition keeps it alive.
    pack.compositions.erase(oldest);
  }
  CompositionRef c;
  try {
    c = std::make_shared<Composition>();
    c->key = key;
    c->pixels.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  c->width = width;
  c->height = height;
  c->mask = mask;
  ++pack.composition_builds;
  pack.composition_pixels += uint64_t(width) * height;
  base_fill(*c, d, palette);
  // Word 4 of the key is the linear flag pushed by composition_make_key, so the two must change
  // together.
  const bool linear = key.size() > 4 && key[4] != 0;
  // Where coverages overlap, the later candidate wins.
  for (size_t i = 0; i < count && i < 64; ++i) {
    if (images[i].pixels != nullptr) overlay(*c, d, candidates[i], images[i], linear);
  }
  // The top bit keeps these ids apart from small ones such as entry ids.
  c->id = ++composition_counter | uint64_t(1) << 63;
  c->last_use = ++pack.use_counter;
  try {
    pack.compositions.push_back(c);
  } catch (const std::bad_alloc&) {
    return;
  }
  // Counted only once the cache holds it, so a failed push_back leaves the total right.
  pack.composition_bytes += bytes;
  *out = std::move(c);
}
