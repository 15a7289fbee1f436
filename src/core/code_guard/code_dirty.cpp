/*
 * Tracks which RAM pages hold code that was changed, executed, decoded or watched, so that stale
 * code is not run and stores to ordinary data stay cheap. Stores that reach the bus come through
 * code_validity_note_store, which updates these records and then marks the page plain if no duty
 * is left. Stores to plain pages may skip that call, so whatever gives a page a duty must take its
 * plain mark away first. Callers compare generation and epoch counters to notice that something
 * they cached is out of date.
 */
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/capture_hooks.h"
#include "core/code_guard/text_guard.h"
#include "core/code_validity.h"
#include "core/native_overlay.h"
#include "platform/env_switch.h"
#include "base/state_fields.h"

uint32_t overlay_region_floor = 0x98000u;
uint32_t text_image_lo = 0x10000u;
uint32_t code_dirty[CODE_PAGE_WORDS];
uint64_t code_dirty_generation = 0;
uint32_t code_decode_generation[2048];
uint32_t code_exec_epoch[2048];
// One byte per RAM page is the record itself; the table below repeats it for each 4 KiB page of
// the 32-bit address space, so a store can test its address without translating it.
uint8_t code_store_plain[2048];
uint8_t code_store_plain_pages[1u << 20];

namespace {

// Writes a RAM page's byte into the address-space pages that reach it: six segments (KUSEG's four 512 MiB
// windows, KSEG0, KSEG1), each with the RAM's mirrors up to BUS_RAM_CAPACITY.
void map_plain_page(uint32_t page, uint8_t plain) {
  const uint32_t size = bus_ram_size();
  // A page beyond the present RAM size keeps its own byte but gets no address mapping.
  if (page >= size / 4096) return;
  for (uint32_t segment = 0; segment < 6; ++segment) {
    for (uint32_t mirror = 0; mirror < BUS_RAM_CAPACITY; mirror += size) {
      // A segment spans 0x20000 pages. With 2 MiB of RAM and a capacity of 8 MiB, page 0x10 in
      // segment 4 sets entries 0x80010, 0x80210, 0x80410 and 0x80610.
      code_store_plain_pages[(segment << 17) | ((mirror >> 12) + page)] = plain;
    }
  }
}

}  // namespace

void code_store_plain_set(uint32_t page, bool plain) {
  if (page >= 2048 || code_store_plain[page] == static_cast<uint8_t>(plain)) return;
  code_store_plain[page] = plain ? 1 : 0;
  map_plain_page(page, plain ? 1 : 0);
}

void code_store_plain_clear_low() {
  for (uint32_t page = 1; page < 16; ++page) code_store_plain_set(page, false);
}

void code_store_plain_clear_all() {
  std::memset(code_store_plain, 0, sizeof code_store_plain);
  std::memset(code_store_plain_pages, 0, sizeof code_store_plain_pages);
}

// The mirrors depend on the RAM size, so the address table has to be rebuilt from the per-page
// bytes when that size changes.
void code_store_plain_remap() {
  std::memset(code_store_plain_pages, 0, sizeof code_store_plain_pages);
  for (uint32_t page = 0; page < 2048; ++page) {
    if (code_store_plain[page] != 0) map_plain_page(page, 1);
  }
}

