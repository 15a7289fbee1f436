// Mutated "keybinds.ini" texts read into the keyboard table: every control of every player ends in range.
#include <string>

#include "host_input/keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keybinds_reset_all();
  keybinds_apply_text(std::string(reinterpret_cast<const char*>(data), size));
  for (int p = 1; p <= kKeybindPlayers; ++p)
    for (int c = 0; c < kKeybindControls; ++c) {
      const int32_t k = keybinds_get_key(p, c), alt = keybinds_get_alt_key(p, c);
      if (k < 0 || k > 517 || alt < 0 || alt > 517) __builtin_trap();
    }
  return 0;
}
