// The translation hooks: at every guest function entry the argument registers are looked at for pointers to game
// text, which is recorded (capture) and, when the tables hold a translation, replaced by a re-encoded copy in free
// stack space below the guest's stack pointer; every 512th entry rewrites the fixed labels and messages in place.
// After VRAM uploads the translated text images are laid back over their rectangles.
#include <cstring>
#include <mutex>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "enhance/translation.h"
#include "enhance/translation_internal.h"
#include "gpu/renderer.h"

namespace {

// Guest addresses whose physical form lies below this are RAM (mirrored through the RAM size mask).
constexpr uint32_t kWindow = 0x800000u;
constexpr uint32_t kPhysical = 0x1FFFFFFFu;
constexpr uint32_t kMaxText = 511;        // longer texts are not considered
constexpr uint32_t kMaxCopy = 512;        // a translated copy's most bytes before its terminator
constexpr uint32_t kStackGap = 2304;      // the copy lies this far below the stack pointer
constexpr uint32_t kCopyStride = 520;     // a further copy of the same call lies this much lower again
constexpr uint32_t kRingSpan = 516;       // bytes of a recent copy the hook never looks at again
constexpr uint32_t kLowestStack = 0x80001000u;

bool usable(uint32_t address) { return (address & kPhysical) < kWindow; }

struct GuestRam {
  uint8_t* base;
  uint32_t mask;
  uint32_t offset(uint32_t address) const { return (address & kPhysical) & mask; }
  uint8_t& at(uint32_t address) const { return base[offset(address)]; }
  bool matches(uint32_t address, const std::string& bytes) const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (at(address + static_cast<uint32_t>(i)) != static_cast<uint8_t>(bytes[i])) return false;
    }
    return true;
  }
  void write(uint32_t address, const std::string& bytes) const {
    for (size_t i = 0; i < bytes.size(); ++i) at(address + static_cast<uint32_t>(i)) = static_cast<uint8_t>(bytes[i]);
  }
  // The code-integrity guard's reference image follows text the game itself would never have changed.
  void tell_guard(uint32_t address, uint32_t length) const {
    uint8_t bytes[kMaxCopy + 8];
    while (length > 0) {
      const uint32_t n = length < sizeof bytes ? length : static_cast<uint32_t>(sizeof bytes);
      for (uint32_t i = 0; i < n; ++i) bytes[i] = at(address + i);
      text_guard_update_image(offset(address), bytes, n);
      address += n;
      length -= n;
    }
  }
};

bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool first_byte_plausible(uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xDF) || (b >= 0xE0 && b <= 0xFC);
}
bool common_lead(uint8_t b) { return (b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA); }

// What the scan found at one register's address.
struct Scan {
  uint8_t bytes[kMaxText + 2];
  uint32_t length = 0;
  int32_t term = XLATE_TERM_NUL;
  uint32_t double_chars = 0, counted = 0, common = 0, kana = 0;
  bool control = false;  // a single byte below 0x20 other than a line feed and 0x10
};

// The text at `h` up to its terminator; false when it runs past the longest text.
bool scan_text(const GuestRam& ram, uint32_t h, Scan& s) {
  uint32_t a = h;
  for (;;) {
    if (!usable(a)) {
      s.term = XLATE_TERM_NUL;
      return true;
    }
    const uint8_t b = ram.at(a);
    if (b == 0) {
      s.term = XLATE_TERM_NUL;
      return true;
    }
    const bool next_usable = usable(a + 1);
    const uint8_t next = next_usable ? ram.at(a + 1) : 0;
    if (b == 0xFF && next_usable && next == 0xFF) {
      s.term = XLATE_TERM_FFFF;
      return true;
    }
    if (lead_byte(b) && next_usable && trail_byte(next)) {
      if (s.length + 2 > kMaxText) return false;
      s.bytes[s.length++] = b;
      s.bytes[s.length++] = next;
      ++s.double_chars;
      ++s.counted;
      if (common_lead(b)) ++s.common;
      if ((b == 0x82 && next > 0x4E) || b == 0x83) ++s.kana;
      a += 2;
      continue;
    }
    if (s.length + 1 > kMaxText) return false;
    s.bytes[s.length++] = b;
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++s.counted;
    if (b < 0x20 && b != 0x0A && b != 0x10) s.control = true;
    a += 1;
  }
}

bool in_ring(const TranslationState& st, uint32_t h) {
  const uint32_t p = h & kPhysical;
  for (const auto& slot : st.ring) {
    const uint32_t r = slot.load(std::memory_order_relaxed);
    if (r != 0 && p - (r & kPhysical) < kRingSpan) return true;
  }
  return false;
}

// Starts right after a NUL, the end of the window or an 0xFF 0xFF terminator: the start of a string.
bool starts_a_string(const GuestRam& ram, uint32_t h) {
  if (!usable(h - 1) || ram.at(h - 1) == 0) return true;
  return usable(h - 2) && ram.at(h - 2) == 0xFF && ram.at(h - 1) == 0xFF;
}

