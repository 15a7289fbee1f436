// Texture keys: validity, the file-name grammar both ways, and the two hashes the names carry.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "hdtex/keyed/keyed_state.h"

namespace {

constexpr size_t kMaxNameLength = 192;
constexpr size_t kStagingHalfwords = 1024;  // a 2048-byte staging buffer

const char* kind_word(uint8_t kind) { return kind == TEXTURE_KEY_PAGE ? "texpage" : "texupload"; }
const char* mode_word(uint8_t mode) {
  return mode == TEXTURE_MODE_P4 ? "P4" : mode == TEXTURE_MODE_P8 ? "P8" : "C16";
}

// Takes exactly 16 digits in either case, so v fills its 64 bits without overflowing. out is
// written only once all digits have passed.
bool parse_hex16(std::string_view text, uint64_t& out) {
  if (text.size() != 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | uint64_t(d);
  }
  out = v;
  return true;
}

// "<w>x<h>", both 16-bit and non-zero.
bool parse_size(std::string_view text, uint16_t& w, uint16_t& h) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  uint64_t a = 0, b = 0;
  if (!keyed_parse_decimal(text.substr(0, x), 65535, a) || !keyed_parse_decimal(text.substr(x + 1), 65535, b)) return false;
  if (a == 0 || b == 0) return false;
  w = uint16_t(a);
  h = uint16_t(b);
  return true;
}

}  // namespace

// Feeds h rows of w halfwords, stride halfwords apart, to XXH3 as one unbroken little-endian byte
// stream. Row boundaries leave no mark, so the same halfwords laid out as 8x1 or 4x2 give the same
// hash; callers that care about shape must compare sizes themselves.
uint64_t keyed_hash_rows(const uint16_t* first, size_t stride, uint32_t w, uint32_t h) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  uint8_t staging[kStagingHalfwords * 2];
  size_t held = 0;
  for (uint32_t row = 0; row < h; ++row) {
    const uint16_t* p = first + size_t{row} * stride;
    for (uint32_t i = 0; i < w;) {
      // Takes what is left of the row or what still fits in staging, whichever is less. With w =
      // 1500 the first row gives 1024 halfwords, a flush, then 476; the next row starts by filling
      // the remaining 548.
      const uint32_t n = std::min<uint32_t>(w - i, uint32_t(kStagingHalfwords - held));
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(staging + held * 2, p + i, size_t{n} * 2);
      } else {
        for (uint32_t j = 0; j < n; ++j) {
          // Low byte first, so a big-endian host hashes the same bytes as the memcpy branch and
          // file names carry over between hosts.
          staging[(held + j) * 2] = uint8_t(p[i + j]);
          staging[(held + j) * 2 + 1] = uint8_t(p[i + j] >> 8);
        }
      }
      held += n;
      i += n;
      if (held == kStagingHalfwords) {
        XXH3_64bits_update(&state, staging, sizeof staging);
        held = 0;
      }
    }
  }
  // Flushes the partial block left at the end; held is 0 here when the total was a multiple of
  // 1024 halfwords.
  if (held > 0) XXH3_64bits_update(&state, staging, held * 2);
  return XXH3_64bits_digest(&state);
}

// Hashes the palette as a single row. A count of 0 passes zero rows, so a null pointer is not read
// and the result is the hash of empty input, while refused arguments return 0.
uint64_t keyed_palette_hash(const uint16_t* halfwords, size_t count) {
  if (count > KEYED_VRAM_HALFWORDS || (halfwords == nullptr && count != 0)) return 0;
  return keyed_hash_rows(halfwords, count, uint32_t(count), count == 0 ? 0 : 1);
}

uint64_t keyed_vram_rect_hash(const uint16_t* vram, size_t vram_size, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h) {
  // Cutting the four values to 16 bits keeps x + w and y + h from wrapping in 32 bits in the
  // bounds test below. A width of 65536 becomes 0 and is refused.
  x &= 0xFFFF;
  y &= 0xFFFF;
  w &= 0xFFFF;
  h &= 0xFFFF;
  // The rectangle must lie wholly inside the 1024x512 halfwords, with no wrap at the edges.
  // Refusal is reported as 0, the same type as a real hash.
  if (vram == nullptr || vram_size < KEYED_VRAM_HALFWORDS || w == 0 || h == 0 || x + w > 1024 || y + h > 512) {
    return 0;
  }
  return keyed_hash_rows(vram + size_t{y} * 1024 + x, 1024, w, h);
}

