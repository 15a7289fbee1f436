// The compile runner's run side: the child process in its own process group, the pipe reader, the worker that
// loads announced libraries, the main thread's pump, the failure back-off, shutdown and the status object.
#include "overlay/autocompile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "overlay/native_dispatch.h"

extern char** environ;

namespace {

// Characters kept of one output line. A line of exactly 1023 still parses; one more character sets
// overflow and take_line counts the line as malformed.
constexpr size_t kLineLimit = 1023;
constexpr size_t kTailLimit = 8192;
constexpr size_t kPublishedPathLimit = 767;

// One run moves state from 0 to 1 in overlay_autocompile_start, to 2 when the worker has drained,
// and back to 0 in the pump or at shutdown. The reader fills `published`, the worker turns a path
// into a record in `ready`, and the pump adopts it. `lock` guards what the threads share; `wake`
// is the one condition for each change they wait on.
struct Runner {
  std::string command, working_dir, cache_dir, capture_path;
  std::vector<std::string> argv;  // the default command's vector; empty: run `command` by /bin/sh -c
  bool initialised = false;
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<int> state{0};
  pid_t child = 0;
  pid_t group = 0;
  int read_fd = -1;
  std::thread worker, reader;
  std::deque<std::string> published;
  // Holds at most one record, because the worker waits until it is empty before loading the next
  // path.
  std::deque<OverlayPublication*> ready;
  uint32_t ready_high = 0;
  // Count the items that have left a queue but are not finished: a path being loaded, a record
  // being adopted. Without them empty queues would look like a finished run.
  int preparing = 0, publishing = 0;
  bool stop = false, reader_done = false;
  std::string line, tail;
  bool overflow = false;
  int last_exit = -1;
  uint32_t shard_ok = 0, shard_fail = 0, shard_skipped = 0;
  bool result_seen = false;
  uint32_t alloc_fail = 0, malformed = 0, publish_fail = 0, adopted = 0;
  uint32_t prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
  uint64_t prepare_total_us = 0, prepare_max_us = 0, prepare_last_us = 0;
  // These totals go on from run to run; overlay_autocompile_start clears the per-run counters but
  // not these.
  uint32_t runs = 0, fails = 0, consecutive = 0, rescans = 0, fail_total = 0;
  // 0 means no back-off is pending.
  uint64_t retry_deadline = 0;
  bool warned = false;
};

// Lives until the process ends (never destroyed), so an exit that skipped shutdown leaves its threads a record.
Runner& R() {
  static Runner& r = *new Runner;
  return r;
}

uint64_t (*g_clock)() = nullptr;
// The first degraded reason; a plain buffer, since the crash report reads it from a signal handler.
char g_degraded[600] = "";

// The cast matters because std::isalnum is undefined for negative char values.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The remainder after the three counts: blanks, tabs, carriage returns and name=number pairs only.
bool remainder_ok(const char* p) {
  while (*p != '\0') {
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
      continue;
    }
    const char* name = p;
    while (is_name_char(*p)) ++p;
    // A name needs at least one character and an equals sign directly after it, so "=5" and "done"
    // are refused. The digit check below refuses "x=" in the same way, while " secs=12\r" passes.
    if (p == name || *p != '=') return false;
    ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return false;
  }
  return true;
}

// Records still in `ready` were not adopted, so they are given back before their pointers are
// dropped. The caller holds the lock.
void discard_queues(Runner& r) {
  for (OverlayPublication* rec : r.ready) overlay_publication_discard(rec);
  r.ready.clear();
  r.published.clear();
}

// One complete output line (reader thread, lock held).
void take_line(Runner& r) {
  // An overlong line has lost its end, so it is counted and not parsed; a cut path would name the
  // wrong library.
  if (r.overflow) {
    ++r.malformed;
  } else {
    uint32_t ok = 0, failed = 0, skipped = 0;
    // Parsing goes into locals because the parser may fill its outputs and still return false. A
    // later valid result line replaces the counts of an earlier one.
    if (overlay_autocompile_parse_result(r.line.c_str(), &ok, &failed, &skipped)) {
      r.shard_ok = ok;
      r.shard_fail = failed;
      r.shard_skipped = skipped;
      r.result_seen = true;
    } else if (r.line.rfind("PSX_SHARD_PUBLISHED ", 0) == 0 && r.line.size() > 20) {
      const std::string rest = r.line.substr(20);
      // A stored line leaves room for up to 1003 characters here, so paths of 768 to 1003
      // characters reach this check and count as malformed.
      if (rest.size() > kPublishedPathLimit) {
        ++r.malformed;
      } else {
        try {
          r.published.push_back(rest);
          r.wake.notify_one();
        } catch (const std::bad_alloc&) {
          ++r.alloc_fail;
        }
      }
    }
  }
  r.line.clear();
  r.overflow = false;
}

