// The translation layer's one state record, shared by its loader, its hooks and its debug answer (and the tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Terminator kinds of a text: none, NUL (or as the source text), 0xFF 0xFF.
enum : int32_t { XLATE_TERM_NONE = 0, XLATE_TERM_NUL = 1, XLATE_TERM_FFFF = 2 };

struct TranslationEntry {
  std::string text;  // UTF-8
  int32_t term = XLATE_TERM_NUL;
};

struct GlyphLabel {
  uint32_t addr = 0;
  uint32_t width = 0;
  std::string source;
  std::string text;
  uint8_t patched = 0;
};

struct VramTextPatch {
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::basic_string<uint16_t> source;       // w * h, row-major
  std::basic_string<uint16_t> replacement;  // w * h, row-major
  uint64_t applied = 0;
};

struct MessagePatch {
  uint32_t addr = 0;
  std::string source;
  std::string text;
  int32_t term = XLATE_TERM_NUL;
  uint8_t applied = 0;
};

struct MessageSeparator {
  uint32_t addr = 0;
  uint8_t applied = 0;
};

// A distinct text the hook saw that looked like the game's Japanese text.
struct CapturedText {
  uint8_t bytes[96] = {};
  uint16_t stored_length = 0;
  uint16_t length = 0;  // without the terminator
  uint32_t addr = 0;
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint64_t count = 0;
  int32_t term = XLATE_TERM_NUL;
  uint8_t translated = 0;
};

constexpr size_t XLATE_CAPTURE_LIMIT = 60000;
constexpr uint32_t XLATE_RING_SIZE = 32;

struct TranslationState {
  std::mutex lock;  // the tables, the capture table, the sweeps and the VRAM patches
  std::string language;
  std::string directory;
  // Read without the lock as the hook's first test.
  std::atomic<uint8_t> capture{0};
  std::atomic<uint8_t> apply{0};
  std::unordered_map<uint64_t, TranslationEntry> entries;
  std::vector<GlyphLabel> glyph_labels;
  std::vector<VramTextPatch> vram_patches;
  std::vector<MessagePatch> message_patches;
  std::vector<MessageSeparator> separators;
  int32_t glyph_pending = 0, message_pending = 0, separator_pending = 0;
  std::unordered_map<uint64_t, CapturedText> captured;
  // The hook's own recent copies, so it never translates them again; zero entries are empty.
  std::atomic<uint32_t> ring[XLATE_RING_SIZE] = {};
  std::atomic<uint64_t> ring_index{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> hits{0};
};

TranslationState& xlate_state();

// The two hook switches, read from the environment on first use.
struct XlateSwitches {
  bool little_endian = false;  // PSX_XLATE_LE: two-byte codes low byte first
  bool allow_nul = false;      // PSX_XLATE_ALLOW_NUL: NUL-ended texts with control bytes may be replaced
};
const XlateSwitches& xlate_switches();
// Reads them again (tests that change the environment).
void xlate_switches_reread();

// Raises or lowers core's hook flag from the capture and apply flags.
void xlate_refresh_hook_flag();

// A UTF-8 translation as the ASCII characters it stands for: full-width forms become their ASCII form, the
// ideographic space and everything else outside ASCII a space, a byte that begins no complete sequence one space.
// Each writer then turns them into two-byte codes and places the control characters its own way.
std::string xlate_ascii_characters(const std::string& text);
// One character's two-byte code, high byte first unless `low_first`, appended to `out`.
void xlate_append_code(std::string& out, uint8_t character, bool low_first);
