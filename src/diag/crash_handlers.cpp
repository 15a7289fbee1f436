#include "diag/crash_handlers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "diag/fatal.h"
#include "diag/native_scan.h"
#include "diag/process_maps.h"
#include "diag/report_writer.h"
#include "diag/watchdog.h"
#include "hdtex/keyed_engine.h"
#include "platform/box_process.h"
#include "platform/child_spawn.h"

namespace {

constexpr size_t kAltStackSize = 256 * 1024;
// How long the signal thread waits for the emulation thread to take the request, and then for the exit it took
// to finish, before it ends the process itself.
constexpr int kExitAnswerMs = 3000;
constexpr int kExitFinishMs = 10000;
// How long an exit a signal asked for may spend writing the texture dumps already captured.
constexpr uint32_t kExitDumpMs = 2000;

std::atomic<bool> g_installed{false};
// Set by whichever thread ends the run: the emulation thread (crashdiag_take_exit_request), the at-exit handler,
// or the signal thread when nobody answered.
std::atomic<bool> g_exit_started{false};
std::atomic<int> g_exit_signal{0};
// The emulation thread took the request (later polls on it go on ending the run).
std::atomic<bool> g_exit_taken{false};
std::atomic<int> g_answer_ms{kExitAnswerMs};
// The emulation thread's waits on the user, and whether the signal thread is ending the run during one. One lock,
// so that a wait that ends as the signal thread begins cannot slip out and go on beside it.
std::mutex g_user_wait_lock;
int g_user_waits = 0;
bool g_ending_in_user_wait = false;
std::atomic<void (*)()> g_held_exit_work{nullptr};
char g_abort_text[64];

thread_local void* t_alt_stack = nullptr;
thread_local stack_t t_previous_alt{};
thread_local bool t_have_previous = false;

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void reraise_default(int signo) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  // Pending while this handler runs (the signal is blocked in it); delivered with the default action on return.
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signo);
}

void crash_filter(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (halt_reason_set_once("seh")) {
    const CrashContext crash{info, context};
    run_report_write("seh", &crash);
    freeze_dump_fatal("seh");
  } else {
    run_report_wait_idle();
  }
  reraise_default(signo);
  errno = saved_errno;
}

void on_abort_signal(int signo, siginfo_t*, void* context) {
  const int saved_errno = errno;
  // "signal_%d" without the formatter: the abort may come from inside it.
  char* p = g_abort_text;
  std::memcpy(p, "signal_", 7);
  p += 7;
  char digits[12];
  int n = 0;
  unsigned v = static_cast<unsigned>(signo);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  if (halt_reason_set_once(g_abort_text)) {
    // The scan starts where abort() was interrupted, not on this handler's alternate stack.
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    run_report_write_scan(g_abort_text, nullptr, static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]));
    freeze_dump_fatal(g_abort_text);
  } else {
    run_report_wait_idle();
  }
  reraise_default(signo);
  errno = saved_errno;
}

void on_process_exit() {
  g_exit_started.store(true);
  // A box another thread still shows would outlive the process.
  box_process_end_all();
  if (halt_reason() == nullptr) run_report_write("atexit", nullptr);
}

void child_after_fork() {
  sigset_t empty;
  sigemptyset(&empty);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kHandledExitSignals) ::sigaction(s, &dfl, nullptr);
  for (int s : kHandledCrashSignals) ::sigaction(s, &dfl, nullptr);
  ::sigaction(SIGABRT, &dfl, nullptr);
  pthread_sigmask(SIG_SETMASK, &empty, nullptr);
}

bool from_terminal(const siginfo_t& info) {
  if (info.si_code == SI_KERNEL) return true;
  return info.si_signo == SIGHUP && info.si_code == SI_USER && info.si_pid == ::getsid(0);
}

int exit_status() { return 128 + g_exit_signal.load(); }

[[noreturn]] void park_forever() {
  for (;;) sleep_ms(1000);
}

// "corvaline: ended by signal N (origin)", written straight to the descriptor: the emulation thread may hold the
// stream's lock where it stands.
void say_ended_by_signal() {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "corvaline: ended by signal %d (%s)\n", g_exit_signal.load(),
                              exit_origin());
  if (n > 0) {
    const ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    (void)written;
  }
}

// The signal thread ends the process: the report first (unless a fatal event already wrote its own), then
// _exit, so neither the at-exit work nor static destructors run beside the emulation thread.
[[noreturn]] void end_from_signal_thread(const char* reason) {
  say_ended_by_signal();
  box_process_end_all();
  // Only the dumps already queued: the engines' own state belongs to the thread that did not answer.
  keyed_exit_drain_dumps(kExitDumpMs);
  if (halt_reason() == nullptr) run_report_write(reason, nullptr);
  ::_exit(exit_status());
}

// True when the emulation thread waits on the user and nobody else has begun to end the run: from now on this
// thread ends it, and the wait, should it end, does not return.
bool take_end_in_user_wait() {
  std::lock_guard<std::mutex> hold(g_user_wait_lock);
  if (g_user_waits == 0 || g_exit_started.exchange(true)) return false;
  g_ending_in_user_wait = true;
  return true;
}

// The end the emulation thread would have made, made here: it is held by the user and cannot.
[[noreturn]] void end_for_held_emulation_thread() {
  say_ended_by_signal();
  // The box that holds the emulation thread is a process of its own: it goes with the run, not after it.
  box_process_end_all();
  keyed_exit_drain_dumps(kExitDumpMs);
  if (void (*work)() = g_held_exit_work.load()) work();
  if (halt_reason() == nullptr) run_report_write("atexit", nullptr);
  ::_exit(exit_status());
}

