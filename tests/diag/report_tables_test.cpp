// The report and watchdog pieces over synthetic inputs: freeze classes, episodes, the heartbeat ring's order,
// the run report's CPU section, escaping and peeks (read back with Python's json), the UTC text against
// gmtime_r, and the writer's replace-by-rename.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/fatal.h"
#include "diag/report_peeks.h"
#include "diag/report_writer.h"
#include "diag/watchdog.h"
#include "python_judge.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

std::string python(const std::string& script, const fs::path& file) {
  const fs::path py = file.parent_path() / "probe.py";
  std::ofstream(py) << script;
  return run_text(std::string(CV_PYTHON) + " " + py.string() + " " + file.string() + " 2>&1");
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own, entered for the test's duration (the writer works in the current folder).
struct TempFolder {
  fs::path dir;
  fs::path old;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "cv_diag_table_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    old = fs::current_path();
    fs::current_path(dir);
  }
  ~TempFolder() {
    fs::current_path(old);
    fs::remove_all(dir);
  }
};

HeartbeatSample sample(uint64_t frame, uint32_t cur_fn = 0x80010000u, uint64_t exc_re = 0, uint64_t dirty = 0) {
  HeartbeatSample s{};
  s.frame = frame;
  s.cur_fn = cur_fn;
  s.exc_re = exc_re;
  s.dirty_insns = dirty;
  s.wall = 1700000000 + static_cast<int64_t>(frame);
  return s;
}

bool movie_yes(uint32_t) { return true; }

struct ClassCase {
  const char* name;
  // Sample i (0-based) of 20: frame, cur_fn, exc_re and the devices' work count.
  uint64_t (*frame)(int i);
  uint32_t (*cur_fn)(int i);
  uint64_t (*exc_re)(int i);
  bool movie;
  uint32_t expected;
  uint64_t (*device_work)(int i) = nullptr;
};

uint64_t six_per_sample(int i) { return static_cast<uint64_t>(i) * 6; }
uint32_t one_place(int) { return 0x80010000u; }
uint64_t none(int) { return 0; }

const ClassCase kClasses[] = {
    {"frames_still", [](int) -> uint64_t { return 7; }, [](int i) { return 0x80010000u + i; }, none, false,
     FREEZE_HARD},
    {"reentry_storm", [](int i) -> uint64_t { return static_cast<uint64_t>(i); }, [](int i) { return 0x80010000u + i; },
     [](int i) -> uint64_t { return static_cast<uint64_t>(i) * 30000; }, false, FREEZE_REENTRY_STORM},
    {"slow_frames", [](int i) -> uint64_t { return static_cast<uint64_t>(i / 4); },
     [](int i) { return 0x80010000u + i; }, none, false, FREEZE_SLOW_FRAMES},
    {"healthy", six_per_sample, [](int i) { return 0x80010000u + i; }, none, false, FREEZE_HEALTHY},
    {"spin", six_per_sample, one_place, none, false, FREEZE_SPIN},
    {"spin_with_movie", six_per_sample, one_place, none, true, FREEZE_HEALTHY},
    // A loop that calls nothing of its own while the interrupts run (every sample finds the handler's return, the
    // last store the handler's), and a loop with the interrupts masked: frames that advance do not make either a
    // frame loop.
    {"bare_loop_under_interrupts", six_per_sample, [](int) { return 0x000005CCu; },
     [](int i) -> uint64_t { return static_cast<uint64_t>(i) * 3; }, false, FREEZE_SPIN},
    {"loop_with_interrupts_masked", six_per_sample, [](int) { return 0x80013BA8u; }, none, false, FREEZE_SPIN},
    // A title waiting for each vertical blank: the two compared samples meet at the same place, the ones
    // between do not.
    {"ends_meet_by_chance", six_per_sample, [](int i) { return i == 0 || i == 19 ? 0x800005CCu : 0x80013BA8u + i; },
     none, false, FREEZE_HEALTHY},
    // The boot screen's 60-frame wait on a host at half speed fills the window standing still.
    {"short_wait_on_a_slow_host", [](int i) -> uint64_t { return static_cast<uint64_t>(i) * 3; }, one_place, none,
     false, FREEZE_HEALTHY},
    // One place, but the GPU or the CD-ROM drive keeps taking work.
    {"devices_busy", six_per_sample, one_place, none, false, FREEZE_HEALTHY,
     [](int i) -> uint64_t { return static_cast<uint64_t>(i / 10); }},
};

