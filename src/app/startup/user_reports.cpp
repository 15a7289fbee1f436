// The user-facing reports of start-up: a line on standard error always, and a message box or a file chooser
// only when a desktop can show one (never in headless or hidden-window runs).
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/paths.h"
#include "diag/crash_handlers.h"
#include "platform/child_spawn.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool may_show_windows() {
  const FrontendFlags& f = frontend_flags();
  return !f.headless && !f.hidden_window;
}

void report(Uint32 icon, const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  if (!may_show_windows()) return;
  // Blocks until the user dismisses it; without a display SDL fails and the line above is the report. With a
  // display named, a box that cannot be shown is said (the user was meant to see it).
  crashdiag_user_wait_begin();
  const int shown = SDL_ShowSimpleMessageBox(icon, title.c_str(), text.c_str(), nullptr);
  crashdiag_user_wait_end();
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (shown != 0 && ((display != nullptr && *display != 0) || (wayland != nullptr && *wayland != 0))) {
    std::fprintf(stderr, "corvaline: the message box \"%s\" could not be shown: %s\n", title.c_str(), SDL_GetError());
    std::fflush(stderr);
  }
}

// The first "zenity" on PATH, or empty.
std::string find_chooser() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = all.find(':', start);
    const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/zenity";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

void show_user_error(const std::string& title, const std::string& text) {
  report(SDL_MESSAGEBOX_WARNING, title, text);
}

void show_user_notice(const std::string& title, const std::string& text) {
  report(SDL_MESSAGEBOX_INFORMATION, title, text);
}

bool prompt_open_file(const std::string& title, const std::vector<FileFilter>& filter, fs::path& out,
                      const char* option) {
  if (!may_show_windows()) {
    std::fprintf(stderr,
                 "corvaline: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                 "<path>   (or set it in game.toml).\n",
                 title.c_str(), option ? option : "");
    return false;
  }
  const std::string chooser = find_chooser();
  if (chooser.empty()) {
    show_user_error(title, std::string("No file chooser is available on this desktop. Supply the file on the "
                                       "command line with ") + (option ? option : "") + " <path>.");
    return false;
  }
  // An argument vector, never a shell string: titles and patterns reach the chooser as they are.
  std::vector<std::string> args = {chooser, "--file-selection", "--title=" + title};
  for (const FileFilter& f : filter) {
    std::string patterns = f.patterns;
    for (char& c : patterns) {
      if (c == ';') c = ' ';
    }
    args.push_back(std::string("--file-filter=") + f.description + " | " + patterns);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  // The chooser starts with an empty signal mask and default actions, not the ones this process runs with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  child_spawn_attributes(&attr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, chooser.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  if (rc != 0) {
    ::close(pipe_fd[0]);
    return false;
  }
  // The wait for the user's choice answers a terminating signal: the chooser goes, then the run ends.
  std::string chosen;
  char buf[4096];
  for (;;) {
    if (crashdiag_exit_requested()) {
      ::kill(pid, SIGTERM);
      break;
    }
    pollfd ready{pipe_fd[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    const ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (chosen.size() < 65536) chosen.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  crashdiag_poll_exit_request();
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || chosen.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) return false;
  out = chosen;
  return true;
}
