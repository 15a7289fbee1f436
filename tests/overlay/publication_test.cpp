// Publication: a library the compile worker announces is mapped on its thread and adopted on the main thread,
// only when it lies under the cache root once every link is resolved.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "overlay_fixture.h"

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

}  // namespace
