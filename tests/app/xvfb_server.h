// An Xvfb server of a test's own, and the display variables kept around it, for the tests that open real X
// windows (the boot screen, the OpenGL title runs).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace cvtest {

// The variables a test points at its own X server, put back as they were when it ends (the server is gone
// then, and the tests after it run on SDL's dummy driver).
struct DisplayEnvKeep {
  struct Var {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Var> vars;
  DisplayEnvKeep() {
    for (const char* n : {"DISPLAY", "SDL_VIDEODRIVER", "SDL_VIDEO_ALLOW_SCREENSAVER"}) {
      const char* v = std::getenv(n);
      vars.push_back(Var{n, v != nullptr, v ? v : ""});
    }
  }
  ~DisplayEnvKeep() {
    for (const Var& v : vars) {
      if (v.had) {
        setenv(v.name, v.value.c_str(), 1);
      } else {
        unsetenv(v.name);
      }
    }
  }
};

// An Xvfb server of its own for this test; it picks a free display number and reports it.
struct Xvfb {
  pid_t pid = 0;
  std::string display;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The server must end on the SIGTERM below, whatever this process blocks: an in-process run of the program
    // leaves the terminating signals blocked for its signal thread, and a child inherits the mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, terminating;
    sigemptyset(&none);
    sigemptyset(&terminating);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&terminating, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &terminating);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid = 0;
      return false;
    }
    char buf[32] = {};
    ssize_t n = 0, got = 0;
    while (got < static_cast<ssize_t>(sizeof buf) - 1 && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
      got += n;
      if (buf[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got <= 0) return false;
    display = ":" + std::string(buf, buf + got - (buf[got - 1] == '\n' ? 1 : 0));
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace cvtest
