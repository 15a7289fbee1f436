// The overlay set-up: where the capture store goes (environment and environment files), the toolchain
// folder, the command choice and its switches.
#include <sys/stat.h>

#include <stdexcept>

#include "capture_test_util.h"
#include "overlay/autocompile.h"
#include "overlay/native_dispatch.h"
#include "overlay/overlay_cache.h"

namespace {

using namespace std::string_literals;

// Every variable that the tests here set is in this list. SetUp and TearDown both clear the list,
// so values from the caller's shell or an earlier test can't decide a result. A test that sets a
// further variable must add it here.
const char* const kSwitches[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",
                                 "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                                 "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"};

// Each test gets a private tree with two roots, project and bin/exe. The executable sits one level
// down so that bin, its parent folder, can hold an environment file too.
class OverlaySetupTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    for (const char* s : kSwitches) ::unsetenv(s);
    base_ = testing::TempDir() + "/cv_setup_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + base_ + "' && mkdir -p '" + base_ + "/project' '" + base_ + "/bin/exe'").c_str());
    q_.exe_dir = base_ + "/bin/exe";
    q_.project_root = base_ + "/project";
    q_.game_id = "DEMO-00001";
  }
  // The set-up leaves its results in state outside the fixture, so that state is reset here,
  // before the tree its paths point into is deleted.
  void TearDown() override {
    for (const char* s : kSwitches) ::unsetenv(s);
    overlay_autocompile_reset();
    overlay_autocapture_reset();
    overlay_capture_store_reset();
    overlay_native_startup("", "", 0);
    std::system(("rm -rf '" + base_ + "'").c_str());
  }
  // The mode is applied by chmod after the write because a creation mode is filtered by the umask:
  // under 022, a requested 0664 would come out as 0644 and the group-writable row would test
  // nothing.
  void env_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    write_file(path, text);
    ::chmod(path.c_str(), mode);
  }
  // Runs the set-up; its standard output.
  std::string setup() {
    // Both captures are closed before returning, since googletest allows one active capture per
    // stream. If the set-up throws, they stay open and the caller has to close them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    overlay_compile_setup(q_);
    err_ = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
  // err_ holds the standard error of the latest setup() that returned; the next one overwrites it.
  std::string base_, err_;
  OverlaySetupRequest q_;
};

