// Our open BIOS, translated and linked into this program, booted on the real runtime: reset at 0xBFC00000
// through the backend registry and `bios_dispatch`, a staged PS-X EXE run to its end, its results in RAM.
// Then the dispatch loop's own paths on the booted kernel: both trampoline forms, the kernel's ROM copy
// looked up under its RAM key, the kernel bless, the return test and a bail.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bundled_bios.h"
#include "core/bios_hle.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "core/guest_dispatch.h"
#include "guest/bios_backend.h"
#include "guest/runtime_interface.h"
#include "guest/bios_backend_registry.h"
#include "overlay/bios_modules.h"

namespace {

uint32_t word(uint32_t address) { return bus_read32(address); }

class OpenBiosBoot : public testing::Test {
 protected:
  void SetUp() override {
    // No game text is compiled into this program: RAM above the kernel runs interpreted.
    ASSERT_NO_FATAL_FAILURE(power_on_bundled_bios());
    cpu_context_init(&ctx_);
    cpu_context_bind(&ctx_);
    bios_static_hits = 0;
    bail_first_count = bail_resolved_count = bail_flattened_count = 0;
  }
  void stage(bool unimplemented, bool switches = false) {
    const std::vector<uint8_t> exe = read_file_bytes(CV_BOOT_EXE);
    ASSERT_GT(exe.size(), 0x800u);
    std::memcpy(bus_ram_base() + 0x180000, exe.data(), exe.size());
    if (unimplemented) bus_write32(0x801000FCu, 1);  // out[63]: end with a call the BIOS does not offer
    // out[62]: leave out the thread switches and the VBlank wait, which need the runtime's exception and
    // interrupt delivery into the guest handler.
    if (!switches) bus_write32(0x801000F8u, 1);
  }
  void boot() {
    ctx_.pc = 0xBFC00000u;
    sched_run(&ctx_);
  }
  CpuContext ctx_{};
};

TEST_F(OpenBiosBoot, RegistryHoldsTheBundledBackend) {
  const BiosBackend* b = bios_backend_find("OPENBIOS");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, bios_backend_find_bundled());
  EXPECT_EQ(bios_backend_have_module(), 0);
  EXPECT_EQ(b->image->size, 0x80000u);
  EXPECT_EQ(b->image->image_wordsum, bios_loaded_wordsum());
  EXPECT_EQ(std::strlen(b->image->sha256), 64u);
  EXPECT_EQ(bios_backend_active(), b);
  EXPECT_EQ(bios_active_image().kbless_ram_lo, 0x500u);
  EXPECT_EQ(overlay_cps_mode(), 1u);
}

