// The hash-list replacement engine: a pack of PNG files named by two CRC-32 values, the CRC of a texture as the
// game uploaded it into VRAM and the CRC of the palette it is drawn with ("<upload>-<palette>.png", with an
// optional "Hashes.ini" beside them). The engine follows every upload and every later write, so that it knows
// which parts of each upload are still intact in VRAM; a draw whose texels all lie in the intact part of one
// upload is replaced by that upload's PNG, decoded on the engine's loader thread into a budgeted cache.
//
// Every operation but the loader's runs on the thread that owns VRAM; the loader shares only the image cache,
// under the engine's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hdtex/replacement_image.h"
#include "hdtex/texture_draw_key.h"

struct HashListEngine;

struct HashListStats {
  const char* root;
  const char* replacement_dir;
  uint64_t png_files;
  uint64_t replacements;  // entries minus ambiguous keys
  uint64_t ambiguous;
  uint64_t ini_entries;
};

// Opens the pack at `root` (null or empty: CORVALINE_HD_TEXTURE_ROOT); false with the reason in `error`.
bool hashlist_open(const char* root, HashListEngine** out, char* error, size_t error_size);
// Stops and joins the loader (waiting for a decode in progress) and frees the engine; null is ignored.
void hashlist_destroy(HashListEngine* engine);
void hashlist_stats(const HashListEngine* engine, HashListStats* out);
// The identity of the pack's key set, for save-state residency; 0 without an engine, never 0 with one.
uint32_t hashlist_pack_id(const HashListEngine* engine);
struct HashListReplacement {
  uint32_t first, second;
  const char* path;
  const char* value;
};
// -1 without an engine, 0 no entry, 2 an ambiguous entry, 1 found (out filled).
int hashlist_find_replacement(const HashListEngine* engine, uint32_t first, uint32_t second,
                              HashListReplacement* out);
// "<1-8 hex digits>-<1-8 hex digits>"; `first` is stored as soon as the first group parses.
bool parse_hash_pair(const std::string& text, uint32_t* first, uint32_t* second);
bool hashlist_parse_png_name(const std::string& path, uint32_t* first, uint32_t* second);
std::string trim_whitespace(const std::string& text);

// Upload tracking. A piece is a live VRAM rectangle of an upload and where its top-left halfword lies inside it.
struct UploadPiece {
  uint32_t x, y, width, height;
  uint32_t source_x, source_y;
  bool operator==(const UploadPiece&) const = default;
};
// Fixed-capacity piece lists: the tracking's hot paths make none on the heap.
struct UploadPieces {
  UploadPiece items[4];
  uint32_t count = 0;
};
// CRC-32 of halfwords as little-endian bytes; 0 for a null pointer.
uint32_t vram_crc32(const uint16_t* halfwords, size_t count);
UploadPieces vram_split_wrapped(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
UploadPieces vram_split_wrapped_rects(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
UploadPieces rect_subtract(const UploadPiece& piece, const UploadPiece& rect);
int hashlist_register_upload(HashListEngine* engine, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                             const uint16_t* data, size_t count, uint32_t* out_crc);
void hashlist_note_vram_write(HashListEngine* engine, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
bool hashlist_known_upload_crc(const HashListEngine* engine, uint32_t crc);
void hashlist_clear_tracking(HashListEngine* engine);
void hashlist_rebuild_index(HashListEngine* engine);
void hashlist_clear_index(HashListEngine* engine);
// The ids of records indexed in the tiles the rectangles touch, ascending, without repeats (`out` replaced).
void hashlist_candidates(const HashListEngine* engine, const UploadPiece* rects, size_t count,
                         std::vector<uint64_t>* out);
size_t hashlist_upload_count(const HashListEngine* engine);
inline uint32_t hashlist_tile_index(uint32_t column, uint32_t row) { return column + row * 32; }

// The "HDT1" residency blob of the upload tracking. Saving allocates with malloc (the caller frees).
bool hashlist_save_residency(const HashListEngine* engine, uint8_t** blob, size_t* size);
bool hashlist_check_residency(const uint8_t* blob, size_t size);
struct HashListResidentRecord {
  uint64_t id;
  uint32_t crc;
  uint16_t width, height;
  std::vector<UploadPiece> pieces;
};
bool hashlist_parse_residency(const uint8_t* blob, size_t size, uint64_t* next_id,
                              std::vector<HashListResidentRecord>* records);
bool hashlist_load_residency(HashListEngine* engine, const uint8_t* blob, size_t size);

// Draw lookup.
struct HashListLookupResult {
  uint32_t first, second;
  const char* path;
  const char* value;
  uint64_t upload_id;
  uint16_t upload_width, upload_height;
  uint16_t offset_x, offset_y;  // the draw's first texel's halfword inside the upload
};
// -1 bad input, 0 no replacement, 1 exactly one, 2 ambiguous.
int hashlist_lookup_draw(HashListEngine* engine, const TextureDrawKey* key, HashListLookupResult* out);
int hashlist_lookup(HashListEngine* engine, uint32_t page, uint32_t palette_x, uint32_t palette_y, uint8_t u_min,
                    uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram, size_t vram_size,
                    HashListLookupResult* out);
uint32_t hashlist_palette_crc(const uint16_t* vram, size_t vram_size, uint32_t palette_x, uint32_t palette_y,
                              uint32_t mode);

// The decoded-image cache. 1 ready, 0 queued or loading (ask again on a later draw), -1 failed or impossible.
int hashlist_request_image(HashListEngine* engine, uint32_t first, uint32_t second);
int hashlist_get_image(HashListEngine* engine, uint32_t first, uint32_t second, ReplacementImageRef* out);
void hashlist_release_image(ReplacementImageRef* ref);
void hashlist_set_cache_budget(HashListEngine* engine, uint64_t bytes);
