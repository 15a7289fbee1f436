// BIOS identification and choice against synthetic 512 KiB images registered as backends of their own; the
// CRCs they are registered with come from zlib.
#include <zlib.h>

#include "app/paths.h"
#include "app/startup/bios_choice.h"
#include "app/temp_folder.h"
#include "guest/bios_backend_registry.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSize = 524288;

std::vector<unsigned char> image_bytes(uint32_t seed, size_t size = kImageSize) {
  std::vector<unsigned char> b(size);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

uint32_t zlib_crc(const std::vector<unsigned char>& b) {
  return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

void write_bytes(const fs::path& p, const std::vector<unsigned char>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A test backend: only the descriptor matters for identification.
struct TestBackend {
  BiosImageDescriptor image{};
  BiosBackend backend{};
  TestBackend(const char* id, uint32_t crc) {
    image.size = kImageSize;
    image.crc32 = crc;
    image.image_id = id;
    image.bundled = 0;
    backend.image = &image;
  }
};

class StartupBiosTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    registered_ = bios_backend_count();
    frontend_flags().headless = true;
    paths_set_executable_dir(dir_);
    bios_choice_set_exe_dir(dir_.string());
  }
  // Each test registers backends of its own: the next test of the process starts from the program's own.
  void TearDown() override {
    bios_backend_registry_truncate(registered_);
    paths_set_executable_dir({});
    frontend_flags() = FrontendFlags{};
    TempFolderTest::TearDown();
  }
  uint32_t registered_ = 0;
};

TEST_F(StartupBiosTest, IdentifiesImagesByExactSizeAndCrc) {
  const auto a = image_bytes(1);
  const auto b = image_bytes(2);
  // Before any module is registered only the built-in BIOS is accepted.
  EXPECT_EQ(bios_describe_accepted(), "(this build ships its own BIOS)");
  static TestBackend ta("TESTA", zlib_crc(a));
  static TestBackend tb("TESTB", zlib_crc(b));
  ASSERT_EQ(bios_backend_register(&ta.backend), 1);
  ASSERT_EQ(bios_backend_register(&tb.backend), 1);
  EXPECT_EQ(bios_describe_accepted(), "TESTA (512 KB), TESTB (512 KB)");

  auto flipped = a;
  flipped[12345] ^= 0x01;
  auto extended = a;
  extended.push_back(0);
  const std::vector<unsigned char> empty;
  const auto big = image_bytes(3, 3 * 1024 * 1024 + 7);
  struct Row {
    const char* name;
    const std::vector<unsigned char>* bytes;
    const BiosBackend* want;
  };
  const Row rows[] = {
      {"a.bin", &a, &ta.backend},           {"b.bin", &b, &tb.backend},  {"flipped.bin", &flipped, nullptr},
      {"extended.bin", &extended, nullptr}, {"empty.bin", &empty, nullptr}, {"big.bin", &big, nullptr},
      {"short.bin", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    std::vector<unsigned char> bytes = r.bytes ? *r.bytes : std::vector<unsigned char>(a.begin(), a.end() - 1);
    write_bytes(dir_ / r.name, bytes);
    uint32_t crc = 1;
    uint64_t size = 1;
    EXPECT_EQ(bios_identify(dir_ / r.name, &crc, &size), r.want) << r.name;
    EXPECT_EQ(size, bytes.size()) << r.name;
    EXPECT_EQ(crc, bytes.empty() ? 0u : zlib_crc(bytes)) << r.name;
  }
  uint32_t crc = 1;
  uint64_t size = 1;
  EXPECT_EQ(bios_identify(dir_ / "missing.bin", &crc, &size), nullptr);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(bios_identify(dir_, &crc, &size), nullptr);  // a folder is no image

  // Activation follows identification.
  EXPECT_TRUE(bios_verify_and_activate(dir_ / "b.bin"));
  EXPECT_EQ(bios_backend_active(), &tb.backend);

  // The mismatch report, exact, for an empty file and for one of several MiB.
  const std::string tail =
      " is not an image this build was compiled from.\n\nThis build accepts: TESTA (512 KB), TESTB (512 KB)\n\nThe "
      "compiled-in code would execute against mismatched data and crash.";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(bios_verify_and_activate(dir_ / "empty.bin"));
  EXPECT_FALSE(bios_verify_and_activate(dir_ / "big.bin"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  char big_head[64];
  std::snprintf(big_head, sizeof big_head, "That BIOS (3145735 bytes, CRC32 %08X)", zlib_crc(big));
  EXPECT_EQ(err, "BIOS Mismatch: That BIOS (0 bytes, CRC32 00000000)" + tail + "\nBIOS Mismatch: " + big_head +
                     tail + "\n");
  EXPECT_EQ(bios_backend_active(), &tb.backend);  // a refused file changes nothing
}

TEST_F(StartupBiosTest, ChoiceOfAConfiguredImage) {
  const auto a = image_bytes(7);
  static TestBackend ta("TESTC", zlib_crc(a));
  ASSERT_EQ(bios_backend_register(&ta.backend), 1);
  // Another name of the same key in the "bios" folder beside the executable.
  write_bytes(dir_ / "bios" / "psx-1001.rom", a);
  fs::create_directories(dir_ / "work");
  fs::current_path(dir_ / "work");
  BiosChoiceInput in;
  in.path = "bios/SCPH-1001.BIN";
  in.given = true;
  in.openbios = false;
  EXPECT_EQ(bios_choose(in), dir_ / "bios" / "psx-1001.rom");
  EXPECT_EQ(bios_backend_active(), &ta.backend);

  // Nothing configured, nothing remembered, headless: the notice, the hint, and no BIOS.
  ::testing::internal::CaptureStderr();
  BiosChoiceInput none;
  none.openbios = false;
  EXPECT_EQ(bios_choose(none), fs::path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Corvaline \xE2\x80\x94 PlayStation BIOS needed: Corvaline requires a PlayStation BIOS."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("corvaline: headless \xE2\x80\x94 cannot prompt for 'Corvaline \xE2\x80\x94 Step 1 of 2: select "
                     "PlayStation BIOS (TESTC (512 KB))'."),
            std::string::npos)
      << err;

  // A remembered choice is used when nothing is configured.
  std::ofstream(dir_ / "bios.cfg") << "bios/psx-1001.rom\n";
  EXPECT_EQ(bios_choose(none), dir_ / "bios" / "psx-1001.rom");
}

#ifdef CV_HAVE_BIOS_UNIT
// The built-in BIOS: used without asking when the game allows it, even over a configured path, since no other
// image could run; reported when its file is gone.
TEST_F(StartupBiosTest, BuiltInImage) {
  const BiosBackend* bb = bios_backend_find_bundled();
  ASSERT_NE(bb, nullptr);
  fs::create_directories(dir_ / "bios");
  fs::copy_file(fs::path(CV_BINARY_DIR) / "bios" / "OpenBIOS.BIN", dir_ / "bios" / "OpenBIOS.BIN");
  BiosChoiceInput in;
  in.path = "elsewhere/SCPH1001.BIN";
  in.given = true;
  EXPECT_EQ(bios_choose(in), dir_ / "bios" / "OpenBIOS.BIN");
  EXPECT_EQ(bios_backend_active(), bb);

  fs::remove(dir_ / "bios" / "OpenBIOS.BIN");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bios_choose(in), fs::path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("Bundled BIOS Missing: This build ships its own BIOS (") + bb->image->image_id +
                     "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n"
                     "bios/openbios.bin\n\nReinstall or rebuild.\n");
}
#endif

}  // namespace