TEST_F(OpenBiosBoot, RunsAStagedProgramToItsEnd) {
  stage(false);
  tty_ring_reset();
  testing::internal::CaptureStderr();
  boot();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(word(0x8000E600u), 0x53425643u);  // status block: kernel up
  EXPECT_EQ(word(0x8000E604u), 2u);           // the program was started
  EXPECT_EQ(word(0x80180000u), 0u);           // the staged image was consumed
  const uint32_t expected[12] = {
      0xF1000000u, 0xF1000001u, 1u, 0u, 0u, 1u, 0u, 1u, 1u,  // events: open, open, enable, test, deliver...
      0xFF000001u, 0xFFFFFFFFu,                               // OpenTh, ChangeTh to a missing thread
      0xC0DEu,                                                // the program ran to its end
  };
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(word(0x80100000u + 4 * i), expected[i]) << "result " << i;
  EXPECT_EQ(word(0x80100000u + 4 * 18), 9u);  // strlen through the A0 trampoline's long form
  // putchar through A0 and B0 reaches the TTY capture by way of the DUART's transmit register.
  EXPECT_EQ(word(0x80100000u + 4 * 19), static_cast<uint32_t>('h'));
  EXPECT_EQ(word(0x80100000u + 4 * 20), static_cast<uint32_t>('i'));
  char tty[8] = {};
  uint64_t total = 0;
  EXPECT_EQ(tty_ring_read(tty, sizeof tty, &total), 3u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(std::string(tty, 3), "hi\n");
  EXPECT_NE(err.find("tty: hi\n"), std::string::npos) << err;
  EXPECT_GT(bios_static_hits, 10u);
  EXPECT_GT(cycle_clock.cycle, 0u);
}

// Thread switches go through the BIOS's own exception handler (SYSCALL, TCB save and restore, RFE), and a
// VBlank is delivered into the guest at a block boundary, where the BIOS's handler readies an event and
// acknowledges the interrupt.
TEST_F(OpenBiosBoot, ThreadSwitchesAndAVblankThroughTheBiosHandler) {
  stage(false, true);
  boot();
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_EQ(word(0x8000E604u), 2u);
  EXPECT_EQ(word(0x80100000u + 4 * 12), 1u);  // ChangeTh to the new thread and back
  EXPECT_EQ(word(0x80100000u + 4 * 13), 1u);
  EXPECT_EQ(word(0x80100000u + 4 * 14), 2u);  // the thread ran twice
  EXPECT_EQ(word(0x80100000u + 4 * 15), 1u);  // CloseTh
  EXPECT_EQ(word(0x80100000u + 4 * 16), 1u);  // the VBlank event became ready
  EXPECT_EQ(word(0x80100000u + 4 * 17) & 1u, 0u);  // and the handler acknowledged it
  EXPECT_EQ(word(0x80100000u + 4 * 11), 0xC0DEu);
}

TEST_F(OpenBiosBoot, AnUnofferedCallIsRecordedAndEndsTheRun) {
  stage(true);
  boot();
  EXPECT_EQ(word(0x8000E604u), 3u);     // state: unimplemented kernel call
  EXPECT_EQ(word(0x8000E608u), 0xA0u);  // vector
  EXPECT_EQ(word(0x8000E60Cu), 0x99u);  // function number
  EXPECT_EQ(word(0x8010002Cu), 0u);     // the program never reached its end
}

// After boot (no program staged: the kernel stops with "no exe"), the kernel and its trampolines are in RAM.
class BootedKernel : public OpenBiosBoot {
 protected:
  void SetUp() override {
    OpenBiosBoot::SetUp();
    boot();
    ASSERT_EQ(word(0x8000E604u), 4u);
    ctx_.gpr[29] = 0x801FFF00u;
  }
  // Runs B0 function `fn` through the trampoline at `vector`, returning to `ret`.
  void call(uint32_t vector, uint32_t fn, uint32_t ret) {
    ctx_.gpr[9] = fn;
    ctx_.gpr[31] = ret;
    bios_dispatch_until(&ctx_, vector, ret);
  }
};

TEST_F(BootedKernel, BothTrampolineFormsAreSteppedOver) {
  struct Case {
    uint32_t vector, fn;
  } cases[] = {{0xB0, 0x57}, {0xC0, 0x06}, {0xA0, 0x44}};
  for (const Case& c : cases) {
    const uint64_t hits = bios_static_hits;
    ctx_.gpr[8] = 0;
    call(c.vector, c.fn, 0x80001000u);
    EXPECT_EQ(ctx_.pc, 0u) << std::hex << c.vector;
    EXPECT_NE(ctx_.gpr[8], 0u) << std::hex << c.vector;  // t0 holds the trampoline's target
    EXPECT_GT(bios_static_hits, hits) << std::hex << c.vector;
  }
  // The short form at 0xB0: ADDIU t0, r0, imm.
  EXPECT_EQ(word(0xB0) & 0xFFFF0000u, 0x24080000u);
  EXPECT_EQ(word(0xA0) & 0xFFFF0000u, 0x3C080000u);
}

TEST_F(BootedKernel, KernelRomCopyIsLookedUpUnderItsRamKeyWhileBlessed) {
  const BiosImageDescriptor& d = bios_backend_active_image();
  call(0xB0, 0x57, 0x80001000u);  // GetB0Table
  const uint32_t key = word(ctx_.gpr[2] + 4 * 0x57) & 0x1FFFFFFFu;  // GetB0Table's own RAM address
  ASSERT_GE(key, d.kbless_ram_lo);
  ASSERT_LT(key, d.kbless_ram_hi);
  const uint32_t rom = 0xBFC00000u + d.kbless_rom_off + (key - d.kbless_ram_lo);
  EXPECT_TRUE(kernel_bless_check(key));
  ctx_.gpr[2] = 0;
  ctx_.gpr[31] = 0x80001000u;
  bios_dispatch_until(&ctx_, rom, 0x80001000u);
  EXPECT_EQ(bios_last_static_key, key);  // the ROM copy ran under the RAM copy's key
  EXPECT_NE(ctx_.gpr[2], 0u);
  // Rewrite one word of that function in RAM: the bless no longer vouches for it.
  bus_write32(0x80000000u | key, 0x00000000u);
  EXPECT_FALSE(kernel_bless_check(key));
}

// The kernel's own address of one of its functions, from the linked ELF beside the image (0 when not found).
uint32_t kernel_symbol(const char* name) {
  std::string elf = CV_OPENBIOS_IMAGE;
  elf = elf.substr(0, elf.rfind('/') + 1) + "OpenBIOS.elf";
  FILE* p = ::popen(("mipsel-linux-gnu-nm '" + elf + "'").c_str(), "r");
  if (!p) return 0;
  char line[256];
  uint32_t found = 0;
  while (std::fgets(line, sizeof line, p)) {
    unsigned address = 0;
    char kind = 0, symbol[200] = {};
    if (std::sscanf(line, "%x %c %199s", &address, &kind, symbol) == 3 && std::strcmp(symbol, name) == 0) {
      found = address;
    }
  }
  ::pclose(p);
  return found;
}

// Interpreted code calls the kernel's halt (a translated function that jumps to 0 with the caller's stack and
// return address untouched, as it would be where the halt is inlined): the run ends there, and the words after
// the call never run.
TEST_F(BootedKernel, AJumpToZeroInsideACallFromInterpretedCodeEndsTheRun) {
  const uint32_t halt = kernel_symbol("kernel_halt");
  ASSERT_NE(halt, 0u);
  ASSERT_LT(halt, 0x10000u);
  const uint32_t program[] = {
      0x0C000000u | ((0x80000000u | halt) & 0x0FFFFFFFu) >> 2,  // jal kernel_halt
      0x00000000u,                                              // nop
      0x3408C0DEu,                                              // ori t0, zero, 0xC0DE
      0x3C098010u,                                              // lui t1, 0x8010
      0xAD280100u,                                              // sw t0, 0x100(t1)
      0x00000008u,                                              // jr zero
      0x00000000u,                                              // nop
  };
  for (uint32_t i = 0; i < 7; ++i) bus_write32(0x80100000u + 4 * i, program[i]);
  bus_write32(0x80100100u, 0);
  bus_write32(0x108u, 0);  // no current thread: the run starts from the context's pc
  ctx_.pc = 0x80100000u;
  sched_run(&ctx_);
  EXPECT_EQ(word(0x80100100u), 0u) << "the caller resumed after the jump to 0";
  EXPECT_EQ(ctx_.pc, 0u);
  EXPECT_EQ(sched_state.escape_code, static_cast<uint32_t>(SCHED_ESCAPE_END));
  EXPECT_FALSE(sched_state.in_run_loop);
  EXPECT_EQ(bios_dispatch_depth, 0);
  EXPECT_EQ(bail_pending, 0u);
}

TEST_F(BootedKernel, UntilReturnsAtTheExpectedAddressWithItsOwnStack) {
  call(0xB0, 0x57, 0x80001000u);  // GetB0Table
  EXPECT_EQ(ctx_.pc, 0u);
  EXPECT_EQ(ctx_.gpr[29], 0x801FFF00u);
  EXPECT_EQ(bios_dispatch_depth, 0);
  EXPECT_EQ(bail_first_count, 0u);
}

// The kernel's own six event functions and the native ones, each run through the real dispatch loop from the
// same booted state: equal event tables, results and preserved registers after every call. The event
// handler is guest code run by DeliverEvent either way.
class EventCallsBothWays : public BootedKernel {
 protected:
  static constexpr uint32_t kHandler = 0x80020000u;
  static constexpr uint32_t kCounter = 0x80020100u;
  static constexpr uint32_t kClass = 0xF3000001u;
  struct After {
    uint32_t v0;
    std::array<uint32_t, 12> kept;  // s0-s7, gp, sp, fp, ra
    std::vector<uint32_t> table;
    uint32_t handler_runs;
  };
  void SetUp() override {
    BootedKernel::SetUp();
    // The handler counts its runs: lui t0, 0x8002; lw t1, 0x100(t0); addiu t1, 1; sw t1, 0x100(t0); jr ra; nop.
    const uint32_t code[] = {0x3C088002u, 0x8D090100u, 0x25290001u, 0xAD090100u, 0x03E00008u, 0u};
    for (uint32_t i = 0; i < 6; ++i) bus_write32(kHandler + 4 * i, code[i]);
    bus_write32(kCounter, 0);
    for (uint32_t r = 16; r <= 23; ++r) ctx_.gpr[r] = 0x5A000000u + r;
    ctx_.gpr[28] = 0x8000F000u;
    ctx_.gpr[30] = 0x801FFF80u;
    ram_ = std::vector<uint8_t>(bus_ram_base(), bus_ram_base() + bus_ram_size());
    start_ = ctx_;
  }
  void TearDown() override {
    bios_hle_configure(false, false);
    BootedKernel::TearDown();
  }
  // Runs the sequence from the booted state, with the native event functions or without.
  std::vector<After> run(bool native) {
    std::memcpy(bus_ram_base(), ram_.data(), ram_.size());
    ctx_ = start_;
    cpu_context_bind(&ctx_);
    bios_hle_configure(native, false);
    EXPECT_EQ(hle_override_callback != nullptr, native);
    const uint32_t table = word(0xA0000120u), size = word(0xA0000124u);
    EXPECT_NE(table, 0u);
    EXPECT_GE(size, 28u * 3);
    std::vector<After> out;
    uint32_t e1 = 0, e2 = 0;
    const auto b0 = [&](uint32_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
      ctx_.gpr[4] = a0;
      ctx_.gpr[5] = a1;
      ctx_.gpr[6] = a2;
      ctx_.gpr[7] = a3;
      call(0xB0, fn, 0x80001000u);
      After a;
      a.v0 = ctx_.gpr[2];
      for (uint32_t r = 16; r <= 23; ++r) a.kept[r - 16] = ctx_.gpr[r];
      a.kept[8] = ctx_.gpr[28];
      a.kept[9] = ctx_.gpr[29];
      a.kept[10] = ctx_.gpr[30];
      a.kept[11] = ctx_.gpr[31];
      for (uint32_t i = 0; i < size / 4; ++i) a.table.push_back(word(0x80000000u | ((table + 4 * i) & 0x1FFFFFu)));
      a.handler_runs = word(kCounter);
      out.push_back(a);
      return a.v0;
    };
    e1 = b0(0x08, kClass, 0x10, 0x2000, 0);         // open, mode: set ready
    e2 = b0(0x08, kClass, 0x20, 0x1000, kHandler);  // open, mode: call the handler
    b0(0x0C, e1);                                    // enable both
    b0(0x0C, e2);
    b0(0x0B, e1);                                    // test: not ready
    b0(0x07, kClass, 0x10);                          // deliver: e1 ready
    b0(0x0B, e1);                                    // test: ready, once
    b0(0x0B, e1);
    b0(0x07, kClass, 0x20);                          // deliver: the handler runs
    b0(0x0D, e2);                                    // disable
    b0(0x07, kClass, 0x20);                          // deliver: a disabled event is passed over
    b0(0x09, e1);                                    // close
    b0(0x0C, e1);                                    // enable a free entry: stays free
    b0(0x0D, e1);                                    // disable a free entry: stays free
    b0(0x0B, e2);                                    // test a disabled event
    return out;
  }
  std::vector<uint8_t> ram_;
  CpuContext start_{};
};

TEST_F(EventCallsBothWays, NativeEventFunctionsMatchTheKernelsOwn) {
  const std::vector<After> kernel = run(false);
  const uint64_t ring_before = hle_call_ring_count();
  const std::vector<After> native = run(true);
  ASSERT_EQ(kernel.size(), native.size());
  for (size_t i = 0; i < kernel.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "call " << i);
    EXPECT_EQ(native[i].v0, kernel[i].v0);
    EXPECT_EQ(native[i].kept, kernel[i].kept);
    EXPECT_EQ(native[i].table, kernel[i].table);
    EXPECT_EQ(native[i].handler_runs, kernel[i].handler_runs);
  }
  EXPECT_EQ(kernel[0].v0 & 0xFFFF0000u, 0xF1000000u);
  EXPECT_EQ(kernel[8].handler_runs, 1u);  // the handler ran once, and not for the disabled event
  EXPECT_EQ(kernel.back().handler_runs, 1u);
  // The native run took the hook's own path for every call.
  uint32_t handled = 0;
  for (uint64_t q = ring_before; q < hle_call_ring_count(); ++q) {
    const HleCallRecord* r = hle_call_ring_entry(q);
    if (r != nullptr && r->vec == 0xB0 && r->route == 1) handled += r->repeat;
  }
  EXPECT_EQ(handled, kernel.size());
}

