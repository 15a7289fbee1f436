// The translation tables: the file format, the loader, start-up and language change, and the encodings the hooks
// share.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/fnv1a.h"
#include "config/toml_file.h"
#include "enhance/translation.h"
#include "enhance/translation_internal.h"
#include "platform/env_switch.h"

namespace fs = std::filesystem;

// A function-local static is built on the first call, so another file's static initialiser may
// call this at any time. It takes no lock: callers hold `lock` around the tables, while the atomic
// members can be read without it.
TranslationState& xlate_state() {
  static TranslationState state;
  return state;
}

namespace {

XlateSwitches read_switches() {
  return XlateSwitches{env_begins_with_one("PSX_XLATE_LE"), env_begins_with_one("PSX_XLATE_ALLOW_NUL")};
}
// Filled during this file's static initialisation, so a later change to the environment shows only
// after `xlate_switches_reread`.
XlateSwitches g_switches = read_switches();

// The -1 for a character that is no hex digit must be tested before the value is shifted, as
// `xlate_hex_bytes` does.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Punctuation with a full-width form the game's font carries; the rest of ASCII's punctuation has none.
struct Punctuation {
  char character;
  uint16_t code;
};
// The codes are stored high byte first; `xlate_append_code` picks the order in which the bytes are
// written. A character without a row here, such as '#', falls through to 0x8140 in
// `xlate_fullwidth_code`.
constexpr Punctuation kPunctuation[] = {
    {'!', 0x8149}, {'"', 0x8168}, {'$', 0x8190}, {'%', 0x8193}, {'&', 0x8195}, {'\'', 0x8166},
    {'(', 0x8169}, {')', 0x816A}, {'*', 0x8196}, {'+', 0x817B}, {',', 0x8143}, {'-', 0x817C},
    {'.', 0x8144}, {'/', 0x815E}, {':', 0x8146}, {';', 0x8147}, {'<', 0x8183}, {'=', 0x8181},
    {'>', 0x8184}, {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {']', 0x816E}, {'_', 0x8151},
};

// What a file's record holds under one key, as the table wants it.
enum class Got { Absent, Ok, Mistyped };

// Writes `out` only on `Ok`, so a caller's preset default survives an absent key. The record must
// be a table, which `FileReader::records` has tested for the records it hands out.
Got get_string(const toml::value& record, const std::string& key, std::string& out) {
  const auto& table = record.as_table();
  const auto it = table.find(key);
  if (it == table.end()) return Got::Absent;
  if (!it->second.is_string()) return Got::Mistyped;
  out = it->second.as_string().str;
  return Got::Ok;
}

// Integers keep their low 32 bits, so KSEG0 addresses from 0x80000000 up work.
Got get_integer(const toml::value& record, const char* key, int64_t& out) {
  const auto& table = record.as_table();
  const auto it = table.find(key);
  if (it == table.end()) return Got::Absent;
  if (!it->second.is_integer()) return Got::Mistyped;
  out = it->second.as_integer();
  return Got::Ok;
}

// One file being read: its records, and the first mistyped value it holds (reported once per file).
struct FileReader {
  // Refers to the state's own string, so the language must not change while a reader exists.
  const std::string& language;
  std::string first_fault;

  // Only the first call leaves a message. The zero-based index is printed from one: index 0
  // becomes "record 1".
  void fault(const char* table, size_t index, const std::string& key) {
    if (first_fault.empty()) {
      first_fault = std::string(table) + " record " + std::to_string(index + 1) + ": '" + key + "' has another type";
    }
  }
  // The records under `table`: an array of tables, else nothing (and a fault when the key holds something else).
  std::vector<const toml::value*> records(const toml::value& root, const char* table) {
    // The pointers lead into `root` and are valid only as long as the parsed document lives.
    std::vector<const toml::value*> out;
    const auto& top = root.as_table();
    const auto it = top.find(table);
    if (it == top.end()) return out;
    if (!it->second.is_array()) {
      fault(table, 0, table);
      return out;
    }
    const auto& items = it->second.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_table()) {
        out.push_back(&items[i]);
      } else {
        fault(table, i, table);
        // A null keeps the later records at their position in the file, so the record numbers in
        // messages stay right. Readers have to skip it.
        out.push_back(nullptr);
      }
    }
    return out;
  }
  // The language's value, else `en`; false when a present value has another type.
  bool translation(const toml::value& r, const char* table, size_t i, const std::string& suffix, std::string& out) {
    const std::string key = language + suffix;
    const Got got = get_string(r, key, out);
    if (got == Got::Mistyped) {
      fault(table, i, key);
      return false;
    }
    if (got == Got::Ok && !out.empty()) return true;
    out.clear();
    const Got fallback = get_string(r, "en" + suffix, out);
    if (fallback == Got::Mistyped) {
      fault(table, i, "en" + suffix);
      return false;
    }
    return true;
  }
  // False for an absent key as well as a mistyped one, but only the mistyped one leaves a message;
  // a record without `src_hex` is therefore dropped silently.
  bool string_key(const toml::value& r, const char* table, size_t i, const char* key, std::string& out) {
    const Got got = get_string(r, key, out);
    if (got == Got::Mistyped) fault(table, i, key);
    return got == Got::Ok;
  }
  // Absent keeps `out` (its default); false only for a mistyped value.
  bool integer_key(const toml::value& r, const char* table, size_t i, const char* key, int64_t& out) {
    if (get_integer(r, key, out) != Got::Mistyped) return true;
    fault(table, i, key);
    return false;
  }
};

