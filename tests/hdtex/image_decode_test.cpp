// Replacement image decoding on files Pillow makes: limits from the header, formats, payload failures, and the
// decoded pixels against Pillow's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hdtex/image_decode.h"
#include "keyed_fixture.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::read_bytes;

// Feeds PNG, JPEG and WebP files to the image probe and decoder and checks the verdict, the exact
// message, the size and, for good files, the pixels. One Python script writes the files once into
// dir_, which the suite shares. Pillow draws the real images, while the 60000-pixel headers are
// put together by hand so that no such image has to exist. Limits are tested from the headers
// first, then tiny buffers, then whole and halved files, and last the memory that a refused image
// costs.
constexpr uint64_t kBudget = 64ull << 20;

// Every fixture the rows below read, made by Pillow (and a few headers made by hand with zlib's CRC).
const char* kMakeImages = R"PY(
import io, struct, sys, zlib
from PIL import Image
out = sys.argv[1]
def save(name, im, **kw):
    im.save(out + "/" + name, **kw)
Image.new("L", (8192, 2048)).save(out + "/p8192x2048.png")
Image.new("L", (8193, 1)).save(out + "/p8193x1.png")
Image.new("L", (8192, 2049)).save(out + "/p8192x2049.png")
Image.new("L", (8192, 4096)).save(out + "/zeros8192x4096.png")
Image.new("L", (300, 200)).save(out + "/p300x200.png")
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
huge = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 0, 0, 0, 0))
open(out + "/huge.png", "wb").write(huge + chunk(b"IEND", b""))
sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 60000, 60000, 3) + b"\x01\x11\x00\x02\x11\x01\x03\x11\x01"
open(out + "/huge.jpg", "wb").write(b"\xff\xd8" + sof + b"\xff\xd9")
grad = Image.new("RGBA", (37, 23))
grad.putdata([((x * 7) & 255, (y * 11) & 255, (x * y) & 255, (x + y * 3) & 255) for y in range(23) for x in range(37)])
save("grad.png", grad)
save("grad.webp", grad, lossless=True)
save("grad.jpg", grad.convert("RGB"), quality=95, subsampling=0)
frames = [Image.new("RGBA", (8, 8), (255, 0, 0, 255)), Image.new("RGBA", (8, 8), (0, 255, 0, 255))]
frames[0].save(out + "/anim.webp", save_all=True, append_images=frames[1:], duration=100, loop=0, lossless=True)
for name in ("grad.png", "grad.jpg", "grad.webp"):
    data = open(out + "/" + name, "rb").read()
    open(out + "/cut_" + name, "wb").write(data[: len(data) // 2])
    im = Image.open(out + "/" + name).convert("RGBA")
    open(out + "/" + name + ".rgba", "wb").write(im.tobytes())
open(out + "/riff.bin", "wb").write(b"RIFF\x10\x00\x00\x00WEBX" + b"\x00" * 8)
)PY";

// The fixtures are made once for the suite: Pillow takes a while over the large ones.
class ImageDecodeTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Leaving early keeps made_ false, so that SetUp skips the
  // tests without Pillow and fails them if the folder could not be made.
  static void SetUpTestSuite() {
    if (!cvkeyed::have_pillow()) return;
    // mkdtemp writes the final name over the XXXXXX in place, so the string must be writable, and
    // dir_ is set only after it succeeds.
    std::string tmpl = (fs::temp_directory_path() / "cv_images_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    cvkeyed::write_text(dir_ / "make.py", kMakeImages);
    const std::string cmd = "/usr/bin/python3 " + cvkeyed::shell_quote((dir_ / "make.py").string()) + " " +
                            cvkeyed::shell_quote(dir_.string());
    made_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // With ec, remove_all reports file errors there instead of throwing while the suite is taken
    // down.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    // The skip must come first: without Pillow made_ is false too, and the assertion would report
    // a failure.
    if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
    ASSERT_TRUE(made_);
  }
  std::vector<uint8_t> file(const char* name) { return read_bytes(dir_ / name); }
  // Static because each test gets its own fixture object while the files are shared.
  static fs::path dir_;
  static bool made_;
};
fs::path ImageDecodeTest::dir_;
bool ImageDecodeTest::made_ = false;

TEST_F(ImageDecodeTest, LimitsComeFromTheHeader) {
  // Rows sit on either side of the limits. 8192 * 2048 * 4 is exactly 64 MiB and passes; one more
  // row adds 32 KiB and fails. For 300 by 200 a budget of 240000 bytes passes and 239999 fails,
  // with a message that says 64 MiB although the budget given was smaller.
  struct Case {
    const char* name;
    uint64_t budget;
    const char* message;  // null: the probe passes
    uint32_t width, height;
  } cases[] = {
      {"p8192x2048.png", kBudget, nullptr, 8192, 2048},
      {"p8193x1.png", kBudget, "texture image dimensions exceed 8192 pixels per side", 0, 0},
      {"p8192x2049.png", kBudget, "texture image exceeds decoded RGBA budget (maximum 64 MiB)", 0, 0},
      {"zeros8192x4096.png", kBudget, "texture image exceeds decoded RGBA budget (maximum 64 MiB)", 0, 0},
      {"huge.png", kBudget, "malformed PNG texture image header", 0, 0},
      {"huge.jpg", kBudget, "texture image dimensions exceed 8192 pixels per side", 0, 0},
      {"p300x200.png", 300 * 200 * 4, nullptr, 300, 200},
      {"p300x200.png", 300 * 200 * 4 - 1, "texture image exceeds decoded RGBA budget (maximum 64 MiB)", 0, 0},
      {"anim.webp", kBudget, "animated WebP texture images are unsupported", 0, 0},
      {"riff.bin", kBudget, "texture image must be PNG, JPEG, or WebP", 0, 0},
      {"grad.webp", kBudget, nullptr, 37, 23},
      {"grad.jpg", kBudget, nullptr, 37, 23},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = file(c.name);
    ASSERT_FALSE(data.empty()) << c.name;
    TextureImageInfo info;
    // Stale values, to show that the call overwrites its outputs also when it fails: width must
    // then be 0, not 99.
    info.width = 99;
    std::string message = "old";
    const bool ok = texture_image_info(data.data(), data.size(), c.budget, info, message);
    EXPECT_EQ(ok, c.message == nullptr) << c.name << ": " << message;
    EXPECT_EQ(message, c.message == nullptr ? "" : c.message) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
  }
}

TEST_F(ImageDecodeTest, SmallBuffers) {
  // The kind is told from the leading bytes before the header is judged. The last two rows show
  // the edge for WebP: all 12 bytes make it a malformed WebP, while 11 make it no known format.
  struct Case {
    std::vector<uint8_t> data;
    const char* message;
  } cases[] = {
      {{0x42}, "texture image must be PNG, JPEG, or WebP"},
      {{0xFF, 0xD8, 0, 0, 0, 0}, "malformed JPEG texture image header"},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "malformed PNG texture image header"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "malformed WebP texture image header"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, "texture image must be PNG, JPEG, or WebP"},
  };
  for (const Case& c : cases) {
    DecodedTexture out;
    std::string message;
    EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), kBudget, out, message));
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(out.pixels.empty());
  }
  DecodedTexture out;
  std::string message;
  EXPECT_FALSE(texture_image_decode(nullptr, 10, kBudget, out, message));
  EXPECT_EQ(message, "texture image is empty");
  const uint8_t one = 0;
  EXPECT_FALSE(texture_image_decode(&one, 0, kBudget, out, message));
  EXPECT_EQ(message, "texture image is empty");
  // The encoded cap is checked before anything is read.
  std::vector<uint8_t> big(TEXTURE_IMAGE_MAX_ENCODED + 1, 0);
  TextureImageInfo info;
  // One byte over the cap fails on size; at exactly the cap the same zeros get further and fail on
  // format.
  EXPECT_FALSE(texture_image_probe(big.data(), big.size(), kBudget, info, message));
  EXPECT_EQ(message, "texture image exceeds 64 MiB encoded limit");
  EXPECT_FALSE(texture_image_probe(big.data(), big.size() - 1, kBudget, info, message));
  EXPECT_EQ(message, "texture image must be PNG, JPEG, or WebP");
}

