// Guest-address hooks on an installed plan and built tables: function entries, instruction sites, dispatch
// observers and filters in plan order, game filters, own-view gating and the saved context.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "core/host_state.h"
#include "diag/crash_handlers.h"
#include "mods/mod_memory.h"
#include "mod_runtime_support.h"

namespace {

using namespace modrt_test;

// Tests the hooks that mods attach to guest addresses. A test registers callbacks under plugin
// names, load() installs a plan and builds the tables from it, and the test then calls the entry,
// site or dispatch function directly with a made-up CPU context. Callbacks append to this shared
// trace, so comparing it shows which hooks ran, in what order and with which address. The return
// value and pc show whether a hook took the call over.
std::vector<std::string> g_trace;
// Keeps the address just as the callback received it, in eight capital hex digits, so the tests
// can tell a segment alias from the registered address.
void note(const char* what, uint32_t address) {
  char line[64];
  std::snprintf(line, sizeof line, "%s@%08X", what, address);
  g_trace.emplace_back(line);
}

// The return address and pc are set to different values so that the outcome can be read from pc:
// 0x80012340 means the hook returned to the caller, 0x11110000 that the guest function would still
// run.
CpuContext fresh_context() {
  CpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  cpu_context_init(&ctx);
  ctx.gpr[31] = 0x80012340u;
  ctx.pc = 0x11110000u;
  return ctx;
}

class ModHookDispatch : public ModRuntime {
 protected:
  // The trace is global and outlives a test, so it is emptied after the base class has set up.
  void SetUp() override {
    ModRuntime::SetUp();
    g_trace.clear();
  }
  // Installs the plugins and builds the tables from the installed plan, as the activation pass does.
  static void load(std::vector<ModPlanPlugin> plugins) {
    // The order matters: the tables are built from the active plan, which must already hold these
    // plugins.
    install_plan(std::move(plugins));
    mod_hook_tables_build(mod_active_plan().plugins);
  }
};

TEST_F(ModHookDispatch, EntryHookRunsAtEveryAliasAndReturns) {
  // The callback notes "bad" if it runs without its own context or without a current mod, so the
  // trace comparison also checks the state around the call.
  ASSERT_TRUE(registry_add_entry_hook("p.entry", 0x8F000100u, [](CpuContext* c, uint32_t a) {
    note(mod_hook_state.hook_context == c && mod_hook_state.current_mod != nullptr ? "entry" : "bad", a);
  }));
  load({plugin("p.entry")});
  EXPECT_EQ(mod_fn_entry_hooks_active, 1u);
  // All three addresses have the physical address 0x0F000100. The hook runs for each, and it is
  // handed the alias that was called, not the registered form.
  for (uint32_t address : {0x0F000100u, 0xAF000100u, 0x8F000100u}) {
    CpuContext ctx = fresh_context();
    EXPECT_EQ(mod_hook_function_entry(&ctx, address), 1) << std::hex << address;
    EXPECT_EQ(ctx.pc, 0x80012340u);
  }
  EXPECT_EQ(g_trace, (std::vector<std::string>{"entry@0F000100", "entry@AF000100", "entry@8F000100"}));
  EXPECT_EQ(mod_hook_state.current_mod, nullptr);
  CpuContext ctx = fresh_context();
  // No hook runs one word further on, in KSEG2 or without a context. 0xCF000100 has the same low
  // 29 bits as the hook, so masking alone would match it wrongly.
  EXPECT_EQ(mod_hook_function_entry(&ctx, 0x8F000104u), 0);
  EXPECT_EQ(mod_hook_function_entry(&ctx, 0xCF000100u), 0);
  EXPECT_EQ(mod_hook_function_entry(nullptr, 0x8F000100u), 0);
  EXPECT_EQ(ctx.pc, 0x11110000u);
}

TEST_F(ModHookDispatch, DispatchHooksRunInPlanOrderAtBothSegments) {
  // Registered at KSEG0 by the first plugin and KSEG1 by the second: one table address.
  ASSERT_TRUE(registry_add_dispatch_observer("p.second", 0xA0030000u, [](CpuContext*, uint32_t a) { note("b", a); }));
  // Registered after p.second but traced before it below, because the plan's order decides and not
  // the order of registration.
  ASSERT_TRUE(registry_add_dispatch_observer("p.first", 0x80030000u, [](CpuContext*, uint32_t a) { note("a", a); }));
  // A filter that returns 0 passes the call on to the next; the second returns 1, which ends the
  // dispatch and sends pc to the return address.
  ASSERT_TRUE(registry_add_dispatch_filter("p.first", 0x80040000u, [](CpuContext*, uint32_t a) {
    note("f0", a);
    return 0;
  }));
  ASSERT_TRUE(registry_add_dispatch_filter("p.second", 0x80040000u, [](CpuContext*, uint32_t a) {
    note("f1", a);
    return 1;
  }));
  load({plugin("p.first"), plugin("p.second")});
  // Two observers and two filters: the count is of hooks, not of addresses.
  EXPECT_EQ(mod_dispatch_hooks_active, 4u);
  CpuContext ctx = fresh_context();
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x00030000u), 0);
  EXPECT_EQ(ctx.pc, 0x11110000u);
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80040000u), 1);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a@00030000", "b@00030000", "f0@80040000", "f1@80040000"}));
  EXPECT_EQ(mod_hook_state.dispatch_depth, 0);
  EXPECT_FALSE(mod_in_callback());
}

