// Code-validity bookkeeping: the code-dirty page bitmap, the text guard (a reference copy of the game's
// executable compared lazily, page by page) and the kernel bless (kernel functions whose RAM bytes still
// equal the ROM they were translated from). The memory bus feeds all of it from its store path; the
// dispatchers ask it whether compiled code may run.
#pragma once

#include <cstdint>

#include "core/code_ranges.h"

// End of the game's compiled text and start of its compiled image (RAM offsets); start-up sets both from the
// game configuration before the guest runs.
extern uint32_t overlay_region_floor;
extern uint32_t text_image_lo;

constexpr uint32_t CODE_PAGE_WORDS = 64;  // bitmap words for 8 MiB of 4 KiB pages

// --- code-dirty pages ---
extern uint32_t code_dirty[CODE_PAGE_WORDS];
extern uint64_t code_dirty_generation;

void code_dirty_mark(uint32_t address, uint32_t length);
bool code_interp_required(uint32_t address);
void code_dirty_clean_image();
void ram_clear_first16();
uint32_t code_dirty_first_word();
uint32_t code_dirty_word(uint32_t n);
uint32_t code_dirty_word_count();
void code_dirty_restore(const uint32_t* words, uint32_t count);
// Save-state chunk 14: code_dirty_word_count() little-endian words.
uint32_t code_dirty_state_save(uint8_t* out, uint32_t capacity);
bool code_dirty_state_load(const uint8_t* blob, uint32_t size);
void code_validity_reset();
// Drops the cached environment switches ("PSX_FORCE_INTERP", "PSX_SHELLWIN_INTERP") so they are read again.
void code_validity_reread_env();

// The RAM store steps (offset in RAM, width 1, 2 or 4): low-page dirtying and bless invalidation,
// text-guard divergence, page watch.
void code_validity_note_store(uint32_t ram_offset, uint32_t width, uint32_t value);
// One byte per 4 KiB RAM page: 1 while a CPU store there has none of those steps to take (outside the text
// guard, with no interpreted-word bits, no page watch and no decoded code; in the low 64 KiB also dirty already,
// outside the kernel blessing's window and not the first page), so the inline RAM store may skip the call.
// Whatever gives a page such a duty clears its byte first; the store step sets it again when it finds the page
// free of them.
extern uint8_t code_store_plain[2048];
// The same byte for every 4 KiB page of the address space, so that the inline store tests its address with one
// lookup: a page's byte is its RAM page's where it is RAM in KUSEG, KSEG0 or KSEG1 (any mirror of the RAM below
// BUS_RAM_CAPACITY), 0 everywhere else. The functions below are the only writers of both tables and keep them
// in step; a change of the RAM size moves the mirrors (code_store_plain_remap).
extern uint8_t code_store_plain_pages[1u << 20];
void code_store_plain_set(uint32_t page, bool plain);
void code_store_plain_clear_all();
// Clears the bytes of the low pages (below 64 KiB), for a change of their dirty bits or the blessing's window.
void code_store_plain_clear_low();
void code_store_plain_remap();

// --- decoded-code tracking for the interpreter's block cache ---
// A per-page generation that grows whenever a store or a load into RAM touches a word the interpreter has
// decoded; a decoded block stays valid while its page's generation is unchanged.
extern uint32_t code_decode_generation[2048];
void code_decoded_note(uint32_t ram_offset, uint32_t length);
void code_decoded_forget_all();
// The decoder marks the words it turned into a block.
void code_decoded_mark(uint32_t ram_offset, uint32_t words);

