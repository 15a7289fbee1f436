// Freeze dumps and the main thread's stack samples.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/guest_dispatch.h"
#include "core/timing.h"
#include "diag/debug_port.h"
#include "diag/fatal.h"
#include "diag/native_scan.h"
#include "diag/process_maps.h"
#include "diag/report_peeks.h"
#include "diag/report_writer.h"
#include "diag/watchdog.h"
#include "guest/runtime_interface.h"

namespace {

constexpr size_t kDumpSize = 262144;
constexpr int kMaxFrames = 128;

std::atomic<int> g_dump_busy{0};
std::atomic<uint32_t> g_dump_sequence{0};
std::atomic<bool> g_fatal_dumped{false};
char g_dump[kDumpSize];
char g_dump_cpu[6144];

// Stack sampling: the watchdog asks the main thread with a real-time signal. Its handler only copies the
// interrupted registers and the top of the stack into this preallocated record and publishes the request number;
// the watchdog unwinds and symbolises the copy on its own thread.
constexpr size_t kSampleStackBytes = 16384;
struct StackCopy {
  uint64_t rip, rsp, rbp;
  uint64_t words;  // 8-byte words copied from rsp upward
  uint64_t stack[kSampleStackBytes / 8];
};
pid_t g_main_tid = 0;
// The main thread's own run time, read from the watchdog's thread.
clockid_t g_main_run_clock{};
bool g_have_main_run_clock = false;
uint64_t g_main_stack_hi = 0;
int g_sample_signal = 0;
std::atomic<uint32_t> g_sample_request{0};
std::atomic<uint32_t> g_sample_answer{0};
StackCopy g_sample_copy;

void on_sample_signal(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const uint32_t request = g_sample_request.load(std::memory_order_acquire);
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  StackCopy& c = g_sample_copy;
  c.rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  c.rsp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  c.rbp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
  // Up to the stack's base when it is known, else to the end of rsp's page (always mapped).
  const uint64_t from = c.rsp & ~7ull;
  const uint64_t end = g_main_stack_hi > from ? g_main_stack_hi : (from | 4095) + 1;
  uint64_t n = (end - from) / 8;
  if (n > kSampleStackBytes / 8) n = kSampleStackBytes / 8;
  for (uint64_t i = 0; i < n; ++i) c.stack[i] = native_stack_word(from + 8 * i);
  c.words = n;
  g_sample_answer.store(request, std::memory_order_release);
  errno = saved_errno;
}

// The copied word at `address` (in the original stack's addresses); false outside the copy.
bool copied_word(const StackCopy& c, uint64_t address, uint64_t* value) {
  const uint64_t from = c.rsp & ~7ull;
  if (address < from || (address & 7) != 0 || (address - from) / 8 >= c.words) return false;
  *value = c.stack[(address - from) / 8];
  return true;
}

// The frames of a copy: the interrupted pc, the frame-pointer chain while it stays in the copy and climbs, then
// the words that look like return addresses into the program's text (code built without frame pointers).
int unwind_copy(const StackCopy& c, uint64_t* frames, int limit) {
  int n = 0;
  frames[n++] = c.rip;
  uint64_t fp = c.rbp;
  for (uint64_t ret = 0, next = 0; n < limit && copied_word(c, fp + 8, &ret) && copied_word(c, fp, &next);) {
    if (ret == 0 || next <= fp) break;
    frames[n++] = ret;
    fp = next;
  }
  const ProgramImage image = program_image();
  if (image.base == 0 || image.text_hi <= image.text_lo) return n;
  const uint64_t text_lo = image.base + image.text_lo, text_hi = image.base + image.text_hi;
  for (uint64_t i = 0; i < c.words && n < limit; ++i) {
    const uint64_t v = c.stack[i];
    if (v < text_lo + 7 || v >= text_hi || !native_is_return_address(reinterpret_cast<const uint8_t*>(v))) continue;
    bool seen = false;
    for (int k = 0; k < n && !seen; ++k) seen = frames[k] == v;
    if (!seen) frames[n++] = v;
  }
  return n;
}

void sleep_us(long us) {
  timespec ts{0, us * 1000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// -1 when the clock cannot be read (a thread clock whose thread has ended).
int64_t clock_ns(clockid_t id) {
  timespec ts{};
  if (::clock_gettime(id, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// How long a sample waits for the main thread's answer. A loaded machine can keep a running thread from the
// processor far longer than its handler takes, so the wait is counted in the main thread's own run time: a thread
// that has run this long since it was asked and not answered has the signal blocked or its handler held. The clock's
// bound is for a thread that does not run at all (stopped, or held in the kernel).
constexpr int64_t kSampleRunNs = 50000000;
constexpr int64_t kSampleStillNs = 5000000000LL;

bool sample_answered(uint32_t request) {
  const int64_t ran_from = g_have_main_run_clock ? clock_ns(g_main_run_clock) : -1;
  const int64_t asked_at = clock_ns(CLOCK_MONOTONIC);
  for (;;) {
    if (g_sample_answer.load(std::memory_order_acquire) == request) return true;
    if (ran_from >= 0) {
      const int64_t ran = clock_ns(g_main_run_clock);
      if (ran < 0 || ran - ran_from >= kSampleRunNs) return false;
    }
    if (clock_ns(CLOCK_MONOTONIC) - asked_at >= kSampleStillNs) return false;
    sleep_us(100);
  }
}

void sanitize_symbol(char* out, size_t limit, const char* in) {
  size_t o = 0;
  for (const char* p = in; *p != '\0' && o + 1 < limit && o < 510; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out[o++] = (c < 0x20 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  out[o] = '\0';
}

void header(FixedText& t, const WatchdogPass& p, uint32_t cls) {
  const HeartbeatSample& s = p.sample;
  const DirtyRamCounters& dirty = p.dirty;
  text_put(
      t,
      "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
      "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
      "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
      "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
      "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
      "  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
      "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
      "  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
      "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
      "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,"
      "\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u},\n",
      watchdog_backend(), static_cast<long long>(s.wall), static_cast<unsigned long long>(s.frame),
      static_cast<unsigned long long>(s.cyc), s.cur_fn, s.store_pc, static_cast<unsigned long long>(p.total_checks),
      p.dispatch_count, p.in_exception, static_cast<unsigned long long>(p.exception_entries),
      static_cast<unsigned long long>(s.exc_re), s.sio_stat, s.sio_ctrl, p.sio_card_active, s.i_stat, p.i_mask,
      p.mc_max_state, p.tx_writes, static_cast<unsigned long long>(dirty.blocks_run),
      static_cast<unsigned long long>(dirty.insns_run), static_cast<unsigned long long>(dirty.pump_max_gap_insns),
      static_cast<unsigned long long>(dirty.pump_count), static_cast<unsigned long long>(s.tcp_ms), 0u,
      static_cast<unsigned long long>(p.bails_first), static_cast<unsigned long long>(p.bails_resolved),
      static_cast<unsigned long long>(p.bails_flattened), static_cast<unsigned long long>(p.bails_anomaly),
      watchdog_present_slow(), p.vsync_disabled, cls, freeze_class_name(cls), 262144u, 65536u, 3600u, 65536u, 65536u,
      65536u, 65536u, 262144u);
}

}  // namespace

bool freeze_dump_name(char* buffer, size_t size, const char* backend, int64_t wall, uint32_t sequence) {
  FixedText text{buffer, size, 0};
  if (size == 0) return false;
  return text_put(text, "psx_freeze_dump_%s_%lld_%u.json", backend, static_cast<long long>(wall), sequence);
}

void watchdog_note_main_thread() {
  g_main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  g_have_main_run_clock = pthread_getcpuclockid(pthread_self(), &g_main_run_clock) == 0;
  thread_stack_note();
  uint64_t stack_lo = 0;
  thread_stack_bounds(reinterpret_cast<uint64_t>(__builtin_frame_address(0)), &stack_lo, &g_main_stack_hi);
  g_sample_signal = SIGRTMIN + 4;
  struct sigaction sa{};
  sa.sa_sigaction = on_sample_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(g_sample_signal, &sa, nullptr);
}

void main_stack_sample(FixedText& t) {
  if (g_main_tid == 0 || static_cast<pid_t>(::syscall(SYS_gettid)) == g_main_tid) {
    text_put(t, "[]");
    return;
  }
  const uint32_t request = g_sample_request.fetch_add(1) + 1;
  if (::syscall(SYS_tgkill, ::getpid(), g_main_tid, g_sample_signal) != 0) {
    text_put(t, "[]");
    return;
  }
  if (!sample_answered(request)) {
    text_put(t, "[]");
    return;
  }
  static uint64_t frames[kMaxFrames];
  const int count = unwind_copy(g_sample_copy, frames, kMaxFrames);
  text_put(t, "[");
  for (int i = 0; i < count; ++i) {
    const uint64_t addr = frames[i];
    text_put(t, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i == 0 ? "" : ",", static_cast<unsigned>(i),
             static_cast<unsigned long long>(addr));
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(addr), &info) != 0) {
      if (info.dli_sname != nullptr) {
        char name[512];
        sanitize_symbol(name, sizeof name, info.dli_sname);
        text_put(t, ",\"symbol\":\"%s\",\"displacement\":%llu", name,
                 static_cast<unsigned long long>(addr - reinterpret_cast<uint64_t>(info.dli_saddr)));
      }
      if (info.dli_fname != nullptr) {
        char name[512];
        sanitize_symbol(name, sizeof name, info.dli_fname);
        text_put(t, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", name,
                 static_cast<unsigned long long>(addr - reinterpret_cast<uint64_t>(info.dli_fbase)));
      }
    }
    text_put(t, "}");
  }
  text_put(t, "]");
}

bool freeze_dump_write(const WatchdogPass& p, uint32_t cls) {
  int expected = 0;
  if (!g_dump_busy.compare_exchange_strong(expected, 1)) return false;
  FixedText t{g_dump, kDumpSize, 0};
  g_dump[0] = '\0';
  header(t, p, cls);
  text_put(t, "  \"heartbeat_ring\":[\n");
  const HeartbeatRing& ring = watchdog_ring();
  const uint32_t n = ring.count;
  const uint32_t start = n < 64 ? 0 : ring.write_index;
  for (uint32_t i = 0; i < n; ++i) heartbeat_sample_append(t, ring.samples[(start + i) % 64], i + 1 < n ? "," : "");
  text_put(t, "  ],\n");
  text_put(t,
           "  \"wtrace_all\":[],\n  \"wtrace\":[],\n  \"frame_history\":[],\n  \"sio_pc_trace\":[],\n"
           "  \"thread_trace\":[],\n  \"restore_trace\":[],\n  \"fn_entry\":[],\n  \"dirty_block\":[");
  if (p.have_dirty_block) {
    const DirtyBlockRecord& r = p.dirty_block;
    text_put(t,
             "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
             static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
  }
  text_put(t, "],\n  \"main_stack\":");
  const bool on_main = static_cast<pid_t>(::syscall(SYS_gettid)) == g_main_tid;
  if (cls == FREEZE_HARD) {
    main_stack_sample(t);
    text_put(t, ",\n  \"main_stack_samples\":[]");
  } else {
    text_put(t, "[],\n  \"main_stack_samples\":");
    if ((cls == FREEZE_REENTRY_STORM || cls == FREEZE_SLOW_FRAMES || cls == FREEZE_SPIN) && !on_main) {
      text_put(t, "[");
      for (int i = 0; i < 8; ++i) {
        if (i > 0) text_put(t, ",");
        main_stack_sample(t);
        sleep_us(2000);
      }
      text_put(t, "]");
    } else {
      text_put(t, "[]");
    }
  }
  text_put(t, "\n,\n");
  const size_t cpu = dump_cpu_section(p.cpu, g_dump_cpu, sizeof g_dump_cpu);
  text_put_raw(t, g_dump_cpu, cpu);
  text_put(t, "\n}\n");

  // Each dump gets a name of its own: created exclusively, else the next sequence number.
  bool ok = false;
  const int dir = diag_workdir_fd();
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[160];
    const uint32_t sequence = g_dump_sequence.fetch_add(1);
    if (!freeze_dump_name(name, sizeof name, watchdog_backend(), p.sample.wall, sequence)) break;
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    ok = true;
    const char* data = g_dump;
    size_t left = t.length;
    while (left > 0) {
      const ssize_t w = ::write(fd, data, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      data += w;
      left -= static_cast<size_t>(w);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlinkat(dir, name, 0);
    break;
  }
  g_dump_busy.store(0);
  return ok;
}

void freeze_dump_fatal(const char*) {
  if (g_fatal_dumped.exchange(true)) return;
  static WatchdogPass pass;
  watchdog_read_pass(&pass);
  freeze_dump_write(pass, FREEZE_FATAL);
}
