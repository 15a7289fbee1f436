// Draw lookup against tracked uploads, and the decoded-image cache with its loader thread.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "hashlist_fixture.h"
#include "hdtex/hashlist/hashlist_state.h"

namespace {

namespace fs = std::filesystem;
using cvhash::HashListTest;
using cvhash::pair_name;

TextureDrawKey draw_key(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t mode,
                        uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t px = 0, uint16_t py = 480) {
  TextureDrawKey k;
  k.page_x = page_x;
  k.page_y = page_y;
  k.mode = mode;
  k.u_min = u0, k.u_max = u1, k.v_min = v0, k.v_max = v1;
  k.palette_x = px, k.palette_y = py;
  k.vram = vram.data();
  k.vram_size = vram.size();
  return k;
}

// Waits (without a clock) until the request answers something other than "queued".
int settle(HashListEngine* e, uint32_t first, uint32_t second) {
  for (;;) {
    const int r = hashlist_request_image(e, first, second);
    if (r != 0) return r;
    std::this_thread::yield();
  }
}

class HashListLookupTest : public HashListTest {
 protected:
  std::vector<uint16_t> data(uint32_t w, uint32_t h, uint16_t seed) {
    std::vector<uint16_t> d(size_t(w) * h);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint16_t(seed * 7919 + i * 13);
    return d;
  }
  uint32_t upload(HashListEngine* e, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed) {
    const auto d = data(w, h, seed);
    put(x, y, w, h, d);
    uint32_t crc = 0;
    EXPECT_EQ(hashlist_register_upload(e, x, y, w, h, d.data(), d.size(), &crc), 1);
    return crc;
  }
};

// Names made by Python's zlib.crc32 of the texture and palette halfwords find the draws that sample them.
TEST_F(HashListLookupTest, PythonNamedPackMatchesDraws) {
  const auto texture = data(16, 32, 1);  // a 64 x 32 P4 texture
  std::vector<uint16_t> palette(16);
  for (int i = 0; i < 16; ++i) palette[i] = uint16_t(0x8000 | i * 0x421);
  const auto direct = data(8, 8, 2);
  cvkeyed::write_bytes(dir_ / "texture.bin", texture.data(), texture.size() * 2);
  cvkeyed::write_bytes(dir_ / "palette.bin", palette.data(), palette.size() * 2);
  cvkeyed::write_bytes(dir_ / "direct.bin", direct.data(), direct.size() * 2);
  const fs::path pack = dir_ / "pack";
  ASSERT_EQ(python(R"(
import os, struct, sys, zlib
d = sys.argv[1]
def crc(name): return zlib.crc32(open(os.path.join(d, name), 'rb').read())
def png(path, w, h):
    raw = b''.join(b'\0' + bytes([9, 8, 7, 255]) * w for _ in range(h))
    def chunk(t, body): return struct.pack('>I', len(body)) + t + body + struct.pack('>I', zlib.crc32(t + body))
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
pack = os.path.join(d, 'pack')
os.makedirs(pack)
png(os.path.join(pack, '%08X-%08X.png' % (crc('texture.bin'), crc('palette.bin'))), 8, 4)
png(os.path.join(pack, '%08x-%08x.png' % (crc('direct.bin'), 0)), 2, 2)
)",
                   {dir_.string()}),
            0);
  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  HashListStats stats;
  hashlist_stats(e, &stats);
  EXPECT_EQ(stats.replacements, 2u);
  put(0, 480, 16, 1, palette);
  const uint32_t tcrc = upload(e, 128 + 4, 8, 16, 32, 1);
  const uint32_t dcrc = upload(e, 320, 256, 8, 8, 2);
  EXPECT_EQ(tcrc, vram_crc32(texture.data(), texture.size()));
  HashListLookupResult r{};
  TextureDrawKey k = draw_key(vram_, 128, 0, 0, 16 + 8, 16 + 63, 8 + 3, 8 + 31);
  ASSERT_EQ(hashlist_lookup_draw(e, &k, &r), 1);
  EXPECT_EQ(r.first, tcrc);
  EXPECT_EQ(r.second, vram_crc32(palette.data(), 16));
  EXPECT_EQ(r.second, hashlist_palette_crc(vram_.data(), vram_.size(), 0, 480, 0));
  EXPECT_EQ(r.upload_width, 16);
  EXPECT_EQ(r.offset_x, 2);  // u 24 is halfword 6 of the page, 2 into the upload
  EXPECT_EQ(r.offset_y, 3);
  // 15-bit textures pair with a palette CRC of 0.
  k = draw_key(vram_, 320, 256, 2, 0, 7, 0, 7, 5, 5);
  ASSERT_EQ(hashlist_lookup_draw(e, &k, &r), 1);
  EXPECT_EQ(r.first, dcrc);
  EXPECT_EQ(r.second, 0u);
  EXPECT_EQ(hashlist_lookup(e, 5 | 1 << 4 | 2 << 7, 0, 0, 0, 7, 0, 7, vram_.data(), vram_.size(), &r), 1);
  EXPECT_EQ(hashlist_lookup(e, 5 | 3 << 7, 0, 0, 0, 7, 0, 7, vram_.data(), vram_.size(), &r), -1);
  // The image decodes on the loader and comes out as Python wrote it.
  EXPECT_EQ(hashlist_request_image(e, dcrc, 0), 0);
  ASSERT_EQ(settle(e, dcrc, 0), 1);
  ReplacementImageRef image{};
  ASSERT_EQ(hashlist_get_image(e, dcrc, 0, &image), 1);
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.stride, 8u);
  EXPECT_EQ(image.pixels[0], 9);
  EXPECT_EQ(image.pixels[3], 255);
  hashlist_release_image(&image);
  EXPECT_EQ(image.holder, nullptr);
}

