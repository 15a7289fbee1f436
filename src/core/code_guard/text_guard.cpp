/*
 * Decides whether the game's compiled code may run by comparing RAM with a reference image. Stores
 * that differ from the reference flag their page, and checks compare bytes only where a page is
 * flagged or needs interpretation. The single-address check compares a short stretch and remembers
 * a failure for the whole page, while the range checks compare exactly the bytes listed and
 * remember no verdict. Arming must come first, as it sets the reference and bounds the others use.
 */
#include <cstring>

#include "core/bus.h"
#include "core/code_guard/text_guard.h"
#include "core/code_validity.h"

namespace {

// Borrowed from the caller and written by text_guard_update_image(); non-null means armed.
uint8_t* g_ref = nullptr;
uint32_t g_lo = 0;
uint32_t g_hi = 0;
// One bit per 4 KiB page, set when a byte was seen to differ. Writing the old byte back does not
// clear it, so it calls for a comparison and proves nothing by itself.
uint32_t g_modified[CODE_PAGE_WORDS];
// Pages where text_guard_native_ok() found a difference; it refuses them without comparing again.
uint32_t g_diverged[CODE_PAGE_WORDS];
uint64_t g_native_blocked = 0;
uint32_t g_diverged_pages = 0;
uint64_t g_exact_mismatches = 0;
TextGuardMismatch g_last{};

// Page 69 is word 2, bit 5.
inline bool test_bit(const uint32_t* map, uint32_t n) { return (map[n >> 5] >> (n & 31)) & 1u; }
inline void set_bit(uint32_t* map, uint32_t n) { map[n >> 5] |= 1u << (n & 31); }

// First differing offset of RAM [off, off + len) against the reference, or -1.
int64_t first_difference(uint32_t off, uint32_t len) {
  const uint8_t* ram = bus_ram_base();
  // The whole-range compare settles the equal case; the byte loop only locates a difference.
  if (std::memcmp(ram + off, g_ref + (off - g_lo), len) == 0) return -1;
  for (uint32_t i = 0; i < len; ++i) {
    if (ram[off + i] != g_ref[off - g_lo + i]) return off + i;
  }
  return -1;
}

// Every range must match, and an empty list is refused.
template <class Row> bool ranges_match(const Row* ranges, uint32_t count) {
  if (count == 0 || ranges == nullptr || g_ref == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    // Strips the segment bits, so 0x80010000 becomes RAM offset 0x10000.
    const uint32_t a = ranges[i].address & 0x1FFFFFFFu;
    const uint32_t len = ranges[i].length;
    // Written as a subtraction, after a < g_hi is known, because a + len could wrap.
    if (len == 0 || a < g_lo || a >= g_hi || len > g_hi - a) {
      ++g_native_blocked;
      return false;
    }
    bool flagged = false;
    // Visits each page the range touches, asking about the range's start or the page's start,
    // whichever is higher. For a = 0x10F00 and length 0x200 that is 0x10F00 and 0x11000.
    for (uint32_t p = a >> 12; p <= (a + len - 1) >> 12; ++p) {
      if (test_bit(g_modified, p) || code_interp_required(p << 12 > a ? p << 12 : a)) {
        flagged = true;
        break;
      }
    }
    if (!flagged) continue;
    const int64_t d = first_difference(a, len);
    if (d >= 0) {
      ++g_exact_mismatches;
      g_last = TextGuardMismatch{a, len, static_cast<uint32_t>(d), bus_ram_base()[d],
                                 g_ref[static_cast<uint32_t>(d) - g_lo]};
      ++g_native_blocked;
      return false;
    }
  }
  return true;
}

}  // namespace

void text_guard_clear_bitmaps() {
  std::memset(g_modified, 0, sizeof g_modified);
  std::memset(g_diverged, 0, sizeof g_diverged);
  g_diverged_pages = 0;
}

void text_guard_arm(uint32_t lo, uint8_t* reference, uint32_t size) {
  if (reference == nullptr || size == 0 || lo >= bus_ram_size()) return;
  g_ref = reference;
  g_lo = lo;
  const uint32_t room = bus_ram_size() - lo;
  g_hi = lo + (size < room ? size : room);
  // Pages marked plain let the inline store skip the store step, so stores into newly guarded
  // pages would go unnoticed if the marks stayed.
  code_store_plain_clear_all();
  text_guard_clear_bitmaps();
  g_native_blocked = 0;
  g_exact_mismatches = 0;
  g_last = TextGuardMismatch{};
}

bool text_guard_armed() { return g_ref != nullptr; }

bool text_guard_covers_page(uint32_t page) {
  return g_ref != nullptr && (page << 12) < g_hi && ((page + 1) << 12) > g_lo;
}