// Any unknown word counts as NUL, which for a table entry lets the hook end the copy the way the
// source text ended.
int32_t term_kind(const std::string& text) {
  if (text == "ffff" || text == "FFFF") return XLATE_TERM_FFFF;
  if (text == "none") return XLATE_TERM_NONE;
  return XLATE_TERM_NUL;
}

// Reads one parsed file into the tables; the number of entries it loaded.
size_t read_file(TranslationState& s, FileReader& f, const toml::value& root, bool refused) {
  size_t loaded = 0;
  const auto entries = f.records(root, "entry");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == nullptr) continue;
    const toml::value& r = *entries[i];
    std::string hex, text, term = "nul";
    int64_t ram_addr = 0;
    if (!f.string_key(r, "entry", i, "src_hex", hex)) continue;
    if (!f.translation(r, "entry", i, "", text)) continue;
    const Got term_got = get_string(r, "term", term);
    if (term_got == Got::Mistyped) {
      f.fault("entry", i, "term");
      continue;
    }
    if (!f.integer_key(r, "entry", i, "ram_addr", ram_addr)) continue;
    const std::string source = xlate_hex_bytes(hex);
    if (source.empty() || text.empty()) continue;
    const int32_t kind = term_kind(term);
    const uint32_t addr = static_cast<uint32_t>(ram_addr);
    // A record with an address is used twice: as an in-place patch at that address and, below, as
    // an entry found by hash. Patches are not merged, so two records for one address both stay in
    // the list.
    if (addr != 0) s.message_patches.push_back(MessagePatch{addr, source, text, kind, 0});
    // The key covers the source bytes without a terminator, just as the hook hashes a scanned
    // text, so `src_hex` must leave the terminator out. A later record with the same source
    // replaces the earlier one, yet both count in `loaded`.
    s.entries[xlate_text_hash(source.data(), source.size())] = TranslationEntry{text, kind};
    ++loaded;
  }
  // Entries are read even when the language asks for no translation, because captured texts are
  // marked as translated from them. The tables below matter only with apply on, which a refused
  // language turns off.
  if (refused) return loaded;

  const auto labels = f.records(root, "glyph_label");
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == nullptr) continue;
    const toml::value& r = *labels[i];
    int64_t addr = 0, width = 0;
    std::string hex, text;
    if (!f.integer_key(r, "glyph_label", i, "addr", addr) || !f.integer_key(r, "glyph_label", i, "width", width)) {
      continue;
    }
    if (!f.string_key(r, "glyph_label", i, "src_hex", hex)) continue;
    if (!f.translation(r, "glyph_label", i, "", text)) continue;
    const std::string source = xlate_hex_bytes(hex);
    const uint32_t a = static_cast<uint32_t>(addr), w = static_cast<uint32_t>(width);
    // The width has to cover the source, since the sweep checks only that the label's width lies
    // in RAM before it compares the source there.
    if (a == 0 || source.empty() || text.empty() || w == 0 || w < source.size()) continue;
    s.glyph_labels.push_back(GlyphLabel{a, w, source, text, 0});
  }

  const auto patches = f.records(root, "vram_patch");
  for (size_t i = 0; i < patches.size(); ++i) {
    if (patches[i] == nullptr) continue;
    const toml::value& r = *patches[i];
    // These defaults lie outside the accepted range, so a record lacking a position or a size
    // fails the check below.
    int64_t x = -1, y = -1, w = 0, h = 0;
    std::string hex, replacement_hex;
    if (!f.integer_key(r, "vram_patch", i, "x", x) || !f.integer_key(r, "vram_patch", i, "y", y) ||
        !f.integer_key(r, "vram_patch", i, "w", w) || !f.integer_key(r, "vram_patch", i, "h", h)) {
      continue;
    }
    if (!f.string_key(r, "vram_patch", i, "src_hex", hex)) continue;
    if (!f.translation(r, "vram_patch", i, "_hex", replacement_hex)) continue;
    const auto px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    const auto pw = static_cast<int32_t>(w), ph = static_cast<int32_t>(h);
    // The rectangle must lie inside the 1024 by 512 VRAM: x 1000 with width 24 ends at 1024 and is
    // kept, width 25 is dropped.
    if (px < 0 || py < 0 || pw <= 0 || ph <= 0 || px + pw > 1024 || py + ph > 512) continue;
    VramTextPatch p{px, py, pw, ph, xlate_hex_u16(hex), xlate_hex_u16(replacement_hex), 0};
    const size_t pixels = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    // `xlate_patch_vram_rect` indexes both images by row and column without checking their size,
    // so the counts must match exactly. A 16 by 8 patch needs 128 values, which is 512 hex digits,
    // in each string.
    if (p.source.size() != pixels || p.replacement.size() != pixels) continue;
    s.vram_patches.push_back(std::move(p));
  }

  const auto separators = f.records(root, "msg_sep");
  for (size_t i = 0; i < separators.size(); ++i) {
    if (separators[i] == nullptr) continue;
    int64_t addr = 0;
    if (!f.integer_key(*separators[i], "msg_sep", i, "addr", addr)) continue;
    if (static_cast<uint32_t>(addr) != 0) s.separators.push_back(MessageSeparator{static_cast<uint32_t>(addr), 0});
  }
  return loaded;
}

