// The BIOS module builder: the build script's command (an argument vector, run without a shell; its text form
// is only printed), the child process with its output copied to ours, and the progress lines it prints.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "overlay/bios_modules.h"

namespace {

// Runs the BIOS module build script as a child process and turns its output into progress reports.
// bios_module_build composes the arguments, and bios_module_run_builder starts the child and reads
// its pipe to the end, echoing the output and passing whole lines to bios_module_progress_line,
// which picks a fraction and text for the callback. The callback and its user pointer are shared
// statics, to be set before a build; without a callback the build runs the same but reports
// nothing.
BiosModuleProgressFn g_progress = nullptr;
void* g_progress_user = nullptr;

void report(float fraction, const char* text) {
  if (g_progress != nullptr) g_progress(g_progress_user, fraction, text);
}

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Feeds whole lines of the stream to the parser; a line longer than 1023 characters is cut there.
struct LineSplitter {
  char line[1024];
  // Characters held so far. It survives between calls to feed, so a line split over two reads is
  // joined again.
  size_t length = 0;
  void feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        finish();
        continue;
      }
      // The last byte stays free for the terminator that finish writes.
      if (length < sizeof line - 1) line[length++] = data[i];
    }
  }
  void finish() {
    line[length] = '\0';
    bios_module_progress_line(line);
    length = 0;
  }
};

}  // namespace

// The callback runs on the thread that runs the build, between reads of the child's output, so a
// slow callback holds up the reading.
void bios_module_set_progress(BiosModuleProgressFn callback, void* user) {
  g_progress = callback;
  g_progress_user = user;
}

void bios_module_progress_line(const char* raw) {
  if (raw == nullptr) return;
  while (*raw == ' ') ++raw;
  // With no callback set there is nobody to report to, so the parsing is skipped as well.
  if (*raw == '\0' || std::strstr(raw, "opcode 0x2F") != nullptr || g_progress == nullptr) return;
  char line[200];
  std::snprintf(line, sizeof line, "%s", raw);
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
  struct Row {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
  };
  // "compile: x" reports 0.30 with the fixed text, while "dump: x" reports 0.05 with the line
  // itself.
  static const Row kRows[] = {
      {"dump:", 0.05f, nullptr},
      {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
      {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
  };
  for (const Row& r : kRows) {
    if (starts_with(line, r.prefix)) {
      report(r.fraction, r.text != nullptr ? r.text : line);
      return;
    }
  }
  // A line without a known prefix is still shown; -1 lies outside the table's range of fractions
  // and so marks that the position is unknown.
  report(-1.0f, line);
}

// Gives the child's exit code, or -1 when it could not be started or did not exit normally. The
// vector must end in null, and argv[0] must be a path because execv does not search PATH.
int bios_module_run_builder(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  int out[2], status[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  // The second pipe carries the errno of a failed execv. Close-on-exec makes a successful execv
  // shut its write end, which the parent sees as end of stream.
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return -1;
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: its own process group, nice +10, standard output and error on the pipe, standard input kept.
    ::setpgid(0, 0);
    ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 10);
    if (::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0) ::_exit(127);
    ::execv(argv[0], const_cast<char* const*>(argv));
    // Saved at once, since a later call may change errno.
    const int e = errno;
    (void)!::write(status[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(status[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(status[0]);
    return -1;
  }
  int exec_error = 0;
  // Waits until the child has replaced itself or exited. A whole int means execv failed; no bytes
  // means it went through. The parent has to close its own write ends first, or this read and the
  // loop below would not see the end.
  const bool not_started = ::read(status[0], &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error);
  ::close(status[0]);
  LineSplitter lines;
  char piece[511];
  for (;;) {
    const ssize_t n = ::read(out[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    // Zero comes once no process holds the write end any longer, including processes the script
    // started itself.
    if (n <= 0) break;
    std::fwrite(piece, 1, static_cast<size_t>(n), stdout);
    lines.feed(piece, static_cast<size_t>(n));
  }
  std::fflush(stdout);
  // The last line may have come without a newline.
  if (lines.length > 0) lines.finish();
  ::close(out[0]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {}
  // Tells a failed start apart from a script that itself exits with 127.
  if (not_started) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return -1;
}

bool bios_module_build(const BiosModuleToolchain& t, const char* bios_path, const char* model, const char* module_path,
                       char* message, size_t capacity) {
  const bool tcc = !t.use_gcc;
  // Each argument is its own string, so paths with blanks need no quotes here.
  std::vector<std::string> args = {
      t.interpreter, t.script,    "--dump",   bios_path, "--toolchain", t.folder,    "--stem",     model,
      "--out",       module_path, "--flavor", "2",       "--arch-abi",  "linux-x64", "--compiler", tcc ? "tcc" : "gcc"};
  // The printed form: the paths in double quotes, as a user would type it.
  const auto q = [](const std::string& s) { return "\"" + s + "\""; };
  std::string text = q(t.interpreter) + " " + q(t.script) + " --dump " + q(bios_path) + " --toolchain " + q(t.folder) +
                     " --stem " + model + " --out " + q(module_path) + " --flavor 2 --arch-abi linux-x64 --compiler " +
                     (tcc ? "tcc" : "gcc");
  if (tcc) {
    args.insert(args.end(), {"--tcc", t.tcc});
    text += " --tcc " + q(t.tcc);
  } else if (t.compiler[0] != '\0') {
    args.insert(args.end(), {"--gcc", t.compiler});
    text += " --gcc " + q(t.compiler);
  }
  if (text.size() > 6142) {
    bios_module_copy_message(message, capacity, "build command too long");
    return false;
  }
  bios_module_message("building %s backend from %s with %s (one-time; this can take a while)", model, bios_path,
                      tcc ? "tcc" : "gcc");
  report(0.02f, "Starting the BIOS build\xE2\x80\xA6");
  std::printf("psx_bios_module: %s\n", text.c_str());
  // These pointers lead into the strings of args, which must stay unchanged until the run returns.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const int code = bios_module_run_builder(argv.data());
  char why[128];
  if (code != 0) {
    std::snprintf(why, sizeof why, "bios_module_build.py exited %d (see log above)", code);
    bios_module_copy_message(message, capacity, why);
    return false;
  }
  struct stat st;
  // Exit code 0 alone is not success; a regular file must exist at the module path too.
  if (::stat(module_path, &st) != 0 || !S_ISREG(st.st_mode)) {
    bios_module_copy_message(message, capacity, "builder reported success but wrote no module");
    return false;
  }
  return true;
}
