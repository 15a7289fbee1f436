// The debug port against the running title: a child process plays the title from its CHD image and starts the
// port from its first host frame; a Python client sends commands while it plays. Pings come back from the IO
// thread, every other command from the emulation thread at the title's polling points, and "quit" ends the
// child with status 0 and the exit origin "tcp_quit" in its run report. A translations folder beside the title
// gives the translation command a table to answer from.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "demo_run.h"
#include "diag/debug_port.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

std::string run_text(const std::string& command) {
  std::string out;
  run_command(command, &out);
  return out;
}

// Serves the port as the title's polling points do, with the title held where it is: until `requests` have been
// served (0: until the hang guard; the session's "quit" ends the process long before).
void hold_serving(int requests) {
  const auto end = cvtest::hang_guard_end();
  while (std::chrono::steady_clock::now() < end) {
    if (dbg_request_waiting.load() != 0) {
      dbg_poll();
      if (requests > 0 && --requests == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The port number the child writes once it listens, or -1.
int read_port(int fd) {
  std::string text;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) return -1;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return -1;
    if (c == '\n') return std::atoi(text.c_str());
    text += c;
  }
}

TEST(DemoDebugPort, CommandsAnsweredWhileTheTitlePlays) {
  std::string root_template = (fs::temp_directory_path() / "cv_demo_port_XXXXXX").string();
  ASSERT_NE(::mkdtemp(root_template.data()), nullptr);
  const fs::path root = root_template;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    RunOptions o;
    o.disc = DiscForm::chd;
    o.debug_port_fd = fds[1];
    // A translation of one of the title's check names: the port's "xlate" answers from the loaded table.
    o.prepare = [](const fs::path& folder) {
      fs::create_directories(folder / "translations");
      std::ofstream(folder / "translations" / "demo.toml") << "[[entry]]\nsrc_hex = \"43442d524f4d20496e6974\"\n"
                                                               "en = \"CD-ROM start\"\n";
    };
    // The title ends on its own schedule, which a fast machine plays through in a fraction of a second, however
    // far the session has got: it is held in its last scene, serving the port, until "quit". First until one
    // request has been served there, so that a frame the session read before (or in) that hold is followed by
    // frames that move on; then for good, ten frames later.
    o.on_frame = [](uint64_t frame, const RunResult& so_far) {
      if (so_far.scene_frames.size() <= 5 || so_far.scene_frames[5] == 0) return;
      if (frame == so_far.scene_frames[5] + 10) hold_serving(1);
      if (frame == so_far.scene_frames[5] + 20) hold_serving(0);
    };
    const RunResult r = run_demo(root, o);
    // Only a run that "quit" did not end comes back here.
    std::_Exit(r.status == 0 ? 3 : 4);
  }
  ::close(fds[1]);
  const int port = read_port(fds[0]);
  ::close(fds[0]);
  std::string client;
  if (port > 0) client = run_text(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/debug_port_session.py " +
                                  std::to_string(port) + " 2>&1");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(client, "io=True ping_ok=True frames_advance=True unknown=5/unknown command gpr=32 pc=0x hex=32 "
                    "pad1=True sio=0x timers=3 xlate=en/1/True quit=emu busy or frozen\n");
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the title was not ended by quit";
  // The run report of the child's folder names the way it ended.
  std::string report;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == "psx_last_run_report.json") {
      report = run_text(std::string(CV_PYTHON) + " -c \"import json,sys; print(json.load(open(sys.argv[1]))"
                        "['exit_origin'])\" " + e.path().string());
    }
  }
  EXPECT_EQ(report, "tcp_quit\n");
  fs::remove_all(root);
}

#endif

}  // namespace
