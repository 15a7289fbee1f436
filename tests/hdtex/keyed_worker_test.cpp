// The worker and its image cache: requests, readiness, budgets, eviction, the queue limit and failures.
#include "hdtex/keyed/keyed_state.h"
#include "keyed_fixture.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using cvkeyed::KeyedTest;
using cvkeyed::write_text;

// A key for a whole C16 upload: the region starts at 0, 0 and is as large as the upload. Only the
// hash tells the tests' files apart, and the tests count on entry id n being the file with hash n.
TextureKey c16_key(uint64_t hash, uint16_t w = 32, uint16_t h = 16) {
  return TextureKey{hash, 0, w, h, 0, 0, w, h, TEXTURE_KEY_UPLOAD, TEXTURE_MODE_C16, 0, 0, 0};
}

class KeyedWorkerTest : public KeyedTest {
 protected:
  void SetUp() override {
    KeyedTest::SetUp();
    if (!cvkeyed::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  }
  fs::path rep() { return dir_ / "pack" / "replacements"; }
  // Pillow writes a w x h PNG of a known gradient under the key's name; its RGBA goes to "<name>.rgba".
  fs::path image(const TextureKey& key, uint32_t w, uint32_t h, const std::string& folder = "") {
    // The ".rgba" file ends up beside the PNG inside the pack, so a test finds it by adding the
    // suffix to the image's path.
    const fs::path file = rep() / folder / (texture_key_text(key) + ".png");
    fs::create_directories(file.parent_path());
    // The pixels go in row by row, the order in which the tests compare them. The pixel at x 3, y
    // 2 is (15, 6, 1, 5), so alpha varies too and a decoder that drops it shows up.
    EXPECT_EQ(python("import sys\nfrom PIL import Image\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
                     "im = Image.new('RGBA', (w, h))\n"
                     "im.putdata([((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255, (x + y) & 255) for y in range(h) "
                     "for x in range(w)])\n"
                     "im.save(sys.argv[1])\nopen(sys.argv[1] + '.rgba', 'wb').write(im.tobytes())\n",
                     {file.string(), std::to_string(w), std::to_string(h)}),
              0);
    return file;
  }
  // Waits until the entry's request is answered with something other than 0.
  int settled(KeyedEngine* e, uint64_t id) {
    // Each poll repeats the request, so an entry that found the queue full gets another chance.
    // The result is 1 for ready and -1 for failed; after a timeout it is still 0 and the
    // expectation has failed.
    int r = 0;
    EXPECT_TRUE(cvtest::wait_until([&] { return (r = keyed_request_image(e, id)) != 0; }));
    return r;
  }
  void pause(KeyedEngine* e, bool on) {
    // The flag changes under the worker's own lock, and the notification makes a waiting worker
    // look at it again.
    std::lock_guard<std::mutex> hold(e->worker.lock);
    e->worker.paused = on ? 1 : 0;
    e->worker.wake.notify_all();
  }
};

TEST_F(KeyedWorkerTest, ARequestQueuesThenTheImageIsReady) {
  const fs::path file = image(c16_key(1), 40, 30);
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  ReplacementImageRef ref;
  EXPECT_EQ(keyed_get_image(e, 1, &ref), 0);  // never requested
  EXPECT_EQ(keyed_request_image(e, 1), 0);
  ASSERT_EQ(settled(e, 1), 1);
  ASSERT_EQ(keyed_get_image(e, 1, &ref), 1);
  EXPECT_EQ(ref.width, 40u);
  EXPECT_EQ(ref.height, 30u);
  // Rows have no padding: 40 pixels of 4 bytes are 160, which lets the next check compare all 4800
  // bytes as one run.
  EXPECT_EQ(ref.stride, 160u);
  const std::vector<uint8_t> want = cvkeyed::read_bytes(file.string() + ".rgba");
  EXPECT_EQ(std::vector<uint8_t>(ref.pixels, ref.pixels + want.size()), want);
  keyed_release_image(&ref);
  EXPECT_EQ(ref.pixels, nullptr);
  keyed_release_image(nullptr);
  const KeyedEngineStats s = stats(e);
  EXPECT_EQ(s.decoded_images, 1u);
  EXPECT_EQ(s.decoded_bytes, 40u * 30 * 4);
  EXPECT_EQ(keyed_get_image(nullptr, 1, &ref), -1);
  EXPECT_EQ(keyed_get_image(e, 1, nullptr), -1);
}

TEST_F(KeyedWorkerTest, ImpossibleRequestsStartNoWorker) {
  // The same key in two folders makes one entry, so id 2 below is past the end, just as id 0 is
  // before the start.
  write_text(rep() / "a" / (texture_key_text(c16_key(1)) + ".png"), "x");
  write_text(rep() / "b" / (texture_key_text(c16_key(1)) + ".png"), "x");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(keyed_request_image(e, 1), -1);  // ambiguous
  EXPECT_EQ(keyed_request_image(e, 0), -1);
  EXPECT_EQ(keyed_request_image(e, 2), -1);
  EXPECT_EQ(keyed_request_image(nullptr, 1), -1);
  // A valid request starts the thread by itself, so a thread that cannot be joined shows that
  // these were refused earlier.
  EXPECT_FALSE(e->worker.thread.joinable());
}

TEST_F(KeyedWorkerTest, BudgetsAndFailures) {
  image(c16_key(1), 1024, 1024);
  image(c16_key(2), 256, 256);
  write_text(rep() / (texture_key_text(c16_key(3)) + ".png"), "not an image");
  write_text(dir_ / "pack" / "config.yaml", "MaxReplacementCacheVRAMUsage: 1\n");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  // The first request is only queued; the failure reaches a later one, after the worker has dealt
  // with the image.
  EXPECT_EQ(keyed_request_image(e, 1), 0);
  EXPECT_EQ(settled(e, 1), -1);  // 4 MiB decoded in a 1 MiB budget
  EXPECT_EQ(settled(e, 2), 1);
  EXPECT_EQ(settled(e, 3), -1);
  EXPECT_EQ(keyed_request_image(e, 3), -1);  // a failed entry is not retried
  ReplacementImageRef ref;
  // A failed entry answers -1, unlike the 0 of one that was never requested.
  EXPECT_EQ(keyed_get_image(e, 3, &ref), -1);
  KeyedEngine* none = nullptr;
  write_text(dir_ / "zero" / "config.yaml", "MaxReplacementCacheVRAMUsage: 0\n");
  write_text(dir_ / "zero" / "replacements" / (texture_key_text(c16_key(1)) + ".png"), "x");
  none = open(dir_ / "zero");
  ASSERT_NE(none, nullptr);
  // With no budget the very first request is refused, without the 0 of a queued one.
  EXPECT_EQ(keyed_request_image(none, 1), -1);
}

TEST_F(KeyedWorkerTest, TheLeastRecentlyUsedImageMakesRoom) {
  for (uint64_t i = 1; i <= 3; ++i) image(c16_key(i), 256, 256);  // 256 KiB decoded each
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  // Room for exactly two images: 524288 bytes, at 262144 each.
  keyed_set_image_budget(e, 2 * 256 * 256 * 4);
  ASSERT_EQ(settled(e, 1), 1);
  ASSERT_EQ(settled(e, 2), 1);
  ReplacementImageRef held, first, again;
  ASSERT_EQ(keyed_get_image(e, 2, &held), 1);
  // Taking a reference counts as a use, so the order of these two calls decides that 2 is evicted
  // and not 1.
  ASSERT_EQ(keyed_get_image(e, 1, &first), 1);  // 1 is now the more recent
  ASSERT_EQ(settled(e, 3), 1);
  // 2 was used least recently; the reference taken to it stays valid.
  EXPECT_EQ(keyed_get_image(e, 2, &again), 0);
  EXPECT_EQ(stats(e).decode_evictions, 1u);
  const std::vector<uint8_t> want = cvkeyed::read_bytes(
      (rep() / (texture_key_text(c16_key(2)) + ".png")).string() + ".rgba");
  EXPECT_EQ(std::vector<uint8_t>(held.pixels, held.pixels + want.size()), want);
  keyed_release_image(&held);
  keyed_release_image(&first);
  // A smaller budget evicts down to it.
  keyed_set_image_budget(e, 256 * 256 * 4);
  // Images 1 and 3 filled the old budget; one of them had to go.
  EXPECT_EQ(stats(e).decoded_bytes, 256u * 256 * 4);
}

TEST_F(KeyedWorkerTest, The33rdRequestWaitsForALaterDraw) {
  // Opening the pack needs only the file names, so the contents need not be images.
  for (uint64_t i = 1; i <= 33; ++i) write_text(rep() / (texture_key_text(c16_key(i)) + ".png"), "x");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  keyed_start_worker(e);
  // Paused before the first request, the worker takes nothing off the queue while it is being
  // filled and counted.
  pause(e, true);
  for (uint64_t i = 1; i <= 32; ++i) EXPECT_EQ(keyed_request_image(e, i), 0);
  // The answer is 0 here too, so a caller cannot tell a full queue from a queued request.
  EXPECT_EQ(keyed_request_image(e, 33), 0);
  {
    // The block ends before the worker is resumed, because pause() takes this same lock and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> hold(e->worker.lock);
    EXPECT_EQ(e->worker.load_queue.size(), 32u);
    // Nothing is recorded for 33, so its next request starts afresh.
    EXPECT_EQ(e->worker.table.count(33), 0u);
  }
  pause(e, false);
  EXPECT_EQ(settled(e, 1), -1);  // not images: each fails
  EXPECT_EQ(settled(e, 33), -1);
}

TEST_F(KeyedWorkerTest, DestroyingAbandonsQueuedImages) {
  for (uint64_t i = 1; i <= 4; ++i) write_text(rep() / (texture_key_text(c16_key(i)) + ".png"), "x");
  KeyedEngine* e = open(dir_ / "pack");
  ASSERT_NE(e, nullptr);
  keyed_start_worker(e);
  // The worker stays paused to the end, so all four loads are still waiting when the engine is
  // closed.
  pause(e, true);
  for (uint64_t i = 1; i <= 4; ++i) EXPECT_EQ(keyed_request_image(e, i), 0);
  close(e);  // returns: the stop is not held up by the queued loads
}

}  // namespace
