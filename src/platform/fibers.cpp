#include "platform/fibers.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define CV_FIBER_ASAN 1
#else
#define CV_FIBER_ASAN 0
#endif

struct PsxFiberRecord {
  ucontext_t context{};
  PsxFiberStart start = nullptr;
  void* parameter = nullptr;
  void* mapping = nullptr;       // guard page + stack, null for a converted thread
  size_t mapping_size = 0;
  const void* stack_bottom = nullptr;  // lowest usable stack byte, for the sanitizer
  size_t stack_size = 0;
  void* fake_stack = nullptr;    // the sanitizer's saved fake stack while this fiber is switched out
};

namespace {

thread_local PsxFiberRecord* t_current = nullptr;

size_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096u;
}

[[maybe_unused]] void sanitizer_after_switch(PsxFiberRecord* self) {
#if CV_FIBER_ASAN
  __sanitizer_finish_switch_fiber(self ? self->fake_stack : nullptr, nullptr, nullptr);
#else
  (void)self;
#endif
}

void fiber_entry() {
  PsxFiberRecord* self = t_current;
#if CV_FIBER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  self->start(self->parameter);
  // Returning would end the thread under Win32 rules and has no sound meaning here.
  std::fputs("corvaline: a fiber's start routine returned; fibers must switch away instead\n", stderr);
  std::abort();
}

// Kept apart from the caller: getcontext returns like setjmp, and the caller's locals must not live across it.
__attribute__((noinline)) bool prepare_context(PsxFiberRecord* f) {
  if (getcontext(&f->context) != 0) return false;
  f->context.uc_stack.ss_sp = const_cast<void*>(f->stack_bottom);
  f->context.uc_stack.ss_size = f->stack_size;
  f->context.uc_link = nullptr;
  makecontext(&f->context, fiber_entry, 0);
  return true;
}

}  // namespace

PsxFiber psx_fiber_convert_thread() {
  if (t_current) return t_current;
  auto* f = new (std::nothrow) PsxFiberRecord();
  if (!f) return nullptr;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      f->stack_bottom = addr;
      f->stack_size = size;
    }
    pthread_attr_destroy(&attr);
  }
  t_current = f;
  return f;
}

PsxFiber psx_fiber_current() { return t_current; }

PsxFiber psx_fiber_create(size_t stack_size, PsxFiberStart start, void* parameter) {
  if (!start) return nullptr;
  const size_t page = page_size();
  if (stack_size < 64 * 1024) stack_size = 64 * 1024;
  if (stack_size > (size_t{1} << 30)) return nullptr;
  stack_size = (stack_size + page - 1) / page * page;
  const size_t total = stack_size + page;
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  // Stacks grow down: an overflow runs into the inaccessible lowest page instead of someone's heap.
  if (mprotect(mem, page, PROT_NONE) != 0) {
    munmap(mem, total);
    return nullptr;
  }
  auto* f = new (std::nothrow) PsxFiberRecord();
  if (!f) {
    munmap(mem, total);
    return nullptr;
  }
  f->start = start;
  f->parameter = parameter;
  f->mapping = mem;
  f->mapping_size = total;
  f->stack_bottom = static_cast<uint8_t*>(mem) + page;
  f->stack_size = stack_size;
  if (!prepare_context(f)) {
    munmap(mem, total);
    delete f;
    return nullptr;
  }
  return f;
}

void psx_fiber_switch(PsxFiber fiber) {
  PsxFiberRecord* from = t_current;
  if (!fiber || fiber == from) return;
  if (!from) from = psx_fiber_convert_thread();
  if (!from) return;
  t_current = fiber;
#if CV_FIBER_ASAN
  __sanitizer_start_switch_fiber(&from->fake_stack, fiber->stack_bottom, fiber->stack_size);
#endif
  swapcontext(&from->context, &fiber->context);
  // Back on `from`: whoever switched here already set t_current to it.
  sanitizer_after_switch(from);
}

void psx_fiber_delete(PsxFiber fiber) {
  if (!fiber || fiber == t_current) return;
  if (fiber->mapping) munmap(fiber->mapping, fiber->mapping_size);
  delete fiber;
}
