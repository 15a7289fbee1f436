// The text builder's one overflow rule in both forms, and text_put giving vsnprintf's bytes for its conversions.
#include "base/text_builder.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The reference side of each row. vsnprintf cuts at 255 characters here, so a row's output has to
// stay within that to be a full comparison.
std::string vsnprintf_text(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

TEST(TextBuilder, PutMatchesVsnprintf) {
  char buf[256];
  // ROW uses its arguments three times: stringised as the label, formatted by text_put in a lambda
  // called on the spot, and formatted by vsnprintf. The lambdas share buf, so each result is
  // copied into a string before the next row overwrites it.
  const struct {
    const char* what;
    std::string got;
    std::string want;
  } rows[] = {
#define ROW(...)                                \
  {#__VA_ARGS__,                                \
   [&] {                                        \
     FixedText t = fixed_text(buf, sizeof buf); \
     text_put(t, __VA_ARGS__);                  \
     return std::string(t.data, t.length);      \
   }(),                                         \
   vsnprintf_text(__VA_ARGS__)}
      ROW("%s|%5s|%-5s|", "ab", "cd", "ef"),
      ROW("%d %i %u %x %X", -42, 7, 4000000000u, 0xBEEFu, 0xBEEFu),
      ROW("%08X %-6d| %06d %c %%", 0x1234u, -5, -5, 'q'),
      ROW("%lld %llu %zu %lx", -9000000000ll, 18000000000000000000ull, size_t{12}, 0xFFFFFFFFFul),
#undef ROW
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

// A piece that does not fit is dropped whole (never split), the text is marked cut, and a later piece that fits
// still lands; the text is always terminated.
TEST(TextBuilder, OnePieceRuleInTheFixedForm) {
  const struct {
    const char* what;
    // Capacity counts the closing NUL. With 6, "[" is in, "12345" would need 1 + 5 + 1 = 7 and is
    // dropped, then "]" needs 3 and lands.
    size_t capacity;
    const char* pieces[3];
    const char* want;
    bool cut;
  } rows[] = {
      {"all fit", 16, {"[", "12345", "]"}, "[12345]", false},
      {"exactly full", 8, {"[", "12345", "]"}, "[12345]", false},
      {"middle dropped, close lands", 6, {"[", "12345", "]"}, "[]", true},
      {"escape never split", 6, {"\"a", "\\u0001", "\""}, "\"a\"", true},
      {"nothing fits", 1, {"a", "b", "c"}, "", true},
  };
  for (const auto& row : rows) {
    // The same row goes through text_put, text_printf and text_put_raw, which must agree on text,
    // length and cut mark.
    for (int form = 0; form < 3; ++form) {
      char buf[32];
      FixedText t = fixed_text(buf, row.capacity);
      for (const char* p : row.pieces) {
        if (form == 0) text_put(t, "%s", p);
        else if (form == 1) text_printf(t, "%s", p);
        else text_put_raw(t, p, std::string(p).size());
      }
      EXPECT_STREQ(buf, row.want) << row.what << " form " << form;
      EXPECT_EQ(t.length, std::string(row.want).size()) << row.what << " form " << form;
      EXPECT_EQ(t.cut, row.cut) << row.what << " form " << form;
    }
  }
  char small[5];
  FixedText t = fixed_text(small, sizeof small);
  const uint8_t bytes[3] = {0xAB, 0x01, 0xFF};
  // Here the unit dropped is the pair, not the whole call: the result is false, yet 4 digits and
  // the NUL fill the 5 bytes.
  EXPECT_FALSE(text_put_hex(t, bytes, 3));  // two pairs fit beside the NUL
  EXPECT_STREQ(small, "ab01");
  EXPECT_TRUE(t.cut);
  text_clear(t);
  EXPECT_EQ(t.length, 0u);
  EXPECT_FALSE(t.cut);
  EXPECT_STREQ(small, "");
  // With no storage there is not even a place for the NUL, and the room must come out as 0, not as
  // an unsigned 0 - 1.
  FixedText none = fixed_text(nullptr, 0);
  EXPECT_FALSE(text_put(none, "x"));
  EXPECT_EQ(text_room(none), 0u);
}

TEST(TextBuilder, GrowingFormDoublesToItsLimitAndDropsWholeLines) {
  GrowingText t;
  t.start = 8;
  t.limit = 32;
  // Each line costs its text and a newline, with one NUL at the end. The bytes needed are 5, then
  // 16, then 27, so the capacity goes 8, 16, 32; the 16 fit exactly.
  EXPECT_TRUE(growing_text_put_line(t, "abc", 3));
  EXPECT_EQ(t.capacity, 8u);
  EXPECT_TRUE(growing_text_put_line(t, "0123456789", 10));
  EXPECT_EQ(t.capacity, 16u);
  EXPECT_TRUE(growing_text_put_line(t, "0123456789", 10));  // 26 bytes and the NUL
  EXPECT_EQ(t.capacity, 32u);
  EXPECT_FALSE(growing_text_put_line(t, "01234", 5));  // would need 33
  EXPECT_TRUE(t.cut);
  EXPECT_TRUE(growing_text_put_line(t, "0123", 4));  // a later line that fits still lands
  EXPECT_EQ(std::string(t.data, t.length), "abc\n0123456789\n0123456789\n0123\n");
  EXPECT_EQ(t.data[t.length], '\0');
  growing_text_free(t);
  EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(t.limit, 32u);
}

}  // namespace
