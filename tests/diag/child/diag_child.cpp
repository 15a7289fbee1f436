// A child program for the crash, signal and watchdog rows: it installs the handlers, says "ready" on standard
// output and then ends the way its argument names. Faults are made in inline assembly, past the sanitizers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/irq.h"
#include "core/trace_rings.h"
#include "diag/crash_handlers.h"
#include "diag/debug_port.h"
#include "diag/diag_faces.h"
#include "diag/fatal.h"
#include "diag/watchdog.h"
#include "hdtex/keyed_engine.h"
#include "input/memcard.h"
#include "input/sio_device.h"
#include "input/sio_port.h"
#include "menus/menu_events.h"
#include "spu/audio_output.h"

// --- Allocation watch: any allocation made on an alternate signal stack (inside a handler) is reported. ---
namespace {
std::atomic<bool> g_watch{false};

void note_allocation() {
  if (!g_watch.load(std::memory_order_relaxed)) return;
  stack_t ss{};
  if (sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_ONSTACK) != 0) {
    static const char kText[] = "ALLOCATION-IN-HANDLER\n";
    ssize_t ignored = write(2, kText, sizeof kText - 1);
    (void)ignored;
  }
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC 12 ships no header for the hook installer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void malloc_hook(const volatile void*, size_t) { note_allocation(); }
void free_hook(const volatile void*) {}
void install_allocation_watch() { __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook); }
}  // namespace
#else
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
  note_allocation();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  note_allocation();
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  note_allocation();
  return __libc_realloc(p, n);
}
namespace {
void install_allocation_watch() {}
}  // namespace
#endif

extern "C" {
// The faulting functions, by name (addr2line looks for them).
__attribute__((noinline)) void fault_read() {
  asm volatile("xor %%eax, %%eax\n\tmovq 0x10(%%rax), %%rax\n\tnop" ::: "rax", "memory");
}
__attribute__((noinline)) void fault_write() {
  asm volatile("xor %%eax, %%eax\n\tmovq %%rax, 0x18(%%rax)\n\tnop" ::: "rax", "memory");
}
__attribute__((noinline)) void fault_execute_caller() {
  asm volatile("movq $0x1000, %%rax\n\tcall *%%rax\n\tnop" ::: "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10",
               "r11", "memory");
}
__attribute__((noinline)) void fault_bus(volatile void* p) {
  asm volatile("movq (%0), %%rax\n\tnop" ::"r"(p) : "rax", "memory");
}
__attribute__((noinline)) void fault_illegal() { asm volatile("ud2\n\tnop"); }
__attribute__((noinline)) void fault_divide() {
  asm volatile("xor %%edx, %%edx\n\txor %%ecx, %%ecx\n\tmov $1, %%eax\n\tdivl %%ecx\n\tnop" ::: "rax", "rcx", "rdx");
}
__attribute__((noinline)) void fault_trap() { asm volatile("int3\n\tnop\n\tnop"); }
__attribute__((noinline)) void fault_stack_overflow() {
  asm volatile(
      "1:\n\tsubq $4096, %%rsp\n\tmovq $0, (%%rsp)\n\tjmp 1b\n\tnop" ::: "memory");
}
__attribute__((noinline)) void spin_here(int rewrites_after_dump, const char* release);
}

namespace {

volatile unsigned g_sink = 0;

void say_ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Heartbeat rewrites seen: each rewrite renames a new file over the name, so its inode changes.
struct RewriteCounter {
  ino_t last = 0;
  int seen = 0;
  bool poll() {
    struct stat st{};
    if (stat("psx_freeze_heartbeat.json", &st) != 0) return false;
    if (st.st_ino == last) return false;
    last = st.st_ino;
    ++seen;
    return true;
  }
};

bool dump_exists() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "psx_freeze_dump_", 16) == 0) found = true;
  }
  closedir(dir);
  return found;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The loops that wait on the watchdog, or for a signal, stop only at this guard against a hang: far beyond what a
// loaded machine takes, so that what the row waits for decides when it ends.
constexpr long kHangGuardMs = 300000;

long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// In the rows whose emulation thread answers a terminating signal, the signal thread waits for that answer as
// long as the machine needs: only the rows that never answer keep a short wait (their signal thread ends the run).
void answer_at_leisure() { crashdiag_set_answer_timeout_ms(static_cast<int>(kHangGuardMs)); }

std::map<int, std::vector<std::string>> g_container;

// The card saves: one save writes frames kSaveFirst.. of card 1 through the controller port as the guest does,
// each frame stamped with the save's generation (a little-endian word), its number and a pattern of both.
constexpr uint32_t kSaveFirst = 64, kSaveFrames = 32;

void card_byte(uint8_t tx) {
  sio_write(0x1F801040u, tx);
  sio_advance(1088);
  (void)sio_read(0x1F801040u);
  sio_advance(170);
  sio_write(0x1F80104Au, sio_get_ctrl() | 0x10u);
  sio_advance(2000);
}