namespace {

constexpr uint32_t kWordBits = CODE_EXEC_WORD_BITS;  // bitmap words for one bit per RAM word

uint32_t g_exec[5][kWordBits];
// Lets a store pass over pages without execution evidence by testing one bit, before it looks at
// the word maps.
uint32_t g_exec_summary[CODE_PAGE_WORDS];
uint32_t g_decoded[kWordBits];
uint32_t g_decoded_pages[CODE_PAGE_WORDS];  // pages with any bit of g_decoded set
uint32_t g_code_watch[CODE_PAGE_WORDS];
// Counts stores to watched pages only; code_pages_generation sums these.
uint32_t g_page_generation[2048];
int g_force_interp = -1;
int g_shellwin_interp = -1;

inline bool force_interp() {
  if (g_force_interp < 0) g_force_interp = env_set_not_zero("PSX_FORCE_INTERP") ? 1 : 0;
  return g_force_interp > 0;
}

inline bool shellwin_interp() {
  if (g_shellwin_interp < 0) g_shellwin_interp = env_set_not_zero("PSX_SHELLWIN_INTERP") ? 1 : 0;
  return g_shellwin_interp > 0;
}

inline void set_bit(uint32_t* map, uint32_t n) { map[n >> 5] |= 1u << (n & 31); }
inline bool test_bit(const uint32_t* map, uint32_t n) { return (map[n >> 5] >> (n & 31)) & 1u; }

// Pages [first, last] of a RAM byte range clipped to the RAM size; false when nothing remains.
bool page_span(uint32_t address, uint32_t length, uint32_t& first, uint32_t& last) {
  const uint32_t size = bus_ram_size();
  if (length == 0 || address >= size) return false;
  uint64_t end = static_cast<uint64_t>(address) + length - 1;
  // Clipped in 64 bits, so a length that runs past the top of the address space cannot wrap to a
  // low page.
  if (end >= size) end = size - 1;
  first = address >> 12;
  last = static_cast<uint32_t>(end >> 12);
  return true;
}

}  // namespace

void code_dirty_mark(uint32_t address, uint32_t length) {
  if (length == 0 || address >= bus_ram_size()) return;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  // The length is cut so that address + length still fits in 32 bits.
  kernel_bless_invalidate(address, end > 0xFFFFFFFFu ? 0xFFFFFFFFu - address : length);
  uint32_t first = 0, last = 0;
  // The result can be ignored: the tests at the top already rule out the inputs it refuses.
  page_span(address, length, first, last);
  for (uint32_t p = first; p <= last; ++p) set_bit(code_dirty, p);
  code_decoded_note(address, length);
  ++code_dirty_generation;
}

// Decides by address first and by the dirty bit last. Mirrors fold onto RAM, so with 2 MiB
// 0x80210000 is judged as 0x10000, while addresses beyond RAM, such as the ROM, answer false. The
// overlay region and the gap between 0x10000 and the text image always need the interpreter.
bool code_interp_required(uint32_t address) {
  uint32_t b = address & 0x1FFFFFFFu;
  if (b < 0x800000u) b &= bus_ram_mask();
  if (b >= bus_ram_size()) return false;
  if (b > 0xFFFFu && force_interp()) return true;
  if (b >= 0x30000u && b <= 0x5AFFFu && shellwin_interp()) return true;
  if (b >= overlay_region_floor) return true;
  if (b >= 0x10000u && b < text_image_lo) return true;
  return test_bit(code_dirty, b >> 12);
}

void code_dirty_clean_image() {
  if (overlay_region_floor <= 0x10000u) return;
  const uint32_t lo = text_image_lo > 0x10000u ? text_image_lo : 0x10000u;
  const uint32_t hi = bus_ram_size() < overlay_region_floor ? bus_ram_size() : overlay_region_floor;
  if (hi <= lo) return;
  // Whole pages are cleaned, also where a bound falls inside one. With the initial bounds these
  // are pages 0x10 to 0x97; pages below 0x10 keep their bits.
  for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) code_dirty[p >> 5] &= ~(1u << (p & 31));
}

void ram_clear_first16() {
  std::memset(bus_ram_base(), 0, 16);
  // The memset bypasses the bus, so decoded code on this page must be dropped by hand.
  code_decoded_note(0, 16);
}

uint32_t code_dirty_first_word() { return code_dirty[0]; }
uint32_t code_dirty_word(uint32_t n) { return n < CODE_PAGE_WORDS ? code_dirty[n] : 0; }
// 2 MiB is 512 pages, hence 16 words.
uint32_t code_dirty_word_count() { return (bus_ram_size() / 4096 + 31) / 32; }

