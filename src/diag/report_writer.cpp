/*
 * Turns text into the inside of a JSON string and seconds since 1970 into a UTC stamp. Both write
 * into the caller's buffer and, unless its size is 0, leave it terminated, on failure too.
 */
#include "diag/report_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

void diag_escape(char* out, size_t limit, const char* in, bool controls_as_spaces) {
  if (limit == 0) return;
  size_t o = 0;
  for (const char* p = in ? in : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"') {
      // Two bytes plus the terminator must fit, so an escape is never cut in half.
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
    // Goes back over continuation bytes to the lead byte. If E2 82 AC was cut after 82, two bytes
    // remain of three and both are removed.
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
  // Years are counted from 1 March here, so the leap day comes last. Second 0 gives day 719468,
  // era 4, year 1969 and day of year 306, thus month index 10; that is January, and the step for
  // months 1 and 2 makes the year 1970.
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  FixedText text = fixed_text(out, size);
  if (!text_put(text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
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