void card_write_frame(uint32_t sector, const uint8_t* frame) {
  sio_write(0x1F80104Au, 0x1003u);
  const uint8_t msb = static_cast<uint8_t>(sector >> 8), lsb = static_cast<uint8_t>(sector);
  uint8_t sum = msb ^ lsb;
  for (uint8_t b : {uint8_t{0x81}, uint8_t{0x57}, uint8_t{0}, uint8_t{0}, msb, lsb}) card_byte(b);
  for (int i = 0; i < 128; ++i) {
    card_byte(frame[i]);
    sum ^= frame[i];
  }
  for (uint8_t b : {sum, uint8_t{0}, uint8_t{0}, uint8_t{0}}) card_byte(b);
  sio_write(0x1F80104Au, 0);
}

uint32_t saved_generation() {
  uint8_t frame[128];
  if (memcard_read_frame(0, kSaveFirst, frame) != 0) return 0;
  uint32_t gen;
  std::memcpy(&gen, frame, 4);
  return frame[4] == 0 && gen < 0x1000000u ? gen : 0;  // a card no save reached yet starts at 1
}

// Saves without end; `answer` polls for the end of the run every four frames, as the host frame comes round
// while a save spans several of them.
[[noreturn]] void card_saves(bool answer) {
  irq_ctl.i_stat = 0;
  irq_ctl.i_mask = 0xFFFF;
  memcard_open_defaults(".");
  sio_reset();
  sio_pads_reconnect();
  say_ready();
  for (uint32_t gen = saved_generation() + 1;; ++gen) {
    for (uint32_t f = 0; f < kSaveFrames; ++f) {
      uint8_t frame[128];
      std::memcpy(frame, &gen, 4);
      frame[4] = static_cast<uint8_t>(f);
      for (int i = 5; i < 128; ++i) frame[i] = static_cast<uint8_t>(gen * 31u + f * 7u + static_cast<uint32_t>(i));
      card_write_frame(kSaveFirst + f, frame);
      if (answer && f % 4 == 3) crashdiag_poll_exit_request();
    }
  }
}

}  // namespace

