// Zero pages: a mapping reads as zeros and takes writes; one the system cannot give is null with its reason.
#include "base/zero_pages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

TEST(ZeroPages, MapsZerosAndReportsARefusal) {
  const struct {
    const char* what;
    size_t bytes;
    bool ok;
  } rows[] = {
      {"one page", 4096, true},
      {"an odd size", 70001, true},
      {"64 MiB, untouched but one byte", size_t{64} << 20, true},
      {"more than any address space", size_t{1} << 62, false},
  };
  for (const auto& row : rows) {
    int error = 0;
    auto* p = static_cast<uint8_t*>(zero_pages_map(row.bytes, &error));
    EXPECT_EQ(p != nullptr, row.ok) << row.what;
    if (p == nullptr) {
      EXPECT_EQ(error, ENOMEM) << row.what;
      continue;
    }
    EXPECT_EQ(error, 0) << row.what;
    EXPECT_EQ(p[0], 0) << row.what;
    EXPECT_EQ(p[row.bytes - 1], 0) << row.what;
    p[row.bytes / 2] = 0x5A;
    EXPECT_EQ(p[row.bytes / 2], 0x5A) << row.what;
    zero_pages_unmap(p, row.bytes);
  }
  zero_pages_unmap(nullptr, 4096);  // nothing to give back
}

}  // namespace