TEST_F(HashListLookupTest, CoverageCases) {
  // An upload's CRC is of its data alone, so the pack can be written before anything is uploaded.
  const auto a = data(16, 16, 11), b = data(16, 16, 12), c = data(32, 16, 13);
  const uint32_t ca = vram_crc32(a.data(), a.size()), cb = vram_crc32(b.data(), b.size()),
                 cc = vram_crc32(c.data(), c.size());
  const fs::path pack = dir_ / "pack";
  for (uint32_t crc : {ca, cb}) cvhash::write_png(pack / pair_name(crc, 0), 4, 4);
  cvhash::write_png(pack / pair_name(cc, 0), 4, 4);
  char unpadded[32];
  std::snprintf(unpadded, sizeof unpadded, "%x-0.png", cc);
  cvhash::write_png(pack / unpadded, 4, 4);  // the same key again: ambiguous
  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  upload(e, 64, 0, 16, 16, 11);
  upload(e, 80, 0, 16, 16, 12);
  upload(e, 200, 0, 32, 16, 13);
  upload(e, 1016, 100, 16, 16, 11);  // a wrapped copy of a (the earlier one at 64 stays)
  struct Case {
    const char* what;
    TextureDrawKey key;
    int result;
    uint32_t first;
  } cases[] = {
      {"inside one upload", draw_key(vram_, 64, 0, 2, 2, 9, 1, 15), 1, ca},
      {"spanning two intact uploads", draw_key(vram_, 64, 0, 2, 8, 23, 0, 7), 0, 0},
      {"ambiguous entry", draw_key(vram_, 192, 0, 2, 8, 20, 0, 3), 2, 0},
      {"wrapped upload, wrapped draw", draw_key(vram_, 960, 100, 2, 56, 71 - 64 + 64, 0, 15), 1, ca},
      {"u range that wraps in the page", draw_key(vram_, 960, 100, 2, 250, 3, 0, 3), 0, 0},
      {"nothing there", draw_key(vram_, 512, 256, 2, 0, 3, 0, 3), 0, 0},
  };
  for (const Case& t : cases) {
    HashListLookupResult r{};
    EXPECT_EQ(hashlist_lookup_draw(e, &t.key, &r), t.result) << t.what;
    EXPECT_EQ(r.first, t.first) << t.what;
  }
  // Partly drawn over: replaced only while no sampled texel lies in the overwritten part.
  hashlist_note_vram_write(e, 72, 8, 4, 4);
  TextureDrawKey left = draw_key(vram_, 64, 0, 2, 0, 7, 0, 15), over = draw_key(vram_, 64, 0, 2, 0, 9, 0, 15);
  EXPECT_EQ(hashlist_lookup_draw(e, &left, nullptr), 1);
  EXPECT_EQ(hashlist_lookup_draw(e, &over, nullptr), 0);
  TextureDrawKey bad = left;
  bad.mode = 3;
  EXPECT_EQ(hashlist_lookup_draw(e, &bad, nullptr), -1);
  bad = left;
  bad.vram_size = 1000;
  EXPECT_EQ(hashlist_lookup_draw(e, &bad, nullptr), -1);
  EXPECT_EQ(hashlist_lookup_draw(nullptr, &left, nullptr), -1);
}