#if defined(CV_OPENBIOS_PROFILE) && defined(CV_OPENBIOS_ELF) && defined(CV_CC)
// The same BIOS as a BIOS module: the translator's module form of our image (with a profile whose seeds are the
// functions the ELF names), compiled by cc and by tcc, loaded, registered and activated. Each staged run boots
// the bundled backend and then the module from the same power-on, and both leave the same machine: RAM, the
// processor's registers, the clock, the escape and the count of compiled calls.
class ModuleBoot : public OpenBiosBoot {
 protected:
  // The bundled backend active again and the modules' records dropped, however the test ends.
  struct RegistryRestore {
    uint32_t count;
    ~RegistryRestore() {
      bios_backend_activate(bios_backend_find_bundled());
      bios_backend_registry_truncate(count);
    }
  };
  struct Machine {
    std::vector<uint8_t> ram;
    std::array<uint32_t, 32> gpr, cop0;
    uint32_t hi, lo, escape;
    uint64_t cycle, hits;
  };
  Machine run_on(const BiosBackend* backend, bool switches) {
    power_on_bundled_bios();
    bios_backend_activate(backend);
    cpu_context_init(&ctx_);
    cpu_context_bind(&ctx_);
    bios_static_hits = 0;
    stage(false, switches);
    boot();
    Machine m;
    m.ram.assign(bus_ram_base(), bus_ram_base() + 0x200000);
    std::memcpy(m.gpr.data(), ctx_.gpr, sizeof ctx_.gpr);
    std::memcpy(m.cop0.data(), ctx_.cop0, sizeof ctx_.cop0);
    m.hi = ctx_.hi;
    m.lo = ctx_.lo;
    m.escape = sched_state.escape_code;
    m.cycle = cycle_clock.cycle;
    m.hits = bios_static_hits;
    return m;
  }
  static std::string folder() { return testing::TempDir() + "/cv_bios_module_form_" + std::to_string(::getpid()); }
  static void TearDownTestSuite() {
    std::string out;
    run("rm -rf '" + folder() + "'", &out);
  }
  // The module's C for our image, written once; then one library a compiler. Empty with the reason on failure.
  // `miscompile`: the translator's test-only switch, one instruction compiled wrongly (empty: none).
  static std::string module_c(std::string* why, const std::string& miscompile = {}) {
    const std::string dir = folder();
    const std::string c = dir + "/own" + miscompile + ".c";
    if (read_file_bytes(c).size() != 0) return c;
    std::string listed;
    if (!run(std::string("mkdir -p '") + dir + "' && '" CV_TRANSLATOR "' --bios '" CV_OPENBIOS_PROFILE "' --elf '"
             CV_OPENBIOS_ELF "' --list | cut -c1-8 > '" + dir + "/own.seeds'", &listed)) {
      *why = "cannot list the functions: " + listed;
      return {};
    }
    std::string out;
    if (!run("sed -e 's#^seeds = .*#seeds = \"" + dir + "/own.seeds\"#' '" CV_OPENBIOS_PROFILE "' > '" + dir +
                 "/own.toml' && '" CV_TRANSLATOR "' --bios-module '" + dir + "/own.toml' --dump '" CV_OPENBIOS_IMAGE
                 "' --out-c '" + c + "'" + (miscompile.empty() ? "" : " --miscompile " + miscompile),
             &out)) {
      *why = "the module form failed: " + out;
      return {};
    }
    return c;
  }
  static bool run(const std::string& command, std::string* out) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return false;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    return ::pclose(p) == 0;
  }
};

