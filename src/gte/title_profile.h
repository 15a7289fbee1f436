// What the precision tracker knows of the title it serves: data of this game, not of the console.
#pragma once

#include <cstdint>

struct GteTitleProfile {
  // Address tags: word-aligned addresses in one window of the title's data (tag_base..tag_base + 0x7FFC), which
  // its render code passes around as object identities.
  uint32_t tag_base;
  uint32_t tag_mask;  // a value AND this is tag_base exactly for a tag: the window's page, alignment bits clear
  // Kinds of tag with a slot of their own, as four ASCII letters read as a little-endian word, in the order the
  // latest tag prefers them.
  uint32_t kinds[3];
};

constexpr uint32_t gte_fourcc(const char (&k)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(k[0])) | static_cast<uint32_t>(static_cast<uint8_t>(k[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(k[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(k[3])) << 24;
}

inline constexpr GteTitleProfile kGteTitleProfile{0x800F0000u, 0xFFFF8003u,
                                                  {gte_fourcc("CODE"), gte_fourcc("GLOW"), gte_fourcc("BOX_")}};