void text_guard_note_store(uint32_t b, uint32_t width, uint32_t value) {
  if (g_ref == nullptr || b < g_lo || b + width > g_hi) return;
  for (uint32_t i = 0; i < width; ++i) {
    // Byte i of the value is compared in little-endian order: 0x11223344 is checked as 44, 33, 22,
    // 11.
    if (g_ref[b - g_lo + i] != static_cast<uint8_t>(value >> (8 * i))) {
      set_bit(g_modified, b >> 12);
      return;
    }
  }
}

bool text_guard_native_ok(uint32_t o) {
  // Offsets up to 0xFFFF are exempt from the force switch.
  if (o > 0xFFFFu && text_guard_force_interp_on()) return false;
  // Outside the guarded range there is no reference, so the interpreter's need alone decides.
  if (g_ref == nullptr || o < g_lo || o >= g_hi) return !code_interp_required(o);
  const uint32_t page = o >> 12;
  if (test_bit(g_diverged, page)) {
    ++g_native_blocked;
    return false;
  }
  if (!test_bit(g_modified, page) && !code_interp_required(o)) return true;
  // Compares at most 256 bytes from o, cut short at the end of the guarded range. Success is not
  // cached, so a flagged page is compared at each call.
  const uint32_t len = g_hi - o < 256 ? g_hi - o : 256;
  if (std::memcmp(bus_ram_base() + o, g_ref + (o - g_lo), len) == 0) return true;
  // One mismatch bars the whole page until the bitmaps are cleared or the reference changes there.
  set_bit(g_diverged, page);
  ++g_diverged_pages;
  ++g_native_blocked;
  return false;
}

bool text_guard_ranges_match(const CodeRange* ranges, uint32_t count) {
  if (text_guard_force_interp_on()) return false;
  return ranges_match(ranges, count);
}

bool text_guard_handoff_match(const CodeRange* ranges, uint32_t count) {
  if (text_guard_force_interp_on()) return false;
  return ranges_match(ranges, count);
}

bool text_guard_pairs_match(const uint32_t* pairs, uint32_t count) {
  if (text_guard_force_interp_on() || pairs == nullptr) return false;
  CodeRange rows[64];
  // The rows live in a fixed stack array, so longer lists are refused, not truncated.
  if (count > 64) return false;
  for (uint32_t i = 0; i < count; ++i) rows[i] = CodeRange{pairs[2 * i], pairs[2 * i + 1]};
  return ranges_match(rows, count);
}

void text_guard_last_mismatch(uint64_t* count, TextGuardMismatch* record) {
  if (count) *count = g_exact_mismatches;
  if (record) *record = g_last;
}

void text_guard_update_image(uint32_t off, const uint8_t* bytes, uint32_t length) {
  if (g_ref == nullptr || bytes == nullptr || length == 0) return;
  uint32_t lo = off, hi = off + length;
  // The end wrapped past 32 bits; take the maximum and let the clipping below cut it.
  if (hi < lo) hi = 0xFFFFFFFFu;
  if (lo < g_lo) {
    // The source must advance with the clipped start: for off 0xFF0 and g_lo 0x1000, the first 16
    // bytes are skipped.
    bytes += g_lo - lo;
    lo = g_lo;
  }
  if (hi > g_hi) hi = g_hi;
  if (lo >= hi) return;
  uint8_t* ref = g_ref + (lo - g_lo);
  if (std::memcmp(ref, bytes, hi - lo) == 0) return;
  std::memcpy(ref, bytes, hi - lo);
  // Old verdicts were made against the former bytes. The modified bits stay, so the next check
  // compares afresh.
  for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) g_diverged[p >> 5] &= ~(1u << (p & 31));
}

// Counts refusals by the checks, not the checks made.
uint64_t text_guard_check_count() { return g_native_blocked; }
uint32_t text_guard_mismatch_pages() { return g_diverged_pages; }
uint32_t text_guard_touched_word(uint32_t n) { return n < CODE_PAGE_WORDS ? g_modified[n] : 0; }
uint32_t text_guard_mismatch_word(uint32_t n) { return n < CODE_PAGE_WORDS ? g_diverged[n] : 0; }

// Finds differences that did not pass through the store step. It only sets bits, and trims the
// first and last page to the guarded range.
void text_guard_rescan() {
  if (g_ref == nullptr) return;
  const uint32_t end = g_hi < bus_ram_size() ? g_hi : bus_ram_size();
  for (uint32_t p = g_lo >> 12; (p << 12) < end; ++p) {
    const uint32_t a = (p << 12) > g_lo ? (p << 12) : g_lo;
    const uint32_t b = ((p + 1) << 12) < end ? ((p + 1) << 12) : end;
    if (a < b && first_difference(a, b - a) >= 0) set_bit(g_modified, p);
  }
}