TEST_F(ModHookDispatch, RequestReturnStopsLaterObserversAndGameFilters) {
  ASSERT_TRUE(registry_add_dispatch_observer("p.first", 0x80050000u, [](CpuContext* c, uint32_t a) {
    note(mod_in_callback() ? "first" : "bad", a);
    // The request is granted only for a context that a hook is running with, so null is refused
    // even in here, and so is the same context once the dispatch is over.
    EXPECT_FALSE(mod_hook_request_return(nullptr));
    EXPECT_TRUE(mod_hook_request_return(c));
  }));
  ASSERT_TRUE(registry_add_dispatch_observer("p.second", 0x80050000u, [](CpuContext*, uint32_t a) { note("2", a); }));
  ASSERT_TRUE(mod_game_filter_add_observer(0x80050000u, [](CpuContext*, uint32_t a) { note("game", a); }));
  load({plugin("p.first"), plugin("p.second")});
  // Game filters run only in a netplay session or with the probe on. Without this the game
  // observer would be silent anyway, and its absence from the trace would prove nothing.
  host_state_push(HostState{.netplay_active = true});
  CpuContext ctx = fresh_context();
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80050000u), 1);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(g_trace, std::vector<std::string>{"first@80050000"});
  // The stop mark must not outlive the dispatch, or the next one would start out already stopped.
  EXPECT_EQ(mod_hook_state.stop, 0);
  EXPECT_FALSE(mod_hook_request_return(&ctx));  // no hook runs now
  // Puts the default state back so that netplay does not leak into later tests.
  host_state_push(HostState{});
}

TEST_F(ModHookDispatch, GameFilters) {
  EXPECT_FALSE(mod_game_filter_add(0, [](CpuContext*, uint32_t) {}, nullptr));
  EXPECT_FALSE(mod_game_filter_add_filter(0x80060000u, nullptr));
  // Kept in a variable so that both calls below pass the same function pointer; two separate
  // lambdas would be two different filters and not a duplicate.
  const ModFilterFn done = [](CpuContext*, uint32_t a) {
    note("game", a);
    return 1;
  };
  ASSERT_TRUE(mod_game_filter_add_filter(0x80060000u, done));
  ASSERT_TRUE(mod_game_filter_add_filter(0xA0060000u, done));  // the same record again: no second one
  EXPECT_EQ(mod_dispatch_hooks_active, 1u);
  mod_hook_tables_clear();  // keeps the game filters in the count
  EXPECT_EQ(mod_dispatch_hooks_active, 1u);
  CpuContext ctx = fresh_context();
  // No netplay session and no probe in this run's environment: the filters stay off.
  if (!mod_game_filter_probe_on()) {
    EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80060000u), 0);
    EXPECT_TRUE(g_trace.empty());
  }
  host_state_push(HostState{.netplay_active = true});
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x00060000u), 1);
  EXPECT_EQ(ctx.pc, 0x80012340u);
  EXPECT_EQ(g_trace, std::vector<std::string>{"game@00060000"});
  host_state_push(HostState{});
  struct Row {
    const char* value;
    bool on;
  };
  // Only the exact text "1" turns the probe on; a trailing space, a longer number, an empty value
  // and an unset variable all leave it off.
  for (const Row& r : {Row{"1", true}, Row{"1 ", false}, Row{"11", false}, Row{"", false}, Row{"0", false},
                       Row{nullptr, false}}) {
    EXPECT_EQ(mod_game_filter_probe_value(r.value), r.on) << (r.value ? r.value : "(unset)");
  }
}

