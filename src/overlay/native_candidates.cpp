// The candidate table: registration, its indexes (address hash, entry bitmap, page links, owner cache) and the
// guard every native call passes, validation against guest RAM.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/hash.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "overlay/native_dispatch.h"
#include "overlay/native_internal.h"

OverlayNativeState overlay_native;

namespace {

char g_message[256];

// Word-aligned addresses land on slots that are multiples of 4; 0x80, for example, gives 0xD880.
// The probes in insert_hash and overlay_hash_first both step by 2, and must stay alike for a
// stored address to be found.
uint32_t hash_slot(uint32_t physical) { return (physical * 31153u) & 0xFFFFu; }

// A range of guest RAM that can be read now: physical start within 8 MB, nonzero length, inside live RAM.
bool range_readable(uint32_t start, uint32_t length) {
  if (start > 0x7FFFFFu || length == 0) return false;
  // The start is folded into live RAM first. With 2 MB of RAM and a mask of 0x1FFFFF, start
  // 0x3FFFFC becomes 0x1FFFFC, where length 4 fits and 8 does not. Comparing by subtraction avoids
  // overflow for large lengths.
  const uint32_t off = start & bus_ram_mask();
  return bus_ram_size() >= off && bus_ram_size() - off >= length;
}

// Recognises the MIPS jumps and branches that have a delay slot: JR and JALR, the four REGIMM
// branches, and opcodes 2 to 7 from J to BGTZ.
bool transfer(uint32_t w, bool* has_delay) {
  const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
  *has_delay = true;
  if (op == 0 && (fn == 8 || fn == 9)) return true;
  if (op == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17)) return true;
  if (op >= 2 && op <= 7) return true;
  *has_delay = false;
  return false;
}

// Branch-likely, a coprocessor branch, or an undefined REGIMM: code the dispatcher refuses to trust.
bool refused_word(uint32_t w) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
  if (op >= 20 && op <= 23) return true;
  if (op >= 16 && op <= 19 && rs == 8) return true;
  return op == 1 && !(rt == 0 || rt == 1 || rt == 16 || rt == 17);
}

bool inside_ranges(uint32_t p, const uint32_t* starts, const uint32_t* lengths, int count) {
  for (int i = 0; i < count; ++i) {
    if (p >= starts[i] && p - starts[i] < lengths[i]) return true;
  }
  return false;
}

void link_pages(int32_t index) {
  OverlayNativeState& s = overlay_native;
  const NativeCandidate& c = s.cand[index];
  for (int i = 0; i < c.nranges && !s.link_overflow; ++i) {
    // The last byte decides the last page: a range at 0x10FFC of length 8 ends at 0x11003 and is
    // linked to pages 0x10 and 0x11.
    const uint32_t first = c.range_start[i] >> 12, last = (c.range_start[i] + c.range_len[i] - 1) >> 12;
    for (uint32_t page = first; page <= last && page < OVERLAY_PAGES; ++page) {
      // Links are pushed at the head, and nothing else links while this candidate does: a page it already
      // holds has it at its head.
      if (s.page_head[page] >= 0 && s.links[s.page_head[page]].cand == index) continue;
      if (s.link_count >= static_cast<int32_t>(sizeof s.links / sizeof s.links[0])) {
        // From here on the page lists are incomplete, so overlay_owner_lookup scans the whole
        // candidate table instead.
        s.link_overflow = true;
        return;
      }
      s.links[s.link_count] = {index, s.page_head[page]};
      s.page_head[page] = s.link_count++;
    }
  }
}

void insert_hash(int32_t index) {
  OverlayNativeState& s = overlay_native;
  NativeCandidate& c = s.cand[index];
  uint32_t slot = hash_slot(c.addr);
  for (uint32_t probes = 0; probes < 65536; ++probes, slot = (slot + 2) & 0xFFFFu) {
    auto& h = s.hash[slot];
    // Address 0 is a legal key, so a slot counts as free only if it has no candidate either.
    if (h.addr == 0 && h.first < 0) {
      h.addr = c.addr;
      h.first = index;
      c.next_same_addr = -1;
      return;
    }
    if (h.addr != c.addr) continue;
    // Highest priority first; a newcomer goes before those of its own priority.
    int32_t* link = &h.first;
    while (*link >= 0 && s.cand[*link].priority > c.priority) link = &s.cand[*link].next_same_addr;
    c.next_same_addr = *link;
    *link = index;
    return;
  }
}

}  // namespace