// The gate shared by texture_key_name and texture_key_parse, so a key that fails here can be
// neither written as a name nor read from one. Region sizes are in halfwords across and rows down;
// texel sizes are in texels.
bool texture_key_valid(const TextureKey& k) {
  if (k.kind > TEXTURE_KEY_PAGE || k.mode > TEXTURE_MODE_C16 || k.semi_transparent > 1) return false;
  if (k.region_width < 1 || k.region_width > 1024 || k.region_height < 1 || k.region_height > 512) return false;
  if (k.texel_width == 0 || k.texel_height == 0) return false;
  const uint32_t tpu = keyed_tpu(k.mode);
  // The texel rectangle must start and end on halfword boundaries, because the lookup divides
  // texel_x and texel_width by tpu and would lose a remainder. With a tpu of 4, a start of 8
  // passes and 10 fails.
  if (k.texel_x % tpu != 0 || k.texel_width % tpu != 0) return false;
  if (uint32_t{k.texel_x} + k.texel_width > uint32_t{k.region_width} * tpu) return false;
  if (uint32_t{k.texel_y} + k.texel_height > k.region_height) return false;
  if (k.kind == TEXTURE_KEY_PAGE) {
    if (k.region_height != 256 || k.region_width != keyed_page_width(k.mode)) return false;
    if (uint32_t{k.texel_x} + k.texel_width > 256) return false;
  }
  // C16 has no palette and its name has no fields for one, so non-zero palette values would vanish
  // on the way through a name.
  if (k.mode == TEXTURE_MODE_C16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
  if (k.palette_min > k.palette_max) return false;
  return k.mode != TEXTURE_MODE_P4 || k.palette_max < 16;
}

// C16 keys give 7 dash-separated fields, such as texupload-C16-00000000000000AB-32x16-0-0-32x16.
// Indexed modes give 10, adding the palette hash after the texture hash and the palette range at
// the end.
bool texture_key_name(const TextureKey& k, char* buffer, size_t size) {
  if (!texture_key_valid(k) || buffer == nullptr || size == 0) return false;
  int n;
  if (k.mode == TEXTURE_MODE_C16) {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind_word(k.kind),
                      k.semi_transparent ? "ST" : "", mode_word(k.mode), (unsigned long long)k.texture_hash,
                      unsigned{k.region_width}, unsigned{k.region_height}, unsigned{k.texel_x},
                      unsigned{k.texel_y}, unsigned{k.texel_width}, unsigned{k.texel_height});
  } else {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind_word(k.kind),
                      k.semi_transparent ? "ST" : "", mode_word(k.mode), (unsigned long long)k.texture_hash,
                      (unsigned long long)k.palette_hash, unsigned{k.region_width}, unsigned{k.region_height},
                      unsigned{k.texel_x}, unsigned{k.texel_y}, unsigned{k.texel_width},
                      unsigned{k.texel_height}, unsigned{k.palette_min}, unsigned{k.palette_max});
  }
  // snprintf returns the length it wanted, so a name that did not fit is reported as false
  // although the buffer holds its cut-off start.
  return n >= 0 && size_t(n) < size;
}

std::string texture_key_text(const TextureKey& key) {
  char buffer[kMaxNameLength];
  if (!texture_key_name(key, buffer, sizeof buffer)) return std::string();
  return std::string(buffer);
}

bool is_replacement_image_name(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a directory, so "a.png/b" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Reads a name with or without an image extension. out is written only after the whole key has
// passed texture_key_valid, so a failed parse leaves the caller's key as it was.
bool texture_key_parse(const char* name, TextureKey& out) {
  if (name == nullptr) return false;
  std::string_view text(name);
  if (text.size() > kMaxNameLength) return false;
  if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
  if (text.find('.') != std::string_view::npos) {
    // The extension is judged from the last dot but the key text ends at the first, so
    // "<key>.extra.png" is read as "<key>".
    if (!is_replacement_image_name(std::string(text.substr(text.find_last_of('.'))))) return false;
    text = text.substr(0, text.find('.'));
  }
  // One slot more than the longest form needs. A name with 11 fields fails the count test below,
  // and a twelfth is refused before it could be stored past the end.
  std::string_view tokens[11];
  size_t count = 0;
  for (size_t at = 0;;) {
    const size_t dash = text.find('-', at);
    if (count == 11) return false;
    tokens[count++] = text.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at);
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  if (count != 7 && count != 10) return false;
  TextureKey k;
  if (tokens[0] == "texupload") k.kind = TEXTURE_KEY_UPLOAD;
  else if (tokens[0] == "texpage") k.kind = TEXTURE_KEY_PAGE;
  else return false;
  std::string_view mode = tokens[1];
  // The size test keeps a bare "ST" whole, so it fails as an unknown mode.
  if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
    k.semi_transparent = 1;
    mode.remove_prefix(2);
  }
  if (mode == "P4") k.mode = TEXTURE_MODE_P4;
  else if (mode == "P8") k.mode = TEXTURE_MODE_P8;
  else if (mode == "C16") k.mode = TEXTURE_MODE_C16;
  else return false;
  const bool indexed = k.mode != TEXTURE_MODE_C16;
  // The mode decides the form: 10 fields for P4 and P8, 7 for C16. From here on t++ can't run past
  // the fields that were filled.
  if (count != (indexed ? 10u : 7u)) return false;
  size_t t = 2;
  if (!parse_hex16(tokens[t++], k.texture_hash)) return false;
  if (indexed && !parse_hex16(tokens[t++], k.palette_hash)) return false;
  if (!parse_size(tokens[t++], k.region_width, k.region_height)) return false;
  uint64_t v = 0;
  if (!keyed_parse_decimal(tokens[t++], 65535, v)) return false;
  k.texel_x = uint16_t(v);
  if (!keyed_parse_decimal(tokens[t++], 65535, v)) return false;
  k.texel_y = uint16_t(v);
  if (!parse_size(tokens[t++], k.texel_width, k.texel_height)) return false;
  if (indexed) {
    const std::string_view lo = tokens[t++];
    if (lo.empty() || lo[0] != 'P') return false;
    uint64_t a = 0, b = 0;
    if (!keyed_parse_decimal(lo.substr(1), 0xFFFFFFFFull, a) || !keyed_parse_decimal(tokens[t++], 0xFFFFFFFFull, b)) {
      return false;
    }
    // Checked before narrowing, since 256 would otherwise be stored as 0.
    if (a > 255 || b > 255) return false;
    k.palette_min = uint8_t(a);
    k.palette_max = uint8_t(b);
  }
  if (!texture_key_valid(k)) return false;
  out = k;
  return true;
}
