#include "platform/box_process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include <time.h>

namespace {

// Boxes up at once: one per thread that can show one (start-up's and a menu's), with room to spare.
constexpr int kSlots = 4;
// A slot a watching thread holds while its box has not forked yet, and from the fork until the child has written
// its id (so the id can be waited for: a box forked a moment ago is not missed).
constexpr pid_t kReserved = -1;
constexpr pid_t kForking = -2;
// The child writes its id first thing; a fork that failed leaves the mark until the box's wait ends, and this
// bounds the wait for it.
constexpr long kForkWaitNs = 2000000000L;

// Shared with every child forked after it was made, so the box's child can write its own id where the parent
// reads it; lock-free atomics work across the two processes. A child that shows boxes of its own makes its own
// page: the one it inherited is its parent's.
struct BoxPage {
  pid_t owner;
  std::atomic<pid_t> pid[kSlots];
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

std::atomic<BoxPage*> g_page{nullptr};
std::mutex g_page_lock;
std::once_flag g_handlers_once;

// This process's page, or null.
BoxPage* own_page() {
  BoxPage* page = g_page.load();
  return page != nullptr && page->owner == ::getpid() ? page : nullptr;
}

// The forking thread's own, copied into the child with its memory.
thread_local bool t_watching = false;
thread_local int t_slot = -1;
thread_local pid_t t_parent = 0;

long monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

// Waits while `slot` says a fork is under way; returns what it says then.
pid_t settled(const std::atomic<pid_t>& slot) {
  pid_t now = slot.load();
  const long from = now == kForking ? monotonic_ns() : 0;
  while (now == kForking && monotonic_ns() - from < kForkWaitNs) {
    const timespec step{0, 50000};
    ::nanosleep(&step, nullptr);
    now = slot.load();
  }
  return now;
}

void before_fork() {
  BoxPage* page = g_page.load();
  if (t_watching && page != nullptr && t_slot >= 0) page->pid[t_slot].store(kForking);
}

void after_fork_in_child() {
  if (!t_watching) return;
  t_watching = false;
  // The parent may have ended between the fork and the request: then no signal would ever come.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != t_parent) ::raise(SIGKILL);
  BoxPage* page = g_page.load();
  if (page != nullptr && t_slot >= 0) page->pid[t_slot].store(::getpid());
}

BoxPage* make_page() {
  std::call_once(g_handlers_once, [] { pthread_atfork(before_fork, nullptr, after_fork_in_child); });
  std::lock_guard<std::mutex> hold(g_page_lock);
  if (BoxPage* page = own_page()) return page;
  void* mem = ::mmap(nullptr, sizeof(BoxPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  BoxPage* page = new (mem) BoxPage{};
  page->owner = ::getpid();
  for (auto& p : page->pid) p.store(0);
  g_page.store(page);
  return page;
}

}  // namespace

void box_process_watch_begin() {
  if (t_watching) return;
  BoxPage* page = make_page();
  t_watching = true;
  t_parent = ::getpid();
  t_slot = -1;
  if (page == nullptr) return;
  for (int i = 0; i < kSlots; ++i) {
    pid_t empty = 0;
    if (page->pid[i].compare_exchange_strong(empty, kReserved)) {
      t_slot = i;
      return;
    }
  }
}

void box_process_watch_end() {
  BoxPage* page = own_page();
  if (page != nullptr && t_slot >= 0) page->pid[t_slot].store(0);
  t_slot = -1;
  t_watching = false;
}

int box_process_end_all() {
  BoxPage* page = own_page();
  if (page == nullptr) return 0;
  int ended = 0;
  for (auto& slot : page->pid) {
    const pid_t pid = settled(slot);
    if (pid <= 0) continue;
    // Still ours and not yet reaped by the thread that waits on it (an id once reaped may name another process).
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) continue;
    ::kill(pid, SIGKILL);
    // The box's own thread waits on it as well: whichever of the two reaps it, the other is told ECHILD.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t seen = pid;
    slot.compare_exchange_strong(seen, 0);
    ++ended;
  }
  return ended;
}
