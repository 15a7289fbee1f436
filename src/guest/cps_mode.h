// The form the generated units were translated in: their static initialisers set it when the translator emitted
// continuation-passing code, in which a function returns with the next guest address in pc. Native overlay
// dispatch then also looks for the owner of an address inside a function, and the overlay compiler is asked
// for the same form.
#pragma once

#include <cstdint>

inline uint32_t cps_mode = 0;
inline uint32_t overlay_cps_mode() { return cps_mode; }
