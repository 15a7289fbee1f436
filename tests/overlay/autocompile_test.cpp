// The compile runner over fake children (Python scripts as configured commands): output lines, libraries
// adopted one per pump, the back-off on an injected clock, the process group at shutdown and the quoting of
// the default command.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "capture_test_util.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_cache.h"
#include "overlay_fixture.h"
#include "wait_until.h"

namespace {

// The time the runner sees, in milliseconds. Nothing advances it, so a retry deadline set during a
// test stays in the future until the test changes this value.
uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

// The interpreter comes from the build when CV_PYTHON is defined; otherwise the bare name python3
// is left to the PATH.
std::string python() {
#ifdef CV_PYTHON
  return CV_PYTHON;
#else
  return "python3";
#endif
}

// Pumps every 5 ms until the run is closed, however long the child takes to start and end (a Python start on a
// loaded machine); the number of pumps.
int pump_until_idle() {
  int pumps = 0;
  // The busy check stands before the pump, so an idle runner gives 0 and the pump that closes the
  // run is still counted. The result of the wait is dropped; a caller that cares checks the state
  // itself.
  cvtest::wait_until(
      [&] {
        if (!overlay_autocompile_busy()) return true;
        overlay_autocompile_pump();
        ++pumps;
        return false;
      },
      std::chrono::milliseconds(5));
  return pumps;
}

// The runner's state belongs to the process, not to this object, so the fixture resets it on both
// sides of each test and takes its fake clock away again at the end.
class RunnerTest : public NativeOverlay {
 protected:
  void SetUp() override {
    NativeOverlay::SetUp();
    overlay_autocompile_reset();
    overlay_autocompile_set_clock(fake_now);
    g_now = 1000000;
    // A sibling of root_, which is handed to the runner as the cache folder: the script and the
    // files it writes stay out of the cache.
    work_ = root_ + "_work";
    std::system(("rm -rf '" + work_ + "' && mkdir -p '" + work_ + "'").c_str());
  }
  void TearDown() override {
    overlay_autocompile_reset();
    overlay_autocompile_set_clock(nullptr);
    std::system(("rm -rf '" + work_ + "'").c_str());
    NativeOverlay::TearDown();
  }
  // Configures a Python script as the command.
  void child(const std::string& script) {
    // The command names child.py without a folder, which works because work_ is passed as the
    // folder to run in; files the script opens by bare name land there too. This configures
    // without starting, and swallows what the check prints.
    write_file(work_ + "/child.py", script);
    testing::internal::CaptureStdout();
    overlay_autocompile_set_paths(root_.c_str(), (work_ + "/caps.json").c_str());
    overlay_autocompile_check_command((python() + " child.py").c_str(), work_.c_str());
    testing::internal::GetCapturedStdout();
  }
  std::string work_;
};

TEST(AutocompileBackoff, DoublesToTheCapAndDegradesAtTheThird) {
  overlay_autocompile_reset();
  overlay_autocompile_set_clock(fake_now);
  g_now = 5000;
  // Failure n waits 1000 * 2^(n-1) ms up to a cap of 300000: the ninth waits 256000, and the tenth
  // would wait 512000 but gets 300000, as does the eleventh.
  const uint64_t waits[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < std::size(waits); ++i) {
    overlay_autocompile_backoff();
    const OverlayAutocompileCounters c = overlay_autocompile_counters();
    // The clock stands still at 5000, so each deadline is measured from the same instant: 6000
    // after the first failure, 305000 after the last.
    EXPECT_EQ(c.retry_deadline_ms - g_now, waits[i]) << "failure " << i + 1;
    // Index 2 is the third failure; from there on the reason has to stay set.
    EXPECT_EQ(overlay_autocompile_degraded_reason() != nullptr, i >= 2) << "failure " << i + 1;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The back-off is called directly and no child has run, hence the exit code of -1 and the
  // placeholder where output would stand.
  EXPECT_NE(out.find("corvaline: WARNING: overlay autocompile has failed 3 consecutive runs (last exit -1).\n"),
            std::string::npos);
  EXPECT_NE(out.find("  Last compiler output:\n    (no output captured)\n"), std::string::npos);
  // rfind with position 0 compares the start of the text, leaving the rest of the reason open.
  EXPECT_EQ(std::string(overlay_autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive", 0),
            0u);
  // With the 11 failures above this makes 41, yet the count stops at 31.
  for (int i = 0; i < 30; ++i) overlay_autocompile_backoff();
  EXPECT_EQ(overlay_autocompile_counters().consecutive_fails, 31u);
  overlay_autocompile_reset();
  overlay_autocompile_set_clock(nullptr);
}

TEST(AutocompileResultLine, RemainderRules) {
  struct Row {
    const char* line;
    bool ok;
  };
  // The three counts are required and must be numbers. What follows them may be blanks, tabs, a
  // carriage return and key=value words; a bare word or a key with an empty value spoils the whole
  // line.
  const Row rows[] = {
      {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2", true},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 ms=812", true},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0\t a_1=5 b=0\r", true},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 done", false},
      {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 ms=", false},
      {"PSX_SHARD_RESULT ok=3 failed=0", false},
      {"PSX_SHARD_RESULT ok=x failed=0 skipped=0", false},
  };
  for (const Row& r : rows) {
    uint32_t a = 0, b = 0, c = 0;
    // The verdict alone is compared here; the counts written to a, b and c are not looked at.
    EXPECT_EQ(overlay_autocompile_parse_result(r.line, &a, &b, &c), r.ok) << r.line;
  }
}

TEST(AutocompileBackend, RequestEnvironmentAndAvailability) {
  struct Row {
    const char* request;
    const char* env;
    bool gcc;
    int result;
  };
  // A recognised environment value beats the request, while "bogus" leaves the request tcc in
  // force. A null or unknown request acts like auto: gcc if it is available, else tcc. An explicit
  // gcc is kept even where no gcc was found, so auto is the choice that falls back.
  const Row rows[] = {
      {nullptr, nullptr, true, OVERLAY_BACKEND_GCC},       {nullptr, nullptr, false, OVERLAY_BACKEND_TCC},
      {"gcc", nullptr, false, OVERLAY_BACKEND_GCC},        {"auto-no-gcc", nullptr, true, OVERLAY_BACKEND_TCC},
      {"gcc", "auto", false, OVERLAY_BACKEND_TCC},         {"tcc", "gcc", false, OVERLAY_BACKEND_GCC},
      {"gcc", "auto-no-gcc", true, OVERLAY_BACKEND_TCC},   {"tcc", "bogus", true, OVERLAY_BACKEND_TCC},
      {"weird", "", true, OVERLAY_BACKEND_GCC},
  };
  for (const Row& r : rows) {
    // A row without a value unsets the variable, or the row before it, or the shell that started
    // the tests, would decide the result.
    if (r.env != nullptr) ::setenv("PSX_OVERLAY_BACKEND", r.env, 1);
    else ::unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_EQ(overlay_backend_select(r.request, r.gcc), r.result) << (r.request ? r.request : "-") << " "
                                                                   << (r.env ? r.env : "-");
  }
  ::unsetenv("PSX_OVERLAY_BACKEND");
  // The note describes the latest selection, so this call comes after the table and with the
  // variable unset; it shows the request as given beside the backend it led to.
  overlay_backend_select("auto-no-gcc", false);
  EXPECT_STREQ(overlay_backend_note(), "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=0)");
}

TEST(AutocompileToolchain, CompilerSearchTakesExecutableFiles) {
  const std::string dir = testing::TempDir() + "/cv_path_" + std::to_string(getpid());
  // The folder named clang is a decoy: folders normally carry the execute bit, so a search that
  // tested permission without testing the file type would accept it.
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/a' '" + dir + "/b' '" + dir + "/clang'").c_str());
  write_file(dir + "/a/gcc", "not executable");
  write_file(dir + "/b/clang", "#!/bin/sh\n");
  ::chmod((dir + "/b/clang").c_str(), 0755);
  // The entries are a folder with a non-executable gcc, an empty entry, and the folder that holds
  // the clang folder; none may match.
  EXPECT_FALSE(overlay_toolchain_search_gcc((dir + "/a::" + dir).c_str())) << "a plain file and a folder";
  // The search goes on past the unusable gcc in the first folder, and an executable clang in the
  // second is enough.
  EXPECT_TRUE(overlay_toolchain_search_gcc((dir + "/a:" + dir + "/b").c_str()));
  EXPECT_FALSE(overlay_toolchain_search_gcc(""));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(RunnerTest, LibrariesAreAdoptedOnePerPump) {
  const std::string a = library("00100000_0badf00d.so", "", manifest());
  const std::string b = library("00100000_0badf00e.so", " -DBIAS=1", manifest());
  child("print('PSX_SHARD_PUBLISHED " + a + "')\nprint('PSX_SHARD_PUBLISHED " + b +
        "')\nprint('PSX_SHARD_RESULT ok=2 failed=0 skipped=0 ms=5')\n");
  ASSERT_TRUE(overlay_autocompile_start());
  // The second start is refused because the first run is still open: a run closes through pumping,
  // and no pump has happened yet.
  EXPECT_FALSE(overlay_autocompile_start()) << "one run at a time";
  uint32_t handled = 0;
  cvtest::wait_until(
      [&] {
        if (!overlay_autocompile_busy()) return true;
        overlay_autocompile_pump();
        const OverlayAutocompileCounters c = overlay_autocompile_counters();
        // Adopted and failed libraries are counted together, since either one uses up the pump's
        // turn; handled holds the sum after the previous pump.
        EXPECT_LE(c.published_adopted + c.publish_fail, handled + 1) << "at most one library per pump";
        handled = c.published_adopted + c.publish_fail;
        return false;
      },
      std::chrono::milliseconds(5));
  const OverlayAutocompileCounters c = overlay_autocompile_counters();
  // How the two libraries split between adopted and failed is left open beyond one adoption; the
  // next check demands that both published lines were dealt with before the run closed.
  EXPECT_GE(c.published_adopted, 1u);
  EXPECT_EQ(c.published_adopted + c.publish_fail, 2u);
  EXPECT_EQ(c.last_exit, 0);
  EXPECT_TRUE(c.shard_result_seen);
  EXPECT_EQ(c.runs, 1u);
  EXPECT_GT(overlay_native_registered_count(), 0);
  char status[4096];
  overlay_autocompile_status_json(status, sizeof status);
  write_file(work_ + "/status.json", status);
  // A real JSON parser reads the status, so broken escaping of the output tail would show. The
  // first four keys and the last one are also held to their order.
  write_file(work_ + "/check.py",
             "import json,sys\nd=json.load(open(sys.argv[1]))\nassert list(d)[:4]==['degraded','degraded_reason',"
             "'configured','state'] and list(d)[-1]=='output_tail'\nassert d['state']=='idle' and d['runs']==1\n"
             "assert 'PSX_SHARD_RESULT' in d['output_tail']\n");
  EXPECT_EQ(run_python(work_ + "/check.py", "'" + work_ + "/status.json'"), "");
}

TEST_F(RunnerTest, RunOutcomes) {
  struct Row {
    const char* what;
    std::string script;
    bool failed;
    uint32_t malformed;
  };
  // One slash and 767 letters make the 768 characters the row is named for.
  const std::string long_path = "/" + std::string(767, 'p');
  // A clean run needs exit code 0, a well-formed result line with failed=0, no malformed line and
  // no published library that fails to load. Each failing row breaks one of these, several of them
  // beside a result line that looks good. A missing or misshapen result line fails the run without
  // counting as malformed.
  const Row rows[] = {
      {"clean", "print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')", false, 0},
      {"no result line", "print('hello')", true, 0},
      {"result with a word", "print('PSX_SHARD_RESULT ok=1 failed=0 skipped=0 done')", true, 0},
      {"failed shard", "print('PSX_SHARD_RESULT ok=1 failed=1 skipped=0')", true, 0},
      {"exit 3", "print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')\nraise SystemExit(3)", true, 0},
      {"768-char path", "print('PSX_SHARD_PUBLISHED " + long_path + "')\nprint('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')",
       true, 1},
      {"1024-byte line", "print('x' * 1024)\nprint('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')", true, 1},
      {"binary and no line feed",
       "import sys\nsys.stdout.buffer.write(b'\\x00\\xff\\x1b[2J\\nPSX_SHARD_RESULT ok=0 failed=0 skipped=0\\npartial')",
       true, 1},
      {"unloadable path", "print('PSX_SHARD_PUBLISHED /nonexistent/x.so')\nprint('PSX_SHARD_RESULT ok=1 failed=0 skipped=0')",
       true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Without the reset the counts would add up over the rows, and the retry deadline of a failed
    // row would make the next start be refused.
    overlay_autocompile_reset();
    child(r.script + "\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(overlay_autocompile_start());
    pump_until_idle();
    testing::internal::GetCapturedStdout();
    const OverlayAutocompileCounters c = overlay_autocompile_counters();
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.fails, r.failed ? 1u : 0u);
    EXPECT_EQ(c.malformed, r.malformed);
    EXPECT_EQ(c.retry_deadline_ms != 0, r.failed);
    // The clock has not moved since the run failed, so the deadline still lies ahead.
    if (r.failed) { EXPECT_FALSE(overlay_autocompile_start()) << "before the retry deadline"; }
  }
}

TEST_F(RunnerTest, ChildEnvironmentAndShutdownKillsTheGroup) {
  ::setenv("PSX_OVERLAY_FLAVOR", "stale", 1);
  // The command is configured while the flavor variable holds "stale", and the child must see 2
  // all the same. The script writes env.txt before grandchild.txt, so once the second has content
  // the first can be read. Both processes then sleep for 60 s, long enough to be alive at the
  // shutdown.
  child("import os, subprocess, sys, time\n"
        "open('env.txt', 'w').write('|'.join(os.environ.get(k, '-') for k in ['PSX_OVERLAY_CACHE_DIR',"
        " 'PSX_OVERLAY_CAPTURES', 'PSX_OVERLAY_LIVE_AUTOCOMPILE', 'PSX_OVERLAY_FLAVOR', 'PSX_OVERLAY_ARCH_ABI']))\n"
        "p = subprocess.Popen(['sleep', '60'])\n"
        "open('grandchild.txt', 'w').write(str(p.pid))\n"
        "time.sleep(60)\n");
  ::unsetenv("PSX_OVERLAY_FLAVOR");
  ASSERT_TRUE(overlay_autocompile_start());
  // Taken before the shutdown, while the runner still has a child. The child leads its own process
  // group, so its pid is also the group's id, which the grandchild check confirms.
  const int group = overlay_autocompile_child_pid();
  cvtest::wait_until([&] { return !read_file(work_ + "/grandchild.txt").empty(); }, std::chrono::milliseconds(5));
  ASSERT_FALSE(read_file(work_ + "/grandchild.txt").empty());
  EXPECT_EQ(read_file(work_ + "/env.txt"),
            root_ + "|" + work_ + "/caps.json|1|2|" + overlay_cache_arch());
  EXPECT_EQ(::getpgid(std::stoi(read_file(work_ + "/grandchild.txt"))), group);
  overlay_autocompile_shutdown();
  EXPECT_FALSE(overlay_autocompile_busy());
  // The killed processes leave the group once their parents (or init, for the orphaned grandchild) reap them.
  const bool gone =
      cvtest::wait_until([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, std::chrono::milliseconds(5));
  EXPECT_TRUE(gone) << "no process of the group is left";
}

TEST_F(RunnerTest, DefaultCommandRunsAsAnArgumentVector) {
  // A toolchain whose "python" records its arguments; the store path holds shell code.
  const std::string tools = work_ + "/overlay_toolchain";
  std::system(("mkdir -p '" + tools + "'").c_str());
  // This "python" is itself a script run by the real interpreter. It never opens
  // compile_overlays.py; it saves its arguments in the working folder and reports a clean result.
  write_file(tools + "/python", "#!" + python() + "\nimport json, sys\nopen('argv.json', 'w').write(json.dumps(sys.argv))\n"
                                "print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')\n");
  ::chmod((tools + "/python").c_str(), 0755);
  AutocompileToolchain t;
  t.folder = tools;
  t.interpreter = tools + "/python";
  t.capture_path = work_ + "/a \"$(touch x)\"; touch y/caps.json";
  t.exe_dir = work_;
  const std::string text = overlay_autocompile_command_line(t, "tcc");
  // The text wraps paths in quotes but leaves the quotes inside the capture path unescaped, so it
  // cannot be split back into arguments reliably. That is why the vector is built separately and
  // passed along with it.
  EXPECT_EQ(text, "\"" + tools + "/python\" \"" + tools + "/compile_overlays.py\" --captures \"" + t.capture_path +
                      "\" --game-toml \"game.toml\" --recompiler \"" + tools + "/corvaline-game\" --runtime-include \"" +
                      tools + "/include\" --project-root \"" + tools + "\" --out-dir \"" + work_ +
                      "/cache\" --compiler tcc --tcc \"" + tools + "/tcc/tcc\"");
  const std::vector<std::string> argv = overlay_autocompile_command_argv(t, "tcc");
  testing::internal::CaptureStdout();
  overlay_autocompile_check_command(text.c_str(), work_.c_str(), &argv);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(overlay_autocompile_start());
  pump_until_idle();
  EXPECT_EQ(overlay_autocompile_counters().last_exit, 0);
  struct stat st {};
  // A shell would have run both touch commands in the working folder, leaving x or y there.
  EXPECT_NE(::stat((work_ + "/x").c_str(), &st), 0) << "no shell ran the path";
  EXPECT_NE(::stat((work_ + "/y").c_str(), &st), 0);
  // JSON writes an inner quote as \", so the search text carries the backslashes; the match proves
  // that the whole path arrived as one argument.
  EXPECT_NE(read_file(work_ + "/argv.json").find("\"--captures\", \"" + work_ + "/a \\\"$(touch x)\\\"; touch y/caps.json\""),
            std::string::npos)
      << read_file(work_ + "/argv.json");
}

TEST_F(RunnerTest, CommandCheckFindsWhatWouldFailEveryRun) {
  struct Row {
    const char* what;
    std::string command;
    const char* reason_start;  // null: no reason
  };
  const std::string long_cmd = python() + " " + std::string(8192, 'a');
  // Options are understood both as --name=value and as --name value, with or without quotes. A
  // relative path is resolved first and the result is part of the message, so that row compares
  // the start alone.
  const Row rows[] = {
      {"interpreter found", python() + " x.py", nullptr},
      {"interpreter missing", "no-such-interpreter-cv x.py",
       "overlay autocompile interpreter \"no-such-interpreter-cv\" does not resolve on PATH"},
      {"recompiler missing", python() + " x.py --recompiler=tools/none --runtime-include \"" + work_ + "\"",
       "overlay autocompile cannot start: --recompiler \"tools/none\" does not exist (resolved to \""},
      {"include missing", python() + " x.py --runtime-include /no/such/dir",
       "overlay autocompile cannot start: --runtime-include \"/no/such/dir\" does not exist (resolved to "
       "\"/no/such/dir\")"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    overlay_autocompile_reset();
    testing::internal::CaptureStdout();
    overlay_autocompile_check_command(r.command.c_str(), work_.c_str());
    testing::internal::GetCapturedStdout();
    // A command with a degraded reason still counts as configured, unlike the overlong one below,
    // which is dropped altogether.
    EXPECT_TRUE(overlay_autocompile_configured());
    const char* reason = overlay_autocompile_degraded_reason();
    if (r.reason_start == nullptr) EXPECT_EQ(reason, nullptr);
    else EXPECT_EQ(std::string(reason == nullptr ? "" : reason).rfind(r.reason_start, 0), 0u) << reason;
  }
  overlay_autocompile_reset();
  testing::internal::CaptureStderr();
  // The 8192 letters alone exceed the limit of 8191, whatever the interpreter's path adds. This
  // message goes to stderr, while the rows above capture stdout.
  overlay_autocompile_check_command(long_cmd.c_str(), work_.c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is " + std::to_string(long_cmd.size()) +
                                                        " chars, over the 8191-char limit; autocompile DISABLED"),
            std::string::npos);
  EXPECT_FALSE(overlay_autocompile_configured());
  EXPECT_FALSE(overlay_autocompile_start());
}

}  // namespace
