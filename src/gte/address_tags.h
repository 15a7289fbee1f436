// Address tags: the latest title-data address a render path named, kept for the precision diagnostics. Nothing
// in the runtime calls these yet; they are the hooks a title profile's render code feeds.
#pragma once

#include <cstdint>

// Remembers v as the latest tag when it is a word-aligned address in the title's tag window; returns v AND the
// window's mask (the window's base for every tag, anything else for other values).
uint32_t addr_tag_note(uint32_t v);
// The same; for one of the title's tag kinds ("CODE", "GLOW", "BOX_" as a little-endian word) v is also kept in
// that kind's slot.
uint32_t addr_tag_note_kind(uint32_t v, uint32_t kind);
// The CODE slot if set, else GLOW, else BOX_, else the latest tag (0 when none).
uint32_t addr_tag_latest();
// A second latest tag, kept apart from the first.
uint32_t addr_tag_note2(uint32_t v);
uint32_t addr_tag_latest2();
// Forgets every tag.
void addr_tag_reset();