// One line for the standard-error stream: the library's messages span several.
std::string one_line(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

const XlateSwitches& xlate_switches() { return g_switches; }
void xlate_switches_reread() { g_switches = read_switches(); }

// Has to run after each change of either flag, as the hook flag is a separate variable that does
// not follow them by itself.
void xlate_refresh_hook_flag() {
  const TranslationState& s = xlate_state();
  translation_hooks_on = s.capture.load(std::memory_order_relaxed) != 0 || s.apply.load(std::memory_order_relaxed) != 0;
}

// One bad digit empties the whole result, and callers treat empty as invalid. Blanks between bytes
// are bad digits too: "82 A0" gives nothing. An odd last digit is ignored, so "82A" gives the
// single byte 0x82.
std::string xlate_hex_bytes(std::string_view text) {
  std::string out;
  if (text.size() < 2) return out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Each value is stored low byte first: "3412" gives 0x1234. An odd number of bytes gives an empty
// result.
std::basic_string<uint16_t> xlate_hex_u16(std::string_view text) {
  const std::string bytes = xlate_hex_bytes(text);
  std::basic_string<uint16_t> out;
  if (bytes.empty() || bytes.size() % 2 != 0) return out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // The casts to `uint8_t` keep bytes from 0x80 up from being sign-extended into the other half
    // where `char` is signed.
    out += static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
  }
  return out;
}

// Digits and letters are computed from the start of their run: '7' is 0x824F + 7 = 0x8256. Space
// and everything unlisted get 0x8140, the same code the sweeps pad with.
uint16_t xlate_fullwidth_code(uint32_t code) {
  if (code >= '0' && code <= '9') return static_cast<uint16_t>(0x824F + (code - '0'));
  if (code >= 'A' && code <= 'Z') return static_cast<uint16_t>(0x8260 + (code - 'A'));
  if (code >= 'a' && code <= 'z') return static_cast<uint16_t>(0x8281 + (code - 'a'));
  for (const Punctuation& p : kPunctuation) {
    if (static_cast<uint32_t>(static_cast<uint8_t>(p.character)) == code) return p.code;
  }
  return 0x8140;
}

// Loader and hook must both go through this function, or the entries would never be found.
uint64_t xlate_text_hash(const void* bytes, size_t size) { return fnv1a64(bytes, size, FNV1A64_STATE_BASIS); }

std::string xlate_ascii_characters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    uint32_t code = ' ';
    size_t length = 1;
    if (b < 0x80) {
      code = b;
    } else if (b >= 0xC0 && b < 0xE0 && i + 2 <= n) {
      code = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
      length = 2;
    } else if (b >= 0xE0 && b < 0xF0 && i + 3 <= n) {
      code = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      length = 3;
    }
    i += length;
    // The bytes EF BC A1 decode to 0xFF21, and taking off 0xFEE0 leaves 0x41, 'A'. Line feed,
    // carriage return and form feed pass unchanged, as the writers give them their own codes.
    if (code >= 0xFF01 && code <= 0xFF5E) code -= 0xFEE0;
    if (code >= 0x7F) code = ' ';  // the ideographic space among them
    out += static_cast<char>(code);
  }
  return out;
}

