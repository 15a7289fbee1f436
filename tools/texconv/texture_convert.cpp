/*
 * Converts RGB images to 15-bit GPU texels, either direct or indexed through a CLUT, and
 * serialises the result. For indexed formats it counts the colours, keeps the most frequent, maps
 * each colour found to its nearest entry once, and then packs the indices by table lookup.
 */
#include "texture_convert.h"

#include <algorithm>
#include <map>

uint16_t texture_colour15(const uint8_t rgb[3], bool semi_transparent) {
  // Red sits in the low five bits: (255, 128, 0) gives 31 | 16 << 5 = 0x021F. The black test comes
  // after the low bits are dropped, so (7, 7, 7) also becomes transparent 0.
  const uint16_t c = uint16_t((rgb[0] >> 3) | (rgb[1] >> 3) << 5 | (rgb[2] >> 3) << 10);
  if (c == 0) return 0;
  return uint16_t(c | (semi_transparent ? 0x8000 : 0));
}

namespace {

// Squared distance over the three 5-bit channels; bit 15 is ignored.
int32_t distance(uint16_t a, uint16_t b) {
  int32_t d = 0;
  for (int s = 0; s < 15; s += 5) {
    const int32_t x = int32_t((a >> s) & 31) - int32_t((b >> s) & 31);
    d += x * x;
  }
  return d;
}

}  // namespace

bool texture_convert(const RgbImage& image, uint32_t bpp, bool semi_transparent, Texture& out, std::string& error) {
  if (bpp != 4 && bpp != 8 && bpp != 16) {
    error = "bits per pixel must be 4, 8 or 16";
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 512) {
    error = "a texture is 1..1024 x 1..512 pixels";
    return false;
  }
  out = Texture{};
  out.bpp = bpp;
  out.width = image.width;
  out.height = image.height;
  const uint32_t vw = out.vram_width();
  // The zero fill matters for indexed formats, whose pixels are ORed into place.
  out.vram.assign(size_t(vw) * image.height, 0);
  std::vector<uint16_t> px(size_t(image.width) * image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) px[size_t(y) * image.width + x] = texture_colour15(image.at(x, y), semi_transparent);
  if (bpp == 16) {
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) out.vram[size_t(y) * vw + x] = px[size_t(y) * image.width + x];
    return true;
  }
  const size_t entries = bpp == 4 ? 16 : 256;
  std::map<uint16_t, uint32_t> counts;
  // The map is ordered by colour, so with the stable sort equally frequent colours keep ascending
  // order and the output is repeatable.
  for (uint16_t c : px) ++counts[c];
  std::vector<std::pair<uint32_t, uint16_t>> by_count;
  for (const auto& [c, n] : counts) by_count.push_back({n, c});
  // Transparent black keeps an entry of its own whenever it is used; the rest go by frequency.
  std::stable_sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
    if ((a.second == 0) != (b.second == 0)) return a.second == 0;
    return a.first > b.first;
  });
  out.clut.assign(entries, 0);
  // Only these entries are searched below; the zero padding after them in the CLUT is never
  // chosen.
  const size_t used = std::min(entries, by_count.size());
  for (size_t i = 0; i < used; ++i) out.clut[i] = by_count[i].second;
  std::map<uint16_t, uint8_t> index;
  for (const auto& [c, n] : counts) {
    (void)n;
    size_t best = 0;
    int32_t best_d = INT32_MAX;
    for (size_t i = 0; i < used; ++i) {
      // An exact match scores -1, below any real distance, and the strict comparison keeps the
      // earliest entry on a tie.
      const int32_t d = (out.clut[i] == c) ? -1 : distance(out.clut[i], c);
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    index[c] = uint8_t(best);
  }
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint16_t i = index[px[size_t(y) * image.width + x]];
      // The leftmost pixel takes the lowest bits: at 4 bits, x = 5 lands in halfword 1, shifted by
      // 4.
      uint16_t& h = out.vram[size_t(y) * vw + (bpp == 4 ? x / 4 : x / 2)];
      if (bpp == 4) h = uint16_t(h | i << (4 * (x % 4)));
      else h = uint16_t(h | i << (8 * (x % 2)));
    }
  return true;
}

std::vector<uint8_t> texture_blob(const Texture& t) {
  // The header comes to 16 bytes: the four letters and six halfwords.
  std::vector<uint8_t> out = {'C', 'T', 'E', 'X'};
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  put16(t.bpp);
  put16(uint32_t(t.clut.size()));
  put16(t.width);
  put16(t.height);
  put16(t.vram_width());
  put16(0);
  for (uint16_t c : t.clut) put16(c);
  for (uint16_t h : t.vram) put16(h);
  return out;
}
