// Mutated translation files read by the translation loader: every file either loads (what of it passes the rules)
// or is skipped with its line, never a crash, a hang or a read past the text.
#include <filesystem>
#include <string>

#include "cdrom/fuzz/fuzz_common.h"
#include "enhance/translation.h"
#include "enhance/translation_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz_scratch_dir();
  std::filesystem::create_directories(dir + "/translations");
  const std::string written = fuzz_write("translations/a.toml", data, size);
  (void)written;
  TranslationState& s = xlate_state();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.language.clear();
  }
  xlate_init(dir, "en");
  // The tables hold only what the rules allow.
  for (const VramTextPatch& p : s.vram_patches) {
    if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0 || p.x + p.w > 1024 || p.y + p.h > 512) __builtin_trap();
    if (p.source.size() != static_cast<size_t>(p.w) * p.h || p.replacement.size() != p.source.size()) __builtin_trap();
  }
  for (const GlyphLabel& g : s.glyph_labels) {
    if (g.addr == 0 || g.width == 0 || g.width < g.source.size() || g.source.empty()) __builtin_trap();
  }
  for (const auto& [hash, entry] : s.entries) {
    if (entry.text.empty()) __builtin_trap();
  }
  return 0;
}