TEST_F(OverlaySetupTest, StoreLocationFromEnvironmentAndFiles) {
  struct Row {
    const char* what;
    const char* file;      // relative to base_
    std::string text;
    mode_t mode;
    const char* variable;  // PSX_OVERLAY_CAPTURES value, or null
    const char* store;     // expected, relative to base_
  };
  // The s suffix on the NUL row keeps the whole text; as a plain C string it would end at its
  // first byte. Its four lines are a leading NUL, a good setting, a NUL inside the name, and a
  // lone NUL without a newline.
  const Row rows[] = {
      {"none", nullptr, "", 0, nullptr, "bin/exe/overlay_captures.json"},
      // A line that starts with (or holds) a NUL byte is skipped with a message; the lines around it count.
      {"NUL lines skipped", "project/.corvaline.env",
       "\0PSX_OVERLAY_CAPTURES=nul.json\nPSX_OVERLAY_CAPTURES=kept.json\nPSX_OVERLAY_CAPTURE\0S=x.json\n\0"s, 0644,
       nullptr, "project/kept.json"},
      {"root in single quotes", "project/.env", "# c\nnoise\n PSX_OVERLAY_CAPTURE_ROOT = 'caps' \n", 0644, nullptr,
       "project/caps/DEMO-00001/overlay_captures.json"},
      {"captures in double quotes", "project/.corvaline.env", "PSX_OVERLAY_CAPTURES=\"c/x.json\"\n", 0600, nullptr,
       "project/c/x.json"},
      {"parent of the executable", "bin/.corvaline.env", "PSX_OVERLAY_CAPTURES=up.json\n", 0644, nullptr,
       "bin/up.json"},
      {"group-writable file ignored", "project/.env", "PSX_OVERLAY_CAPTURES=evil.json\n", 0664, nullptr,
       "bin/exe/overlay_captures.json"},
      {"world-writable file ignored", "project/.env", "PSX_OVERLAY_CAPTURES=evil.json\n", 0646, nullptr,
       "bin/exe/overlay_captures.json"},
      {"variable wins", "project/.env", "PSX_OVERLAY_CAPTURES=file.json\n", 0644, "var.json", "project/var.json"},
      {"empty variable counts as unset", "project/.env", "PSX_OVERLAY_CAPTURES=file.json\n", 0644, "",
       "project/file.json"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // All three places are emptied first, so a file left by the previous row can't supply the
    // store path for this one.
    std::system(("rm -f '" + base_ + "/project/.env' '" + base_ + "/project/.corvaline.env' '" + base_ +
                 "/bin/.corvaline.env'")
                    .c_str());
    if (r.file != nullptr) env_file(base_ + "/" + r.file, r.text, r.mode);
    if (r.variable != nullptr) ::setenv("PSX_OVERLAY_CAPTURES", r.variable, 1);
    else ::unsetenv("PSX_OVERLAY_CAPTURES");
    const std::string out = setup();
    // The rows fix what a relative value is joined to: the folder of the file that holds it, so
    // bin/.corvaline.env with up.json gives bin/up.json, but the project root for the variable, so
    // var.json gives project/var.json.
    EXPECT_EQ(overlay_capture_path(), base_ + "/" + r.store);
    EXPECT_NE(out.find("corvaline: additive overlay capture store = " + base_ + "/" + r.store + " (+ .d history)\n"),
              std::string::npos);
    // 022 masks the write bits of group and others: 0664 leaves 020 and 0646 leaves 002, so both
    // expect the message, while 0644 and 0600 leave 0. The row without a file has mode 0 and never
    // gets here with a null name.
    if (r.mode & 022) { EXPECT_NE(err_.find("ignoring " + base_ + "/" + r.file), std::string::npos) << err_; }
    if (r.text.find('\0') != std::string::npos) {
      for (const char* line : {" line 1 ", " line 3 ", " line 4 "}) {
        EXPECT_NE(err_.find(base_ + "/" + r.file + line + "holds a NUL byte; skipped\n"), std::string::npos) << err_;
      }
    }
  }
}

TEST_F(OverlaySetupTest, ToolchainCommandAndSwitches) {
  const std::string tools = q_.exe_dir + "/overlay_toolchain";
  std::system(
      ("mkdir -p '" + tools + "/include' '" + tools + "/python' && touch '" + tools + "/corvaline-game'").c_str());
  write_file(tools + "/python/python3", "#!/bin/sh\n");
  ::chmod((tools + "/python/python3").c_str(), 0755);
  struct Row {
    const char* what;
    const char* compiler_txt;  // null: none
    const char* backend;
    const char* off;
    std::vector<uint32_t> block;
    std::vector<std::string> expect;
    std::vector<std::string> absent;
  };
  // The space in the name checks that trimming the row's trailing blanks and carriage return
  // leaves the inner space alone.
  const std::string gcc_named = base_ + "/my gcc";
  write_file(gcc_named, "");
  const Row rows[] = {
      {"named gcc", "my gcc  \r\n", "gcc", nullptr, {0x80100000u},
       {"gcc tier using bundled toolchain (" + tools + ") with " + gcc_named + "\n",
        "overlay native blocklist seeded with 1 entry\n", "overlay autocompile enabled (gcc)"},
       {}},
      {"missing gcc", "/no/such/gcc\n", "gcc", "0", {1, 2},
       {"with gcc from PATH\n", "seeded with 2 entries\n", "overlay autocompile enabled (gcc)"},
       {"--gcc"}},
      {"tcc tier", nullptr, "tcc", nullptr, {}, {"tcc tier using bundled toolchain (" + tools + ")\n"},
       {"blocklist"}},
      {"off 1", nullptr, "gcc", "1", {}, {"overlay autocompile disabled by environment\n"}, {"enabled ("}},
      {"off yes", nullptr, "gcc", "yes", {}, {"disabled by environment"}, {"enabled ("}},
      {"off empty", nullptr, "gcc", "", {}, {"overlay autocompile enabled (gcc)"}, {"disabled"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Without this reset and the removal below, a row could pass on the command or the
    // compiler.txt of the row before it.
    overlay_autocompile_reset();
    std::remove((tools + "/compiler.txt").c_str());
    if (r.compiler_txt != nullptr) {
      std::string text = r.compiler_txt;
      // Only the first row starts with this name and gets the absolute path; /no/such/gcc is
      // written as it stands.
      if (text.rfind("my gcc", 0) == 0) text = base_ + "/" + text;
      write_file(tools + "/compiler.txt", text);
    }
    q_.backend = r.backend;
    q_.native_block = r.block;
    // Null, an empty value and 0 leave autocompile enabled; 1 and yes turn it off.
    if (r.off != nullptr) ::setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", r.off, 1);
    else ::unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
    const std::string out = setup();
    for (const std::string& e : r.expect) EXPECT_NE(out.find(e), std::string::npos) << e << "\n" << out;
    for (const std::string& e : r.absent) EXPECT_EQ(out.find(e), std::string::npos) << e << "\n" << out;
  }
  // The environment's command replaces the bundled one.
  overlay_autocompile_reset();
  ::unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
  ::setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "true", 1);
  EXPECT_NE(setup().find("corvaline: overlay autocompile command overridden by environment\n"), std::string::npos);
  EXPECT_TRUE(overlay_autocompile_configured());
}

TEST_F(OverlaySetupTest, NoToolchainNoCommand) {
  q_.backend = "tcc";
  const std::string out = setup();
  EXPECT_NE(out.find("tcc tier active but no bundled toolchain at " + q_.exe_dir +
                     "/overlay_toolchain (overlay gaps -> interpreter)\n"),
            std::string::npos);
  EXPECT_FALSE(overlay_autocompile_configured());
  // A configured command with a missing --recompiler: the run report's degraded reason.
  overlay_autocompile_reset();
  // The backend is still tcc from above, so the tcc command is the one filled in.
  q_.autocompile_cmd_tcc_given = true;
  q_.autocompile_cmd_tcc = "sh x.py --recompiler build/none";
  setup();
  // A fatal assertion, because building a std::string from null below would be undefined.
  ASSERT_NE(overlay_autocompile_degraded_reason(), nullptr);
  // rfind with position 0 matches only at the start, so the reason may go on after this text.
  EXPECT_EQ(std::string(overlay_autocompile_degraded_reason())
                .rfind("overlay autocompile cannot start: --recompiler \"build/none\" does not exist", 0),
            0u);
}

TEST_F(OverlaySetupTest, OverlongStorePathThrows) {
  // Each pass adds 201 characters, keeping every folder name at 200, within the usual 255-byte
  // limit for one name. The folder alone reaches the limit before the store's file name is added.
  std::string deep = q_.exe_dir;
  while (deep.size() < OVERLAY_CAPTURE_PATH_LIMIT) deep += "/" + std::string(200, 'd');
  std::system(("mkdir -p '" + deep + "'").c_str());
  q_.exe_dir = deep;
  try {
    setup();
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    // The throw skipped the closing calls in setup(), so they are made here; otherwise the next
    // capture would abort the run.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
  }
}

TEST(OverlaySetupPaths, ResolveAndQuote) {
  EXPECT_EQ(overlay_path_resolve("/a", "/b/c"), "/b/c");
  EXPECT_EQ(overlay_path_resolve("/a", "b/c"), "/a/b/c");
  EXPECT_EQ(overlay_quote_arg("a b"), "\"a b\"");
  EXPECT_EQ(overlay_quote_arg("a\"b"), "\"a\"b\"") << "the text form escapes nothing; the run uses the vector";
}

}  // namespace
