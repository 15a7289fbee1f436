/*
 * Keeps the last values that fell in the title's tag window in one file-wide record, with a slot
 * for each kind and a separate second tag; values outside the window leave it unchanged, and 0
 * stands for nothing noted.
 */
#include "gte/address_tags.h"

#include "gte/title_profile.h"

namespace {

struct Tags {
  uint32_t latest = 0, latest2 = 0;
  uint32_t kind[3] = {0, 0, 0};
};
Tags g_tags;

bool in_window(uint32_t v) { return (v & kGteTitleProfile.tag_mask) == kGteTitleProfile.tag_base; }

}  // namespace

uint32_t addr_tag_note(uint32_t v) {
  if (in_window(v)) g_tags.latest = v;
  return v & kGteTitleProfile.tag_mask;
}

uint32_t addr_tag_note_kind(uint32_t v, uint32_t kind) {
  const uint32_t masked = addr_tag_note(v);
  if (in_window(v)) {
    for (int i = 0; i < 3; ++i) {
      if (kGteTitleProfile.kinds[i] == kind) g_tags.kind[i] = v;
    }
  }
  return masked;
}

uint32_t addr_tag_latest() {
  // A filled kind slot wins even over a newer tag noted without a kind.
  for (uint32_t k : g_tags.kind) {
    if (k != 0) return k;
  }
  return g_tags.latest;
}

uint32_t addr_tag_note2(uint32_t v) {
  if (in_window(v)) g_tags.latest2 = v;
  return v & kGteTitleProfile.tag_mask;
}

uint32_t addr_tag_latest2() { return g_tags.latest2; }

void addr_tag_reset() { g_tags = Tags{}; }
