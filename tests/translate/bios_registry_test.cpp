// The BIOS backend registry: the bundled backend found lazily, registration rules, activation, and the
// descriptor's identity of our image checked against Python's zlib and sha256sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guest/bios_backend_registry.h"

namespace {

// Returns what the command prints on standard output, with trailing newlines and spaces trimmed.
// The exit status is dropped, so a failed command shows only as text that does not match in the
// caller's comparison.
std::string run(const std::string& cmd) {
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(BiosBackendRegistry, BundledBackendIsFoundWithoutAnEarlierCall) {
  const BiosBackend* b = bios_backend_find_bundled();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->image->bundled, 0u);
  EXPECT_STREQ(b->image->image_id, "OPENBIOS");
  EXPECT_EQ(bios_backend_find(nullptr), nullptr);
  EXPECT_EQ(bios_backend_find("openbios"), nullptr);  // exact, case-sensitive
}

TEST(BiosBackendRegistry, DescriptorIdentityMatchesIndependentTools) {
  const BiosImageDescriptor& d = *bios_backend_find_bundled()->image;
  // Both sides print eight lowercase hex digits padded with zeros, so a checksum with leading
  // zeros still compares equal as text.
  const std::string crc =
      run(std::string("python3 -c \"import zlib,sys; print('%08x' % zlib.crc32(open(sys.argv[1],'rb').read()))\" ") +
          CV_OPENBIOS_IMAGE);
  char mine[16];
  std::snprintf(mine, sizeof mine, "%08x", d.crc32);
  EXPECT_EQ(crc, mine);
  // sha256sum prints the file name after the digest; cut keeps the digest alone.
  const std::string sha = run(std::string("sha256sum ") + CV_OPENBIOS_IMAGE + " | cut -d' ' -f1");
  EXPECT_EQ(sha, d.sha256);
}

TEST(BiosBackendRegistry, RegistrationRules) {
  // Static, because the registry hands back the pointers it was given: the entries must outlive
  // this test body.
  static const BiosImageDescriptor module_image = {0, 0, 0, 0, 0, 0x80000, 1, 2, "", "MODULE", 0};
  static BiosBackend modules[8];
  // All eight share one image id, so only the pointer tells which of them a lookup by id returns.
  for (BiosBackend& m : modules) m = BiosBackend{&module_image, nullptr, nullptr, nullptr, 0, nullptr, 0};
  const BiosBackend no_image{};
  EXPECT_EQ(bios_backend_register(nullptr), 0);
  EXPECT_EQ(bios_backend_register(&no_image), 0);
  EXPECT_EQ(bios_backend_activate(&no_image), 0);
  EXPECT_EQ(bios_backend_have_module(), 0);
  const uint32_t before = bios_backend_count();
  EXPECT_EQ(bios_backend_register(&modules[0]), 1);
  EXPECT_EQ(bios_backend_register(&modules[0]), 1);  // already present: one entry
  EXPECT_EQ(bios_backend_count(), before + 1);
  EXPECT_EQ(bios_backend_have_module(), 1);
  // Entry 0 is already in. With one backend present before and room for eight, entries 1 to 6 fill
  // the table and entry 7 is refused.
  uint32_t i = 1;
  while (bios_backend_count() < BIOS_BACKEND_MAX) EXPECT_EQ(bios_backend_register(&modules[i++]), 1);
  EXPECT_EQ(bios_backend_register(&modules[i]), 0);  // full: the first eight stay
  EXPECT_EQ(bios_backend_count(), BIOS_BACKEND_MAX);
  EXPECT_EQ(bios_backend_find("MODULE"), &modules[0]);
}

}  // namespace