void code_dirty_restore(const uint32_t* words, uint32_t count) {
  code_store_plain_clear_low();  // a low page is plain only while its dirty bit is set
  std::memset(code_dirty, 0, sizeof code_dirty);
  // Surplus words are ignored, and pages for which no word was given end up clean, as all do when
  // `words` is null.
  const uint32_t n = count < code_dirty_word_count() ? count : code_dirty_word_count();
  if (words) std::memcpy(code_dirty, words, n * 4);
  ++code_dirty_generation;
}

namespace {

// The dirty-page blob: the page bitmap's words, little-endian, as many as the RAM size has.
template <class F> bool code_dirty_fields(F& f, uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) f.u32(words[i]);
  return f.ok();
}

}  // namespace

uint32_t code_dirty_state_save(uint8_t* out, uint32_t capacity) {
  const uint32_t n = code_dirty_word_count();
  if (out == nullptr || capacity < n * 4) return 0;
  StateWriter w(out, capacity);
  code_dirty_fields(w, code_dirty, n);
  return n * 4;
}

bool code_dirty_state_load(const uint8_t* blob, uint32_t size) {
  // A shorter blob is accepted and leaves the remaining pages clean; an empty one cleans them all.
  if (size % 4 != 0 || size > 4 * code_dirty_word_count() || (size != 0 && blob == nullptr)) return false;
  uint32_t words[CODE_PAGE_WORDS] = {};
  StateReader r(blob, size);
  code_dirty_fields(r, words, size / 4);
  if (!r.finish()) return false;
  code_dirty_restore(words, size / 4);
  return true;
}

void code_validity_reset() {
  code_store_plain_clear_all();
  std::memset(code_dirty, 0, sizeof code_dirty);
  text_guard_clear_bitmaps();
  std::memset(g_code_watch, 0, sizeof g_code_watch);
  std::memset(g_page_generation, 0, sizeof g_page_generation);
  std::memset(g_exec, 0, sizeof g_exec);
  std::memset(g_exec_summary, 0, sizeof g_exec_summary);
  // Counted up, not zeroed, so an epoch remembered from before the reset no longer matches.
  for (uint32_t& e : code_exec_epoch) ++e;
  code_decoded_forget_all();
  kernel_bless_reset();
  ++code_dirty_generation;
}

bool text_guard_force_interp_on() { return force_interp(); }

void code_validity_reread_env() {
  g_force_interp = -1;
  g_shellwin_interp = -1;
}

