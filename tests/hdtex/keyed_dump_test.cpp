// Dump capture and the PNG writer: what draws record, when and how textures are written, their names, pixels
// and files, judged by Pillow, Python's zlib and a Python model of the conversion.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"
#include "platform/host_clock.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::KeyedTest;
using cvkeyed::write_text;

// The dumps folder's PNG names (sorted).
std::vector<std::string> dump_names(const fs::path& dumps) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dumps, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Checks one dump against Python: the chunk layout and CRCs, IDAT made of stored blocks of at most 65535 bytes
// with zlib's Adler-32, IEND's CRC, and Pillow's RGBA equal to the raw file `want` (when given).
const char* kCheckDump = R"PY(
import struct, sys, zlib
from PIL import Image
path, want = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, chunks = 8, []
while pos < len(data):
    n, = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
    assert crc == zlib.crc32(kind + body), kind
    chunks.append((kind, body, crc))
    pos += 12 + n
assert [c[0] for c in chunks] == [b"IHDR", b"IDAT", b"IEND"], chunks
assert chunks[2][2] == 0xAE426082
w, h, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
assert (depth, colour) == (8, 6)
idat = chunks[1][1]
assert idat[:2] == b"\x78\x01"
p, raw = 2, b""
while True:
    final = idat[p] & 1
    assert idat[p] >> 1 == 0
    n, nn = struct.unpack("<HH", idat[p + 1:p + 5])
    assert n ^ 0xFFFF == nn and n <= 65535
    raw += idat[p + 5:p + 5 + n]
    p += 5 + n
    if final:
        break
assert struct.unpack(">I", idat[p:p + 4])[0] == zlib.adler32(raw) and p + 4 == len(idat)
assert zlib.decompress(idat) == raw and len(raw) == h * (w * 4 + 1)
im = Image.open(path)
assert im.mode == "RGBA" and im.size == (w, h)
if want != "-":
    assert im.tobytes() == open(want, "rb").read(), "pixels differ"
)PY";

class KeyedDumpTest : public KeyedTest {
 protected:
  fs::path pack() { return dir_ / "pack"; }
  fs::path dumps() { return pack() / "dumps"; }
  KeyedEngine* engine(const std::string& config = "") {
    fs::create_directories(pack());
    if (!config.empty()) write_text(pack() / "config.yaml", config);
    return open(pack());
  }
  int dump(KeyedEngine* e, const TextureDrawKey& k, int semi = 0, std::string* message = nullptr) {
    char error[256] = {};
    const int r = keyed_request_dump(e, &k, semi, error, sizeof error);
    if (message != nullptr) *message = error;
    return r;
  }
  int finish(KeyedEngine* e, std::string* message = nullptr) {
    char error[256] = {};
    const int r = keyed_finish_dumps(e, error, sizeof error);
    if (message != nullptr) *message = error;
    return r;
  }
  void put(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& data) {
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t i = 0; i < w; ++i) vram_[(y + r) * 1024 + x + i] = data[r * w + i];
  }
  // A P4 texture whose texels use palette indices lo..hi only; its palette row at (0, 480).
  std::vector<uint16_t> p4_texture(uint32_t w_halfwords, uint32_t h, uint32_t lo, uint32_t hi) {
    std::vector<uint16_t> out(size_t{w_halfwords} * h);
    uint32_t v = 7;
    for (uint16_t& p : out) {
      uint16_t word = 0;
      for (int t = 0; t < 4; ++t) {
        v = v * 1103515245u + 12345u;
        word |= uint16_t((lo + (v >> 16) % (hi - lo + 1)) << (t * 4));
      }
      p = word;
    }
    return out;
  }
  void palette(uint32_t x, uint32_t y, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) vram_[y * 1024 + x + i] = uint16_t(0x0421 * (i % 31 + 1) | (i & 8 ? 0x8000 : 0));
  }
  void check_png(const fs::path& file, const std::string& want = "-") {
    if (!cvkeyed::have_pillow()) return;
    EXPECT_EQ(python(kCheckDump, {file.string(), want}), 0) << file;
  }
};