// Reads the pipe until end of file, which comes when the last process holding the write end has
// closed it, then collects the child's exit code. The lock is held per chunk and not during the
// read, so the main thread and the worker can get in between.
void reader_main() {
  Runner& r = R();
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(r.read_fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> hold(r.lock);
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (c == '\r') continue;
      if (c == '\n') take_line(r);
      else if (r.line.size() >= kLineLimit) r.overflow = true;
      else r.line += c;
    }
    // The tail keeps the raw bytes, carriage returns included, and drops its oldest bytes beyond
    // 8192. The pump searches it for a result line and the warning prints it.
    r.tail.append(chunk, static_cast<size_t>(got));
    if (r.tail.size() > kTailLimit) r.tail.erase(0, r.tail.size() - kTailLimit);
  }
  ::close(r.read_fd);
  r.read_fd = -1;
  siginfo_t info{};
  int code = -1;
  // The wait blocks without the lock, so other threads are not held up. WNOWAIT leaves the child
  // as a zombie, which keeps its pid reserved until waitpid reaps it below under the lock.
  while (::waitid(P_PID, static_cast<id_t>(r.child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // An end by signal, or a failed wait, gives -1, which the pump treats as a failed run just like
  // a nonzero exit code.
  if (info.si_pid != 0) code = info.si_code == CLD_EXITED ? info.si_status : -1;
  std::lock_guard<std::mutex> hold(r.lock);
  // Output that ends without a newline leaves text in `line`. It counts as malformed whatever it
  // says, and that alone makes the run count as failed.
  if (!r.line.empty() || r.overflow) {
    ++r.malformed;
    r.line.clear();
    r.overflow = false;
  }
  int status = 0;
  ::waitpid(r.child, &status, 0);
  r.child = 0;
  r.last_exit = code;
  // Set in the same locked section as last_exit, so once the worker sees it and moves to state 2
  // the exit code is final.
  r.reader_done = true;
  r.wake.notify_all();
}

// Loads announced libraries one at a time, away from the main thread. It ends on stop, or when the
// reader is done and no path is left.
void worker_main() {
  Runner& r = R();
  std::unique_lock<std::mutex> hold(r.lock);
  for (;;) {
    r.wake.wait(hold, [&r] { return !r.published.empty() || r.stop || r.reader_done; });
    // Holds back until the main thread has taken and adopted the previous record, so loading does
    // not overlap an adoption. It also means that state 2 is set with `ready` empty and nothing
    // being published.
    r.wake.wait(hold, [&r] { return r.stop || (r.publishing == 0 && r.ready.empty()); });
    if (r.stop || (r.published.empty() && r.reader_done)) {
      // After a stop the state is left alone, since the code that asked for the stop sets it to 0
      // itself.
      if (!r.stop) r.state.store(2);
      return;
    }
    const std::string path = r.published.front();
    r.published.pop_front();
    // Raised in the same locked section that removes the path, so the pump cannot find both the
    // queue and the counter empty while the path is in hand.
    ++r.preparing;
    hold.unlock();
    OverlayPublication* rec = nullptr;
    uint64_t last_us = 0;
    // Up to three tries with 100 ms before each repeat. A stop is noticed before the pause, so
    // shutdown waits for the current load but not for further tries.
    for (int attempt = 0; attempt < 3 && rec == nullptr; ++attempt) {
      if (attempt > 0) {
        {
          std::lock_guard<std::mutex> again(r.lock);
          ++r.prepare_retry;
          if (r.stop) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      const auto t0 = std::chrono::steady_clock::now();
      rec = overlay_publication_preload(path.c_str());
      // Overwritten by each try, so the totals hold the last try without the pauses: three tries
      // of 5 ms add 5 ms, not 15.
      last_us = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    hold.lock();
    --r.preparing;
    ++r.prepare_count;
    r.prepare_total_us += last_us;
    r.prepare_last_us = last_us;
    r.prepare_max_us = std::max(r.prepare_max_us, last_us);
    if (rec == nullptr) {
      // Counts paths, not tries. The worker goes on with the next path, but publish_fail makes the
      // whole run count as failed.
      ++r.prepare_fail;
      ++r.prepare_giveup;
      ++r.publish_fail;
      r.wake.notify_all();
      continue;
    }
    // Only this thread fills `ready`, so it is still empty here and the check that matters is
    // `stop`. The record is in no queue yet, so discard_queues would miss it and it has to be
    // discarded here.
    r.wake.wait(hold, [&r] { return r.stop || r.ready.empty(); });
    if (r.stop) {
      overlay_publication_discard(rec);
      return;
    }
    r.ready.push_back(rec);
    r.ready_high = std::max<uint32_t>(r.ready_high, 1);
    r.wake.notify_all();
  }
}

// The child's environment: the program's own, with the five runner variables replaced.
std::vector<std::string> child_environment(const Runner& r) {
  // The equals sign is part of each key so that the whole name must match:
  // PSX_OVERLAY_CACHE_DIR2=x is kept.
  static const char* const kKeys[] = {"PSX_OVERLAY_CACHE_DIR=", "PSX_OVERLAY_CAPTURES=",
                                      "PSX_OVERLAY_LIVE_AUTOCOMPILE=", "PSX_OVERLAY_FLAVOR=",
                                      "PSX_OVERLAY_ARCH_ABI="};
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool ours = false;
    for (const char* k : kKeys) ours = ours || std::strncmp(*e, k, std::strlen(k)) == 0;
    if (!ours) env.emplace_back(*e);
  }
  // An empty path leaves the variable out altogether; a value inherited from the program was
  // already dropped by the loop above.
  if (!r.cache_dir.empty()) env.push_back("PSX_OVERLAY_CACHE_DIR=" + r.cache_dir);
  if (!r.capture_path.empty()) env.push_back("PSX_OVERLAY_CAPTURES=" + r.capture_path);
  env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
  env.emplace_back("PSX_OVERLAY_FLAVOR=2");
  env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_cache_arch());
  return env;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Forks the child: its own process group, killed when this thread ends, stdin /dev/null, stdout and stderr on
// `write_fd`, nice +10, in the working directory. Returns its pid, or -1.
pid_t spawn_child(const Runner& r, int write_fd) {
  // Everything that allocates is done before the fork. The program has several threads, and in the
  // child another thread's copy of the heap lock could stay held for good, so the child makes only
  // plain system calls.
  std::vector<std::string> args = r.argv.empty() ? std::vector<std::string>{"/bin/sh", "-c", r.command} : r.argv;
  std::vector<std::string> env = child_environment(r);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const char* cwd = r.working_dir.empty() ? nullptr : r.working_dir.c_str();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    // Parent and child both set the group, so it exists whichever runs first; otherwise an early
    // kill_group could find no such group.
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before prctl took effect, its death signal would not come. A changed
  // parent pid shows this case, and the child quits.
  if (::getppid() != parent) ::_exit(127);
  ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 10);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive execve while the
  // pipe's original ends close. Exit code 127 marks a child that could not be set up or started.
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(write_fd, 1) < 0 || ::dup2(write_fd, 2) < 0) ::_exit(127);
  if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(127);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

void kill_group(Runner& r) {
  // A negative pid addresses the whole group, so the compilers started by the child die too. The
  // check is needed because kill with pid 0 would hit the program's own group.
  if (r.group > 0) ::kill(-r.group, SIGKILL);
}

// Must be called without the lock, since both threads need it to finish.
void join_threads(Runner& r) {
  if (r.worker.joinable()) r.worker.join();
  if (r.reader.joinable()) r.reader.join();
}

}  // namespace

uint64_t overlay_autocompile_now_ms() {
  if (g_clock != nullptr) return g_clock();
  // Fixed at the first call, so times count from then and not from process start.
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void overlay_autocompile_set_clock(uint64_t (*now_ms)()) { g_clock = now_ms; }

void overlay_autocompile_record_degraded(const std::string& reason) {
  // The first reason stays until overlay_autocompile_reset clears it; later ones are dropped.
  if (g_degraded[0] == '\0') std::snprintf(g_degraded, sizeof g_degraded, "%s", reason.c_str());
}

const char* overlay_autocompile_degraded_reason() { return g_degraded[0] == '\0' ? nullptr : g_degraded; }

void overlay_autocompile_check_paths(const std::string& command, const std::string& working_dir);

void overlay_autocompile_set_paths(const char* cache_dir, const char* capture_path) {
  R().cache_dir = cache_dir == nullptr ? "" : cache_dir;
  R().capture_path = capture_path == nullptr ? "" : capture_path;
}

void overlay_autocompile_check_command(const char* command, const char* working_dir,
                                       const std::vector<std::string>* argv) {
  Runner& r = R();
  const std::string text = command == nullptr ? "" : command;
  r.working_dir = working_dir == nullptr ? "" : working_dir;
  // Set even when the command is refused below, so the pump and shutdown do their work from here
  // on.
  r.initialised = true;
  if (text.size() > OVERLAY_AUTOCOMPILE_CMD_LIMIT) {
    std::fprintf(stderr,
                 "corvaline: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                 text.size(), OVERLAY_AUTOCOMPILE_CMD_LIMIT);
    // An empty command is what "not configured" means, so overlay_autocompile_start then refuses.
    // 8191 characters are accepted, 8192 are not.
    r.command.clear();
    r.argv.clear();
    return;
  }
  r.command = text;
  r.argv = argv != nullptr ? *argv : std::vector<std::string>{};
  overlay_autocompile_check_paths(r.command, r.working_dir);
}

bool overlay_autocompile_configured() { return !R().command.empty(); }
// State 2 still counts as busy: the output is finished, but the pump has yet to join the threads
// and judge the run.
bool overlay_autocompile_busy() { return R().state.load() != 0; }

bool overlay_autocompile_parse_result(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  int used = 0;
  // The %n is not part of sscanf's count of 3; it gives the offset where the remainder check
  // begins. "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 secs=4" matches, the same line ending in
  // "done" does not. The outputs may have been written even when the result is false.
  if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", ok, failed, skipped, &used) != 3 ||
      used == 0) {
    return false;
  }
  return remainder_ok(line + used);
}

// Reads the tail without the lock, so no reader thread may be running; overlay_autocompile_start
// and the pump call it in that state.
void overlay_autocompile_backoff() {
  Runner& r = R();
  ++r.fails;
  if (r.consecutive <= 30) ++r.consecutive;
  const uint32_t shift = std::min<uint32_t>(r.consecutive - 1, 18);
  // The delay doubles per failure in a row: 1 s, 2 s, 4 s, up to 256 s at the ninth, then 300 s
  // from the tenth on. The limit on `shift` keeps the shifted value well inside 64 bits.
  r.retry_deadline = overlay_autocompile_now_ms() + std::min<uint64_t>(1000ull << shift, 300000);
  // The warning comes at the third failure in a row and once only; a good run resets `consecutive`
  // but not `warned`.
  if (r.consecutive < 3 || r.warned) return;
  r.warned = true;
  char reason[600];
  std::snprintf(reason, sizeof reason,
                "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                "game.toml: every path in it must resolve from the process working directory.",
                r.consecutive, r.last_exit);
  overlay_autocompile_record_degraded(reason);
  const std::string out = r.tail.size() > 8191 ? r.tail.substr(r.tail.size() - 8191) : r.tail;
  std::printf("corvaline: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
              "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
              "  frame times will be far worse than this build is capable of.\n"
              "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
              "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
              "  Last compiler output:\n%s%s",
              r.consecutive, r.last_exit, out.empty() ? "    (no output captured)\n" : out.c_str(),
              !out.empty() && out.back() != '\n' ? "\n" : "");
  std::fflush(stdout);
}

bool overlay_autocompile_start() {
  Runner& r = R();
  if (r.command.empty() || r.state.load() != 0) return false;
  if (r.retry_deadline != 0 && overlay_autocompile_now_ms() < r.retry_deadline) return false;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    // A record still being loaded or adopted belongs to the previous run, whose counters are about
    // to be cleared.
    if (r.publishing > 0 || r.preparing > 0) return false;
    discard_queues(r);
    r.last_exit = -1;
    r.shard_ok = r.shard_fail = r.shard_skipped = 0;
    r.result_seen = false;
    r.alloc_fail = r.malformed = r.publish_fail = 0;
    r.prepare_count = r.prepare_fail = r.prepare_retry = r.prepare_giveup = 0;
    r.prepare_total_us = r.prepare_max_us = r.prepare_last_us = 0;
    r.ready_high = 0;
    r.stop = false;
    r.reader_done = false;
    r.line.clear();
    r.overflow = false;
    r.tail.clear();
  }
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started by this process; a stray copy of
  // the write end would hold back the reader's end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    overlay_autocompile_backoff();
    return false;
  }
  // The parent's write end is closed right after the fork for the same reason: while it is open
  // the reader would not see the end of the output.
  const pid_t pid = spawn_child(r, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    overlay_autocompile_backoff();
    return false;
  }
  r.child = pid;
  r.group = pid;
  r.read_fd = fds[0];
  // Must come before the worker starts. A worker that finished quickly would otherwise have its
  // state 2 overwritten with 1, and the run would not end.
  r.state.store(1);
  ++r.runs;
  try {
    r.worker = std::thread(worker_main);
    r.reader = std::thread(reader_main);
  } catch (const std::system_error&) {
    kill_group(r);
    // Without a reader nobody else reaps the child or closes the pipe, so both happen here. `stop`
    // releases a worker that did start, and the lock is dropped at the end of this block so that
    // join_threads can succeed.
    if (!r.reader.joinable()) {
      ::waitpid(pid, nullptr, 0);
      ::close(fds[0]);
      r.child = 0;
      std::lock_guard<std::mutex> hold(r.lock);
      r.stop = true;
      r.wake.notify_all();
    }
    join_threads(r);
    r.state.store(0);
    overlay_autocompile_backoff();
    return false;
  }
  return true;
}

// Called repeatedly by the main thread: adopts at most one record per call and, once the worker
// has drained, closes the run and decides between success and back-off.
void overlay_autocompile_pump() {
  Runner& r = R();
  if (!r.initialised) return;
  OverlayPublication* rec = nullptr;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.ready.empty()) {
      rec = r.ready.front();
      r.ready.pop_front();
      ++r.publishing;
    }
  }
  if (rec != nullptr) {
    // Adoption runs without the lock so the reader can go on draining the pipe. `publishing` keeps
    // the worker waiting meanwhile, and the notify below lets it load the next path.
    const int result = overlay_publication_adopt(rec);
    std::lock_guard<std::mutex> hold(r.lock);
    if (result <= 0) ++r.publish_fail;
    else ++r.adopted;
    --r.publishing;
    ++r.rescans;
    r.wake.notify_all();
  }
  if (r.state.load() != 2) return;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.ready.empty() || !r.published.empty() || r.preparing > 0 || r.publishing > 0) return;
  }
  // State 2 means the worker is at its end and the reader has finished its output. After the join
  // no other thread touches the record, so the lines below read it without the lock.
  join_threads(r);
  if (!r.result_seen) {
    size_t at = r.tail.rfind("PSX_SHARD_RESULT");
    // Walks back to the last marker that stands at the start of a line, so a mention in the middle
    // of other output is not taken for the result.
    while (at != std::string::npos && at != 0 && r.tail[at - 1] != '\n') {
      at = at == 0 ? std::string::npos : r.tail.rfind("PSX_SHARD_RESULT", at - 1);
    }
    if (at != std::string::npos) {
      // With no newline after the marker, npos minus `at` is huge and the limit of 255 characters
      // applies.
      std::string line = r.tail.substr(at, std::min<size_t>(r.tail.find('\n', at) - at, 255));
      while (!line.empty() && line.back() == '\r') line.pop_back();
      r.result_seen = overlay_autocompile_parse_result(line.c_str(), &r.shard_ok, &r.shard_fail, &r.shard_skipped);
    }
  }
  if (r.result_seen) r.fail_total += r.shard_fail;
  r.state.store(0);
  overlay_cache_rescan();
  ++r.rescans;
  // A zero exit code is not enough: a run that exits with 0 but reports failed=1, or whose library
  // could not be adopted, still goes to the back-off.
  const bool failed = r.last_exit != 0 || !r.result_seen || r.shard_fail > 0 || r.alloc_fail > 0 ||
                      r.publish_fail > 0 || r.malformed > 0;
  if (failed) {
    overlay_autocompile_backoff();
  } else {
    r.consecutive = 0;
    r.retry_deadline = 0;
  }
}

