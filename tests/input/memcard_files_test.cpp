// Memory-card image files: creation, refusal of files that are not cards, atomic flush, failures reported.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "sio_harness.h"

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Replaces whatever the file held. The stream closes on return, so the bytes are in place before
// the card code opens the file.
void write_bytes(const fs::path& p, size_t n, uint8_t v) {
  std::ofstream f(p, std::ios::binary);
  std::string s(n, static_cast<char>(v));
  f << s;
}

class MemcardFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    // The hook isn't tied to a test. Cleared here, it can't fail the writes of later tests when an
    // assertion ends a test early.
    atomic_file_set_step_hook(nullptr);
    memcard_open(nullptr, nullptr);
  }
  TempDir dir;
};

TEST_F(MemcardFiles, NewDirectoryGetsTwoFormattedCards) {
  // Neither folder exists yet, so the open has to create both.
  const fs::path d = dir.path() / "saves" / "run";
  memcard_open_defaults(d.c_str());
  for (const char* name : {"card1.mcd", "card2.mcd"}) {
    const auto b = file_bytes(d / name);
    ASSERT_EQ(b.size(), 131072u) << name;
    EXPECT_EQ(b[0], 0x4D);
    EXPECT_EQ(b[1], 0x43);
    // The last byte of a frame is the XOR of the other 127: 0x4D ^ 0x43 = 0x0E, the rest being
    // zero.
    EXPECT_EQ(b[127], 0x0E);
    // Frame 63 repeats the header of frame 0.
    EXPECT_EQ(std::memcmp(b.data(), b.data() + 63 * 128, 128), 0);
    EXPECT_EQ(b[131071], 0xFF);
    // Frames 1 to 15 are the directory, one entry per block; 0xA0 marks a free block.
    for (int f = 1; f <= 15; ++f) EXPECT_EQ(b[f * 128], 0xA0);
    // Every frame of the system area XORs to 0 (its checksum byte is the XOR of the rest).
    for (int f = 0; f < 64; ++f) {
      uint8_t x = 0;
      for (int i = 0; i < 128; ++i) x ^= b[f * 128 + i];
      EXPECT_EQ(x, 0) << "frame " << f;
    }
  }
  EXPECT_EQ(memcard_present(0), 1);
  EXPECT_EQ(memcard_present(1), 1);
}

// Long paths are used whole (a 600-byte path once named a file cut at 511 bytes, and the cut folders were made);
// one longer than a path may be is refused with a message, and nothing is created for it.
TEST_F(MemcardFiles, LongPathsAreUsedWholeOrRefused) {
  fs::path deep = dir.path();
  while (deep.string().size() < 600) deep /= std::string(60, 'd');
  // Each step adds 61 characters, a separator and a 60-letter name, so the whole path gets long
  // while each folder name stays well within usual limits.
  ASSERT_GT(deep.string().size(), 600u);
  memcard_open_defaults(deep.c_str());
  EXPECT_EQ(memcard_present(0), 1);
  EXPECT_EQ(file_bytes(deep / "card1.mcd").size(), 131072u);
  std::string where;
  memcard_status(0, &where, nullptr, nullptr, nullptr);
  EXPECT_EQ(where, (deep / "card1.mcd").string());

  // More than 5000 characters, above the 4096 that Linux allows for a path.
  const std::string too_long = dir.path().string() + "/" + std::string(5000, 'x') + ".mcd";
  testing::internal::CaptureStderr();
  const MemcardOpenOptions o{too_long.c_str(), 1, nullptr, 0};
  memcard_open(nullptr, &o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_present(0), 0);
  // The full length depends on the temporary folder, so only its first digit is matched. Messages
  // number cards from 1: slot 0 is memory card 1.
  EXPECT_NE(err.find("corvaline: memory card 1: the path is 5"), std::string::npos) << err;
  EXPECT_EQ(memcard_set_slot_path(1, too_long.c_str()), -1);
  // A shortened name would still begin with 'x', so this also catches a file made under a cut
  // path.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string()[0], 'x');
}

TEST_F(MemcardFiles, DisabledCardIsNotCreated) {
  // Each slot has a path and an enable flag. A null path means the default name in the directory;
  // flag 0 leaves the slot empty and creates no file.
  const MemcardOpenOptions o{nullptr, 1, nullptr, 0};
  memcard_open(dir.path().c_str(), &o);
  EXPECT_TRUE(fs::exists(dir.path() / "card1.mcd"));
  EXPECT_FALSE(fs::exists(dir.path() / "card2.mcd"));
  EXPECT_EQ(memcard_present(1), 0);
}