uint32_t g_word = 0x24020007u;  // addiu v0, zero, 7

TEST_F(ModHookDispatch, SiteHooksRunOnlyOverTheExpectedWord) {
  bus_host_write32(0x80001000u, g_word);
  ASSERT_TRUE(registry_add_site_hook("p.site", 0x80001000u, g_word, [](CpuContext* c, uint32_t a) {
    // Unlike an entry hook, a site hook runs with no hook context set.
    note(mod_hook_state.hook_context == nullptr ? "site" : "bad", a);
    c->gpr[0] = 5;  // put back to 0 after the hook
    c->gpr[8] = 9;
  }));
  load({plugin("p.site")});
  CpuContext ctx = fresh_context();
  struct Row {
    uint32_t address, fetched, in_memory;
    bool runs;
  };
  // The hook needs both the fetched word and the word in memory to equal the registered one. The
  // first row passes through the KSEG1 alias; the others break the fetched word, the memory word
  // and the segment in turn.
  const Row rows[] = {{0xA0001000u, g_word, g_word, true},
                      {0x80001000u, g_word + 1, g_word, false},
                      {0x80001000u, g_word, g_word + 1, false},
                      {0xC0001000u, g_word, g_word, false}};
  for (const Row& r : rows) {
    g_trace.clear();
    bus_host_write32(0x80001000u, r.in_memory);
    mod_hook_instruction_site(&ctx, r.address, r.fetched);
    EXPECT_EQ(g_trace.size(), r.runs ? 1u : 0u) << std::hex << r.address << " " << r.fetched << " " << r.in_memory;
  }
  // Guest register 0 always reads as zero, so the 5 the hook stored must be gone while its write
  // to register 8 stays.
  EXPECT_EQ(ctx.gpr[0], 0u);
  EXPECT_EQ(ctx.gpr[8], 9u);
}

TEST_F(ModHookDispatch, SiteHookMovingPcEndsTheProcess) {
  bus_host_write32(0x80001000u, g_word);
  // A site hook may change registers but not where the guest goes on, so moving pc is fatal.
  ASSERT_TRUE(registry_add_site_hook("p.site", 0x80001000u, g_word, [](CpuContext* c, uint32_t) { c->pc += 4; }));
  load({plugin("p.site")});
  CpuContext ctx = fresh_context();
  // The child runs in a folder of its own with the crash handlers installed, as the program does: the abort
  // leaves their "signal_6" run report there.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("cv_site_abort_" +
                                                                                  std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The block runs in a child process, so its change of folder does not move the test itself. Exit
  // code 3 keeps a failed chdir apart from the expected abort.
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(3);
        crashdiag_install_handlers();
        mod_hook_instruction_site(&ctx, 0x80001000u, g_word);
      },
      testing::KilledBySignal(SIGABRT), "mod site hook at 0x80001000 moved pc");
  std::ifstream report(dir / "psx_last_run_report.json");
  const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("signal_6"), std::string::npos) << text.substr(0, 400);
  std::filesystem::remove_all(dir);
}