// Keeps just the latest message, cut to 255 characters. The pointer that
// overlay_loader_last_message returns shows the new text after each call.
void overlay_loader_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_message, sizeof g_message, format, args);
  va_end(args);
}

const char* overlay_loader_last_message() { return g_message; }

uint32_t overlay_ranges_generation(const uint32_t* starts, const uint32_t* lengths, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    // Unreadable ranges add nothing, so the sum says nothing about them; the CRC step is what
    // rejects them.
    if (range_readable(starts[i], lengths[i])) sum += code_pages_generation(starts[i], lengths[i]);
  }
  return sum;
}

uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count) {
  // One CRC runs through all ranges in their listed order, so the same ranges in another order
  // generally give another value. The 0 for an unreadable range could equal a manifest CRC, but
  // the plausibility test paired with it fails on that same range.
  uint32_t crc = 0xFFFFFFFFu;
  const uint8_t* ram = bus_ram_base();
  for (int i = 0; i < count; ++i) {
    if (!range_readable(starts[i], lengths[i])) return 0;
    crc = crc32_update(crc, ram + (starts[i] & bus_ram_mask()), lengths[i]);
  }
  return ~crc;
}

bool overlay_ranges_plausible(const uint32_t* starts, const uint32_t* lengths, int count) {
  if (count < 1 || count > OVERLAY_MAX_RANGES) return false;
  const uint8_t* ram = bus_ram_base();
  for (int i = 0; i < count; ++i) {
    if ((starts[i] & 3u) != 0 || lengths[i] < 4 || (lengths[i] & 3u) != 0 || !range_readable(starts[i], lengths[i])) {
      return false;
    }
  }
  // Runs only after every range is known to be readable and aligned, because the scan below reads
  // RAM without further checks.
  for (int i = 0; i < count; ++i) {
    for (uint32_t off = 0; off < lengths[i]; off += 4) {
      uint32_t w;
      std::memcpy(&w, ram + ((starts[i] + off) & bus_ram_mask()), 4);
      if (refused_word(w)) return false;
      bool has_delay = false;
      if (!transfer(w, &has_delay)) continue;
      const uint32_t slot = starts[i] + off + 4;
      // The delay slot may lie in another range of the same function, but not outside them all: a
      // jump in the last word passes only if some range holds the next word. That word must not
      // itself be a transfer or a refused instruction.
      if (!inside_ranges(slot, starts, lengths, count)) return false;
      uint32_t d;
      std::memcpy(&d, ram + (slot & bus_ram_mask()), 4);
      bool nested = false;
      if (transfer(d, &nested) || refused_word(d)) return false;
    }
  }
  return true;
}

bool overlay_candidate_validate(NativeCandidate* c) {
  OverlayNativeState& s = overlay_native;
  const uint32_t gen = overlay_ranges_generation(c->range_start, c->range_len, c->nranges);
  // An unchanged generation lets the previous verdict stand, good or bad, without reading RAM
  // again. Any other state goes on to the full check.
  if (gen == c->val_gen) {
    if (c->state == CANDIDATE_VALID) {
      ++s.c.gen_fastpath;
      return true;
    }
    if (c->state == CANDIDATE_RAM_DIFFERS) return false;
  }
  ++s.c.reval_attempts;
  const uint32_t crc = overlay_ranges_crc(c->range_start, c->range_len, c->nranges);
  s.last_crc = crc;
  s.c.last_reval_crc = crc;
  c->last_crc = crc;
  c->val_gen = gen;
  if (crc == c->crc && overlay_ranges_plausible(c->range_start, c->range_len, c->nranges)) {
    // registered counts candidates in the valid state, so it moves only when the state changes,
    // not on each successful recheck.
    if (c->state != CANDIDATE_VALID) {
      c->state = CANDIDATE_VALID;
      ++s.c.revalidations;
      ++s.c.registered;
    }
    return true;
  }
  // Code whose CRC matches but which fails the plausibility test ends up here too and is counted
  // as a CRC miss.
  ++s.c.reval_crc_miss;
  ++s.c.stale_blocked;
  if (c->state == CANDIDATE_VALID) {
    ++s.c.invalidations;
    if (s.c.registered > 0) --s.c.registered;
  }
  c->state = CANDIDATE_RAM_DIFFERS;
  return false;
}

