// Publication: a library the compile worker announces is mapped on its thread and adopted on the main thread,
// only when it lies under the cache root once every link is resolved.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "overlay_fixture.h"
#include "wait_until.h"

namespace {

TEST_F(NativeOverlay, PublishedLibraryIsAdopted) {
  const std::string path = library("00100000_0badf00d.so", "", manifest());
  OverlayPublication* record = nullptr;
  std::thread worker([&] { record = overlay_publication_preload(path.c_str()); });
  worker.join();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(overlay_publication_adopt(record), 4) << overlay_loader_last_message();
  char canonical[PATH_MAX];
  ASSERT_NE(realpath(path.c_str(), canonical), nullptr);
  EXPECT_NE(std::string(overlay_loader_last_message()).find(std::string("loaded ") + canonical + " ->"),
            std::string::npos)
      << "the tables keep the canonical path, not the descriptor's";
  // Published again: already loaded, refused.
  record = overlay_publication_preload(path.c_str());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(overlay_publication_adopt(record), 0);
}

TEST_F(NativeOverlay, PublicationOutsideTheRootIsRefused) {
  const std::string outside = testing::TempDir() + "/cv_overlay_outside_" + std::to_string(getpid());
  ASSERT_TRUE(make_dirs(outside));
  const std::string real = outside + "/00100000_0badf00d.so";
  ASSERT_EQ(compile_test_library(real, ""), "");
  write_text(outside + "/00100000_0badf00d.ranges", manifest());
  struct Row {
    const char* what;
    std::string path;
  } rows[] = {
      {"a link inside the root to a library outside", dir_ + "/00100000_0badf00d.so"},
      {"a library outside the root", real},
      {"a name that is no library", dir_ + "/notalibrary.so"},
      {"no path", ""},
  };
  ASSERT_EQ(symlink(real.c_str(), rows[0].path.c_str()), 0);
  write_text(rows[2].path, "x");
  for (const Row& r : rows) EXPECT_EQ(overlay_publication_preload(r.path.c_str()), nullptr) << r.what;
  std::system(("rm -rf '" + outside + "'").c_str());
}

// Libraries of the main program's region are mapped by the warm-load thread five seconds after start; the first
// dispatch then takes the warm mapping over.
TEST_F(NativeOverlay, WarmLoadMapsMainRegionLibraries) {
  library("00010000_0badf00d.so", "", manifest());
  setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  unsetenv("PSX_OVERLAY_IMAGE_WARM");
  uint32_t pending = 9, loaded = 9;
  overlay_warm_counters(&pending, &loaded);
  EXPECT_EQ(pending, 0u) << "switched off";
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  overlay_warm_counters(&pending, &loaded);
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(loaded, 0u);
  // The warm load starts five seconds after start-up; polled until it is done, however long a loaded machine
  // takes to map the library.
  cvtest::wait_until(
      [&] {
        overlay_warm_counters(&pending, &loaded);
        return pending == 0;
      },
      std::chrono::milliseconds(50));
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(loaded, 1u);
  ctx_.gpr[4] = 5;
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << overlay_loader_last_message();
  EXPECT_EQ(ctx_.gpr[2], 16u);
}

}  // namespace
