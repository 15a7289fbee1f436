// What the controller port knows of the title it serves: data of this game, not of the console.
#pragma once

#include <cstdint>

struct InputTitleProfile {
  // The guest RAM byte (physical address) that the port's byte and interrupt traces record beside each entry:
  // a counter the title's pad and card code advances.
  uint32_t traced_ram_byte;
};

inline constexpr InputTitleProfile kInputTitleProfile{0x7514};
