// Text built a printf piece at a time, in two forms under one overflow rule.
//
// The rule: a piece that does not fit whole is dropped whole and the text is marked cut. What is kept is always
// a NUL-terminated run of whole pieces (so a cut never splits a number, an escape or a UTF-8 sequence), and a
// later piece that fits still lands: the closing brackets a writer appends last survive the loss of a long member
// before them. A writer whose output shape needs more (an empty reply when anything was lost, nothing after the
// first loss) reads `cut` and decides.
//
// FixedText writes into a buffer its caller owns. text_put's formatter is our own and is safe in a signal handler
// (no allocation, no lock, no locale, no stdio): the crash and freeze reports use it. text_printf has every
// printf conversion (vsnprintf), for writers outside handlers that print floating point.
//
// GrowingText owns a heap buffer that doubles from a start size up to a limit (the debug port's replies).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct FixedText {
  char* data = nullptr;
  size_t capacity = 0;  // bytes of `data`, the terminating NUL included
  size_t length = 0;
  bool cut = false;  // a piece was dropped
};

// An empty text over `data` (terminated at once when `capacity` is not 0).
FixedText fixed_text(char* data, size_t capacity);
// Bytes left in the buffer, the one the terminating NUL takes included: a piece of n bytes fits while n < room.
inline size_t text_room(const FixedText& t) { return t.length < t.capacity ? t.capacity - t.length : 0; }

// printf-style pieces; false when the piece was dropped. text_put knows %s, %c, %d, %i, %u, %x, %X and %% with
// the flags '0' and '-', a width and the lengths l, ll and z, and gives vsnprintf's bytes for them (any other
// conversion drops the piece).
bool text_put(FixedText& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool text_vput(FixedText& t, const char* format, va_list args);
bool text_printf(FixedText& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool text_vprintf(FixedText& t, const char* format, va_list args);
// Appends one piece unless the text is already cut, so no later piece lands after a dropped one (a record
// written member by member stays a prefix of whole members).
void text_member(FixedText& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Raw bytes as one piece.
bool text_put_raw(FixedText& t, const char* bytes, size_t count);
// Each byte as a piece of two lower-case hexadecimal digits.
bool text_put_hex(FixedText& t, const uint8_t* bytes, size_t count);
// Empties the text (and clears `cut`).
void text_clear(FixedText& t);

struct GrowingText {
  char* data = nullptr;  // malloc'd; NUL-terminated once it exists
  size_t length = 0;
  size_t capacity = 0;
  size_t start = 0;  // the first capacity; each growth doubles it
  size_t limit = 0;  // the largest capacity, the terminating NUL included
  bool cut = false;  // a piece was dropped
};

// Makes room for `extra` more bytes and a NUL; false (nothing changed) when that would pass the limit or the
// memory cannot be had.
bool growing_text_reserve(GrowingText& t, size_t extra);
// Lines as pieces: a printf text (every conversion) or `count` bytes, each followed by a newline and kept or
// dropped together with it; a dropped line marks the text cut.
bool growing_text_vprintf_line(GrowingText& t, const char* format, va_list args);
bool growing_text_put_line(GrowingText& t, const char* bytes, size_t count);
// Frees the buffer; the start and the limit stay.
void growing_text_free(GrowingText& t);
