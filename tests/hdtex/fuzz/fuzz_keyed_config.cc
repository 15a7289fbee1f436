// Mutated texture-key names and "config.yaml" files: the name parser accepts only what formats back to itself,
// and opening a pack with any settings file succeeds (its problems are warnings).
#include <filesystem>
#include <string>

#include "cdrom/fuzz/fuzz_common.h"
#include "hdtex/keyed_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  TextureKey key;
  if (name.find('\0') == std::string::npos && texture_key_parse(name.c_str(), key)) {
    if (!texture_key_valid(key)) __builtin_trap();
    const std::string text = texture_key_text(key);
    TextureKey again;
    if (text.empty() || !texture_key_parse(text.c_str(), again) || texture_key_text(again) != text) __builtin_trap();
  }
  const std::string pack = fuzz_scratch_dir() + "/pack";
  std::filesystem::create_directories(pack + "/replacements");
  fuzz_write("pack/config.yaml", data, size);
  KeyedEngine* engine = nullptr;
  char error[256];
  if (!keyed_open(pack, &engine, error, sizeof error)) __builtin_trap();
  KeyedEngineStats stats;
  keyed_stats(engine, &stats);
  if (stats.diagnostic == nullptr) __builtin_trap();
  keyed_destroy(engine);
  return 0;
}
