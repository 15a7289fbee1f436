// Mutated "settings.toml" files: the reader never throws, and what it takes back from a file the writer made of
// its record writes the same text again (the writer and the reader agree on every value the record holds).
#include <string>

#include "cdrom/fuzz/fuzz_common.h"
#include "config/settings_writer.h"
#include "config/user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write("settings.toml", data, size);
  const UserSettings first = user_settings_load(path);
  if ((first.parse_failed != 0) == first.parse_message.empty()) __builtin_trap();
  if (first.parse_failed) return 0;
  const std::string text = user_settings_text(path, first);
  const std::string again = fuzz_write("settings.toml", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const UserSettings second = user_settings_load(again);
  if (second.parse_failed) __builtin_trap();
  if (user_settings_text(again, second) != text) __builtin_trap();
  return 0;
}
