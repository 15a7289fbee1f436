// The one writer of crash and report files. It runs inside signal handlers, so it only opens, writes and
// renames through a working-directory descriptor taken once at install (before that, the current folder);
// nothing here allocates, locks or touches stdio. A file is first written whole under a temporary name and then
// renamed over the old one, so a reader (or a crash in the middle) never sees half a file.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes the working-directory descriptor (O_DIRECTORY | O_CLOEXEC) once; later calls keep the first one.
void diag_workdir_capture();
// The descriptor, or AT_FDCWD before the capture.
int diag_workdir_fd();

// Writes `length` bytes to "<name>.<pid>.tmp" and renames it over `name`. With `sync` the data is flushed to
// disk before the rename. False (and the old file left alone) when any step fails.
bool diag_file_replace(const char* name, const void* data, size_t length, bool sync);
// The same with a fixed temporary name ("<name>.tmp"), for files whose temporary name is fixed.
bool diag_file_replace_via(const char* name, const char* temporary, const void* data, size_t length, bool sync);

// Test seam: called after the temporary file is written and before the rename; false stops the writer there
// (the temporary file is removed). Null (the default) always renames.
using DiagBeforeRenameHook = bool (*)(const char* name);
void diag_set_before_rename_hook(DiagBeforeRenameHook hook);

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