TEST_F(ModuleBoot, CcAndTccModulesLeaveTheMachineAsTheBundledBackendDoes) {
  std::string why;
  const std::string c = module_c(&why);
  ASSERT_FALSE(c.empty()) << why;
  struct Compiler {
    const char* name;
    std::string command;
  };
  std::vector<Compiler> compilers = {
      {"cc", std::string("'" CV_CC "' -O2 -shared -fPIC -fvisibility=hidden -Wl,-z,defs -Wall -Wextra -Werror -I'")}};
#ifdef CV_TCC
  compilers.push_back({"tcc", std::string("'" CV_TCC "' -shared -I'")});
#endif
  const RegistryRestore restore{bios_backend_count()};
  for (const Compiler& k : compilers) {
    const std::string so = folder() + "/own_" + k.name + ".so";
    std::string out;
    ASSERT_TRUE(run(k.command + CV_SOURCE_DIR "/src' -o '" + so + "' '" + c + "'", &out)) << k.name << ": " << out;
    char message[256] = {};
    const BiosBackend* module = bios_module_load(so.c_str(), message, sizeof message);
    ASSERT_NE(module, nullptr) << k.name << ": " << message;
    EXPECT_EQ(module->image->bundled, 0u);
    EXPECT_EQ(module->image->crc32, bios_backend_find_bundled()->image->crc32);
    EXPECT_EQ(module->kernel_span_count, bios_backend_find_bundled()->kernel_span_count);
    for (const bool switches : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (switches ? ", thread switches and a VBlank" : ", plain calls"));
      const Machine want = run_on(bios_backend_find_bundled(), switches);
      const Machine got = run_on(module, switches);
      EXPECT_EQ(got.escape, static_cast<uint32_t>(SCHED_ESCAPE_END));
      EXPECT_EQ(got.escape, want.escape);
      EXPECT_EQ(word(0x80100000u + 4 * 11), 0xC0DEu);  // the program ran to its end
      EXPECT_TRUE(got.ram == want.ram) << "RAM differs";
      EXPECT_EQ(got.gpr, want.gpr);
      EXPECT_EQ(got.cop0, want.cop0);
      EXPECT_EQ(got.hi, want.hi);
      EXPECT_EQ(got.lo, want.lo);
      EXPECT_EQ(got.cycle, want.cycle);
      EXPECT_EQ(got.hits, want.hits);
      EXPECT_GT(got.hits, 10u);
    }
  }
}