// Two records of one CRC that both cover a draw (residency can restore such tracking): ambiguous.
TEST_F(HashListLookupTest, TwoCoveringRecordsAreAmbiguous) {
  const fs::path pack = dir_ / "pack";
  cvhash::write_png(pack / pair_name(0x1234, 0), 4, 4);
  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  HashListEngine* f = open_hash(pack);
  ASSERT_NE(f, nullptr);
  const std::vector<uint16_t> d(8 * 8, 1);
  ASSERT_EQ(hashlist_register_upload(e, 0, 0, 8, 8, d.data(), d.size(), nullptr), 1);
  e->records[0].crc = 0x1234;
  UploadRecord twin = e->records[0];
  twin.id = 2;
  e->records.push_back(twin);
  e->next_upload_id = 3;
  hashlist_rebuild_index(e);
  TextureDrawKey k = draw_key(vram_, 0, 0, 2, 0, 7, 0, 7);
  EXPECT_EQ(hashlist_lookup_draw(e, &k, nullptr), 2);
  uint8_t* blob = nullptr;
  size_t size = 0;
  ASSERT_TRUE(hashlist_save_residency(e, &blob, &size));
  ASSERT_TRUE(hashlist_load_residency(f, blob, size));
  std::free(blob);
  EXPECT_EQ(hashlist_lookup_draw(f, &k, nullptr), 2);
}

TEST_F(HashListLookupTest, QueueFailuresAndEviction) {
  const fs::path pack = dir_ / "pack";
  for (uint32_t i = 1; i <= 40; ++i) cvhash::write_png(pack / pair_name(i, 0), 16, 16, uint8_t(i));
  cvkeyed::write_text(pack / pair_name(100, 0), "not a png");
  cvhash::write_png(pack / pair_name(101, 0), 64, 64);
  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(hashlist_request_image(e, 999, 0), -1);  // no such entry
  // A broken file fails once and is never decoded again.
  EXPECT_EQ(hashlist_request_image(e, 100, 0), 0);
  EXPECT_EQ(settle(e, 100, 0), -1);
  EXPECT_EQ(hashlist_request_image(e, 100, 0), -1);
  ReplacementImageRef ref{};
  EXPECT_EQ(hashlist_get_image(e, 100, 0, &ref), -1);
  EXPECT_EQ(hashlist_get_image(e, 1, 0, &ref), 0);  // never requested
  // A budget of two 16 x 16 images: the least recently requested goes first; a larger image fails.
  hashlist_set_cache_budget(e, 2 * 16 * 16 * 4);
  EXPECT_EQ(settle(e, 1, 0), 1);
  EXPECT_EQ(settle(e, 2, 0), 1);
  ASSERT_EQ(hashlist_get_image(e, 2, 0, &ref), 1);
  EXPECT_EQ(hashlist_request_image(e, 1, 0), 1);  // 1 is now the more recent
  EXPECT_EQ(settle(e, 3, 0), 1);
  {
    std::lock_guard<std::mutex> hold(e->lock);
    EXPECT_EQ(e->cache.count(hashlist_key(2, 0)), 0u);
    EXPECT_EQ(e->cache.count(hashlist_key(1, 0)), 1u);
    EXPECT_EQ(e->bytes_held, 2u * 16 * 16 * 4);
  }
  EXPECT_EQ(ref.pixels[0], 2);  // an evicted image stays valid while held
  hashlist_release_image(&ref);
  EXPECT_EQ(settle(e, 101, 0), -1);
  hashlist_set_cache_budget(e, 0);
  EXPECT_EQ(hashlist_request_image(e, 4, 0), -1);
}