bool worth_capturing(const GuestRam& ram, uint32_t h, const Scan& s) {
  if (!starts_a_string(ram, h) || s.length < 4) return false;
  return s.double_chars >= 1 && s.kana >= 2 && 5 * s.common >= 4 * s.double_chars && 4 * s.common >= s.length;
}

void capture(TranslationState& st, const Scan& s, uint64_t hash, uint32_t h, uint32_t pc, uint32_t ra) {
  const auto it = st.captured.find(hash);
  if (it != st.captured.end()) {
    CapturedText& c = it->second;
    ++c.count;
    c.addr = h;
    c.pc = pc;
    c.ra = ra;
    return;
  }
  if (st.captured.size() >= XLATE_CAPTURE_LIMIT) return;
  CapturedText c;
  c.stored_length = static_cast<uint16_t>(s.length < sizeof c.bytes ? s.length : sizeof c.bytes);
  std::memcpy(c.bytes, s.bytes, c.stored_length);
  c.length = static_cast<uint16_t>(s.length);
  c.addr = h;
  c.pc = pc;
  c.ra = ra;
  c.count = 1;
  c.term = s.term;
  c.translated = st.entries.count(hash) != 0 ? 1 : 0;
  st.captured.emplace(hash, c);
}

// The translation as the bytes of the copy (without its terminator) for a text ended the `kind` way.
std::string encode_copy(const std::string& text, int32_t kind, bool low_first) {
  std::string out;
  for (char c : xlate_ascii_characters(text)) {
    switch (c) {
      case '\n':
        if (kind == XLATE_TERM_FFFF) out += "\xFE\xFF";
        break;
      case '\r': out += "\x10\xFC"; break;
      case '\f': out += "\x30\xFC"; break;
      default: xlate_append_code(out, static_cast<uint8_t>(c), low_first); break;
    }
  }
  return out;
}

// Writes the translated copy of `entry` for the register and points it there; false when a check refuses.
bool replace(TranslationState& st, const GuestRam& ram, CpuContext* ctx, int reg, const Scan& s,
             const TranslationEntry& entry, uint32_t copies) {
  if (s.term == XLATE_TERM_NUL && s.control && !xlate_switches().allow_nul) return false;
  const int32_t kind = entry.term == XLATE_TERM_NUL ? s.term : entry.term;
  const std::string bytes = encode_copy(entry.text, kind, xlate_switches().little_endian);
  if (bytes.empty()) return false;
  const uint32_t sp = ctx->gpr[29];
  const uint32_t d = (sp & ~7u) - kStackGap - kCopyStride * copies;
  const auto length = static_cast<uint32_t>(bytes.size());
  if (!usable(d) || sp < kLowestStack || length > kMaxCopy || (d & kPhysical) + length + 2 > kWindow) return false;
  ram.write(d, bytes);
  if (kind == XLATE_TERM_FFFF) {
    ram.at(d + length) = 0xFF;
    ram.at(d + length + 1) = 0xFF;
  } else {
    ram.at(d + length) = 0;
  }
  const uint64_t slot = st.ring_index.fetch_add(1, std::memory_order_relaxed) % XLATE_RING_SIZE;
  st.ring[slot].store(d, std::memory_order_relaxed);
  ctx->gpr[reg] = d;
  st.hits.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void sweep_glyph_labels(TranslationState& st, const GuestRam& ram) {
  int32_t pending = 0;
  for (GlyphLabel& label : st.glyph_labels) {
    if (label.patched) continue;
    if (!usable(label.addr) || !usable(label.addr + label.width - 1) || !ram.matches(label.addr, label.source)) {
      ++pending;
      continue;
    }
    const uint32_t even = label.width & ~1u;
    std::string out;
    for (char c : xlate_ascii_characters(label.text)) {
      if (out.size() + 2 > even) break;
      xlate_append_code(out, static_cast<uint8_t>(c), true);
    }
    while (out.size() + 2 <= even) out += "\x40\x81";
    ram.write(label.addr, out);
    ram.tell_guard(label.addr, static_cast<uint32_t>(out.size()));
    label.patched = 1;
  }
  st.glyph_pending = pending;
}

void sweep_message_patches(TranslationState& st, const GuestRam& ram) {
  int32_t pending = 0;
  for (MessagePatch& patch : st.message_patches) {
    if (patch.applied) continue;
    const auto source_length = static_cast<uint32_t>(patch.source.size());
    // The terminator may follow the source's last byte: the range it can reach must be RAM too.
    if (!usable(patch.addr) || !usable(patch.addr + source_length + 1) || !ram.matches(patch.addr, patch.source)) {
      ++pending;
      continue;
    }
    patch.applied = 1;
    std::string out;
    for (char c : xlate_ascii_characters(patch.text)) {
      switch (c) {
        case '\r': out += "\x10\xFC"; break;
        case '\f': out += "\x30\xFC"; break;
        case '\n': out += "\xFE\xFF"; break;
        default: xlate_append_code(out, static_cast<uint8_t>(c), true); break;
      }
    }
    while (out.size() > source_length) out.resize(out.size() - 2);
    if (out.empty()) continue;
    if (patch.term != XLATE_TERM_NONE) {
      while (out.size() + 2 <= source_length) out += "\x40\x81";
    }
    const auto length = static_cast<uint32_t>(out.size());
    ram.write(patch.addr, out);
    if (patch.term == XLATE_TERM_NUL) ram.at(patch.addr + length) = 0;
    if (patch.term == XLATE_TERM_FFFF) {
      ram.at(patch.addr + length) = 0xFF;
      ram.at(patch.addr + length + 1) = 0xFF;
    }
    ram.tell_guard(patch.addr, length + 2);
  }
  st.message_pending = pending;
}

void sweep_separators(TranslationState& st, const GuestRam& ram) {
  int32_t pending = 0;
  for (MessageSeparator& sep : st.separators) {
    if (sep.applied) continue;
    if (!usable(sep.addr) || !usable(sep.addr + 1) || ram.at(sep.addr) != 0x40 || ram.at(sep.addr + 1) != 0x81) {
      ++pending;
      continue;
    }
    ram.at(sep.addr) = 0xFF;
    ram.at(sep.addr + 1) = 0xFF;
    ram.tell_guard(sep.addr, 2);
    sep.applied = 1;
  }
  st.separator_pending = pending;
}

GuestRam guest_ram() {
  uint8_t* base = bus_ram_base();
  return GuestRam{base, base != nullptr ? bus_ram_mask() : 0};
}

}  // namespace