// Ends a run early without judging it, so no failure or back-off is recorded. Killing the group
// closes the pipe's write ends and ends the reader, `stop` ends the worker, and the queues are
// emptied after both are joined.
void overlay_autocompile_shutdown() {
  Runner& r = R();
  if (!r.initialised) return;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.stop = true;
    kill_group(r);
    r.wake.notify_all();
  }
  join_threads(r);
  std::lock_guard<std::mutex> hold(r.lock);
  discard_queues(r);
  r.state.store(0);
}

// Copies the counters under the lock. The values are matched to OverlayAutocompileCounters by
// position, so a new field must be added at the same place in both.
OverlayAutocompileCounters overlay_autocompile_counters() {
  Runner& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  return {r.state.load(), r.runs,       r.fails,         r.rescans,        r.consecutive,
          r.last_exit,    r.shard_ok,   r.shard_fail,    r.shard_skipped,  r.fail_total,
          r.result_seen,  r.malformed,  r.publish_fail,  r.alloc_fail,     r.retry_deadline,
          r.adopted,      static_cast<uint32_t>(r.ready.size())};
}

int overlay_autocompile_child_pid() { return static_cast<int>(R().group); }

size_t overlay_autocompile_status_json(char* out, size_t capacity) {
  if (capacity == 0) return 0;
  Runner& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  static const char* const kStates[] = {"idle", "running", "done"};
  const int state = std::clamp(r.state.load(), 0, 2);
  const uint64_t now = overlay_autocompile_now_ms();
  // Compared first because the values are unsigned: a deadline already past gives 0 instead of
  // wrapping round.
  const uint64_t retry = r.retry_deadline > now ? r.retry_deadline - now : 0;
  std::string reason(1200, '\0');
  reason.resize(json_escape_into(reason.data(), reason.size(), g_degraded, std::strlen(g_degraded)));
  // Only the last 900 bytes go out, since escaping can lengthen the text and the buffer below is
  // fixed at 2048.
  const std::string tail_part = r.tail.size() > 900 ? r.tail.substr(r.tail.size() - 900) : r.tail;
  std::string tail(2048, '\0');
  tail.resize(json_escape_into(tail.data(), tail.size(), tail_part.data(), tail_part.size()));
  const int n = std::snprintf(
      out, capacity,
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
      "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
      "\"publish_ready\":%zu,\"publish_ready_highwater\":%u,\"publish_preparing\":%d,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\"}",
      g_degraded[0] == '\0' ? 0 : 1, reason.c_str(), r.command.empty() ? 0 : 1, kStates[state], r.runs, r.fails,
      r.rescans, r.last_exit, r.consecutive, static_cast<unsigned long long>(retry), r.shard_ok, r.shard_fail,
      r.shard_skipped, r.fail_total, r.result_seen ? 1 : 0, r.ready.size(), r.ready_high, r.preparing,
      r.prepare_count, r.prepare_fail, r.prepare_retry, r.prepare_giveup,
      static_cast<unsigned long long>(r.prepare_total_us), static_cast<unsigned long long>(r.prepare_max_us),
      static_cast<unsigned long long>(r.prepare_last_us), tail.c_str());
  if (n < 0) return 0;
  // snprintf returns the length it wanted, not what fitted: with a capacity of 100 and a text of
  // 700 the result is 99 and the object is cut off.
  return std::min(static_cast<size_t>(n), capacity - 1);
}

void overlay_autocompile_reset() {
  // Comes before the lock is taken, because shutdown locks the same non-recursive mutex and joins
  // threads that need it.
  overlay_autocompile_shutdown();
  Runner& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  r.command.clear();
  r.argv.clear();
  r.working_dir.clear();
  r.cache_dir.clear();
  r.capture_path.clear();
  // Lets the next failure record its reason again. A clock set by overlay_autocompile_set_clock
  // stays in place.
  g_degraded[0] = '\0';
  r.initialised = false;
  r.group = 0;
  r.child = 0;
  r.runs = r.fails = r.consecutive = r.rescans = r.fail_total = r.adopted = 0;
  r.retry_deadline = 0;
  r.warned = false;
  r.stop = false;
  r.tail.clear();
  r.last_exit = -1;
}

namespace {
const OverlayCompilerOps kCompilerOps = {"gcc", overlay_autocompile_configured, overlay_autocompile_start,
                                         overlay_autocompile_busy, overlay_autocompile_pump};
}  // namespace

const OverlayCompilerOps* overlay_autocompile_ops() { return &kCompilerOps; }
