// Freeze dumps and the main thread's stack samples.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/guest_dispatch.h"
#include "core/timing.h"
#include "diag/debug_port.h"
#include "diag/fatal.h"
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

// Stack sampling: the watchdog asks the main thread with a real-time signal; its handler keeps the frames.
pid_t g_main_tid = 0;
int g_sample_signal = 0;
std::atomic<uint32_t> g_sample_request{0};
std::atomic<uint32_t> g_sample_answer{0};
void* g_sample_frames[kMaxFrames];
int g_sample_count = 0;

void on_sample_signal(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const uint32_t request = g_sample_request.load(std::memory_order_acquire);
  void* frames[kMaxFrames + 8];
  const int n = ::backtrace(frames, kMaxFrames + 8);
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  void* pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  // The frames from the interrupted pc on; the handler's own frames and the signal trampoline are left out.
  int from = -1;
  for (int i = 0; i < n; ++i) {
    if (frames[i] == pc) {
      from = i;
      break;
    }
  }
  int count = 0;
  if (from < 0) {
    g_sample_frames[count++] = pc;
  } else {
    for (int i = from; i < n && count < kMaxFrames; ++i) g_sample_frames[count++] = frames[i];
  }
  g_sample_count = count;
  g_sample_answer.store(request, std::memory_order_release);
  errno = saved_errno;
}

void sleep_us(long us) {
  timespec ts{0, us * 1000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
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

void header(DiagText& t, const WatchdogPass& p, uint32_t cls) {
  const HeartbeatSample& s = p.sample;
  const DirtyRamCounters dirty = dirty_ram_counters();
  diag_append(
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
      static_cast<unsigned long long>(bail_first_count), static_cast<unsigned long long>(bail_resolved_count),
      static_cast<unsigned long long>(bail_flattened_count), static_cast<unsigned long long>(bail_anomaly_count()),
      watchdog_present_slow(), watchdog_present_vsync_disabled(), cls, freeze_class_name(cls), 262144u, 65536u, 3600u, 65536u,
      65536u, 65536u, 65536u, 262144u);
}

}  // namespace

bool freeze_dump_name(char* buffer, size_t size, const char* backend, int64_t wall, uint32_t sequence) {
  const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, static_cast<long long>(wall),
                              sequence);
  return n > 0 && static_cast<size_t>(n) < size;
}

void watchdog_note_main_thread() {
  g_main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  g_sample_signal = SIGRTMIN + 4;
  struct sigaction sa{};
  sa.sa_sigaction = on_sample_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(g_sample_signal, &sa, nullptr);
}

void main_stack_sample(DiagText& t) {
  if (g_main_tid == 0 || static_cast<pid_t>(::syscall(SYS_gettid)) == g_main_tid) {
    diag_append(t, "[]");
    return;
  }
  const uint32_t request = g_sample_request.fetch_add(1) + 1;
  if (::syscall(SYS_tgkill, ::getpid(), g_main_tid, g_sample_signal) != 0) {
    diag_append(t, "[]");
    return;
  }
  bool answered = false;
  for (int waited = 0; waited < 500; ++waited) {
    if (g_sample_answer.load(std::memory_order_acquire) == request) {
      answered = true;
      break;
    }
    sleep_us(100);
  }
  if (!answered) {
    diag_append(t, "[]");
    return;
  }
  diag_append(t, "[");
  for (int i = 0; i < g_sample_count; ++i) {
    const uint64_t addr = reinterpret_cast<uint64_t>(g_sample_frames[i]);
    diag_append(t, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i == 0 ? "" : ",", static_cast<unsigned>(i),
                static_cast<unsigned long long>(addr));
    Dl_info info{};
    if (::dladdr(g_sample_frames[i], &info) != 0) {
      if (info.dli_sname != nullptr) {
        char name[512];
        sanitize_symbol(name, sizeof name, info.dli_sname);
        diag_append(t, ",\"symbol\":\"%s\",\"displacement\":%llu", name,
                    static_cast<unsigned long long>(addr - reinterpret_cast<uint64_t>(info.dli_saddr)));
      }
      if (info.dli_fname != nullptr) {
        char name[512];
        sanitize_symbol(name, sizeof name, info.dli_fname);
        diag_append(t, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", name,
                    static_cast<unsigned long long>(addr - reinterpret_cast<uint64_t>(info.dli_fbase)));
      }
    }
    diag_append(t, "}");
  }
  diag_append(t, "]");
}

bool freeze_dump_write(const WatchdogPass& p, uint32_t cls) {
  int expected = 0;
  if (!g_dump_busy.compare_exchange_strong(expected, 1)) return false;
  DiagText t{g_dump, kDumpSize, 0};
  g_dump[0] = '\0';
  header(t, p, cls);
  diag_append(t, "  \"heartbeat_ring\":[\n");
  const HeartbeatRing& ring = watchdog_ring();
  const uint32_t n = ring.count;
  const uint32_t start = n < 64 ? 0 : ring.write_index;
  for (uint32_t i = 0; i < n; ++i) heartbeat_sample_append(t, ring.samples[(start + i) % 64], i + 1 < n ? "," : "");
  diag_append(t, "  ],\n");
  diag_append(t, "  \"wtrace_all\":[],\n  \"wtrace\":[],\n  \"frame_history\":[],\n  \"sio_pc_trace\":[],\n"
                 "  \"thread_trace\":[],\n  \"restore_trace\":[],\n  \"fn_entry\":[],\n  \"dirty_block\":[");
  if (dirty_block_log_total() > 0) {
    const DirtyBlockRecord r = dirty_block_log_latest();
    diag_append(t,
                "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp,
                r.frame);
  }
  diag_append(t, "],\n  \"main_stack\":");
  const bool on_main = static_cast<pid_t>(::syscall(SYS_gettid)) == g_main_tid;
  if (cls == FREEZE_HARD) {
    main_stack_sample(t);
    diag_append(t, ",\n  \"main_stack_samples\":[]");
  } else {
    diag_append(t, "[],\n  \"main_stack_samples\":");
    if ((cls == FREEZE_REENTRY_STORM || cls == FREEZE_SLOW_FRAMES || cls == FREEZE_SPIN) && !on_main) {
      diag_append(t, "[");
      for (int i = 0; i < 8; ++i) {
        if (i > 0) diag_append(t, ",");
        main_stack_sample(t);
        sleep_us(2000);
      }
      diag_append(t, "]");
    } else {
      diag_append(t, "[]");
    }
  }
  diag_append(t, "\n,\n");
  const size_t cpu = dump_cpu_section(g_dump_cpu, sizeof g_dump_cpu);
  diag_append_raw(t, g_dump_cpu, cpu);
  diag_append(t, "\n}\n");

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
  WatchdogPass pass{};
  watchdog_read_pass(&pass);
  freeze_dump_write(pass, FREEZE_FATAL);
}
