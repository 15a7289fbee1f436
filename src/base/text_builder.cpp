/*
 * Appends formatted pieces to a fixed buffer or to a heap buffer that grows, keeping each piece
 * whole or dropping it. For fixed text, a piece is written past the current length first, and
 * finish_piece then either moves the length over it or restores the NUL at the old end. For
 * growing text, lines go through growing_text_reserve, which may move the buffer, so the data
 * pointer is read again afterwards. A dropped piece sets `cut`, which stays set until the text is
 * cleared or freed.
 */
#include "base/text_builder.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One conversion of the formatter below: flags '0' and '-', a width, the lengths l, ll and z.
struct Conversion {
  // Both flags may be set at once; put_padded then lets `left` win and pads with spaces.
  bool zero = false, left = false;
  int width = 0;
  int length = 0;  // 0: int, 1: long, 2: long long, 3: size_t
};

// Appends `text` (`count` bytes) padded to the conversion's width; `sign` goes before zero padding.
bool put_padded(char* out, size_t capacity, size_t& at, const Conversion& c, const char* sign, const char* text,
                size_t count) {
  const size_t sign_length = sign != nullptr ? 1 : 0;
  const size_t body = sign_length + count;
  // Width 5 for -42 has a body of 3, so the pad is 2; a body as wide as the width or wider gets
  // none and is not shortened.
  const size_t pad = static_cast<size_t>(c.width) > body ? static_cast<size_t>(c.width) - body : 0;
  // Checked before the first byte is written. The >= keeps one byte for the NUL: with capacity 4
  // and `at` 0, 3 bytes fit and 4 do not.
  if (at + body + pad >= capacity) return false;
  const char fill = c.zero && !c.left ? '0' : ' ';
  // Spaces go before the sign and zeros after it: -42 in width 5 is "  -42" or "-0042".
  if (!c.left && fill == ' ') {
    std::memset(out + at, ' ', pad);
    at += pad;
  }
  if (sign != nullptr) out[at++] = *sign;
  if (!c.left && fill == '0') {
    std::memset(out + at, '0', pad);
    at += pad;
  }
  std::memcpy(out + at, text, count);
  at += count;
  if (c.left) {
    std::memset(out + at, ' ', pad);
    at += pad;
  }
  return true;
}

// The printf subset of the report writers (text, characters, decimal and hexadecimal integers), with the bytes
// vsnprintf gives for it, and nothing that allocates or reads the locale: handlers call it.
bool format_into(char* out, size_t capacity, size_t& at, const char* format, va_list args) {
  // `at` is the caller's own cursor, so giving up halfway leaves the text's length alone and
  // finish_piece can discard what was written.
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      if (at + 1 >= capacity) return false;
      out[at++] = *f;
      continue;
    }
    Conversion c;
    // A '0' counts as a flag only ahead of the width digits: "%08x" is zero fill with width 8,
    // "%10d" is plain width 10.
    for (++f; *f == '0' || *f == '-'; ++f) (*f == '0' ? c.zero : c.left) = true;
    while (*f >= '0' && *f <= '9') c.width = c.width * 10 + (*f++ - '0');
    if (*f == 'z') c.length = 3, ++f;
    while (*f == 'l') ++c.length, ++f;
    // 64-bit values need at most 20 decimal or 16 hexadecimal digits; the sign is passed
    // separately.
    char digits[24];
    size_t n = 0;
    const char* sign = nullptr;
    switch (*f) {
      case '%':
        if (!put_padded(out, capacity, at, Conversion{}, nullptr, "%", 1)) return false;
        continue;
      case 'c': {
        const char ch = static_cast<char>(va_arg(args, int));
        if (!put_padded(out, capacity, at, c, nullptr, &ch, 1)) return false;
        continue;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        if (!put_padded(out, capacity, at, c, nullptr, text, std::strlen(text))) return false;
        continue;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        const bool is_signed = *f == 'd' || *f == 'i';
        unsigned long long v;
        if (is_signed) {
          // The type read must match the type passed, or this argument and those after it are
          // misread.
          const long long x = c.length == 0   ? va_arg(args, int)
                              : c.length == 1 ? va_arg(args, long)
                              : c.length == 2 ? va_arg(args, long long)
                                              : static_cast<long long>(va_arg(args, ssize_t));
          // Negated as unsigned because the magnitude of the smallest long long, 2^63, does not
          // fit the signed type.
          v = x < 0 ? 0ull - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
          if (x < 0) sign = "-";
        } else {
          v = c.length == 0   ? va_arg(args, unsigned)
              : c.length == 1 ? va_arg(args, unsigned long)
              : c.length == 2 ? va_arg(args, unsigned long long)
                              : va_arg(args, size_t);
        }
        const unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
        const char* set = *f == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        char reversed[24];
        // Runs at least once so that 0 prints "0". Digits come out lowest first (42 gives '2',
        // '4') and are turned round below.
        do {
          reversed[n++] = set[v % base];
          v /= base;
        } while (v != 0);
        for (size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
        if (!put_padded(out, capacity, at, c, sign, digits, n)) return false;
        continue;
      }
      // A format ending in a lone '%' also lands here, before the loop could step past its
      // terminator.
      default: return false;  // not a conversion the writers use
    }
  }
  return true;
}

