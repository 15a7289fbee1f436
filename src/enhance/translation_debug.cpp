// The debug command "xlate": the layer's counters, its labels and VRAM patches, a reload, and the captured texts
// (all of them, or those still without a translation) as JSON without spaces.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/quoted_text.h"
#include "enhance/translation.h"
#include "enhance/translation_internal.h"

namespace {

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string& out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so the count is capped at what the
  // buffer holds: a 300-character result adds its first 255. Text of open length therefore goes
  // through json_escape_append or is added piece by piece.
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// Room left for more in the caller's buffer (one character stays for the NUL).
size_t room(const std::string& out, size_t capacity) { return out.size() + 1 < capacity ? capacity - 1 - out.size() : 0; }

// Adds one element to an array when the room rule allows it and the element still leaves space to close the array.
void add_element(std::string& out, const std::string& element, size_t capacity, size_t need, bool& first) {
  // An element goes in whole or not at all, which keeps the JSON well formed. The 2 stands for a
  // comma and a closing bracket: with 600 characters of room and a need of 512, an element of 598
  // fits and one of 599 is left out. Once the room is below the need, nothing more is added.
  if (room(out, capacity) < need || room(out, capacity) < element.size() + 2) return;
  if (!first) out += ',';
  out += element;
  first = false;
}

void stats(const TranslationState& s, std::string& out) {
  size_t glyph_patched = 0, msg_patched = 0;
  uint64_t vram_applied = 0;
  for (const GlyphLabel& g : s.glyph_labels) glyph_patched += g.patched;
  for (const MessagePatch& m : s.message_patches) msg_patched += m.applied;
  for (const VramTextPatch& v : s.vram_patches) vram_applied += v.applied;
  out += "{\"lang\":\"";
  // The language is the only free text in this reply, so it alone needs escaping.
  json_escape_append(out, s.language);
  append_format(out, "\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,",
                flag(s.apply.load() != 0), flag(s.capture.load() != 0), s.entries.size(), s.captured.size());
  append_format(out, "\"calls\":%" PRIu64 ",\"hits\":%" PRIu64 ",", s.calls.load(), s.hits.load());
  append_format(out, "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,", s.glyph_labels.size(),
                glyph_patched, s.glyph_pending);
  append_format(out, "\"vram_patches\":%zu,\"vram_applied\":%" PRIu64 ",", s.vram_patches.size(), vram_applied);
  append_format(out, "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
                s.message_patches.size(), msg_patched, s.message_pending);
}

void glyphs(const TranslationState& s, std::string& out, size_t capacity) {
  out += '[';
  bool first = true;
  for (const GlyphLabel& g : s.glyph_labels) {
    // Built apart from the reply so that add_element can judge its full length before anything is
    // added.
    std::string e;
    append_format(e, "{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", g.addr, g.width, flag(g.patched != 0));
    json_escape_append(e, g.text);
    e += "\"}";
    add_element(out, e, capacity, 256, first);
  }
  out += ']';
}

void vram(TranslationState& s, std::string& out, size_t capacity) {
  // Runs before the listing, so the counts below already include what this call applied. With
  // application switched off the command only lists. The caller holds the lock that
  // xlate_patch_vram_rect requires.
  const int applied_now = s.apply.load() != 0 ? xlate_patch_vram_rect(0, 0, 1024, 512, true) : 0;
  append_format(out, "{\"applied_now\":%d,\"patches\":[", applied_now);
  bool first = true;
  for (const VramTextPatch& p : s.vram_patches) {
    std::string e;
    append_format(e, "{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", p.x, p.y, p.w, p.h, p.applied);
    add_element(out, e, capacity, 160, first);
  }
  out += "]}";
}

void captured(const TranslationState& s, std::string& out, size_t capacity, bool untranslated_only) {
  out += '[';
  bool first = true;
  for (const auto& [hash, c] : s.captured) {
    if (untranslated_only && c.translated) continue;
    std::string e;
    append_format(e, "{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",", hash, c.addr,
                  c.pc, c.ra);
    append_format(e, "\"len\":%u,\"count\":%" PRIu64 ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"", c.length, c.count,
                  c.term == XLATE_TERM_FFFF ? "ffff" : "nul", flag(c.translated != 0));
    // The hex covers the stored bytes only, two digits each, while "len" above comes from a
    // separate field; a reader should not work out one from the other.
    for (uint16_t i = 0; i < c.stored_length; ++i) append_format(e, "%02x", c.bytes[i]);
    e += "\"}";
    add_element(out, e, capacity, 512, first);
  }
  out += ']';
}

}  // namespace

size_t xlate_debug_json(const char* action, char* out, size_t capacity) {
  if (out == nullptr || capacity < 1) return 0;
  const char* a = action != nullptr ? action : "stats";
  TranslationState& s = xlate_state();
  std::string reply;
  {
    // Held while the reply is built, because the listings walk the live tables and both the reload
    // and the VRAM patching expect their caller to hold it. The copy to the caller's buffer needs
    // only the finished string and comes after the release.
    std::lock_guard<std::mutex> hold(s.lock);
    if (std::strcmp(a, "stats") == 0) {
      stats(s, reply);
    } else if (std::strcmp(a, "glyph") == 0) {
      glyphs(s, reply, capacity);
    } else if (std::strcmp(a, "reload") == 0) {
      xlate_load_tables();
      append_format(reply, "{\"reloaded\":true,\"entries\":%zu}", s.entries.size());
    } else if (std::strcmp(a, "vpatch") == 0) {
      vram(s, reply, capacity);
    } else {
      // Any action not named above lists the captured texts, so a mistyped one gives the full list
      // and no error.
      captured(s, reply, capacity, std::strcmp(a, "todo") == 0);
    }
  }
  // Only a buffer too small for even the fixed replies cuts one short.
  const size_t n = reply.size() < capacity ? reply.size() : capacity - 1;
  // n is at most capacity - 1, so the terminator below always has its place; with a capacity of 1
  // only the terminator is written.
  std::memcpy(out, reply.data(), n);
  out[n] = 0;
  return n;
}
