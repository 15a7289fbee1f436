// The loaded pack and the layer's globals, shared by the layer's files (and by the tests that look inside).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hdtex/composition.h"
#include "hdtex/hashlist_engine.h"
#include "hdtex/keyed_engine.h"
#include "hdtex/texpack.h"

constexpr size_t TEXPACK_VRAM_HALFWORDS = 1024 * 512;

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

