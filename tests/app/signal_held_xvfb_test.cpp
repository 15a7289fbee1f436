// A terminating signal while the emulation thread is held by the user, in a real X window under an Xvfb server of
// the test's own: the save-state menu open (a loop that can answer), the display menu's message box open and
// start-up's message box open (SDL's own loop, which cannot). Each ends with "corvaline: ended by signal N
// (origin)", the status 128 + N and a report whose exit origin is the signal; a box's own process ends with the
// run. The test waits on what it can see (the windows, the heartbeat of a paused watchdog), never on a clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/private_install.h"
#include "app/temp_folder.h"
#include "app/x11_input.h"
#include "child_run.h"
#include "wait_until.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using SignalWhileHeld = TempFolderTest;

enum class Hold { StartupBox, MenuBox, SaveStateMenu };

struct Row {
  const char* name;
  Hold hold;
  int signo;
  const char* origin;
};

const char* const kTitle = "corvaline signal test";

// The frames the watchdog's heartbeat has seen (0 before the first), and whether a menu holds the thread (the
// ring is emptied on every pass while the watchdog is paused).
uint64_t heartbeat_frames(const fs::path& dir, bool* paused) {
  const std::string h = cvtest::slurp(dir / "psx_freeze_heartbeat.json");
  const size_t at = h.find("\"frame_count\":");
  if (paused) *paused = h.find("\"ring\":[\n  ],") != std::string::npos;
  return at == std::string::npos ? 0 : std::strtoull(h.c_str() + at + 14, nullptr, 10);
}

// A process as /proc shows it: its parent and its start (clock ticks after boot), which tells it from a later
// process given the same id. False once it is gone.
bool process_stat(pid_t pid, pid_t* parent, unsigned long long* start) {
  const std::string stat = cvtest::slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  // The name in parentheses may hold anything: the fields after it are counted from its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 4) *parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (i == 22) {
      *start = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

struct Process {
  pid_t pid;
  unsigned long long start;
};

// The processes whose parent is `pid` now.
std::vector<Process> children_of(pid_t pid) {
  std::vector<Process> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t id = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    pid_t parent = 0;
    unsigned long long start = 0;
    if (process_stat(id, &parent, &start) && parent == pid) out.push_back(Process{id, start});
  }
  return out;
}

// Whether the process is still there (a zombie too: nobody has reaped it).
bool still_there(const Process& p) {
  pid_t parent = 0;
  unsigned long long start = 0;
  return process_stat(p.pid, &parent, &start) && start == p.start;
}

// One line per thread of `pid` and per child of it: its name, state and where in the kernel it waits.
std::string describe_run(pid_t pid) {
  auto line = [](const fs::path& proc, const std::string& what) {
    const std::string stat = cvtest::slurp(proc / "stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return std::string();
    return what + " " + stat.substr(open + 1, close - open - 1) + " state " + stat[close + 2] + " waits in " +
           cvtest::slurp(proc / "wchan") + "\n";
  };
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::string text;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    text += line(task.path(), "thread " + task.path().filename().string());
  }
  for (const Process& child : children_of(pid)) {
    text += line(fs::path("/proc") / std::to_string(child.pid), "child " + std::to_string(child.pid));
  }
  return text;
}

struct Attempt {
  bool held = false;
  // The run's children while a box held it: the box's own process (SDL shows an X11 box from a forked child).
  std::vector<Process> boxes;
  // The run went on without the hold, or did not end after the signal, for as long as the hang guard waits:
  // what its threads and children were doing then (the run was then killed).
  std::string stuck;
  cvtest::ChildResult result;
};