class FreezeClasses : public testing::TestWithParam<ClassCase> {};

TEST_P(FreezeClasses, ComparesWithTheSampleNineteenBack) {
  const ClassCase& c = GetParam();
  HeartbeatRing ring{};
  for (int i = 0; i < 20; ++i) {
    HeartbeatSample s = sample(c.frame(i), c.cur_fn(i), c.exc_re(i));
    s.device_work = c.device_work != nullptr ? c.device_work(i) : 0;
    const uint32_t got = freeze_classify(ring, s, false, c.movie ? movie_yes : nullptr);
    if (i < 19) EXPECT_EQ(got, FREEZE_HEALTHY) << c.name << " sample " << i;
    else EXPECT_EQ(got, c.expected) << c.name;
  }
  EXPECT_EQ(ring.count, 20u);
  // Pausing clears the count: 20 fresh samples are needed again.
  EXPECT_EQ(freeze_classify(ring, sample(7), true, nullptr), FREEZE_HEALTHY);
  EXPECT_EQ(ring.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Diag, FreezeClasses, testing::ValuesIn(kClasses),
                         [](const testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// The stillness is measured back past the window: on a host at half speed a wait that outlasts 100 frames
// becomes a spin freeze once it has, and one GPU command inside it starts the count again.
TEST(FreezeClasses, StillnessSpansTheRingInFrames) {
  HeartbeatRing ring{};
  uint32_t got = FREEZE_HEALTHY;
  int first_spin = -1;
  for (int i = 0; i < 64 && first_spin < 0; ++i) {
    HeartbeatSample s = sample(static_cast<uint64_t>(i) * 3);
    s.device_work = i < 10 ? static_cast<uint64_t>(i) : 10;
    got = freeze_classify(ring, s, false, nullptr);
    if (got == FREEZE_SPIN) first_spin = i;
    else EXPECT_EQ(got, FREEZE_HEALTHY) << i;
  }
  // Still from sample 10 (frame 30) on: 99 frames at sample 43, 102 at sample 44.
  EXPECT_EQ(first_spin, 44);
}

TEST(FreezeEpisodes, OneDumpPerBucketAndEscalation) {
  FreezeEpisodeState e{};
  // A hard freeze opens an episode and dumps; more of it inside the episode dumps nothing.
  EXPECT_TRUE(freeze_episode_step(e, FREEZE_HARD, false));
  freeze_episode_dumped(e, true);
  EXPECT_FALSE(freeze_episode_step(e, FREEZE_HARD, false));
  // Twenty healthy samples end the episode; a new hard freeze is suppressed (bucket limit reached).
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(freeze_episode_step(e, FREEZE_HEALTHY, false));
  EXPECT_EQ(e.in_episode, 0u);
  EXPECT_FALSE(freeze_episode_step(e, FREEZE_HARD, false));
  EXPECT_EQ(e.suppressed_events, 1u);
  EXPECT_EQ(e.automatic_dumps, 1u);

  // A reentry storm then a hard freeze in one episode: the escalation dumps again.
  FreezeEpisodeState f{};
  EXPECT_TRUE(freeze_episode_step(f, FREEZE_REENTRY_STORM, false));
  freeze_episode_dumped(f, true);
  EXPECT_TRUE(freeze_episode_step(f, FREEZE_HARD, false));
  freeze_episode_dumped(f, true);
  EXPECT_EQ(f.automatic_dumps, 2u);

  // A spin freeze after a successful slow_frames dump (same bucket) dumps nothing, even in a new episode.
  FreezeEpisodeState g{};
  EXPECT_TRUE(freeze_episode_step(g, FREEZE_SLOW_FRAMES, false));
  freeze_episode_dumped(g, true);
  EXPECT_FALSE(freeze_episode_step(g, FREEZE_SPIN, false));
  for (int i = 0; i < 20; ++i) freeze_episode_step(g, FREEZE_HEALTHY, false);
  EXPECT_FALSE(freeze_episode_step(g, FREEZE_SPIN, false));
  EXPECT_EQ(g.suppressed_events, 1u);

  // Three failed dumps close the bucket; each failure ends its episode.
  FreezeEpisodeState h{};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(freeze_episode_step(h, FREEZE_HARD, false)) << i;
    freeze_episode_dumped(h, false);
    EXPECT_EQ(h.in_episode, 0u);
  }
  EXPECT_FALSE(freeze_episode_step(h, FREEZE_HARD, false));
  EXPECT_EQ(h.failed_dumps, 3u);

  // Nothing happens after a fatal event.
  FreezeEpisodeState k{};
  EXPECT_FALSE(freeze_episode_step(k, FREEZE_HARD, true));
  EXPECT_EQ(k.in_episode, 0u);
}

// The ring lists the samples oldest first: from the first while fewer than 64 were taken, else from the write
// index (past the wrap).
TEST(Heartbeat, RingOrderAndJson) {
  TempFolder folder;
  for (int n : {19, 70}) {
    HeartbeatRing ring{};
    for (int i = 0; i < n; ++i) freeze_classify(ring, sample(static_cast<uint64_t>(i)), false, nullptr);
    WatchdogPass pass{};
    pass.sample = sample(static_cast<uint64_t>(n - 1));
    FreezeEpisodeState e{};
    static char text[65536];
    const size_t len = heartbeat_format(text, sizeof text, "psx-runtime", pass, ring, e, "a \"quoted\"\nreason");
    const fs::path file = folder.dir / "heartbeat.json";
    std::ofstream(file, std::ios::binary).write(text, static_cast<std::streamsize>(len));
    const std::string out = python(
        "import json,sys\nd=json.load(open(sys.argv[1]))\n"
        "print(','.join(str(s['frame']) for s in d['ring']))\nprint(d['fatal'])\nprint(d['backend'])\n"
        "print(d['cpu']['gpr'][31], d['automatic_freeze_dump_limit'])\n",
        file);
    std::string expected;
    for (int i = n < 64 ? 0 : n - 64; i < n; ++i) expected += (expected.empty() ? "" : ",") + std::to_string(i);
    EXPECT_EQ(out, expected + "\na \"quoted\" reason\npsx-runtime\n0x00000000 2\n") << n;
  }
}

TEST(RunReport, CpuNullEscapingAndPeeks) {
  TempFolder folder;
  dbg_set_cpu_context(nullptr);
  run_report_write("quote \" and\nnewline", nullptr);
  const fs::path report = folder.dir / "psx_last_run_report.json";
  const std::string script =
      "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['reason'])\nprint(d['cpu'])\n"
      "p=d['ram_peeks']\nprint(p['jal_target'])\nprint(p['ra']['addr'],p['ra']['len'],len(p['ra']['hex']))\n"
      "print(d['native_stack'] is not None, d['build'].startswith('unknown ('), d['timestamp'][-1])\n";
  EXPECT_EQ(python(script, report),
            "quote \" andnewline\nNone\n{'addr': '0x00000000', 'len': 0, 'hex': ''}\n0x00000000 64 128\n"
            "True True Z\n");

  // With a context whose ra sits 16 bytes before the end of RAM, the ra peek is cut at the RAM size.
  bus_power_on_memory();
  static CpuContext ctx{};
  const uint32_t size = bus_ram_size();
  ASSERT_GT(size, 0u);
  ctx.gpr[31] = 0x80000000u + size - 16;
  ctx.gpr[16] = 0x1F8003F8u;  // s0 in the scratchpad: cut at its end
  dbg_set_cpu_context(&ctx);
  run_report_write("peeks", nullptr);
  dbg_set_cpu_context(nullptr);
  const std::string peeks = python(
      "import json,sys\nd=json.load(open(sys.argv[1]))\np=d['ram_peeks']\n"
      "print(p['ra']['addr'],p['ra']['len'])\nprint(p['s0']['addr'],p['s0']['len'])\n"
      "print(d['cpu']['gpr'][31], d['cpu']['iec'])\n",
      report);
  char expected[256];
  std::snprintf(expected, sizeof expected, "0x%08X 48\n0x1F8003E8 24\n0x%08X 0\n", 0x80000000u + size - 48,
                0x80000000u + size - 16);
  EXPECT_EQ(peeks, expected);
  EXPECT_FALSE(fs::exists(folder.dir / ("psx_last_run_report.json." + std::to_string(getpid()) + ".tmp")));
}

TEST(RunReport, UtcTextMatchesGmtime) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{951868799}, int64_t{1234567890}, int64_t{4102444799},
                    int64_t{253402300799}, now}) {
    char mine[32];
    ASSERT_TRUE(diag_utc_text(mine, sizeof mine, t));
    const time_t tt = static_cast<time_t>(t);
    struct tm tm{};
    gmtime_r(&tt, &tm);
    char theirs[32];
    strftime(theirs, sizeof theirs, "%Y-%m-%dT%H:%M:%SZ", &tm);
    EXPECT_STREQ(mine, theirs) << t;
  }
  char out[8];
  EXPECT_FALSE(diag_utc_text(out, sizeof out, 0));  // does not fit
  EXPECT_STREQ(out, "");
}