int32_t overlay_hash_first(uint32_t physical) {
  const OverlayNativeState& s = overlay_native;
  if (s.count == 0) return -1;  // also before the tables were first cleared
  uint32_t slot = hash_slot(physical);
  for (uint32_t probes = 0; probes < 65536; ++probes, slot = (slot + 2) & 0xFFFFu) {
    const auto& h = s.hash[slot];
    if (h.addr == physical && h.first >= 0) return h.first;
    // The first free slot ends the search. That works because insertion takes the first free slot
    // on the same probe path.
    if (h.addr == 0 && h.first < 0) return -1;
  }
  return -1;
}

void overlay_entry_bit_set(uint32_t physical) {
  if ((physical & 3u) == 0 && physical < OVERLAY_RAM_WINDOW) {
    // Each 32-bit word covers 128 bytes, one bit per instruction: 0x1234 sets bit 13 of word 0x24.
    overlay_native.entry_bits[physical >> 7] |= 1u << ((physical >> 2) & 31u);
  }
}

bool overlay_native_entry_known(uint32_t address) {
  const OverlayNativeState& s = overlay_native;
  if ((address & 3u) != 0 || address > 0x7FFFFFu) return false;
  return (s.entry_bits[address >> 7] >> ((address >> 2) & 31u)) & 1u;
}

bool overlay_native_serves(uint32_t physical) {
  OverlayNativeState& s = overlay_native;
  if (!overlay_native_active || !s.native_enabled) return false;
  for (int32_t i = overlay_hash_first(physical & 0x1FFFFFFFu); i >= 0; i = s.cand[i].next_same_addr) {
    NativeCandidate& c = s.cand[i];
    if (c.state != CANDIDATE_BLACKLISTED && overlay_candidate_validate(&c)) {
      // The first candidate that validates settles the answer. If it is hooked the result is
      // false, and candidates of lower priority are not tried.
      return !overlay_code_hooks_possible() || !overlay_candidate_hooked(c);
    }
  }
  return false;
}

// Expects addr as a physical address. Returns 1 even when guest RAM does not hold the function
// yet: the candidate is stored as differing, and validation can make it valid once the right code
// is loaded. 0 means no slot was used.
int overlay_candidates_register(uint32_t addr, OverlayNativeFn fn, const ManifestCandidate& m, uint32_t owner_slot,
                                uint8_t priority) {
  OverlayNativeState& s = overlay_native;
  if (s.count >= OVERLAY_CANDIDATE_CAP) {
    ++s.c.candidate_overflow;
    return 0;
  }
  if (!overlay_manifest_candidate_complete(m)) return 0;
  const int32_t index = s.count++;
  NativeCandidate& c = s.cand[index];
  c = NativeCandidate{};
  c.addr = addr;
  c.seg = m.entry & 0xE0000000u;
  c.native_fn = fn;
  c.dll = owner_slot;
  c.priority = priority;
  c.nranges = m.nranges;
  c.crc = m.crc;
  for (int i = 0; i < m.nranges; ++i) {
    // Manifest ranges are KSEG0 addresses and are stored as physical ones, 0x80012000 as
    // 0x00012000, the form the page links and the containment tests work with.
    c.range_start[i] = m.range_start[i] & 0x1FFFFFFFu;
    c.range_len[i] = m.range_len[i];
    if (range_readable(c.range_start[i], c.range_len[i])) code_watch_pages(c.range_start[i], c.range_len[i]);
  }
  c.val_gen = overlay_ranges_generation(c.range_start, c.range_len, c.nranges);
  c.last_crc = overlay_ranges_crc(c.range_start, c.range_len, c.nranges);
  const bool ok = c.last_crc == c.crc && overlay_ranges_plausible(c.range_start, c.range_len, c.nranges);
  c.state = ok ? CANDIDATE_VALID : CANDIDATE_RAM_DIFFERS;
  // Hashing and linking read the address, priority and ranges, so those fields must be filled in
  // by now.
  insert_hash(index);
  overlay_entry_bit_set(addr);
  link_pages(index);
  // A new generation makes older owner cache entries stale, since this candidate might outrank
  // them. The value 0 is skipped on wrap.
  if (++s.cand_gen == 0) s.cand_gen = 1;
  if (ok) ++s.c.registered;
  return 1;
}

