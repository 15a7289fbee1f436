// The keyed replacement and dump engine: a pack whose images are named by the XXH3 key of the texture they
// replace. The engine follows VRAM uploads, finds the replacements that cover a draw's texels, decodes their
// images on its own worker thread, and dumps the game's textures as PNG files under those same names, so that an
// edited dump placed in "replacements" replaces exactly the texture it came from.
//
// Every operation but the worker's runs on the thread that owns VRAM (the emulation thread, or the render thread
// while it runs); the worker shares only its own block, under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hdtex/replacement_image.h"
#include "hdtex/texture_draw_key.h"

enum : uint8_t { TEXTURE_KEY_UPLOAD = 0, TEXTURE_KEY_PAGE = 1 };
enum : uint8_t { TEXTURE_MODE_P4 = 0, TEXTURE_MODE_P8 = 1, TEXTURE_MODE_C16 = 2 };

// A replacement's or a dump's identity; its text form is the image's file name (without the extension).
struct TextureKey {
  uint64_t texture_hash = 0;
  uint64_t palette_hash = 0;
  uint16_t region_width = 0, region_height = 0;
  uint16_t texel_x = 0, texel_y = 0;
  uint16_t texel_width = 0, texel_height = 0;
  uint8_t kind = TEXTURE_KEY_UPLOAD;
  uint8_t mode = TEXTURE_MODE_P4;
  uint8_t semi_transparent = 0;
  uint8_t palette_min = 0, palette_max = 0;
};

bool texture_key_valid(const TextureKey& key);
// The file-name text of a valid key; false when invalid or when it does not fit `size` bytes.
bool texture_key_name(const TextureKey& key, char* buffer, size_t size);
// The canonical text (no extension); empty for an invalid key.
std::string texture_key_text(const TextureKey& key);
// A replacement file name (no folder) or an alias key, parsed whole and validated; `key` untouched on failure.
bool texture_key_parse(const char* name, TextureKey& key);
// ".png", ".jpg", ".jpeg" or ".webp", in any letter case.
bool is_replacement_image_name(const std::string& path);
// XXH3-64 (seed 0) of `count` halfwords as little-endian bytes; 0 past 524288 or for a missing array.
uint64_t keyed_palette_hash(const uint16_t* halfwords, size_t count);
// XXH3-64 of a VRAM rectangle (rows of `w` halfwords, row stride 1024); 0 for bad arguments.
uint64_t keyed_vram_rect_hash(const uint16_t* vram, size_t vram_size, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);

struct KeyedEngine;

