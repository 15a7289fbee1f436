// Mutated "game.toml" files read by the game configuration reader: every refusal must be an exception with a
// message, never a crash, a hang or a read past the text.
#include <exception>
#include <string>

#include "cdrom/fuzz/fuzz_common.h"
#include "config/game_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write("game.toml", data, size);
  try {
    (void)game_config_load(path);
  } catch (const std::exception& e) {
    if (e.what()[0] == '\0') __builtin_trap();
  }
  return 0;
}