TEST_F(ImageDecodeTest, PixelsEqualPillows) {
  struct Case {
    const char* name;
    // The largest difference allowed in a channel. PNG and this lossless WebP must match exactly,
    // while JPEG decoders may round differently.
    int tolerance;
  } cases[] = {{"grad.png", 0}, {"grad.webp", 0}, {"grad.jpg", 4}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = file(c.name);
    DecodedTexture out;
    std::string message;
    ASSERT_TRUE(texture_image_decode(data.data(), data.size(), kBudget, out, message)) << c.name << message;
    EXPECT_EQ(out.width, 37u);
    EXPECT_EQ(out.height, 23u);
    const std::vector<uint8_t> want = read_bytes(dir_ / (std::string(c.name) + ".rgba"));
    ASSERT_EQ(out.pixels.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(out.pixels[i]) - int(want[i])));
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

TEST_F(ImageDecodeTest, TruncatedFilesFail) {
  for (const char* name : {"cut_grad.png", "cut_grad.jpg", "cut_grad.webp"}) {
    const std::vector<uint8_t> data = file(name);
    DecodedTexture out;
    std::string message;
    EXPECT_FALSE(texture_image_decode(data.data(), data.size(), kBudget, out, message)) << name;
    EXPECT_NE(message, "") << name;
    // A failed decode must hand back no partial image.
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_EQ(out.width, 0u);
  }
}

// stb alone would allocate 128 MiB for this image; refused from its header, decoding it costs a child little.
TEST_F(ImageDecodeTest, AHugeImageOfZerosCostsNoMemory) {
  const std::vector<uint8_t> data = file("zeros8192x4096.png");
  // Peak memory does not fall again, so it is measured in a child and around the decode alone; the
  // file was read before the fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, since a failed expectation recorded in it would not
  // reach the parent. Leaving by _exit also keeps it from running the test program's exit
  // handlers.
  if (child == 0) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    DecodedTexture out;
    std::string message;
    const bool ok = texture_image_decode(data.data(), data.size(), kBudget, out, message);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in KiB, so the limit below is 32 MiB, a quarter of what the decoded
    // image would take.
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    ::_exit(!ok && grown_kib < 32 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