// Ends a piece: kept (the text grows to `at`) or dropped whole (the text stays and is marked cut).
bool finish_piece(FixedText& t, bool fits, size_t at) {
  if (!fits) {
    // The dropped piece may have overwritten the old NUL. This write needs length < capacity,
    // which the callers check first.
    t.data[t.length] = '\0';
    t.cut = true;
    return false;
  }
  t.length = at;
  t.data[at] = '\0';
  return true;
}

}  // namespace

FixedText fixed_text(char* data, size_t capacity) {
  FixedText t;
  t.data = data;
  // A null buffer gets capacity 0, so the length checks of the append functions refuse every piece
  // before touching `data`.
  t.capacity = data != nullptr ? capacity : 0;
  if (t.capacity > 0) data[0] = '\0';
  return t;
}

bool text_vput(FixedText& t, const char* format, va_list args) {
  if (t.length >= t.capacity) {
    t.cut = true;
    return false;
  }
  size_t at = t.length;
  const bool fits = format_into(t.data, t.capacity, at, format, args);
  return finish_piece(t, fits, at);
}

bool text_put(FixedText& t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = text_vput(t, format, args);
  va_end(args);
  return ok;
}

bool text_vprintf(FixedText& t, const char* format, va_list args) {
  if (t.length >= t.capacity) {
    t.cut = true;
    return false;
  }
  const size_t room = t.capacity - t.length;
  const int n = std::vsnprintf(t.data + t.length, room, format, args);
  // vsnprintf returns the full length wanted, so n equal to `room` already means the last
  // character was lost to the NUL. A negative n is a formatting error.
  const bool fits = n >= 0 && static_cast<size_t>(n) < room;
  return finish_piece(t, fits, fits ? t.length + static_cast<size_t>(n) : t.length);
}

bool text_printf(FixedText& t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = text_vprintf(t, format, args);
  va_end(args);
  return ok;
}

bool text_put_raw(FixedText& t, const char* bytes, size_t count) {
  if (t.length + count >= t.capacity) {
    if (t.length < t.capacity) t.data[t.length] = '\0';
    t.cut = true;
    return false;
  }
  std::memcpy(t.data + t.length, bytes, count);
  return finish_piece(t, true, t.length + count);
}

bool text_put_hex(FixedText& t, const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    const char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    // Stops at the first pair that does not fit; the pairs before it stay. With a room of 5, two
    // bytes are kept and the third is dropped.
    if (!text_put_raw(t, pair, 2)) return false;
  }
  return true;
}

void text_clear(FixedText& t) {
  t.length = 0;
  t.cut = false;
  if (t.capacity > 0) t.data[0] = '\0';
}

bool growing_text_reserve(GrowingText& t, size_t extra) {
  // Compared by subtraction so that a huge `extra` cannot wrap. With limit 16 and length 10, 5
  // more bytes pass and 6 do not.
  if (extra >= t.limit || t.length >= t.limit - extra) return false;  // the NUL needs one byte more
  const size_t need = t.length + extra + 1;
  if (t.data != nullptr && need <= t.capacity) return true;
  // `start` must not be 0 before the first growth, since doubling 0 would never reach `need`.
  size_t capacity = t.data != nullptr && t.capacity != 0 ? t.capacity : t.start;
  while (capacity < need) capacity *= 2;
  if (capacity > t.limit) return false;
  // Kept apart from t.data because a failed realloc leaves the old block allocated and still owned
  // by the text.
  char* grown = static_cast<char*>(std::realloc(t.data, capacity));
  if (grown == nullptr) return false;
  if (t.data == nullptr) grown[0] = '\0';
  t.data = grown;
  t.capacity = capacity;
  return true;
}

bool growing_text_put_line(GrowingText& t, const char* bytes, size_t count) {
  if (!growing_text_reserve(t, count + 1)) {
    t.cut = true;
    return false;
  }
  std::memcpy(t.data + t.length, bytes, count);
  t.data[t.length + count] = '\n';
  t.data[t.length + count + 1] = '\0';
  t.length += count + 1;
  return true;
}

bool growing_text_vprintf_line(GrowingText& t, const char* format, va_list args) {
  va_list again;
  // The first vsnprintf uses up `args`; a second pass needs its own copy.
  va_copy(again, args);
  // Formatted straight into the free room; a line longer than the room is formatted again once it is made.
  const size_t room = t.data != nullptr && t.capacity > t.length ? t.capacity - t.length : 0;
  const int n = std::vsnprintf(room > 0 ? t.data + t.length : nullptr, room, format, args);
  const size_t count = n >= 0 ? static_cast<size_t>(n) : 0;
  // The 2 are the newline and the NUL.
  bool ok = n >= 0 && count + 2 <= room;
  if (!ok && n >= 0 && growing_text_reserve(t, count + 1)) {
    // count + 1 covers the text and its NUL; the newline then replaces that NUL and a new one
    // follows.
    std::vsnprintf(t.data + t.length, count + 1, format, again);
    ok = true;
  }
  va_end(again);
  if (!ok) {
    // The first attempt may have left a truncated line after the kept text.
    if (t.data != nullptr) t.data[t.length] = '\0';
    t.cut = true;
    return false;
  }
  t.data[t.length + count] = '\n';
  t.data[t.length + count + 1] = '\0';
  t.length += count + 1;
  return true;
}

void growing_text_free(GrowingText& t) {
  std::free(t.data);
  t.data = nullptr;
  t.length = 0;
  t.capacity = 0;
  t.cut = false;
}

void text_member(FixedText& t, const char* format, ...) {
  if (t.cut) return;
  va_list args;
  va_start(args, format);
  text_vprintf(t, format, args);
  va_end(args);
}