// Runs the duties of one store in an order that matters: execution evidence and decoded words are
// dropped first, so the same store that ends a page's last duty can also make the page plain at
// the end.
void code_validity_note_store(uint32_t b, uint32_t width, uint32_t value) {
  const uint32_t size = bus_ram_size();
  if (b <= 0xFFFFu && b < size) {
    const uint32_t page = b >> 12;
    // Only the first store to a clean page moves the generation; later ones would announce nothing
    // new.
    if (!test_bit(code_dirty, page)) {
      set_bit(code_dirty, page);
      ++code_dirty_generation;
    }
    kernel_bless_note_store(b);
  }
  text_guard_note_store(b, width, value);
  const uint32_t page = b >> 12;
  if (page < size / 4096) {
    // The page's evidence goes when a store writes over a word that ran or was dispatched to; a store into its
    // data leaves the code as it ran. A CPU store over code the interpreter ran in the overlay region (a title
    // copying its next overlay over the last) keeps the outgoing code first.
    if (test_bit(g_exec_summary, page) &&
        (test_bit(g_exec[CODE_EXEC_INTERP], b >> 2) || test_bit(g_exec[CODE_EXEC_ENTRY], b >> 2))) {
      if (page >= (overlay_region_floor >> 12) && bus_store_ctx.device_store_depth == 0 &&
          bus_store_ctx.host_write_depth == 0) {
        // Has to come before the evidence is cleared, since the capture preserves the run of
        // executed pages around this word.
        overlay_capture_preserve_stored(b);
      }
      // A page has 1024 words, one bit each, so its part of a map is 32 map words or 128 bytes.
      for (auto& map : g_exec) std::memset(&map[page * 32], 0, 128);
      g_exec_summary[page >> 5] &= ~(1u << (page & 31));
      ++code_exec_epoch[page];
    }
    if (test_bit(g_code_watch, page)) {
      ++g_page_generation[page];
      overlay_note_code_write();
      overlay_blacklist_self_modify(b, width);
    }
  }
  // Tests the word, not the page: a store to data beside decoded code keeps the blocks, while a
  // hit drops the decoded words of the whole page.
  if (b < BUS_RAM_CAPACITY && test_bit(g_decoded, b >> 2)) code_decoded_note(b, width);
  // Below 64 KiB a page has two more duties, its dirty bit (set by its first store) and the kernel blessing's
  // note (for a page its window covers); the first page stays with the bus, whose store rules watch its words.
  const bool low_free =
      page >= 16 || (page != 0 && test_bit(code_dirty, page) && !kernel_bless_window_covers_page(page));
  // Plain means no evidence, watch, decoded word or text guard is left here. Granting it too early
  // would let inline stores change code unnoticed.
  if (low_free && page < size / 4096 && code_store_plain[page] == 0 && !test_bit(g_exec_summary, page) &&
      !test_bit(g_code_watch, page) && !test_bit(g_decoded_pages, page) && !text_guard_covers_page(page)) {
    code_store_plain_set(page, true);
  }
}

void code_decoded_note(uint32_t ram_offset, uint32_t length) {
  if (length == 0 || ram_offset >= BUS_RAM_CAPACITY) return;
  uint64_t end = static_cast<uint64_t>(ram_offset) + length - 1;
  if (end >= BUS_RAM_CAPACITY) end = BUS_RAM_CAPACITY - 1;
  for (uint32_t p = ram_offset >> 12; p <= static_cast<uint32_t>(end >> 12); ++p) {
    // A page's decoded words are only ever set together with its summary bit (code_decoded_mark).
    if (!test_bit(g_decoded_pages, p)) continue;
    uint32_t any = 0;
    for (uint32_t i = 0; i < 32; ++i) any |= g_decoded[p * 32 + i];
    if (any == 0) continue;
    std::memset(&g_decoded[p * 32], 0, 128);
    g_decoded_pages[p >> 5] &= ~(1u << (p & 31));
    // Blocks decoded under the old number are stale from here on.
    ++code_decode_generation[p];
  }
}

void code_decoded_forget_all() {
  std::memset(g_decoded, 0, sizeof g_decoded);
  std::memset(g_decoded_pages, 0, sizeof g_decoded_pages);
  for (uint32_t& g : code_decode_generation) ++g;
}

// The interpreter's decoder marks the words it has turned into a block.
void code_decoded_mark(uint32_t ram_offset, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) {
    const uint32_t w = (ram_offset >> 2) + i;
    if (w >= kWordBits * 32) continue;
    // The plain mark goes first, so later stores to this page come back through the bus and can
    // drop the block. A page has 1024 words, hence the shift by 10.
    code_store_plain_set(w >> 10, false);
    set_bit(g_decoded_pages, w >> 10);
    set_bit(g_decoded, w);
  }
}

// Sets the word's bit alone; the page summary and the plain mark are left to
// code_exec_mark_interp.
void code_exec_set(CodeExecBitmap which, uint32_t ram_offset) {
  if (ram_offset >= BUS_RAM_CAPACITY) return;
  set_bit(g_exec[which], ram_offset >> 2);
}

bool code_exec_test(CodeExecBitmap which, uint32_t ram_offset) {
  return ram_offset < BUS_RAM_CAPACITY && test_bit(g_exec[which], ram_offset >> 2);
}

