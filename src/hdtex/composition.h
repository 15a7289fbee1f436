// Composing one image for a draw that several keyed replacements cover in parts: the game's own texels as the
// base, each ready replacement drawn over its coverage. The texture-pack layer's resolution builds them and keeps
// them in the loaded pack's cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hdtex/keyed_engine.h"

struct LoadedTexturePack;

// One RGBA image covering exactly a draw's windowed texel rectangle, composed from the game's texels and the
// keyed replacements that cover parts of it.
struct Composition {
  std::vector<uint64_t> key;
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  uint64_t id = 0;
  uint64_t last_use = 0;
  uint64_t mask = 0;
};
using CompositionRef = std::shared_ptr<Composition>;

// The cache holds at most 256 (255 before one is added) within 64 MiB of pixels; one is at most 8192 a side.
constexpr size_t COMPOSITION_MAX_CACHED = 255;
constexpr uint64_t COMPOSITION_MAX_BYTES = 64ull << 20;
constexpr uint32_t COMPOSITION_MAX_SIDE = 8192;
// The key of every input: the draw, its texels' and palette's hashes, the scaling and each candidate; `palette`
// receives the draw's palette.
void composition_make_key(std::vector<uint64_t>* key, const TextureDrawKey& draw, const KeyedCandidate* candidates,
                          size_t count, uint16_t palette[256], bool linear);
// A cached composition of this key built from exactly the `mask` candidates, renewed; null when none.
void composition_find(CompositionRef* out, LoadedTexturePack& pack, const std::vector<uint64_t>& key,
                      uint64_t mask);
// A cached or new composition of the candidates whose images are set; null when too large or outside VRAM.
void composition_build(CompositionRef* out, LoadedTexturePack& pack, const TextureDrawKey& draw,
                       const KeyedCandidate* candidates, const ReplacementImageRef* images, size_t count,
                       const std::vector<uint64_t>& key, const uint16_t palette[256]);