// --- execution bitmaps (one bit per RAM word) ---
enum CodeExecBitmap : uint32_t {
  CODE_EXEC_INTERP = 0,   // words run by the interpreter
  CODE_EXEC_ENTRY = 1,    // words dispatched as interpreted entries
  CODE_EXEC_KUSEG = 2,
  CODE_EXEC_KSEG0 = 3,
  CODE_EXEC_KSEG1 = 4,
};
void code_exec_set(CodeExecBitmap which, uint32_t ram_offset);
bool code_exec_test(CodeExecBitmap which, uint32_t ram_offset);
// Grows for a page whenever its slice of the execution bitmaps is cleared; a runner that has set its bits
// since the last growth need not set them again.
extern uint32_t code_exec_epoch[2048];
// Sets the interpreted-word bits of [ram_offset, ram_offset + 4 * words) and the page summary bit.
void code_exec_mark_interp(uint32_t ram_offset, uint32_t words);
// The bitmaps themselves (CODE_EXEC_WORD_BITS 32-bit words each, the three segment planes adjacent in
// KUSEG, KSEG0, KSEG1 order) and the page summary (CODE_PAGE_WORDS words), read by overlay capture.
constexpr uint32_t CODE_EXEC_WORD_BITS = 0x800000u / 4 / 32;
const uint32_t* code_exec_bits(CodeExecBitmap which);
const uint32_t* code_exec_pages();
// Clears pages [first_page, last_page] in all five bitmaps and the page summary (growing their epochs).
void code_exec_clear_pages(uint32_t first_page, uint32_t last_page);

// --- page watch (native overlay code) ---
void code_watch_pages(uint32_t address, uint32_t length);
void code_unwatch_pages(uint32_t address, uint32_t length);
uint32_t code_pages_generation(uint32_t address, uint32_t length);
void code_caches_reset();

// --- text guard ---
struct TextGuardMismatch {
  uint32_t range_start;
  uint32_t length;
  uint32_t mismatch_offset;
  uint8_t live;
  uint8_t ref;
};
// The reference stays owned by the caller; text updates of the game write into it.
void text_guard_arm(uint32_t ram_lo, uint8_t* reference, uint32_t size);
// "PSX_FORCE_INTERP": every address above the kernel area runs interpreted.
bool text_guard_force_interp_on();
bool text_guard_armed();
bool text_guard_native_ok(uint32_t ram_offset);
bool text_guard_ranges_match(const CodeRange* ranges, uint32_t count);
bool text_guard_handoff_match(const CodeRange* ranges, uint32_t count);
// The same check over `count` pairs of words {guest address, length}.
bool text_guard_pairs_match(const uint32_t* pairs, uint32_t count);
void text_guard_last_mismatch(uint64_t* count, TextGuardMismatch* record);
void text_guard_update_image(uint32_t ram_offset, const uint8_t* bytes, uint32_t length);
uint64_t text_guard_check_count();
uint32_t text_guard_mismatch_pages();
uint32_t text_guard_touched_word(uint32_t n);
uint32_t text_guard_mismatch_word(uint32_t n);
void text_guard_rescan();

// --- kernel bless ---
struct KernelBlessStats {
  uint32_t entries;
  uint32_t clean;
  uint32_t mismatch;
  uint64_t native_hits;
  uint64_t verifies;
  uint64_t invalidations;
  uint32_t patch_ranges;
  uint64_t patch_skips;
};
// The active backend's tables (sorted); activation of a BIOS backend hands them over before the first check.
void kernel_bless_set_tables(const KernelSpan* spans, uint32_t span_count, const PatchRange* patches,
                             uint32_t patch_count);
bool kernel_bless_check(uint32_t ram_offset);
void kernel_bless_invalidate(uint32_t address, uint32_t length);
// Whether a store into RAM page `page` may concern the blessing (its window covers the page, or is not known yet).
bool kernel_bless_window_covers_page(uint32_t page);
void kernel_bless_stats(KernelBlessStats* out);
bool kernel_patch_end_match(uint32_t value);
void kernel_bless_reset();
void kernel_bless_cache_clear();
// Store-path step of the bless: drops the cache of every span that holds the stored byte.
void kernel_bless_note_store(uint32_t ram_offset);
