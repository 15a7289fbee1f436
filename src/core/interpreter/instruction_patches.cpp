/*
 * Replaces chosen instruction words as they are looked up, applying an entry only where the word
 * given for its physical address equals the expected one, from a table sorted once so that lookups
 * can use binary search.
 */
#include "core/instruction_patches.h"

#include <algorithm>

#include "core/code_validity.h"

uint32_t interp_patch_count = 0;

namespace {
constexpr uint32_t kMaxPatches = 4096;
InstructionPatch g_patches[kMaxPatches];
}  // namespace

void interp_set_instruction_patches(const InstructionPatch* patches, uint32_t count) {
  const uint32_t n = patches == nullptr ? 0 : std::min(count, kMaxPatches);
  for (uint32_t i = 0; i < n; ++i) {
    g_patches[i] = patches[i];
    // Dropping the segment bits lets 0x80010000 and 0xA0010000 match one entry.
    g_patches[i].address &= 0x1FFFFFFFu;
  }
  // Stable, so among entries for one address the first match in the caller's order wins.
  std::stable_sort(g_patches, g_patches + n,
                   [](const InstructionPatch& a, const InstructionPatch& b) { return a.address < b.address; });
  interp_patch_count = n;
  // Blocks decoded before the table changed may hold the other word.
  code_decoded_forget_all();
}

uint32_t interp_instruction_patch_count() { return interp_patch_count; }

uint32_t interp_patch_lookup(uint32_t pc, uint32_t word) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  const InstructionPatch* begin = g_patches;
  const InstructionPatch* end = g_patches + interp_patch_count;
  const InstructionPatch* it =
      std::lower_bound(begin, end, p, [](const InstructionPatch& a, uint32_t v) { return a.address < v; });
  for (; it != end && it->address == p; ++it) {
    if (it->expected == word) return it->replacement;
  }
  return word;
}