void xlate_text_call(CpuContext* ctx, uint32_t target) {
  TranslationState& st = xlate_state();
  const bool capture_on = st.capture.load(std::memory_order_relaxed) != 0;
  const bool apply_on = st.apply.load(std::memory_order_relaxed) != 0;
  if (!capture_on && !apply_on) return;
  const GuestRam ram = guest_ram();
  if (ram.base == nullptr) return;
  const uint64_t n = st.calls.fetch_add(1, std::memory_order_relaxed);
  if (apply_on && n % 512 == 0) {
    std::lock_guard<std::mutex> hold(st.lock);
    if (st.glyph_pending > 0) sweep_glyph_labels(st, ram);
    if (st.message_pending > 0) sweep_message_patches(st, ram);
    if (st.separator_pending > 0) xlate_apply_msg_separators(ram.base);
  }
  uint32_t copies = 0;
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t h = ctx->gpr[reg];
    if (!usable(h) || !first_byte_plausible(ram.at(h)) || in_ring(st, h)) continue;
    Scan s;
    if (!scan_text(ram, h, s)) continue;
    if (s.double_chars < 2 && s.counted < 3) continue;
    const uint64_t hash = xlate_text_hash(s.bytes, s.length);
    const bool keep = capture_on && worth_capturing(ram, h, s);
    if (!keep && !apply_on) continue;
    std::lock_guard<std::mutex> hold(st.lock);
    if (keep) capture(st, s, hash, h, target, ctx->gpr[31]);
    if (!apply_on) continue;
    const auto it = st.entries.find(hash);
    if (it != st.entries.end() && replace(st, ram, ctx, reg, s, it->second, copies)) ++copies;
  }
}

void xlate_apply_msg_separators(uint8_t* ram) {
  if (ram == nullptr) return;
  sweep_separators(xlate_state(), GuestRam{ram, bus_ram_mask()});
}

int xlate_patch_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h, bool forced) {
  int applied = 0;
  for (VramTextPatch& p : xlate_state().vram_patches) {
    if (!forced && (p.x < x || p.y < y || p.x + p.w > x + w || p.y + p.h > y + h)) continue;
    bool same = true;
    for (int32_t r = 0; r < p.h && same; ++r) {
      for (int32_t c = 0; c < p.w; ++c) {
        if (renderer_vram_read(p.x + c, p.y + r) != p.source[static_cast<size_t>(r) * p.w + c]) {
          same = false;
          break;
        }
      }
    }
    if (!same) continue;
    for (int32_t r = 0; r < p.h; ++r) {
      for (int32_t c = 0; c < p.w; ++c) renderer_poke(p.x + c, p.y + r, p.replacement[static_cast<size_t>(r) * p.w + c]);
    }
    ++p.applied;
    ++applied;
  }
  return applied;
}

void xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
  TranslationState& st = xlate_state();
  if (st.apply.load(std::memory_order_relaxed) != 1) return;
  std::lock_guard<std::mutex> hold(st.lock);
  if (st.vram_patches.empty()) return;
  xlate_patch_vram_rect(x, y, w, h, false);
}
