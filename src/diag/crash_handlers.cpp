#include "diag/crash_handlers.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <execinfo.h>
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

namespace {

constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long the signal thread waits for the emulation thread to end the run before it exits itself.
constexpr int kExitAnswerMs = 3000;

std::atomic<bool> g_installed{false};
std::atomic<bool> g_exit_requested{false};
std::atomic<bool> g_exit_started{false};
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
  if (halt_reason() == nullptr) run_report_write("atexit", nullptr);
}

void child_after_fork() {
  sigset_t empty;
  sigemptyset(&empty);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s : kExitSignals) ::sigaction(s, &dfl, nullptr);
  for (int s : kCrashSignals) ::sigaction(s, &dfl, nullptr);
  ::sigaction(SIGABRT, &dfl, nullptr);
  pthread_sigmask(SIG_SETMASK, &empty, nullptr);
}

bool from_terminal(const siginfo_t& info) {
  if (info.si_code == SI_KERNEL) return true;
  return info.si_signo == SIGHUP && info.si_code == SI_USER && info.si_pid == ::getsid(0);
}

void* signal_thread(void*) {
  crashdiag_thread_begin();
  sigset_t set;
  sigemptyset(&set);
  for (int s : kExitSignals) sigaddset(&set, s);
  for (;;) {
    siginfo_t info{};
    const int signo = ::sigwaitinfo(&set, &info);
    if (signo < 0) continue;
    if (g_exit_requested.load()) continue;
    set_exit_origin(signal_exit_origin(signo, from_terminal(info)));
    g_exit_requested.store(true);
    for (int waited = 0; waited < kExitAnswerMs && !g_exit_started.load(); waited += 10) sleep_ms(10);
    if (!g_exit_started.exchange(true)) {
      // The emulation thread did not answer (frozen): end the run from here.
      std::exit(0);
    }
  }
  return nullptr;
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

void crashdiag_spawnattr(posix_spawnattr_t* attr) {
  sigset_t empty, all;
  sigemptyset(&empty);
  sigemptyset(&all);
  for (int s : kExitSignals) sigaddset(&all, s);
  for (int s : kCrashSignals) sigaddset(&all, s);
  sigaddset(&all, SIGABRT);
  posix_spawnattr_setsigmask(attr, &empty);
  posix_spawnattr_setsigdefault(attr, &all);
  short flags = 0;
  posix_spawnattr_getflags(attr, &flags);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

bool crashdiag_exit_requested() { return g_exit_requested.load(std::memory_order_relaxed); }

void crashdiag_poll_exit_request() {
  if (!g_exit_requested.load(std::memory_order_relaxed)) return;
  if (g_exit_started.exchange(true)) {
    // The signal thread is already ending the run.
    for (;;) sleep_ms(1000);
  }
  std::exit(0);
}

int crashdiag_install_handlers() {
  if (g_installed.exchange(true)) return 0;
  diag_workdir_capture();
  program_image_capture();
  {
    // Loads the unwinder now: its first use allocates.
    void* frames[4];
    ::backtrace(frames, 4);
  }
  sigset_t block;
  sigemptyset(&block);
  for (int s : kExitSignals) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);

  crashdiag_thread_begin();
  struct sigaction sa{};
  sa.sa_sigaction = crash_filter;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kCrashSignals) ::sigaction(s, &sa, nullptr);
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