// Spins with the frame counter still until a dump has appeared and `rewrites_after_dump` more heartbeats, and
// (when one is named) the file `release` exists: the test's reader of the heartbeats makes it once it has seen
// what it reads, so the freeze lasts as long as the reader needs.
void spin_here(int rewrites_after_dump, const char* release) {
  RewriteCounter counter;
  int after = -1;
  const long deadline = monotonic_ms() + kHangGuardMs;
  while (monotonic_ms() < deadline) {
    if (counter.poll()) {
      if (after < 0 && dump_exists()) after = 0;
      else if (after >= 0 && ++after >= rewrites_after_dump && (release == nullptr || access(release, F_OK) == 0)) {
        return;
      }
    }
    for (unsigned i = 0; i < 100000; ++i) g_sink = g_sink + i;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  diag_install_faces();
  crashdiag_install_handlers();
  install_allocation_watch();
  g_watch.store(true);

  if (mode == "segv_read") { say_ready(); fault_read(); }
  else if (mode == "segv_write") { say_ready(); fault_write(); }
  else if (mode == "segv_execute") { say_ready(); fault_execute_caller(); }
  else if (mode == "sigbus") {
    const int fd = open("bus_file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    say_ready();
    fault_bus(p);
  }
  else if (mode == "sigill") { say_ready(); fault_illegal(); }
  else if (mode == "sigfpe") { say_ready(); fault_divide(); }
  else if (mode == "sigtrap") { say_ready(); fault_trap(); }
  else if (mode == "stack_overflow") { say_ready(); fault_stack_overflow(); }
  else if (mode == "thread_crash") {
    std::thread t([] {
      crashdiag_thread_begin();
      say_ready();
      fault_read();
      crashdiag_thread_end();
    });
    t.join();
  } else if (mode == "audio_thread_overflow") {
    // The mix runs on SDL's own audio thread (the dummy driver's): its stack overflows in the feed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 4;
    AudioStreamParams params{};
    params.rate = 44100;
    params.format = 0x8010;
    params.channels = 2;
    params.samples = 512;
    params.feed = [](void*, uint8_t*, int) { fault_stack_overflow(); };
    if (audio_stream_open(&params, nullptr) == 0) return 5;
    say_ready();
    audio_stream_resume();
    for (;;) sleep_ms(1000);
  } else if (mode == "stderr_locked") {
    std::atomic<bool> locked{false};
    std::thread t([&] {
      flockfile(stderr);
      locked = true;
      for (;;) sleep_ms(1000);
    });
    t.detach();
    while (!locked) sleep_ms(1);
    say_ready();
    fault_write();
  } else if (mode == "abort") {
    say_ready();
    std::abort();
  } else if (mode == "wait") {
    // As the host frame does: the emulation thread ends the run when a signal asks for it.
    answer_at_leisure();
    say_ready();
    for (const long deadline = monotonic_ms() + kHangGuardMs; monotonic_ms() < deadline;) {
      crashdiag_poll_exit_request();
      sleep_ms(1);
    }
    return 3;
  } else if (mode == "texture_dumps") {
    // A keyed pack that has captured a texture but not written it: the run a signal ends must write it.
    static std::vector<uint16_t> vram(1024 * 512, 0x1234);
    std::system("mkdir -p pack && echo 'DumpC16Textures: 1' > pack/config.yaml");
    KeyedEngine* engine = nullptr;
    if (!keyed_open("pack", &engine, nullptr, 0)) return 4;
    keyed_note_upload(engine, 0, 0, 32, 32, vram.data(), vram.size());
    TextureDrawKey key;
    key.mode = 2;
    key.u_max = 31;
    key.v_max = 31;
    key.vram = vram.data();
    key.vram_size = vram.size();
    if (keyed_request_dump(engine, &key, 0, nullptr, 0) != 1) return 5;
    answer_at_leisure();
    say_ready();
    for (const long deadline = monotonic_ms() + kHangGuardMs; monotonic_ms() < deadline;) {
      crashdiag_poll_exit_request();
      sleep_ms(1);
    }
    return 3;
  } else if (mode == "blocked") {
    // The emulation thread never answers: the signal thread ends the process.
    crashdiag_set_answer_timeout_ms(300);
    say_ready();
    for (;;) sleep_ms(1000);
  } else if (mode == "card_save") {
    answer_at_leisure();
    card_saves(true);
  } else if (mode == "card_save_blocked") {
    crashdiag_set_answer_timeout_ms(100);
    card_saves(false);
  } else if (mode == "busy") {
    answer_at_leisure();
    say_ready();
    for (int i = 0;; ++i) {
      g_container[i % 4096].push_back(std::to_string(i));
      if (g_container[i % 4096].size() > 8) g_container.erase(i % 4096);
      if ((i & 1023) == 0) crashdiag_poll_exit_request();
    }
  } else if (mode == "window_close") {
    if (SDL_Init(SDL_INIT_EVENTS) != 0) return 4;
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    menu_handle_event();
    SDL_Quit();
    say_ready();
    return 0;
  } else if (mode == "fatal") {
    say_ready();
    fatal_halt("child \"halt\"\nreason \\ end");
  } else if (mode == "fatal_port") {
    // The port listens (its number in "debug_port.txt") while the fatal halt's loop serves it.
    dbg_port_init_ephemeral();
    int port = 0;
    dbg_server_status(nullptr, &port, nullptr);
    if (FILE* f = std::fopen("debug_port.txt", "w")) {
      std::fprintf(f, "%d\n", port);
      std::fclose(f);
    }
    say_ready();
    fatal_halt("halt with the port open");
  } else if (mode == "fatal_abort") {
    std::atexit([] { std::abort(); });
    say_ready();
    fatal_halt("halt before abort");
  } else if (mode == "freeze") {
    watchdog_start("psx-runtime");
    say_ready();
    spin_here(30, "heartbeats_read");
    return 0;
  } else if (mode == "sio_delay" || mode == "card_read_freeze") {
    // The controller port as the watchdog sees it in a freeze: a legacy interrupt delay restored from a state
    // (pending, 5 accesses to go), or the counters a card read leaves.
    irq_ctl.i_stat = 0;
    irq_ctl.i_mask = 0xFFFF;
    sio_reset();
    sio_pads_reconnect();
    if (mode == "sio_delay") {
      std::vector<uint8_t> blob(sio_state_size());
      sio_dev.port.legacy_irq_pending = 1;
      sio_dev.port.legacy_irq_countdown = 5;
      sio_state_save(blob.data());
      sio_reset();
      if (!sio_state_load(blob.data(), blob.size())) return 6;
    } else {
      memcard_open_defaults(".");
      sio_write(0x1F80104Au, 0x1003u);
      for (uint8_t b : {uint8_t{0x81}, uint8_t{0x52}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{3}}) card_byte(b);
      for (int i = 0; i < 134; ++i) card_byte(0);
      sio_write(0x1F80104Au, 0);
    }
    watchdog_start("psx-runtime");
    watchdog_publish();
    say_ready();
    spin_here(3, nullptr);
    return 0;
  } else if (mode == "paused") {
    watchdog_start("psx-runtime");
    watchdog_set_paused(1);
    say_ready();
    RewriteCounter counter;
    const time_t deadline = time(nullptr) + 60;
    while (counter.seen < 40 && time(nullptr) < deadline) {
      counter.poll();
      sleep_ms(5);
    }
    return 0;
  } else if (mode == "slow") {
    watchdog_start("psx-runtime");
    say_ready();
    RewriteCounter counter;
    int after = -1;
    const long deadline = monotonic_ms() + kHangGuardMs;
    while (monotonic_ms() < deadline) {
      if (counter.poll()) {
        // One frame per four heartbeats: well under ten frames per 19 watchdog passes.
        if (counter.seen % 4 == 0) {
          ++dbg_frame_counter;
          watchdog_publish();
        }
        if (after < 0 && dump_exists()) after = 0;
        else if (after >= 0 && ++after >= 5) break;
      }
      sleep_ms(5);
    }
    return 0;
  }
  return 5;
}
