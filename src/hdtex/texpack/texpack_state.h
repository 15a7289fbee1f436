// The loaded pack and the layer's globals, shared by the layer's files (and by the tests that look inside).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hdtex/hashlist_engine.h"
#include "hdtex/keyed_engine.h"
#include "hdtex/texpack.h"

constexpr size_t TEXPACK_VRAM_HALFWORDS = 1024 * 512;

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

// What a resolution holds until it is released: at most one of each.
struct ResolutionOwner {
  ReplacementImageRef hashlist_image;
  ReplacementImageRef keyed_image;
  CompositionRef composition;
  bool in_use = false;
};

struct LoadedTexturePack {
  std::string root;
  HashListEngine* hashlist = nullptr;
  KeyedEngine* keyed = nullptr;
  bool replacements = false, dump = false;
  bool dump_error = false;
  bool copy_pending = false;
  std::vector<CompositionRef> compositions;
  uint64_t composition_bytes = 0;
  uint64_t use_counter = 0;
  std::string error_text;
  std::deque<std::string> diagnostic_pool;
  std::vector<uint64_t> remembered;  // x | y << 16 | width << 32 | height << 48, oldest first
  uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, composition_hits = 0,
           composition_builds = 0, composition_pixels = 0, gl_uploads = 0, gl_evictions = 0;
  // Reused per upload and per draw so that neither allocates once they have grown.
  std::vector<uint16_t> upload_buffer;
  ResolutionOwner owner;
  std::vector<KeyedCandidate> candidates;
  std::vector<uint64_t> composition_key;

  ~LoadedTexturePack();
};

struct TexpackGlobals {
  std::unique_ptr<LoadedTexturePack> pack;
  uint16_t* vram = nullptr;
  bool suppress_dumps = false;
  ~TexpackGlobals();
};
extern TexpackGlobals texpack;

// The drop-all step that VRAM notices fall back on.
void texpack_drop_all();
// Drops the images and the composition a resolution holds.
void texpack_release_owner(ResolutionOwner& owner);
// Replaces the loaded pack (null: none), destroying the old one.
void texpack_destroy(LoadedTexturePack* next);
// Keeps the GPU face's flags equal to the loaded pack's switches.
void texpack_update_flags();

// Composition (composition.cpp).
constexpr size_t COMPOSITION_MAX_CACHED = 255;
constexpr uint64_t COMPOSITION_MAX_BYTES = 64ull << 20;
constexpr uint32_t COMPOSITION_MAX_SIDE = 8192;
void composition_make_key(std::vector<uint64_t>* key, const TextureDrawKey& draw, const KeyedCandidate* candidates,
                          size_t count, uint16_t palette[256], bool linear);
void composition_find(CompositionRef* out, LoadedTexturePack& pack, const std::vector<uint64_t>& key,
                      uint64_t mask);
void composition_build(CompositionRef* out, LoadedTexturePack& pack, const TextureDrawKey& draw,
                       const KeyedCandidate* candidates, const ReplacementImageRef* images, size_t count,
                       const std::vector<uint64_t>& key, const uint16_t palette[256]);