// With 32 keys waiting, the 33rd request answers 0 and adds nothing. The loader is kept from draining the queue
// by marking it started without starting it.
TEST_F(HashListLookupTest, QueueHoldsThirtyTwo) {
  const fs::path pack = dir_ / "pack";
  for (uint32_t i = 1; i <= 33; ++i) cvhash::write_png(pack / pair_name(i, 0), 1, 1);
  HashListEngine* e = open_hash(pack);
  ASSERT_NE(e, nullptr);
  e->started = true;
  for (uint32_t i = 1; i <= 32; ++i) EXPECT_EQ(hashlist_request_image(e, i, 0), 0);
  EXPECT_EQ(e->queue.size(), 32u);
  EXPECT_EQ(hashlist_request_image(e, 33, 0), 0);
  EXPECT_EQ(e->queue.size(), 32u);
  EXPECT_EQ(e->cache.count(hashlist_key(33, 0)), 0u);
  EXPECT_EQ(hashlist_request_image(e, 5, 0), 0);  // already queued
  EXPECT_EQ(e->queue.size(), 32u);
}

// A small PNG of zeros that inflates to 256 MiB, four times the default budget, is refused from its header: it
// ends failed, and the process that asked for it grows by far less than the image (measured in a child).
TEST_F(HashListLookupTest, HugePngFailsWithoutDecoding) {
  const fs::path pack = dir_ / "pack";
  ASSERT_EQ(python(R"(
import struct, sys, zlib, os
w = h = 8192
def chunk(t, body): return struct.pack('>I', len(body)) + t + body + struct.pack('>I', zlib.crc32(t + body))
c = zlib.compressobj(9)
row = b'\0' * (w + 1)
data = b''.join(c.compress(row) for _ in range(h)) + c.flush()
os.makedirs(sys.argv[1], exist_ok=True)
open(sys.argv[1] + '/00000001-00000000.png', 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)",
                   {pack.string()}),
            0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HashListEngine* e = nullptr;
    char message[256];
    if (!hashlist_open(pack.string().c_str(), &e, message, sizeof message)) ::_exit(2);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    int r = 0;
    while ((r = hashlist_request_image(e, 1, 0)) == 0) std::this_thread::yield();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    hashlist_destroy(e);
    if (r != -1) ::_exit(3);
    ::_exit((after.ru_maxrss - before.ru_maxrss) * 1024 < (64 << 20) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Destroying the engine while the loader decodes waits for that decode (the sanitizer legs watch this).
TEST_F(HashListLookupTest, DestroyWhileDecoding) {
  const fs::path pack = dir_ / "pack";
  for (uint32_t i = 1; i <= 3; ++i) cvhash::write_png(pack / pair_name(i, 0), 1024, 512, uint8_t(i));
  for (int round = 0; round < 3; ++round) {
    HashListEngine* e = open_hash(pack);
    ASSERT_NE(e, nullptr);
    forget(e);
    for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(hashlist_request_image(e, i, 0), 0);
    if (round == 1) {
      while (true) {
        std::lock_guard<std::mutex> hold(e->lock);
        if (e->queue.size() < 3) break;
      }
    }
    hashlist_destroy(e);
  }
}

}  // namespace