// Exactly two bytes are added per character, which the sweeps count on when they fit text to a
// width. 'A' is 0x8260, written as 82 60, or as 60 82 with `low_first`.
void xlate_append_code(std::string& out, uint8_t character, bool low_first) {
  const uint16_t code = xlate_fullwidth_code(character);
  const char hi = static_cast<char>(code >> 8), lo = static_cast<char>(code & 0xFF);
  out += low_first ? lo : hi;
  out += low_first ? hi : lo;
}

// Rebuilds everything from the directory. It takes no lock itself: both callers here already hold
// the state's, and a `std::mutex` must not be locked twice by one thread.
void xlate_load_tables() {
  TranslationState& s = xlate_state();
  s.entries.clear();
  s.glyph_labels.clear();
  s.vram_patches.clear();
  s.message_patches.clear();
  s.separators.clear();
  s.glyph_pending = s.message_pending = s.separator_pending = 0;
  // Cleared up front because the early return below leaves no entries to mark texts by.
  for (auto& [hash, text] : s.captured) text.translated = 0;

  std::error_code ec;
  if (s.directory.empty() || !fs::is_directory(s.directory, ec)) {
    s.apply.store(0, std::memory_order_relaxed);
    // Capture may still be on without a directory, so the hook flag is worked out afresh and not
    // simply lowered.
    xlate_refresh_hook_flag();
    return;
  }
  const bool refused = s.language.empty() || s.language == "off" || s.language == "jp";

  // Directory order is bytewise name order here, so later names win on every machine.
  std::vector<fs::path> files;
  // The error-code forms do not throw: a failing step ends the listing with the files found so
  // far, and `type_ec` keeps trouble with one file from ending it.
  for (fs::directory_iterator it(s.directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().extension() == ".toml" && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  // The iterator's own order is unspecified. Names compare as text, so "10.toml" is read before
  // "2.toml", and the latter wins where both hold the same source.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  size_t loaded = 0, files_read = 0;
  for (const fs::path& path : files) {
    const TomlFileResult parsed = toml_file_parse(path, TOML_OWN_FILE_LIMITS);
    if (!parsed.ok || !parsed.root.is_table()) {
      const std::string why = parsed.ok ? std::string("the document is not a table") : one_line(parsed.message);
      std::fprintf(stderr, "[xlate] skipped %s: %s\n", path.string().c_str(), why.c_str());
      continue;
    }
    // A fresh reader for each file, so every file can report its own first mistyped value.
    FileReader reader{s.language, {}};
    loaded += read_file(s, reader, parsed.root, refused);
    if (!reader.first_fault.empty()) {
      std::fprintf(stderr, "[xlate] %s: %s; that record is left out\n", path.string().c_str(),
                   reader.first_fault.c_str());
    }
    ++files_read;
  }

  // All records start as pending. The hook runs a sweep only while its count is above zero, and
  // each sweep stores how many are still unmatched.
  s.glyph_pending = static_cast<int32_t>(s.glyph_labels.size());
  s.message_pending = static_cast<int32_t>(s.message_patches.size());
  s.separator_pending = static_cast<int32_t>(s.separators.size());
  const bool any = !s.entries.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                   !s.message_patches.empty() || !s.separators.empty();
  const bool apply = !refused && any;
  // The relaxed store does not publish the tables; the hook is kept from seeing them half built by
  // taking the lock before it reads them.
  s.apply.store(apply ? 1 : 0, std::memory_order_relaxed);
  for (auto& [hash, text] : s.captured) text.translated = s.entries.count(hash) != 0 ? 1 : 0;
  xlate_refresh_hook_flag();
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               loaded, s.glyph_labels.size(), s.vram_patches.size(), s.message_patches.size(), files_read,
               s.directory.c_str(), s.language.c_str(), apply ? "on" : "off");
}

// A non-empty PSX_LANG beats the argument. An empty argument keeps the language or directory
// already in the state.
void xlate_init(const std::string& game_dir, const std::string& language) {
  TranslationState& s = xlate_state();
  std::lock_guard<std::mutex> hold(s.lock);
  const char* env_lang = std::getenv("PSX_LANG");
  if (env_lang != nullptr && env_lang[0] != '\0') {
    s.language = env_lang;
  } else if (!language.empty()) {
    s.language = language;
  }
  if (!game_dir.empty()) s.directory = (fs::path(game_dir) / "translations").string();
  const char* capture = std::getenv("PSX_XLATE_CAPTURE");
  // Only the first character counts, and any other value leaves the capture flag as it was.
  if (capture != nullptr && capture[0] == '0') s.capture.store(0, std::memory_order_relaxed);
  if (capture != nullptr && capture[0] == '1') s.capture.store(1, std::memory_order_relaxed);
  xlate_load_tables();
  xlate_refresh_hook_flag();
}

// PSX_LANG wins here too, so while it is set the argument has no effect. Unlike in `xlate_init`,
// an empty language is taken over, and it turns translation off.
void xlate_set_language(const std::string& language) {
  TranslationState& s = xlate_state();
  const char* env_lang = std::getenv("PSX_LANG");
  const std::string wanted = env_lang != nullptr && env_lang[0] != '\0' ? std::string(env_lang) : language;
  std::lock_guard<std::mutex> hold(s.lock);
  // The same language returns without a reload, so edited table files are not picked up this way.
  if (wanted == s.language) return;
  s.language = wanted;
  xlate_load_tables();
}
