// In-game text translation. Translators put TOML files into the "translations" folder of the game directory; each
// lists texts of the game (its own bytes, in hexadecimal) with their translations, fixed-width labels to overwrite
// in guest RAM, VRAM rectangles to repaint and message positions to split. Guest dispatch and the GPU reach the
// hooks here only through core's faces (core/translation_hooks.h), whose slots enhance_install_faces points at
// xlate_text_call and xlate_vram_upload; the faces' flag is up while capture or application is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/translation_hooks.h"

// Start-up, once after the game configuration is read: the language becomes PSX_LANG when that is set, else
// `language` when non-empty; a non-empty `game_dir` sets the folder to game_dir/"translations"; PSX_XLATE_CAPTURE
// beginning with '0' or '1' turns capture off or on. Then the tables load.
void xlate_init(const std::string& game_dir, const std::string& language);
// The user's language (PSX_LANG still wins); a different language reloads the tables, the same one changes nothing.
void xlate_set_language(const std::string& language);
// Rebuilds every table from the folder's files and prints the loader's line on standard error. The caller holds
// the translation lock (xlate_lock).
void xlate_load_tables();

// The guest function-entry hook's body: rewrites pending labels and messages every 512th call, captures game text
// the argument registers point at, and points a register at a translated copy below the stack pointer.
void xlate_text_call(CpuContext* ctx, uint32_t target);
// After a CPU-to-VRAM upload: repaints the translated rectangles that lie inside it and still hold their source.
void xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);
// Applies every VRAM patch inside the rectangle (every patch when `forced`) whose pixels match its source; the
// number applied. The caller holds the translation lock.
int xlate_patch_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h, bool forced);
// Splits messages at the listed full-width spaces of guest RAM (`ram`: the RAM array). The caller holds the lock.
void xlate_apply_msg_separators(uint8_t* ram);

// The debug command's answer for an action (null: "stats"): one JSON value, NUL-terminated, into the buffer and the
// characters written (0 without a buffer or with a size below 1).
size_t xlate_debug_json(const char* action, char* out, size_t capacity);

// Shared encodings. Pairs of hex digits as bytes (a lone last digit is ignored; fewer than two characters or a
// non-digit in a pair give nothing).
std::string xlate_hex_bytes(std::string_view text);
// The bytes of xlate_hex_bytes as 16-bit values, low byte first; empty unless the byte count is even and non-zero.
std::basic_string<uint16_t> xlate_hex_u16(std::string_view text);
// The Shift-JIS code of a character's full-width form; 0x8140 (the full-width space) for what has none.
uint16_t xlate_fullwidth_code(uint32_t code);
// The key of a text in the tables: FNV-1a 64 from the project's state basis.
uint64_t xlate_text_hash(const void* bytes, size_t size);
