// Store-suppression rules: word stores to RAM that the original title's BIOS and code make at moments where
// the console would not let them land. Each rule fires only on the BIOS image or title it was written for.
#pragma once

#include <cstdint>

#include "core/title_profile.h"

// True when a word store of `value` to RAM offset `b` by `last_store_pc` must be dropped. The caller applies
// it only after the game-entry milestone.
bool bus_store_suppressed(uint32_t b, uint32_t value);

// Whether any rule can fire for a store to `b` by `pc`: every rule is about the low vector words or the card
// event's store, so the other stores need not ask.
inline bool bus_store_rules_may_apply(uint32_t b, uint32_t pc) {
  return b <= 15 || pc == kCoreTitleProfile.card_event_store_pc;
}