bool overlay_candidate_hooked(NativeCandidate& c) {
  // The verdict is kept until the hook tables or the site rows change generation, so the range
  // scans are not repeated on every call.
  if (c.hook_gen != mod_hook_tables_generation || c.row_gen != ws_site_rows_generation) {
    c.hook_gen = mod_hook_tables_generation;
    c.row_gen = ws_site_rows_generation;
    bool hooked = false;
    for (int32_t r = 0; r < c.nranges && !hooked; ++r) {
      hooked = mod_hooks_in_code(c.range_start[r], c.range_len[r]) ||
               (ws_site_row_count != 0 && ws_site_rows_in(c.range_start[r], c.range_len[r]));
    }
    c.hooked = hooked ? 1 : 0;
  }
  return c.hooked != 0;
}

bool overlay_candidate_contains(const NativeCandidate& c, uint32_t p) {
  return inside_ranges(p, c.range_start, c.range_len, c.nranges);
}

bool overlay_candidate_may_own(const NativeCandidate& c, uint32_t seg, uint32_t p) {
  if (c.state == CANDIDATE_BLACKLISTED || c.seg != seg || !overlay_candidate_contains(c, p)) return false;
  uint32_t lowest = c.range_start[0];
  for (int r = 1; r < c.nranges; ++r) lowest = c.range_start[r] < lowest ? c.range_start[r] : lowest;
  // The entry must be the lowest address of the function. A candidate with a range starting below
  // its entry can be called by address, but is never reported as an owner.
  return lowest == c.addr;
}

int32_t overlay_owner_lookup(uint32_t seg, uint32_t p) {
  OverlayNativeState& s = overlay_native;
  if (p > 0x7FFFFFu) return -1;
  const uint32_t key = seg | p;
  auto& e = s.owner_cache[(key * 14769u) & 0x3FFFu];
  auto owns = [&](int32_t i) {
    return overlay_candidate_may_own(s.cand[i], seg, p) && overlay_candidate_validate(&s.cand[i]);
  };
  // A cached hit is validated again, because RAM may have changed without a new registration. A
  // cached miss is not trusted for the same reason and leads to a fresh search.
  if (e.key == key && e.gen == s.cand_gen && e.result >= 0 && owns(e.result)) return e.result;
  int32_t best = -1;
  auto consider = [&](int32_t i) {
    if (!owns(i)) return;
    // Between equal priorities the higher index, the later registration, wins. This agrees with
    // insert_hash, which puts a newcomer before its equals.
    if (best < 0 || s.cand[i].priority > s.cand[best].priority ||
        (s.cand[i].priority == s.cand[best].priority && i > best)) {
      best = i;
    }
  };
  if (s.link_overflow) {
    for (int32_t i = 0; i < s.count; ++i) consider(i);
  } else {
    for (int32_t l = s.page_head[p >> 12]; l >= 0; l = s.links[l].next) consider(s.links[l].cand);
  }
  e = {key, s.cand_gen, best};
  return best;
}

void overlay_candidates_recheck() {
  OverlayNativeState& s = overlay_native;
  // One flip makes val_gen differ from the sum it recorded, so the next validation computes the
  // CRC even though no page changed. The state is left alone, which keeps the registered count
  // correct.
  for (int32_t i = 0; i < s.count; ++i) s.cand[i].val_gen ^= 0x80000000u;
}

int overlay_native_registered_count() { return overlay_native.c.registered; }

// Reports the CRC from the last check of the first candidate at this address without validating
// again. In kind, 0 stands for no candidate, and other values are the state plus 1.
uint32_t overlay_native_validation_crc(uint32_t physical, uint8_t* kind) {
  const int32_t i = overlay_native_active ? overlay_hash_first(physical) : -1;
  if (i < 0) {
    if (kind != nullptr) *kind = 0;
    return 0;
  }
  const NativeCandidate& c = overlay_native.cand[i];
  if (kind != nullptr) *kind = static_cast<uint8_t>(1 + c.state);
  return c.last_crc;
}