// Waits up to `ms` for `done` (null: the whole time), or for another terminating signal (true when one came).
// Whenever the emulation thread is found waiting on the user meanwhile, the run ends here.
bool wait_or_signal(const sigset_t& set, const std::atomic<bool>* done, int ms) {
  for (int waited = 0; waited < ms && (done == nullptr || !done->load()); waited += 10) {
    if (done != nullptr && take_end_in_user_wait()) end_for_held_emulation_thread();
    const timespec step{0, 10 * 1000000L};
    siginfo_t info{};
    if (::sigtimedwait(&set, &info, &step) > 0) return true;
  }
  return false;
}

void* signal_thread(void*) {
  crashdiag_thread_begin();
  sigset_t set;
  sigemptyset(&set);
  for (int s : kHandledExitSignals) sigaddset(&set, s);
  siginfo_t info{};
  int signo = -1;
  while (signo < 0) signo = ::sigwaitinfo(&set, &info);
  set_exit_origin(signal_exit_origin(signo, from_terminal(info)));
  g_exit_signal.store(signo);
  crashdiag_exit_flag.store(true);
  if (wait_or_signal(set, &g_exit_started, g_answer_ms.load())) {
    // Asked again before the run ended: at once.
    g_exit_started.store(true);
    end_from_signal_thread("signal_repeated");
  }
  if (!g_exit_started.exchange(true)) {
    // The emulation thread did not answer (frozen, or in work that never polls).
    end_from_signal_thread("signal_unanswered");
  }
  // The exit is under way on another thread: it has this long to finish, and a second signal cuts it short.
  if (wait_or_signal(set, nullptr, kExitFinishMs)) end_from_signal_thread("signal_repeated");
  end_from_signal_thread("signal_unanswered");
}

}  // namespace

const char* signal_exit_origin(int signo, bool terminal) {
  if (terminal) {
    if (signo == SIGINT) return "console_ctrl_c";
    if (signo == SIGQUIT) return "console_ctrl_break";
    if (signo == SIGHUP) return "console_close";
  }
  if (signo == SIGINT) return "signal_sigint";
  if (signo == SIGTERM) return "signal_sigterm";
  return "signal_soft";
}

void crashdiag_thread_begin() {
  thread_stack_note();
  if (t_alt_stack != nullptr) return;
  void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = kAltStackSize;
  stack_t old{};
  if (::sigaltstack(&ss, &old) != 0) {
    ::munmap(stack, kAltStackSize);
    return;
  }
  t_alt_stack = stack;
  t_previous_alt = old;
  t_have_previous = true;
}

void crashdiag_thread_end() {
  if (t_alt_stack == nullptr) return;
  stack_t restore = t_previous_alt;
  if (!t_have_previous) {
    restore = stack_t{};
    restore.ss_flags = SS_DISABLE;
  }
  if (::sigaltstack(&restore, nullptr) == 0) ::munmap(t_alt_stack, kAltStackSize);
  t_alt_stack = nullptr;
  t_have_previous = false;
}

namespace {
struct AdoptedThread {
  bool adopted = false;
  ~AdoptedThread() {
    if (adopted) crashdiag_thread_end();
  }
};
thread_local AdoptedThread t_adopted;
}  // namespace

void crashdiag_thread_adopt_now() {
  if (t_adopted.adopted) return;
  t_adopted.adopted = true;
  crashdiag_thread_begin();
}

bool crashdiag_exit_take() {
  if (!crashdiag_exit_flag.load(std::memory_order_relaxed)) return false;
  if (g_exit_taken.load()) return true;
  if (g_exit_started.exchange(true)) {
    // The signal thread is already ending the process.
    park_forever();
  }
  g_exit_taken.store(true);
  return true;
}

int crashdiag_signal_end() {
  if (!crashdiag_exit_flag.load()) return 0;
  const int signo = g_exit_signal.load();
  std::fprintf(stderr, "corvaline: ended by signal %d (%s)\n", signo, exit_origin());
  std::fflush(stderr);
  return 128 + signo;
}

void crashdiag_exit_poll() {
  if (!crashdiag_exit_take()) return;
  keyed_exit_finish_dumps(kExitDumpMs);
  std::exit(crashdiag_signal_end());
}

void crashdiag_user_wait_begin() {
  box_process_watch_begin();
  std::lock_guard<std::mutex> hold(g_user_wait_lock);
  ++g_user_waits;
}

void crashdiag_user_wait_end() {
  box_process_watch_end();
  std::unique_lock<std::mutex> hold(g_user_wait_lock);
  if (g_ending_in_user_wait) {
    // The signal thread is ending the run with what this thread held when the wait began.
    hold.unlock();
    park_forever();
  }
  if (g_user_waits > 0) --g_user_waits;
}

void crashdiag_set_held_exit_work(void (*work)()) { g_held_exit_work.store(work); }

void crashdiag_set_answer_timeout_ms(int ms) { g_answer_ms.store(ms > 0 ? ms : kExitAnswerMs); }

int crashdiag_install_handlers() {
  if (g_installed.exchange(true)) return 0;
  diag_workdir_capture();
  program_image_capture();
  sigset_t block;
  sigemptyset(&block);
  for (int s : kHandledExitSignals) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);

  crashdiag_thread_begin();
  struct sigaction sa{};
  sa.sa_sigaction = crash_filter;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kHandledCrashSignals) ::sigaction(s, &sa, nullptr);
  struct sigaction ab{};
  ab.sa_sigaction = on_abort_signal;
  ab.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ab.sa_mask);
  ::sigaction(SIGABRT, &ab, nullptr);
  pthread_atfork(nullptr, nullptr, child_after_fork);

  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread, &attr, signal_thread, nullptr) == 0) pthread_setname_np(thread, "psx-signals");
  pthread_attr_destroy(&attr);
  return std::atexit(on_process_exit);
}