void code_exec_mark_interp(uint32_t ram_offset, uint32_t words) {
  if (ram_offset >= BUS_RAM_CAPACITY) return;
  uint32_t w = ram_offset >> 2;
  uint32_t end = w + words;
  if (end > kWordBits * 32) end = kWordBits * 32;
  while (w < end) {
    const uint32_t bit = w & 31;
    const uint32_t n = (end - w) < (32 - bit) ? (end - w) : (32 - bit);
    // Fills up to 32 bits per round: 4 words from offset 0x78 start at bit 30, giving 0xC0000000
    // and then 3 in the next map word. A full word is a case of its own because shifting a 32-bit
    // value by 32 is undefined.
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (((1u << n) - 1) << bit);
    g_exec[CODE_EXEC_INTERP][w >> 5] |= mask;
    w += n;
  }
  g_exec_summary[ram_offset >> 17] |= 1u << ((ram_offset >> 12) & 31);
  code_store_plain_set(ram_offset >> 12, false);
  if (words > 0) {
    // The run may end on another page: 4 words from offset 0x1FF8 end in page 2, which then needs
    // its summary bit too.
    const uint32_t last = ((ram_offset >> 2) + words - 1) >> 10;
    if (last < 2048) {
      g_exec_summary[last >> 5] |= 1u << (last & 31);
      code_store_plain_set(last, false);
    }
  }
}

const uint32_t* code_exec_bits(CodeExecBitmap which) { return g_exec[which]; }
const uint32_t* code_exec_pages() { return g_exec_summary; }

void code_exec_clear_pages(uint32_t first_page, uint32_t last_page) {
  if (last_page >= 2048) last_page = 2047;
  for (uint32_t page = first_page; page <= last_page; ++page) {
    for (auto& map : g_exec) std::memset(&map[page * 32], 0, 128);
    g_exec_summary[page >> 5] &= ~(1u << (page & 31));
    // Tells holders of the old epoch that the evidence is gone. The pages do not become plain
    // here; a later store through the bus decides that.
    ++code_exec_epoch[page];
  }
}

void code_watch_pages(uint32_t address, uint32_t length) {
  uint32_t first = 0, last = 0;
  if (!page_span(address, length, first, last)) return;
  for (uint32_t p = first; p <= last; ++p) {
    // An inline store would not raise the page's generation, so watched pages must not stay plain.
    code_store_plain_set(p, false);
    set_bit(g_code_watch, p);
  }
}

void code_unwatch_pages(uint32_t address, uint32_t length) {
  uint32_t first = 0, last = 0;
  if (!page_span(address, length, first, last)) return;
  // Watches are not counted: one call ends the watch on a page however many ranges asked for it.
  // The plain mark returns with a later store through the bus.
  for (uint32_t p = first; p <= last; ++p) g_code_watch[p >> 5] &= ~(1u << (p & 31));
}

// A caller keeps the sum and compares it later; a store to any watched page of the range raises
// it. Pages that are not watched add nothing new, so watch the range first. An empty range or one
// outside RAM gives 0.
uint32_t code_pages_generation(uint32_t address, uint32_t length) {
  uint32_t first = 0, last = 0;
  if (!page_span(address, length, first, last)) return 0;
  uint32_t sum = 0;
  for (uint32_t p = first; p <= last; ++p) sum += g_page_generation[p];
  return sum;
}

// Makes cached code prove itself again without forgetting history: dirty bits, execution evidence
// and watches stay. Generations are raised so that remembered sums differ, and the text guard's
// bitmaps are cleared before the rescan.
void code_caches_reset() {
  code_store_plain_clear_all();
  for (uint32_t& g : g_page_generation) ++g;
  overlay_note_code_write();
  text_guard_clear_bitmaps();
  text_guard_rescan();
  kernel_bless_cache_clear();
  overlay_candidates_force_recheck();
  code_decoded_forget_all();
}