TEST_F(ModHookDispatch, OwnViewGating) {
  bus_host_write32(0x80002000u, 0x11223344u);
  ASSERT_TRUE(registry_add_entry_hook("p.plain", 0x8F000200u, [](CpuContext*, uint32_t a) { note("entry", a); }));
  ASSERT_TRUE(registry_add_dispatch_filter("p.plain", 0x80070000u, [](CpuContext*, uint32_t a) {
    note("filter", a);
    return 1;
  }));
  ASSERT_TRUE(registry_add_dispatch_observer("p.plain", 0x80080000u, [](CpuContext*, uint32_t a) { note("plain", a); }));
  ASSERT_TRUE(registry_add_dispatch_observer("p.out", 0x80080000u, [](CpuContext* c, uint32_t a) {
    note(mod_writes_refused() ? "out" : "bad", a);
    c->write32(0x80002000u, 0);         // the sandbox drops stores
    mod_write32(0x80002000u, 0);        // and so does the guarded store
    // Reads still work while stores are dropped. Memory is little-endian, so 0x11223344 holds 0x33
    // at offset 1 and 0x1122 at offset 2.
    EXPECT_EQ(c->read8(0x80002001u), 0x33u);
    EXPECT_EQ(c->read16(0x80002002u), 0x1122u);
    EXPECT_EQ(mod_read32(0x1F801810u), 0u);  // an I/O register is not read
    EXPECT_EQ(mod_alloc_high(64, 0), 0u);
    EXPECT_FALSE(mod_hook_request_return(c));
  }));
  // Only p.out carries the flag, so with the own-view mode on it alone may run: the entry hook,
  // the filter and the observer of p.plain must stay silent.
  load({plugin("p.plain"), plugin("p.out", "", "", true)});
  mod_own_view_mode = true;
  CpuContext ctx = fresh_context();
  EXPECT_EQ(mod_hook_function_entry(&ctx, 0x8F000200u), 0);
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80070000u), 0);
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x80080000u), 0);
  EXPECT_EQ(g_trace, std::vector<std::string>{"out@80080000"});
  // The word is unchanged, so neither store made by the observer arrived.
  EXPECT_EQ(mod_read32(0x80002000u), 0x11223344u);
  EXPECT_EQ(ctx.pc, 0x11110000u);
  EXPECT_EQ(mod_hook_state.observer_depth, 0);

  // A local-view pass lifts the gate.
  mod_host.local_view_active = [] { return true; };
  g_trace.clear();
  EXPECT_EQ(mod_hook_function_entry(&ctx, 0x8F000200u), 1);
  EXPECT_EQ(g_trace, std::vector<std::string>{"entry@8F000200"});
  // Takes the callback out again, since mod_host is shared with the other tests.
  mod_host = ModHost{};
}

TEST_F(ModHookDispatch, NestedRunThroughADispatchHookKeepsTheSavedContext) {
  ASSERT_TRUE(registry_add_dispatch_observer("p.inner", 0x80090000u, [](CpuContext*, uint32_t a) { note("in", a); }));
  load({plugin("p.inner")});
  CpuContext outer_ctx = fresh_context();
  const LoadedMod* outer_mod = &mod_active_plan().plugins[0];
  // Sets the state by hand as if an interrupt had arrived inside a hook, with values an inner
  // dispatch would overwrite or reset.
  mod_hook_state.current_mod = outer_mod;
  mod_hook_state.hook_context = &outer_ctx;
  mod_hook_state.stop = 1;
  mod_hook_state.dispatch_depth = 2;
  ModContext saved;
  mod_context_save(&saved);
  // The interrupt's handler runs guest code that enters and leaves the hook.
  CpuContext inner_ctx = fresh_context();
  // The inner run starts from an empty context, so it neither sees the outer stop mark nor counts
  // on from depth 2. Restoring the saved one afterwards must bring back all four fields.
  const ModContext cleared{};
  mod_context_restore(&cleared);
  EXPECT_EQ(mod_hook_dispatch(&inner_ctx, 0x80090000u), 0);
  mod_context_restore(&saved);
  EXPECT_EQ(mod_hook_state.current_mod, outer_mod);
  EXPECT_EQ(mod_hook_state.hook_context, &outer_ctx);
  EXPECT_EQ(mod_hook_state.stop, 1);
  EXPECT_EQ(mod_hook_state.dispatch_depth, 2);
  EXPECT_EQ(g_trace, std::vector<std::string>{"in@80090000"});
}

TEST_F(ModHookDispatch, TablesKeepTheirOwnersAndClear) {
  ASSERT_TRUE(registry_add_site_hook("p.b", 0x80003000u, 1, [](CpuContext*, uint32_t) {}));
  ASSERT_TRUE(registry_add_site_hook("p.a", 0x80003000u, 1, [](CpuContext*, uint32_t) {}));
  ASSERT_TRUE(registry_add_entry_hook("p.a", 0x8F000300u, [](CpuContext*, uint32_t) {}));
  // Two plugins share one site address and both hooks are counted; p.unregistered is in the plan
  // but has no hooks, so it adds nothing.
  load({plugin("p.a"), plugin("p.b"), plugin("p.unregistered")});
  EXPECT_EQ(mod_site_hooks_active, 2u);
  EXPECT_EQ(mod_fn_entry_hooks_active, 1u);
  EXPECT_EQ(mod_dispatch_hooks_active, 0u);
  mod_hook_tables_clear();
  EXPECT_EQ(mod_site_hooks_active, 0u);
  EXPECT_EQ(mod_fn_entry_hooks_active, 0u);
}

}  // namespace
