#include "diag/report_writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace {

// One conversion of the formatter below: flags '0' and '-', a width, the lengths l, ll and z.
struct Conversion {
  bool zero = false, left = false;
  int width = 0;
  int length = 0;  // 0: int, 1: long, 2: long long, 3: size_t
};

// Appends `text` (`count` bytes) padded to the conversion's width; `sign` goes before zero padding.
bool put_padded(char* out, size_t capacity, size_t& at, const Conversion& c, const char* sign, const char* text,
                size_t count) {
  const size_t sign_length = sign != nullptr ? 1 : 0;
  const size_t body = sign_length + count;
  const size_t pad = static_cast<size_t>(c.width) > body ? static_cast<size_t>(c.width) - body : 0;
  if (at + body + pad >= capacity) return false;
  const char fill = c.zero && !c.left ? '0' : ' ';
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
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      if (at + 1 >= capacity) return false;
      out[at++] = *f;
      continue;
    }
    Conversion c;
    for (++f; *f == '0' || *f == '-'; ++f) (*f == '0' ? c.zero : c.left) = true;
    while (*f >= '0' && *f <= '9') c.width = c.width * 10 + (*f++ - '0');
    if (*f == 'z') c.length = 3, ++f;
    while (*f == 'l') ++c.length, ++f;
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
          const long long x = c.length == 0 ? va_arg(args, int) : c.length == 1 ? va_arg(args, long)
                              : c.length == 2 ? va_arg(args, long long) : static_cast<long long>(va_arg(args, ssize_t));
          v = x < 0 ? 0ull - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
          if (x < 0) sign = "-";
        } else {
          v = c.length == 0 ? va_arg(args, unsigned) : c.length == 1 ? va_arg(args, unsigned long)
              : c.length == 2 ? va_arg(args, unsigned long long) : va_arg(args, size_t);
        }
        const unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
        const char* set = *f == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        char reversed[24];
        do {
          reversed[n++] = set[v % base];
          v /= base;
        } while (v != 0);
        for (size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
        if (!put_padded(out, capacity, at, c, sign, digits, n)) return false;
        continue;
      }
      default:
        return false;  // not a conversion the writers use
    }
  }
  return true;
}

}  // namespace

bool diag_append(DiagText& text, const char* format, ...) {
  if (text.length >= text.capacity) return false;
  size_t at = text.length;
  va_list args;
  va_start(args, format);
  const bool ok = format_into(text.data, text.capacity, at, format, args);
  va_end(args);
  if (!ok) {
    text.data[text.length] = '\0';
    return false;
  }
  text.data[at] = '\0';
  text.length = at;
  return true;
}

bool diag_append_raw(DiagText& text, const char* bytes, size_t count) {
  if (text.length + count >= text.capacity) return false;
  std::memcpy(text.data + text.length, bytes, count);
  text.length += count;
  text.data[text.length] = '\0';
  return true;
}

void diag_append_hex(DiagText& text, const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    if (text.capacity - text.length < 3) break;
    text.data[text.length++] = digits[bytes[i] >> 4];
    text.data[text.length++] = digits[bytes[i] & 15];
  }
  if (text.length < text.capacity) text.data[text.length] = '\0';
}

void diag_escape(char* out, size_t limit, const char* in, bool controls_as_spaces) {
  if (limit == 0) return;
  size_t o = 0;
  for (const char* p = in ? in : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"') {
      if (o + 2 >= limit) break;
      out[o++] = '\\';
      out[o++] = static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      if (!controls_as_spaces) continue;
      if (o + 1 >= limit) break;
      out[o++] = ' ';
    } else {
      if (o + 1 >= limit) break;
      out[o++] = static_cast<char>(c);
    }
  }
  // A cut must not split a UTF-8 sequence.
  if (o > 0 && (static_cast<unsigned char>(out[o - 1]) & 0x80) != 0) {
    size_t start = o;
    while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const unsigned char lead = static_cast<unsigned char>(out[start - 1]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (o - (start - 1) < need) o = start - 1;
    }
  }
  out[o] = '\0';
}

bool diag_utc_text(char* out, size_t size, int64_t seconds) {
  if (size == 0) return false;
  out[0] = '\0';
  if (seconds < 0) return false;
  int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  DiagText text{out, size, 0};
  if (!diag_append(text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                   static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                   static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60))) {
    out[0] = '\0';
    return false;
  }
  return true;
}

int64_t diag_wall_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}