struct KeyedEngineStats {
  const char* root;
  const char* diagnostic;
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;
  uint64_t dumped_textures;
  uint64_t pending_dump_sources;
  uint64_t pending_dump_records;
  uint64_t snapshot_bytes;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// The tunables of "config.yaml" that the engine keeps for its life.
struct KeyedSettings {
  uint16_t max_vram_write_splits = 0;
  uint16_t max_vram_write_coalesce_width = 0;
  uint16_t max_vram_write_coalesce_height = 0;
  uint16_t dump_texture_width_threshold = 16;
  uint16_t dump_texture_height_threshold = 16;
  uint16_t dump_vram_write_width_threshold = 128;
  uint16_t dump_vram_write_height_threshold = 128;
  uint8_t dump_texture_pages = 0;
  uint8_t dump_full_texture_pages = 0;
  uint8_t dump_texture_force_alpha_channel = 0;
  uint8_t dump_vram_write_force_alpha_channel = 1;
  uint8_t dump_c16_textures = 0;
  uint8_t reduce_palette_range = 1;
  uint8_t convert_copies_to_writes = 0;
  uint8_t replacement_scale_linear_filter = 0;
};

// Opens the pack at `root` (the pack folder, or its "replacements" folder); false with the reason in `error`.
// Problems in the pack's files are warnings (the statistics' diagnostic text), never a failure.
bool keyed_open(const std::string& root, KeyedEngine** out, char* error, size_t error_size);
// Finishes pending dumps, stops the worker and frees the engine; null is ignored.
void keyed_destroy(KeyedEngine* engine);
void keyed_stats(KeyedEngine* engine, KeyedEngineStats* out);
bool keyed_linear_scaling(const KeyedEngine* engine);
void keyed_get_settings(const KeyedEngine* engine, KeyedSettings* out);
uint64_t keyed_generation(const KeyedEngine* engine);

// VRAM notices. `vram` is the 1024 x 512 halfword array; a smaller size makes the reading ones do nothing.
void keyed_note_vram_write(KeyedEngine* engine, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
int keyed_note_upload(KeyedEngine* engine, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      const uint16_t* vram, size_t vram_size);
int keyed_begin_copy(KeyedEngine* engine, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                     uint32_t width, uint32_t height, const uint16_t* vram, size_t vram_size);
int keyed_end_copy(KeyedEngine* engine, const uint16_t* vram, size_t vram_size);
void keyed_reset_tracking(KeyedEngine* engine);
// On a reload: moves the old engine's tracking into the new one (before the old one is destroyed).
bool keyed_adopt_tracking(KeyedEngine* fresh, KeyedEngine* old);

// One replacement that covers part of a draw's texels (page texel coordinates).
struct KeyedCandidate {
  TextureKey key;
  uint64_t entry_id;
  const char* path;
  int32_t origin_u, origin_v;
  uint16_t width, height;
  int32_t coverage_u, coverage_v;
  uint16_t coverage_width, coverage_height;
};
static_assert(sizeof(KeyedCandidate) == 80);

// The sampled VRAM rectangle of a draw key; false when the key is unusable.
struct KeyedRect {
  uint32_t x, y, width, height;
};
bool texture_draw_key_rect(const TextureDrawKey& key, KeyedRect* out);
// 1 candidates (sorted), 0 none, 2 an ambiguous entry matches, -1 budget, too many, array too small, bad input.
int keyed_lookup_draw(KeyedEngine* engine, const TextureDrawKey* key, int semi_transparent,
                      KeyedCandidate* candidates, size_t capacity, size_t* count);
int keyed_find_covering(KeyedEngine* engine, const TextureDrawKey* key, KeyedCandidate* out);
int keyed_find_covering(KeyedEngine* engine, const TextureDrawKey* key, int semi_transparent, KeyedCandidate* out);

// A decoded replacement handed to the renderer (hdtex/replacement_image.h): `holder` keeps the image alive after
// the cache drops it.
// 1 ready, 0 queued or waiting (ask again on a later draw), -1 failed or impossible.
int keyed_request_image(KeyedEngine* engine, uint64_t entry_id);
int keyed_get_image(KeyedEngine* engine, uint64_t entry_id, ReplacementImageRef* out);
void keyed_release_image(ReplacementImageRef* ref);
void keyed_set_image_budget(KeyedEngine* engine, uint64_t bytes);

// Dumping. 1 a usage record was added or changed, 0 nothing to record, -1 failure with the message.
int keyed_request_dump(KeyedEngine* engine, const TextureDrawKey* key, int semi_transparent, char* error,
                       size_t error_size);
int keyed_checkpoint_dumps(KeyedEngine* engine, char* error, size_t error_size);
// Writes every held texture and waits until the worker has written them all; 1 or -1 with the message.
int keyed_finish_dumps(KeyedEngine* engine, char* error, size_t error_size);
// As keyed_finish_dumps, but waits at most until `deadline_ns` (host_clock_now_ns) for the worker: 1 all written,
// 0 the time ran out first, -1 a failure. For an exit that cannot wait for ever.
int keyed_finish_dumps_until(KeyedEngine* engine, uint64_t deadline_ns, char* error, size_t error_size);
void keyed_reset_dump_history(KeyedEngine* engine);

// For a run a terminating signal ends, so that textures already captured are not lost: every open engine's
// pending dumps, bounded by `timeout_ms` in all. keyed_exit_finish_dumps runs on the thread that owns the engines
// (it turns their records into jobs, then waits for the workers); keyed_exit_drain_dumps may run on any thread
// (it only waits for the jobs already queued). 1 all written, 0 the time ran out, -1 a dump failed.
int keyed_exit_finish_dumps(uint32_t timeout_ms);
int keyed_exit_drain_dumps(uint32_t timeout_ms);