// One run: the hold brought about, then the signal.
Attempt attempt(const Row& row, const fs::path& program, const fs::path& dir, const cvtest::Xvfb& x) {
  const std::vector<std::string> env = {"DISPLAY=" + x.display, "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "PSX_HEADLESS",
                                        "SDL_AUDIODRIVER=dummy"};
  const std::string disc = row.hold == Hold::StartupBox ? (dir / "no such disc.cue").string() : kDemoDisc;
  for (const char* f : {"psx_freeze_heartbeat.json", "psx_last_run_report.json"}) fs::remove(dir / f);
  Attempt a;
  a.result = cvtest::run_child(program, {"--disc", disc, "--window-title", kTitle}, dir, env, [&](pid_t pid) {
    const auto step = std::chrono::milliseconds(20);
    auto window = [&](const char* title) {
      unsigned long id = 0;
      cvtest::wait_until([&] { return (id = x11_find_window(x.display, title)) != 0 || cvtest::child_ended(pid); },
                         step);
      return cvtest::child_ended(pid) ? 0 : id;
    };
    if (row.hold == Hold::StartupBox) {
      a.held = window("Disc Image Not Found") != 0;
    } else {
      unsigned long main = window(kTitle);
      // Each wait below ends at the hang guard at most once: a run that stays without frames goes no further.
      if (main != 0 &&
          !cvtest::wait_until([&] { return heartbeat_frames(dir, nullptr) >= 30 || cvtest::child_ended(pid); },
                              step)) {
        main = 0;
      }
      // The key again whenever 60 more frames ran without the hold (a key that came before the window took
      // the focus is lost); frames stand still once the menu holds the thread.
      const char* key = row.hold == Hold::MenuBox ? "F2" : "F7";
      uint64_t sent_at = 0;
      cvtest::wait_until(
          [&] {
            if (main == 0 || cvtest::child_ended(pid)) return true;
            bool paused = false;
            const uint64_t frames = heartbeat_frames(dir, &paused);
            a.held = row.hold == Hold::MenuBox ? x11_find_window(x.display, "Display settings") != 0 : paused;
            if (a.held) return true;
            if (sent_at == 0 || frames >= sent_at + 60) {
              sent_at = frames;
              x11_type_key(x.display, main, key);
            }
            return false;
          },
          step);
    }
    if (!a.held && !cvtest::child_ended(pid)) {
      a.stuck = "the run went on without the hold:\n" + describe_run(pid);
      kill(pid, SIGKILL);
      return;
    }
    if (a.held && row.hold != Hold::SaveStateMenu) a.boxes = children_of(pid);
    kill(pid, row.signo);
    if (!cvtest::wait_until([&] { return cvtest::child_ended(pid); }, step)) {
      a.stuck = "the run did not end after the signal:\n" + describe_run(pid);
      kill(pid, SIGKILL);
    }
  });
  return a;
}

class Rows : public SignalWhileHeld, public testing::WithParamInterface<Row> {};

TEST_P(Rows, EndsWithTheLineTheStatusAndTheReport) {
  const Row& row = GetParam();
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  // SDL's X message box now and then fails to appear on a loaded machine (the program then goes on, as it does
  // without a display, and ends): such a run is tried again. A run that neither holds nor ends is a fault, told
  // at once with what the run was doing.
  const fs::path program = private_install(dir_);
  Attempt a;
  for (int tries = 0; tries < 5 && !a.held && a.stuck.empty(); ++tries) {
    fs::remove_all(dir_ / "run");
    fs::create_directories(dir_ / "run");
    a = attempt(row, program, dir_ / "run", x);
  }
  const cvtest::ChildResult& r = a.result;
  ASSERT_EQ(a.stuck, "") << r.err;
  ASSERT_TRUE(a.held) << "the menu or box never opened\n" << r.err;
  EXPECT_EQ(r.status, 128 + row.signo) << r.err;
  EXPECT_NE(r.err.find("corvaline: ended by signal " + std::to_string(row.signo) + " (" + row.origin + ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("signal_unanswered"), std::string::npos) << r.err;
  // The box went with the run: its process ended and was reaped, not left behind on the screen.
  if (row.hold != Hold::SaveStateMenu) {
    EXPECT_FALSE(a.boxes.empty()) << "the box had no process of its own";
    for (const Process& box : a.boxes) EXPECT_FALSE(still_there(box)) << "box process " << box.pid << " outlived the run";
  }
  // The report, as Python's json reads it.
  std::ofstream(dir_ / "origin.py") << "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['reason'], "
                                       "d['exit_origin'])\n";
  const auto report = cvtest::run_child(
      CV_PYTHON, {(dir_ / "origin.py").string(), (dir_ / "run" / "psx_last_run_report.json").string()}, dir_);
  EXPECT_EQ(report.out, std::string("atexit ") + row.origin + "\n") << report.err;
}

const Row kRows[] = {
    {"startup_box_sigint", Hold::StartupBox, SIGINT, "signal_sigint"},
    {"startup_box_sigterm", Hold::StartupBox, SIGTERM, "signal_sigterm"},
    {"startup_box_sighup", Hold::StartupBox, SIGHUP, "signal_soft"},
    {"menu_box_sigint", Hold::MenuBox, SIGINT, "signal_sigint"},
    {"menu_box_sigterm", Hold::MenuBox, SIGTERM, "signal_sigterm"},
    {"menu_box_sighup", Hold::MenuBox, SIGHUP, "signal_soft"},
    {"savestate_menu_sigint", Hold::SaveStateMenu, SIGINT, "signal_sigint"},
    {"savestate_menu_sigterm", Hold::SaveStateMenu, SIGTERM, "signal_sigterm"},
    {"savestate_menu_sighup", Hold::SaveStateMenu, SIGHUP, "signal_soft"},
};

INSTANTIATE_TEST_SUITE_P(Xvfb, Rows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