bool refuse_rename(const char*) { return false; }

TEST(ReportWriter, StoppedBeforeRenameKeepsTheOldFile) {
  TempFolder folder;
  ASSERT_TRUE(diag_file_replace("note.json", "old", 3, false));
  diag_set_before_rename_hook(refuse_rename);
  EXPECT_FALSE(diag_file_replace("note.json", "new text", 8, true));
  diag_set_before_rename_hook(nullptr);
  EXPECT_EQ(read_file(folder.dir / "note.json"), "old");
  int files = 0;
  for (const auto& e : fs::directory_iterator(folder.dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  ASSERT_TRUE(diag_file_replace("note.json", "new", 3, false));
  EXPECT_EQ(read_file(folder.dir / "note.json"), "new");
}

TEST(ReportWriter, PiecesThatDoNotFitAreDropped) {
  char buf[16];
  FixedText t{buf, sizeof buf, 0};
  EXPECT_TRUE(text_put(t, "%s", "0123456789"));
  EXPECT_FALSE(text_put(t, "%s", "abcdef"));  // would need 17 bytes with the terminator
  EXPECT_EQ(std::string(buf, t.length), "0123456789");
  EXPECT_TRUE(text_put(t, "%d", 12345));
  EXPECT_EQ(t.length, 15u);
  char esc[8];
  diag_escape(esc, sizeof esc, "a\"b\\c\n", false);
  EXPECT_STREQ(esc, "a\\\"b\\\\c");
  diag_escape(esc, sizeof esc, "x\ty", true);
  EXPECT_STREQ(esc, "x y");
}

TEST(ExitOrigin, SignalsAndNull) {
  EXPECT_STREQ(exit_origin(), "unknown");
  set_exit_origin(nullptr);
  EXPECT_STREQ(exit_origin(), "unknown");
  struct {
    int signo;
    bool terminal;
    const char* origin;
  } const rows[] = {{SIGINT, false, "signal_sigint"},   {SIGTERM, false, "signal_sigterm"},
                    {SIGHUP, false, "signal_soft"},     {SIGQUIT, false, "signal_soft"},
                    {SIGINT, true, "console_ctrl_c"},   {SIGQUIT, true, "console_ctrl_break"},
                    {SIGHUP, true, "console_close"},    {SIGTERM, true, "signal_sigterm"}};
  for (const auto& r : rows) EXPECT_STREQ(signal_exit_origin(r.signo, r.terminal), r.origin) << r.signo;
}

TEST(FreezeDump, NamesAndClasses) {
  char name[64];
  EXPECT_TRUE(freeze_dump_name(name, sizeof name, "psx-runtime", 1700000000, 3));
  EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1700000000_3.json");
  EXPECT_FALSE(freeze_dump_name(name, 20, "psx-runtime", 1700000000, 3));
  const char* names[] = {"healthy", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", "unknown"};
  for (uint32_t c = 0; c < 7; ++c) EXPECT_STREQ(freeze_class_name(c), names[c]);
  static DiagCpuCapture cpu{};
  EXPECT_EQ(dump_cpu_section(cpu, name, 63), 0u);
}

}  // namespace

// The watchdog reads only what the emulation thread publishes: while a thread plays the host frame (frame
// number, current function and store pc moved together, then published), every snapshot holds the values of
// one frame, frames never go back, and the last snapshot is the last frame. The watchdog thread runs meanwhile
// (ThreadSanitizer builds report any read of the emulation's globals from it). Halfway, the frames wait for the
// reader's first snapshot, so that the reading overlaps the publishing however the two threads are scheduled.
TEST(WatchdogSnapshot, HoldsOneFrameWhole) {
  std::string tmpl = (fs::temp_directory_path() / "cv_diag_snapshot_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path old = fs::current_path();
  fs::current_path(tmpl);
  constexpr uint64_t kFrames = 20000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0};
  std::thread emulation([&done, &reads] {
    watchdog_start("psx-runtime");
    for (uint64_t f = 1; f <= kFrames; ++f) {
      dbg_frame_counter = f;
      current_function = 0x80010000u + static_cast<uint32_t>(f);
      last_store_pc = 0x80020000u + static_cast<uint32_t>(f);
      watchdog_publish();
      if (f == kFrames / 2) cvtest::wait_until([&reads] { return reads.load() != 0; });
    }
    done = true;
  });
  static WatchdogPass pass;
  uint64_t last = 0;
  while (!done.load()) {
    watchdog_snapshot(&pass);
    ++reads;
    const uint64_t f = pass.sample.frame;
    if (f == 0) continue;
    const bool whole = f >= last && pass.sample.cur_fn == 0x80010000u + static_cast<uint32_t>(f) &&
                       pass.sample.store_pc == 0x80020000u + static_cast<uint32_t>(f);
    EXPECT_TRUE(whole) << "frame " << f << " after " << last << ": cur_fn " << pass.sample.cur_fn;
    if (!whole) break;
    last = f;
  }
  emulation.join();
  watchdog_snapshot(&pass);
  EXPECT_EQ(pass.sample.frame, kFrames);
  EXPECT_GT(reads.load(), 0u);
  fs::current_path(old);
}

// The report writers' formatter gives the C library's bytes for every conversion they use, in signal handlers
// too (where the library's own is not safe to call).
TEST(DiagAppend, FormatsAsSnprintf) {
  char ours[128], libc[128];
  const auto check = [&](const char* format, auto... args) {
    FixedText t{ours, sizeof ours, 0};
    ASSERT_TRUE(text_put(t, format, args...)) << format;
    const int n = std::snprintf(libc, sizeof libc, format, args...);
    EXPECT_EQ(std::string(ours, t.length), std::string(libc, static_cast<size_t>(n))) << format;
  };
  check("plain %% text");
  check("[%s] [%s] [%8s] [%-8s]", "text", "", "ab", "cd");
  check("[%d] [%d] [%d] [%d] [%5d] [%-5d] [%05d] [%i]", 0, -1, INT_MIN, INT_MAX, -42, 42, -42, 7);
  check("[%u] [%u] [%lu] [%llu] [%zu]", 0u, UINT_MAX, ULONG_MAX, ULLONG_MAX, static_cast<size_t>(12345));
  check("[%lld] [%lld] [%02lld] [%04lld] [%ld]", LLONG_MIN, LLONG_MAX, 7LL, 2026LL, -5L);
  check("[%X] [%x] [%08X] [%04X] [%08lX] [%llX] [%016llX]", 0xABCDu, 0xABCDu, 0x1Fu, 0xFFFFFu, 11ul, 0ull,
        0xDEADBEEFCAFEull);
  check("[%c%c]", 'o', 'k');
}