// The comparison sees a module that computes one instruction wrongly: TestEvent's constant for a ready event, so
// the program's TestEvent reports the event not ready.
TEST_F(ModuleBoot, AMiscompiledModuleLeavesAnotherMachine) {
  std::string why;
  const std::string c = module_c(&why, "10CC");
  ASSERT_FALSE(c.empty()) << why;
  const std::string so = folder() + "/own_miscompiled.so";
  std::string out;
  ASSERT_TRUE(run("'" CV_CC "' -O2 -shared -fPIC -I'" CV_SOURCE_DIR "/src' -o '" + so + "' '" + c + "'", &out)) << out;
  const RegistryRestore restore{bios_backend_count()};
  char message[256] = {};
  const BiosBackend* module = bios_module_load(so.c_str(), message, sizeof message);
  ASSERT_NE(module, nullptr) << message;
  const Machine want = run_on(bios_backend_find_bundled(), false);
  const Machine got = run_on(module, false);
  EXPECT_FALSE(got.ram == want.ram);
  EXPECT_EQ(word(0x80100000u + 4 * 5), 0u);  // TestEvent on the ready event (1 on the bundled backend)
}

// The module form translates the dump it is given only when the profile describes that image.
TEST_F(ModuleBoot, AProfileForAnotherImageIsRefused) {
  const std::string dir = folder();
  std::string out;
  ASSERT_TRUE(run("mkdir -p '" + dir + "' && sed -e 's#^sha256 = .*#sha256 = \"" + std::string(64, '0') + "\"#' '"
                  CV_OPENBIOS_PROFILE "' > '" + dir + "/other.toml'", &out)) << out;
  out.clear();
  EXPECT_FALSE(run("'" CV_TRANSLATOR "' --bios-module '" + dir + "/other.toml' --dump '" CV_OPENBIOS_IMAGE
                   "' --out-c '" + dir + "/other.c'", &out));
  EXPECT_NE(out.find("its profile's " + std::string(64, '0')), std::string::npos) << out;
  EXPECT_TRUE(read_file_bytes(dir + "/other.c").empty());
  out.clear();
  EXPECT_FALSE(run("'" CV_TRANSLATOR "' --bios-module '" CV_OPENBIOS_PROFILE "' --out-c '" + dir + "/x.c'", &out));
  EXPECT_NE(out.find("usage:"), std::string::npos) << out;
}
#endif

}  // namespace