TEST_F(KeyedDumpTest, AnOverwrittenUploadIsDumpedUnderItsKey) {
  KeyedEngine* e = engine();
  ASSERT_NE(e, nullptr);
  palette(0, 480, 16);
  const std::vector<uint16_t> tex = p4_texture(16, 32, 3, 9);
  put(640, 0, 16, 32, tex);
  ASSERT_EQ(keyed_note_upload(e, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);
  // Two draws with one palette: one record, their bounding box.
  EXPECT_EQ(dump(e, draw(640, 0, TEXTURE_MODE_P4, 0, 31, 0, 15, 0, 480)), 1);
  EXPECT_EQ(dump(e, draw(640, 0, TEXTURE_MODE_P4, 16, 47, 8, 23, 0, 480)), 1);
  EXPECT_EQ(dump(e, draw(640, 0, TEXTURE_MODE_P4, 16, 47, 8, 23, 0, 480)), 0);  // nothing new
  EXPECT_EQ(stats(e).pending_dump_records, 1u);
  EXPECT_TRUE(dump_names(dumps()).empty());  // nothing is written while the upload stays
  ASSERT_EQ(keyed_note_upload(e, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);  // overwritten
  ASSERT_EQ(finish(e), 1);
  const uint64_t upload_hash = keyed_vram_rect_hash(vram_.data(), vram_.size(), 640, 0, 16, 32);
  const uint64_t palette_hash = keyed_palette_hash(&vram_[480 * 1024], 7);  // entries 0..9-3
  char want[192];
  std::snprintf(want, sizeof want, "texupload-P4-%016llX-%016llX-16x32-0-0-48x24-P3-9.png",
                (unsigned long long)upload_hash, (unsigned long long)palette_hash);
  EXPECT_EQ(dump_names(dumps()), std::vector<std::string>{want});
  EXPECT_EQ(stats(e).dumped_textures, 1u);
  check_png(dumps() / want);
}

TEST_F(KeyedDumpTest, WhatIsRecordedAndWritten) {
  struct Case {
    const char* config;
    uint8_t mode;
    uint8_t u1, v1;  // the draw samples 0..u1, 0..v1
    size_t palettes;  // draws with this many palettes
    size_t files;
    const char* name_part;  // in every name, or null
  } cases[] = {
      {"", TEXTURE_MODE_P4, 63, 31, 2, 2, "-P3-9"},
      {"", TEXTURE_MODE_P4, 7, 31, 1, 0, nullptr},  // 8 texels wide: below the threshold
      {"DumpTextureWidthThreshold: 0\n", TEXTURE_MODE_P4, 7, 31, 1, 1, "-0-0-8x32-"},
      {"ReducePaletteRange: false\n", TEXTURE_MODE_P4, 63, 31, 1, 1, "-P0-15"},
      {"", TEXTURE_MODE_C16, 15, 31, 1, 0, nullptr},
      {"DumpC16Textures: on\n", TEXTURE_MODE_C16, 15, 31, 1, 1, "texupload-C16-"},
      {"DumpTexturePages: yes\n", TEXTURE_MODE_P4, 63, 31, 1, 1, "texpage-P4-"},
      {"DumpTexturePages: yes\nDumpFullTexturePages: yes\n", TEXTURE_MODE_P4, 63, 31, 1, 1, "-64x256-0-0-256x256-"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path root = dir_ / ("pack" + std::to_string(n++));
    fs::create_directories(root);
    write_text(root / "config.yaml", c.config);
    KeyedEngine* e = open(root);
    ASSERT_NE(e, nullptr);
    palette(0, 480, 16);
    palette(16, 480, 16);
    vram_[480 * 1024 + 16] ^= 0x1234;
    put(640, 0, 16, 32, p4_texture(16, 32, 3, 9));
    ASSERT_EQ(keyed_note_upload(e, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);
    for (size_t p = 0; p < c.palettes; ++p) {
      dump(e, draw(640, 0, c.mode, 0, c.u1, 0, c.v1, uint16_t(p * 16), 480));
      dump(e, draw(640, 0, c.mode, 0, c.u1 / 2, 0, c.v1, uint16_t(p * 16), 480));  // the same page snapshot
    }
    if (std::string(c.config).find("DumpTexturePages") != std::string::npos) {
      EXPECT_EQ(e->page_entries.size(), 1u);
    }
    keyed_reset_tracking(e);
    const std::vector<std::string> names = dump_names(root / "dumps");
    EXPECT_EQ(names.size(), c.files) << c.config;
    for (const std::string& name : names) {
      if (c.name_part != nullptr) {
        EXPECT_NE(name.find(c.name_part), std::string::npos) << name;
      }
      check_png(root / "dumps" / name);
    }
  }
}

// Alpha follows the colour and the semi-transparency: 0 for colour 0, 143 for the mask bit drawn
// semi-transparently (the name then carries "ST"), 255 otherwise or always when forced.
TEST_F(KeyedDumpTest, AlphaAndTheSemiTransparentName) {
  if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  for (bool forced : {false, true}) {
    const fs::path root = dir_ / (forced ? "forced" : "plain");
    fs::create_directories(root);
    write_text(root / "config.yaml", std::string("DumpC16Textures: 1\n") +
                                         (forced ? "DumpTextureForceAlphaChannel: 1\n" : ""));
    KeyedEngine* e = open(root);
    ASSERT_NE(e, nullptr);
    std::vector<uint16_t> tex(16 * 16);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 0x801F : 0x03E0;
    put(0, 0, 16, 16, tex);
    ASSERT_EQ(keyed_note_upload(e, 0, 0, 16, 16, vram_.data(), vram_.size()), 1);
    EXPECT_EQ(dump(e, draw(0, 0, TEXTURE_MODE_C16, 0, 15, 0, 15), 1), 1);
    ASSERT_EQ(finish(e), 1);
    keyed_reset_tracking(e);
    const std::vector<std::string> names = dump_names(root / "dumps");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].find("texupload-STC16-") == 0, !forced) << names[0];
    std::vector<uint8_t> want;
    for (uint16_t c : tex) {
      const uint8_t r = uint8_t(((c & 31) * 255 + 15) / 31), g = uint8_t((((c >> 5) & 31) * 255 + 15) / 31);
      const uint8_t b = uint8_t((((c >> 10) & 31) * 255 + 15) / 31);
      const uint8_t a = forced ? 255 : c == 0 ? 0 : (c & 0x8000) ? 143 : 255;
      want.insert(want.end(), {r, g, b, a});
    }
    cvkeyed::write_bytes(root / "want.rgba", want.data(), want.size());
    check_png(root / "dumps" / names[0], (root / "want.rgba").string());
  }
}

TEST_F(KeyedDumpTest, APaletteNearTheRightEdgeCopiesWhatIsThere) {
  KeyedEngine* e = engine("ReducePaletteRange: 0\n");
  ASSERT_NE(e, nullptr);
  palette(1008, 481, 16);
  std::vector<uint16_t> tex(32 * 16);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t((i * 37) & 0xFFFF);  // indices up to 255
  put(704, 0, 32, 16, tex);
  ASSERT_EQ(keyed_note_upload(e, 704, 0, 32, 16, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(e, draw(704, 0, TEXTURE_MODE_P8, 0, 63, 0, 15, 1008, 481)), 1);
  ASSERT_EQ(e->regions[0].snapshot->records.size(), 1u);
  EXPECT_EQ(e->regions[0].snapshot->records[0].palette_count, 16);
  keyed_reset_tracking(e);
  const std::vector<std::string> names = dump_names(dumps());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("-P0-255.png"), std::string::npos);
  // The key's palette hash is the 16 entries' (all that were copied): the lookup finds it the same way.
  char text[32];
  std::snprintf(text, sizeof text, "%016llX",
                (unsigned long long)keyed_palette_hash(&vram_[481 * 1024 + 1008], 16));
  EXPECT_NE(names[0].find(text), std::string::npos);
  // A palette x that is not a multiple of 16 records nothing.
  ASSERT_EQ(keyed_note_upload(e, 704, 0, 32, 16, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(e, draw(704, 0, TEXTURE_MODE_P8, 0, 63, 0, 15, 1000, 481)), 0);
}

TEST_F(KeyedDumpTest, HistoryAcrossReloadsAndItsReset) {
  palette(0, 480, 16);
  put(640, 0, 16, 32, p4_texture(16, 32, 0, 15));
  KeyedEngine* old = engine();
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(keyed_note_upload(old, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(old, draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 31, 0, 480)), 1);
  ASSERT_EQ(keyed_checkpoint_dumps(old, nullptr, 0), 1);
  ASSERT_EQ(finish(old), 1);
  ASSERT_EQ(dump_names(dumps()).size(), 1u);
  fs::remove(dumps() / dump_names(dumps())[0]);
  KeyedEngine* fresh = open(pack());
  ASSERT_TRUE(keyed_adopt_tracking(fresh, old));
  close(old);
  EXPECT_EQ(dump(fresh, draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 31, 0, 480)), 1);  // a record again
  keyed_reset_tracking(fresh);
  EXPECT_TRUE(dump_names(dumps()).empty());  // but its name was dumped before the reload
  keyed_reset_dump_history(fresh);
  ASSERT_EQ(keyed_note_upload(fresh, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(fresh, draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 31, 0, 480)), 1);
  keyed_reset_tracking(fresh);
  EXPECT_EQ(dump_names(dumps()).size(), 1u);
}

// A snapshot evicted for the byte budget writes its dumps on the way out.
TEST_F(KeyedDumpTest, AnEvictedSnapshotIsDumpedFirst) {
  KeyedEngine* e = engine("MaxHashCacheVRAMUsageMB: 1\nMaxVRAMWriteSplits: 1\nDumpC16Textures: 1\n");
  ASSERT_NE(e, nullptr);
  put(0, 0, 512, 512, pattern(512, 512, 1));
  ASSERT_EQ(keyed_note_upload(e, 0, 0, 512, 512, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(e, draw(0, 0, TEXTURE_MODE_C16, 0, 31, 0, 31)), 1);
  put(512, 0, 512, 512, pattern(512, 512, 2));
  ASSERT_EQ(keyed_note_upload(e, 512, 0, 512, 512, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(stats(e).dumped_textures, 0u);
  // The third cuts both without removing them: room comes from evicting the oldest, whose record is queued then.
  put(256, 0, 512, 512, pattern(512, 512, 3));
  ASSERT_EQ(keyed_note_upload(e, 256, 0, 512, 512, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(stats(e).dumped_textures, 1u);
  EXPECT_EQ(stats(e).pending_dump_records, 0u);
  ASSERT_EQ(finish(e), 1);
  const std::vector<std::string> names = dump_names(dumps());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("-512x512-0-0-32x32.png"), std::string::npos) << names[0];
}

namespace {
std::atomic<uint64_t> g_test_now{0};
uint64_t test_now() { return g_test_now.load(); }
void test_sleep(uint64_t ns) { g_test_now.fetch_add(ns); }
}  // namespace

// A checkpoint runs on every 256th request once the clock has passed the next checkpoint time; it writes what
// changed and keeps the records.
TEST_F(KeyedDumpTest, ACheckpointOnTheTestClock) {
  g_test_now = 5'000'000'000ull;
  host_clock_set(test_now, test_sleep);
  KeyedEngine* e = engine();
  ASSERT_NE(e, nullptr);
  palette(0, 480, 16);
  put(640, 0, 16, 32, p4_texture(16, 32, 0, 15));
  ASSERT_EQ(keyed_note_upload(e, 640, 0, 16, 32, vram_.data(), vram_.size()), 1);
  const TextureDrawKey k = draw(640, 0, TEXTURE_MODE_P4, 0, 63, 0, 31, 0, 480);
  for (int i = 0; i < 300; ++i) dump(e, k);  // the clock has not moved: no checkpoint
  EXPECT_TRUE(dump_names(dumps()).empty());
  g_test_now += 1'000'000'000ull;
  for (int i = 300; i < 512; ++i) dump(e, k);  // the 512th request checkpoints
  char error[64];
  {
    std::unique_lock<std::mutex> hold(e->worker.lock);
    e->worker.wake.wait(hold, [&] { return e->worker.dump_jobs.empty() && !e->worker.writer_busy; });
  }
  host_clock_set(nullptr, nullptr);
  EXPECT_EQ(dump_names(dumps()).size(), 1u);
  EXPECT_EQ(stats(e).pending_dump_records, 1u);  // kept
  EXPECT_EQ(keyed_finish_dumps(e, error, sizeof error), 1);
  EXPECT_EQ(stats(e).pending_dump_records, 0u);
}

// While eight jobs wait, the ninth makes its producer wait until the worker takes one.
TEST_F(KeyedDumpTest, TheNinthJobWaits) {
  KeyedEngine* e = engine();
  ASSERT_NE(e, nullptr);
  keyed_start_worker(e);
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    e->worker.paused = 1;
  }
  auto job = [] {
    auto image = std::make_shared<KeyedImage>();
    image->width = image->height = 2;
    image->pixels.assign(16, 0x80);
    return KeyedImageRef(image);
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(keyed_queue_dump(e, "job" + std::to_string(i), job()));
  std::atomic<bool> done{false};
  std::thread ninth([&] {
    keyed_queue_dump(e, "job8", job());
    done = true;
  });
  EXPECT_FALSE(done.load());
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    EXPECT_EQ(e->worker.dump_jobs.size(), 8u);
    e->worker.paused = 0;
    e->worker.wake.notify_all();
  }
  ninth.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(finish(e), 1);
  EXPECT_EQ(dump_names(dumps()).size(), 9u);
}

TEST_F(KeyedDumpTest, AnUnwritableDumpsFolderStopsDumping) {
  KeyedEngine* e = engine("DumpC16Textures: 1\n");
  ASSERT_NE(e, nullptr);
  fs::create_directory_symlink("/proc/self", dumps());
  put(0, 0, 16, 16, pattern(16, 16, 1));
  ASSERT_EQ(keyed_note_upload(e, 0, 0, 16, 16, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(e, draw(0, 0, TEXTURE_MODE_C16, 0, 15, 0, 15)), 1);
  std::string message;
  EXPECT_EQ(finish(e, &message), -1);
  EXPECT_EQ(message, "cannot create temporary texture dump PNG");
  EXPECT_EQ(dump(e, draw(0, 0, TEXTURE_MODE_C16, 0, 7, 0, 7), 0, &message), -1);
  EXPECT_EQ(message, "cannot create temporary texture dump PNG");
  EXPECT_NE(diagnostic(e).find("cannot create temporary texture dump PNG"), std::string::npos);
}

TEST_F(KeyedDumpTest, OneKeyFromTwoEnginesLeavesOneFileAndAnEditedFileStays) {
  fs::create_directories(pack());
  write_text(pack() / "config.yaml", "DumpC16Textures: 1\n");
  KeyedEngine* a = open(pack());
  KeyedEngine* b = open(pack());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  put(0, 0, 16, 16, pattern(16, 16, 2));
  for (KeyedEngine* e : {a, b}) {
    ASSERT_EQ(keyed_note_upload(e, 0, 0, 16, 16, vram_.data(), vram_.size()), 1);
    EXPECT_EQ(dump(e, draw(0, 0, TEXTURE_MODE_C16, 0, 15, 0, 15)), 1);
  }
  keyed_reset_tracking(a);
  keyed_reset_tracking(b);
  const std::vector<std::string> names = dump_names(dumps());
  ASSERT_EQ(names.size(), 1u);  // no ".partial-" file is left either
  EXPECT_EQ(stats(a).dumped_textures + stats(b).dumped_textures, 2u);
  // The user edits the dump; a later dump of the same key leaves it alone and counts as written.
  write_text(dumps() / names[0], "edited");
  keyed_reset_dump_history(a);
  ASSERT_EQ(keyed_note_upload(a, 0, 0, 16, 16, vram_.data(), vram_.size()), 1);
  EXPECT_EQ(dump(a, draw(0, 0, TEXTURE_MODE_C16, 0, 15, 0, 15)), 1);
  EXPECT_EQ(finish(a), 1);
  EXPECT_EQ(cvkeyed::read_bytes(dumps() / names[0]), (std::vector<uint8_t>{'e', 'd', 'i', 't', 'e', 'd'}));
}

}  // namespace

namespace {

using cvkeyed::KeyedTest;
namespace fs = std::filesystem;

std::atomic<uint64_t> g_exit_now{0};
uint64_t exit_now() { return g_exit_now.load(); }
void exit_sleep(uint64_t ns) { g_exit_now.fetch_add(ns); }

// An exit a signal asked for writes what open engines captured; it gives up once its time is spent.
TEST_F(KeyedTest, ASignalledExitWritesCapturedDumpsInBoundedTime) {
  fs::create_directories(dir_ / "pack");
  cvkeyed::write_text(dir_ / "pack" / "config.yaml", "DumpC16Textures: 1\n");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  const std::vector<uint16_t> data = pattern(16, 16, 9);
  ASSERT_EQ(upload(e, 0, 0, 16, 16, data), 1);
  TextureDrawKey k = draw(0, 0, TEXTURE_MODE_C16, 0, 15, 0, 15);
  ASSERT_EQ(keyed_request_dump(e, &k, 0, nullptr, 0), 1);
  EXPECT_EQ(keyed_exit_finish_dumps(2000), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "pack" / "dumps"), fs::directory_iterator{}), 1);
  EXPECT_EQ(keyed_exit_drain_dumps(2000), 1);

  // A worker that takes nothing: both waits end when the (test's) clock passes the bound.
  ASSERT_EQ(upload(e, 32, 0, 16, 16, pattern(16, 16, 10)), 1);  // another key: the first is in the history
  k = draw(0, 0, TEXTURE_MODE_C16, 32, 47, 0, 15);
  ASSERT_EQ(keyed_request_dump(e, &k, 0, nullptr, 0), 1);
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    e->worker.paused = 1;
  }
  g_exit_now = 1;
  host_clock_set(exit_now, exit_sleep);
  // The clock moves on while each wait runs, until it gives up.
  auto bounded = [&](int (*finish)(uint32_t)) {
    std::atomic<int> result{2};
    std::atomic<bool> done{false};
    std::thread exiting([&] {
      result = finish(2000);
      done = true;
    });
    EXPECT_TRUE(cvtest::wait_until([&] {
      g_exit_now += 100'000'000ull;
      return done.load();
    }));
    exiting.join();
    return result.load();
  };
  EXPECT_EQ(bounded(keyed_exit_finish_dumps), 0);
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    EXPECT_EQ(e->worker.dump_jobs.size(), 1u);
  }
  EXPECT_EQ(bounded(keyed_exit_drain_dumps), 0);
  host_clock_set(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> hold(e->worker.lock);
    e->worker.paused = 0;
    e->worker.wake.notify_all();
  }
  EXPECT_EQ(keyed_finish_dumps(e, nullptr, 0), 1);
}

}  // namespace
