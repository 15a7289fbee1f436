// The reports' text: a text built in a fixed buffer by a formatter that is safe in signal handlers, escapes and
// the UTC stamp. Nothing here allocates, locks or touches stdio. The files themselves are written whole through
// core's one writer of crash and report files (core/report_files.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/report_files.h"

// A text being built in a fixed buffer: a piece that does not fit is dropped whole and the position stays.
struct DiagText {
  char* data;
  size_t capacity;
  size_t length;
};
// printf-style append; false when the piece was dropped. Our own formatter, safe in signal handlers: %s, %c,
// %d, %i, %u, %x, %X with the flags '0' and '-', a width and the lengths l, ll and z, giving vsnprintf's bytes
// (any other conversion drops the piece).
bool diag_append(DiagText& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends raw bytes; false when they do not fit.
bool diag_append_raw(DiagText& text, const char* bytes, size_t count);
// Appends `count` bytes as lower-case hexadecimal digit pairs, stopping while fewer than 3 bytes are left.
void diag_append_hex(DiagText& text, const uint8_t* bytes, size_t count);

// Escapes `in` into `out` (at most `limit` bytes of output, always terminated): backslash and double quote get a
// backslash; control characters are dropped, or become spaces with `controls_as_spaces`.
void diag_escape(char* out, size_t limit, const char* in, bool controls_as_spaces);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ" from the seconds since 1970, computed without the C library's
// time conversions (they lock); false for a time before 1970.
bool diag_utc_text(char* out, size_t size, int64_t seconds);
// Seconds since 1970 (CLOCK_REALTIME).
int64_t diag_wall_seconds();