TEST_F(MemcardFiles, WrongSizesAreLeftUntouchedAndReported) {
  // One file is too short and the other five bytes too long: the size must be exactly 131072, and
  // a larger file isn't cut down to fit.
  write_bytes(dir.path() / "card1.mcd", 100, 0x11);
  write_bytes(dir.path() / "card2.mcd", 131072 + 5, 0x22);
  testing::internal::CaptureStderr();
  memcard_open_defaults(dir.path().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_present(0), 0);
  EXPECT_EQ(memcard_present(1), 0);
  EXPECT_EQ(file_bytes(dir.path() / "card1.mcd"), std::vector<uint8_t>(100, 0x11));
  EXPECT_EQ(file_bytes(dir.path() / "card2.mcd"), std::vector<uint8_t>(131077, 0x22));
  EXPECT_NE(err.find("corvaline: memory card 1: "), std::string::npos) << err;
  EXPECT_NE(err.find("corvaline: memory card 2: "), std::string::npos) << err;
}

TEST_F(MemcardFiles, SomethingElseAtThePathIsNeverReplaced) {
  // A directory takes the card's name, so the path exists but can't be opened as an image.
  fs::create_directories(dir.path() / "card1.mcd");
  testing::internal::CaptureStderr();
  memcard_open_defaults(dir.path().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_present(0), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "card1.mcd"));
  EXPECT_NE(err.find("corvaline: memory card 1: "), std::string::npos) << err;
}

