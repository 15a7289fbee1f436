// Little-endian fields: each width read back from known bytes, written at an odd offset, and appended.
#include "base/le_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

const uint8_t kBytes[9] = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(LeBytes, ReadsEachWidthFromAnyOffset) {
  EXPECT_EQ(le16(kBytes + 1), 0x2301u);
  EXPECT_EQ(le32(kBytes + 1), 0x67452301u);
  EXPECT_EQ(le64(kBytes + 1), 0xEFCDAB8967452301ull);
  EXPECT_EQ(le32(kBytes + 5), 0xEFCDAB89u);  // a top bit set stays unsigned
}

TEST(LeBytes, WritesRoundTrip) {
  uint8_t b[9] = {};
  put_le16(b + 1, 0x2301u);
  EXPECT_EQ(le16(b + 1), 0x2301u);
  put_le32(b + 1, 0x67452301u);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[4], 0x67);
  put_le64(b + 1, 0xEFCDAB8967452301ull);
  EXPECT_EQ(std::vector<uint8_t>(b + 1, b + 9), std::vector<uint8_t>(kBytes + 1, kBytes + 9));
  EXPECT_EQ(b[0], 0);  // nothing before the field is touched
}

TEST(LeBytes, AppendsInByteOrder) {
  std::vector<uint8_t> out{0xEE};
  append_le32(out, 0x67452301u);
  append_le64(out, 0x00000000EFCDAB89ull);
  const std::vector<uint8_t> want{0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0, 0};
  EXPECT_EQ(out, want);
}

}  // namespace
