// A message box's own process: forked while its thread watches, it is ended and reaped by whoever ends the run,
// even while the box's thread waits on it; forked outside a watch it is left alone; and it does not outlive its
// parent when nobody ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/box_process.h"
#include "wait_until.h"

namespace {

// A child that only waits to be ended, as a box does until the user answers; returned once it runs (the fork's
// handlers have run in it).
pid_t fork_waiting_child() {
  int running[2];
  if (::pipe(running) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char up = 1;
    if (::write(running[1], &up, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(running[1]);
  char up = 0;
  if (pid > 0 && ::read(running[0], &up, 1) != 1) {
    ::close(running[0]);
    return -1;
  }
  ::close(running[0]);
  return pid;
}

// Gone or a zombie: the process no longer runs.
bool ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST(BoxProcess, AChildForkedDuringTheWatchIsEndedAndReaped) {
  box_process_watch_begin();
  const pid_t box = fork_waiting_child();
  ASSERT_GT(box, 0);
  EXPECT_EQ(box_process_end_all(), 1);
  // Reaped already: nothing is left to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(box, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  box_process_watch_end();
  EXPECT_EQ(box_process_end_all(), 0);
}

TEST(BoxProcess, TheBoxesThreadWaitingOnItMeanwhileIsReleased) {
  box_process_watch_begin();
  const pid_t box = fork_waiting_child();
  ASSERT_GT(box, 0);
  // The box's own thread waits on the child as SDL's does; whichever reaps it, neither waits for ever.
  int waited = 0;
  std::thread waiter([&] {
    while ((waited = ::waitpid(box, nullptr, 0)) < 0 && errno == EINTR) {
    }
  });
  EXPECT_EQ(box_process_end_all(), 1);
  waiter.join();
  EXPECT_TRUE(waited == box || waited == -1) << waited;
  box_process_watch_end();
}

TEST(BoxProcess, ChildrenForkedOutsideAWatchOrAfterItAreLeftAlone) {
  const pid_t other = fork_waiting_child();
  ASSERT_GT(other, 0);
  EXPECT_EQ(box_process_end_all(), 0);
  // A box that ended on its own and was reaped by its thread is not ended again.
  box_process_watch_begin();
  const pid_t box = fork_waiting_child();
  ASSERT_GT(box, 0);
  ::kill(box, SIGTERM);
  EXPECT_EQ(::waitpid(box, nullptr, 0), box);
  // Its id may already name another process: it is no child of ours now.
  EXPECT_EQ(box_process_end_all(), 0);
  box_process_watch_end();
  EXPECT_FALSE(ended(other));
  ::kill(other, SIGKILL);
  EXPECT_EQ(::waitpid(other, nullptr, 0), other);
}

TEST(BoxProcess, ABoxEndsWithItsParentWhenNobodyEndsIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // The run: it shows a box, says which process holds it, and ends without ending the box (as a crash would).
    box_process_watch_begin();
    const pid_t box = fork_waiting_child();
    const ssize_t n = ::write(report[1], &box, sizeof box);
    ::_exit(n == sizeof box ? 0 : 1);
  }
  ::close(report[1]);
  pid_t box = 0;
  ASSERT_EQ(::read(report[0], &box, sizeof box), static_cast<ssize_t>(sizeof box));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(box, 0);
  EXPECT_TRUE(cvtest::wait_until([&] { return ended(box); }, std::chrono::milliseconds(5)))
      << "box process " << box << " outlived its parent";
}

}  // namespace