TEST_F(MemcardFiles, UnreadableFileIsNeverRecreated) {
  // Permission bits don't stop root, so the open would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_bytes(dir.path() / "card1.mcd", 131072, 0x33);
  ::chmod((dir.path() / "card1.mcd").c_str(), 0);
  testing::internal::CaptureStderr();
  memcard_open_defaults(dir.path().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  ::chmod((dir.path() / "card1.mcd").c_str(), 0644);
  EXPECT_EQ(memcard_present(0), 0);
  // Reading back works only because the mode was restored just above; file_bytes would otherwise
  // return an empty vector.
  EXPECT_EQ(file_bytes(dir.path() / "card1.mcd"), std::vector<uint8_t>(131072, 0x33));
  EXPECT_NE(err.find("corvaline: memory card 1: cannot open"), std::string::npos) << err;
}

TEST_F(MemcardFiles, TwoSlotsOnOneFileRefuseTheSecond) {
  const std::string p = (dir.path() / "shared.mcd").string();
  // The same file spelled differently, so comparing the path strings wouldn't find the clash. The
  // folder x must exist for "x/.." to resolve.
  const std::string q = (dir.path() / "x" / ".." / "shared.mcd").string();
  fs::create_directories(dir.path() / "x");
  const MemcardOpenOptions o{p.c_str(), 1, q.c_str(), 1};
  testing::internal::CaptureStderr();
  memcard_open(dir.path().c_str(), &o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(memcard_present(0), 1);
  EXPECT_EQ(memcard_present(1), 0);
  EXPECT_NE(err.find("corvaline: memory card 2: "), std::string::npos) << err;
}

TEST_F(MemcardFiles, SymlinkedCardIsWrittenAtItsTarget) {
  const fs::path target = dir.path() / "real.mcd";
  memcard_create_file(target.c_str());
  fs::create_symlink(target, dir.path() / "card1.mcd");
  memcard_open_defaults(dir.path().c_str());
  ASSERT_EQ(memcard_present(0), 1);
  uint8_t frame[128];
  std::memset(frame, 0x5A, sizeof frame);
  ASSERT_EQ(memcard_write_frame(0, 100, frame), 0);
  ASSERT_TRUE(memcard_flush_slot(0));
  // The flush ends in a rename. Done on the link's own name, it would replace the link with a
  // plain file and leave the target with old data.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "card1.mcd"));
  const auto b = file_bytes(target);
  ASSERT_EQ(b.size(), 131072u);
  EXPECT_EQ(std::memcmp(b.data() + 100 * 128, frame, 128), 0);
}

TEST_F(MemcardFiles, FailedFlushIsReportedPerSlotAndRetried) {
  memcard_open_defaults(dir.path().c_str());
  const auto before = file_bytes(dir.path() / "card2.mcd");
  uint8_t frame[128];
  std::memset(frame, 0x77, sizeof frame);
  memcard_write_frame(0, 5, frame);
  memcard_write_frame(1, 5, frame);
  // Returning false makes the rename step fail, so the new contents never take the card's name and
  // the old file must stay whole.
  atomic_file_set_step_hook([](AtomicFileStep s) { return s != AtomicFileStep::Rename; });
  testing::internal::CaptureStderr();
  memcard_flush_all();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corvaline: memory card 1: cannot write "), std::string::npos) << err;
  EXPECT_NE(err.find("corvaline: memory card 2: cannot write "), std::string::npos) << err;
  // One line per card also shows that the failure of the first slot didn't keep the second from
  // being tried.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
  EXPECT_EQ(file_bytes(dir.path() / "card2.mcd"), before);
  int32_t dirty = 0;
  memcard_status(1, nullptr, nullptr, nullptr, &dirty);
  // The slot stays dirty after a failed flush, which is what lets the second memcard_flush_all
  // write the frame with no new write call.
  EXPECT_EQ(dirty, 1);
  atomic_file_set_step_hook(nullptr);
  memcard_flush_all();
  memcard_status(1, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(file_bytes(dir.path() / "card2.mcd")[5 * 128], 0x77);
}

TEST_F(MemcardFiles, CreateFileIsExclusiveAndRawReadsClamp) {
  const fs::path p = dir.path() / "c.mcd";
  write_bytes(p, 10, 1);
  // Creation refuses a name already in use, whatever the file holds, and leaves its 10 bytes
  // alone.
  EXPECT_EQ(memcard_create_file(p.c_str()), -1);
  EXPECT_EQ(fs::file_size(p), 10u);
  memcard_open_defaults(dir.path().c_str());
  uint8_t buf[64];
  // 0x1FFF0 is 131056, which leaves 16 bytes before the end at 131072, so a request for 64 is cut
  // to 16. At 0x20000 nothing is left.
  EXPECT_EQ(memcard_read_raw(0, 0x1FFF0, 64, buf), 16u);
  EXPECT_EQ(memcard_read_raw(0, 0x20000, 64, buf), 0u);
  // Frames run from 0 to 1023 and slots from 0 to 1; the first value past either range gives -1.
  EXPECT_EQ(memcard_read_frame(0, 1024, buf), -1);
  EXPECT_EQ(memcard_read_frame(2, 0, buf), -1);
}

}  // namespace

namespace {

TEST_F(MemcardFiles, ProbeSlotPathsDirectoryAndReload) {
  const fs::path a = dir.path() / "a" / "one.mcd";
  ASSERT_EQ(memcard_set_slot_path(0, a.c_str()), 0) << "created with its folder";
  uint8_t frame[128] = {};
  // Puts 0x51 in the first byte of the second directory entry, which the probe counts as used. Its
  // used array starts at directory frame 1, so frame 2 appears as used[1].
  frame[0] = 0x51;
  memcard_write_frame(0, 2, frame);
  ASSERT_TRUE(memcard_flush_slot(0));
  MemcardProbe pr{};
  ASSERT_EQ(memcard_probe_file(a.c_str(), &pr), 0);
  EXPECT_EQ(pr.opened, 1);
  EXPECT_EQ(pr.bytes, 131072u);
  EXPECT_EQ(pr.is_card, 1);
  EXPECT_EQ(pr.used_frames, 1);
  EXPECT_EQ(pr.used[1], 1);
  EXPECT_GT(pr.mtime, 0);
  EXPECT_EQ(memcard_probe_file((dir.path() / "none").c_str(), &pr), -1);
  // The second slot may not take the same file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(memcard_set_slot_path(1, a.c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("corvaline: memory card 2: "), std::string::npos);
  // Moving to a new folder writes the card there, but never over a file that exists.
  const fs::path moved = dir.path() / "moved";
  fs::create_directories(moved);
  // A 7-byte file takes the second card's name in the new folder, so that slot's move must fail
  // while the first one's succeeds.
  write_bytes(moved / "card2.mcd", 7, 9);
  ASSERT_EQ(memcard_set_slot_path(1, (dir.path() / "two.mcd").c_str()), 0);
  testing::internal::CaptureStderr();
  memcard_set_directory(moved.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  // The card moves under its default name, card1.mcd, though it came from one.mcd, and the old
  // file is still there to compare with.
  EXPECT_EQ(file_bytes(moved / "card1.mcd"), file_bytes(a));
  EXPECT_EQ(fs::file_size(moved / "card2.mcd"), 7u);
  EXPECT_NE(err.find("corvaline: memory card 2: cannot write "), std::string::npos) << err;
  std::string path;
  memcard_status(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(path, (moved / "card1.mcd").string());
  // Reload reads the files again; a file that is no card leaves the slot empty.
  write_bytes(moved / "card1.mcd", 100, 0);
  memcard_reload();
  EXPECT_EQ(memcard_present(0), 0);
  // The second slot kept its earlier file when the move failed; had it switched to the 7-byte one,
  // this reload would have emptied it.
  EXPECT_EQ(memcard_present(1), 1);
  EXPECT_EQ(memcard_set_slot_path(0, ""), -1);
  EXPECT_EQ(memcard_present(0), 0);
}

}  // namespace
