// The activation pass and the frame pass over test plugins: host-control resets, the timing scopes in start-up's
// launch-timing ring, the address tables built once, the current mod seen by the callbacks, own-view mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/startup/launch_timing.h"
#include "core/cpu_context.h"
#include "gpu/widescreen_handover.h"
#include "gte/gte.h"
#include "mods/mod_host.h"
#include "mod_runtime_support.h"

namespace {

using namespace modrt_test;

// File scope is needed because the callbacks are captureless lambdas, which can't carry a
// reference to test state. SetUp empties it, so entries from one test don't reach the next.
std::vector<std::string> g_calls;

// Reads current_mod at the moment of the call, so one entry such as "activate:p.b" proves both
// that the callback ran and which mod the runtime had made current. A null current mod is logged
// as "none" and is not dereferenced.
void note_current(const char* what) {
  const LoadedMod* m = mod_hook_state.current_mod;
  g_calls.push_back(std::string(what) + ":" + (m != nullptr ? m->plugin_id : "none"));
}

class ModActivation : public ModRuntime {
 protected:
  void SetUp() override {
    ModRuntime::SetUp();
    g_calls.clear();
    // Replaces the whole host table, wiring just the two launch scope functions. Without them the
    // passes under test would put no records in the ring.
    mod_host = ModHost{.launch_scope_open = launch_timing_host_open, .launch_scope_close = launch_timing_host_close};
    // The ring outlives a single test, so its running total is taken here as the baseline that
    // new_scopes compares against.
    ring_before_ = launch_timing_read(0).total;
  }
  // The records the ring took since the test began, oldest first.
  std::vector<LaunchTimingRecord> new_scopes() const {
    // sequence and records run in parallel, and a record counts as new when its sequence number is
    // above the baseline. With a baseline of 5, records numbered 6 and up are returned.
    const LaunchTimingSnapshot s = launch_timing_read(256);
    std::vector<LaunchTimingRecord> out;
    for (size_t i = 0; i < s.records.size(); ++i) {
      if (s.sequence[i] > ring_before_) out.push_back(s.records[i]);
    }
    return out;
  }
  uint64_t ring_before_ = 0;
};

// Serves as a recognisable non-null callback; the tests look at whether the pointer is still
// installed, not at its result.
int force_2d() { return 1; }

// The four resets happen whatever the runtime holds.
void expect_controls_reset() {
  EXPECT_EQ(gte_projection_hook, nullptr);
  EXPECT_EQ(ws_mod_callbacks().force_2d, nullptr);
  // Memory is powered on before the size is queried, so the answer reflects the 8 MB request as
  // the activation pass left it.
  bus_power_on_memory();
  EXPECT_FALSE(bus_ram_is_8mb());
}

// Moves the controls away from their defaults before the pass. Otherwise expect_controls_reset
// could succeed on values nobody had touched.
void dirty_controls() {
  ws_set_force_2d_callback(force_2d);
  bus_request_8mb(true);
  gte_projection_hook = [](CpuContext*, uint32_t) { return 0; };
}

TEST_F(ModActivation, EmptyPlanResetsControlsAndRecordsOnlyThePass) {
  ASSERT_TRUE(mod_game_filter_add_observer(0x80010000u, [](CpuContext*, uint32_t) {}));
  install_plan({});
  // A leftover range and region start stand in for an earlier activation, so the checks below can
  // tell clearing from never having been filled.
  mod_runtime_state().disc_overlay.ranges.push_back(ModDiscRange{300000, 1, nullptr});
  mod_runtime_state().disc_overlay.region_start = 300000;
  dirty_controls();
  mod_activate_loaded();
  expect_controls_reset();
  EXPECT_TRUE(mod_runtime_state().disc_overlay.ranges.empty());
  EXPECT_EQ(mod_runtime_state().disc_overlay.region_start, 0u);
  EXPECT_EQ(mod_fn_entry_hooks_active, 0u);
  EXPECT_EQ(mod_site_hooks_active, 0u);
  EXPECT_EQ(mod_dispatch_hooks_active, 1u);  // the game filter alone
  const std::vector<LaunchTimingRecord> scopes = new_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0].stage, LAUNCH_STAGE_PLUGIN_ACTIVATION);
  EXPECT_EQ(scopes[0].ok, 1u);
}

// With the runtime not ready, the pass still resets the host controls and records its own scope,
// but it leaves plugin callbacks, hook tables and the disc overlay alone.
TEST_F(ModActivation, RuntimeNotReadyRunsNoCallbackAndKeepsTables) {
  ASSERT_TRUE(mod_registry_set_activation("p.a", [] {
    note_current("activate");
    return 0;
  }));
  ASSERT_TRUE(registry_add_entry_hook("p.a", 0x8F000100u, [](CpuContext*, uint32_t) {}));
  install_plan({plugin("p.a", "pkg", "feat")});
  // The tables are built by hand first. The count of 1 after the pass then shows that existing
  // tables were kept, neither cleared nor rebuilt.
  mod_hook_tables_build(mod_active_plan().plugins);
  mod_runtime_state().ready = false;
  // A marker value: the ready pass in the previous test brings this field to 0, so finding 1234
  // afterwards shows the overlay reset was skipped.
  mod_runtime_state().disc_overlay.region_start = 1234;
  dirty_controls();
  mod_activate_loaded();
  expect_controls_reset();
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(mod_fn_entry_hooks_active, 1u);
  EXPECT_EQ(mod_runtime_state().disc_overlay.region_start, 1234u);
  const std::vector<LaunchTimingRecord> scopes = new_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  EXPECT_EQ(scopes[0].stage, LAUNCH_STAGE_PLUGIN_ACTIVATION);
}

TEST_F(ModActivation, PluginsActivateInPlanOrderEachTimedAndLabelled) {
  // Longer than a record's package label can hold; the expected row below keeps 63 characters and
  // sets the truncation mark.
  const std::string long_package(70, 'p');
  ASSERT_TRUE(mod_registry_set_activation("p.a", [] {
    note_current("activate");
    EXPECT_TRUE(mod_runtime_state().activating);
    EXPECT_EQ(mod_hook_state.hook_context, nullptr);
    return 0;
  }));
  ASSERT_TRUE(mod_registry_set_activation("p.b", [] {
    note_current("activate");
    return 7;  // ignored
  }));
  ASSERT_TRUE(mod_registry_set_frame_callback("p.none", [] { note_current("frame"); }));  // no activation
  // The plan order b, none, a differs from both registration order and alphabetical order, so the
  // expected call list can come from the plan alone.
  install_plan({plugin("p.b", long_package, "f.b"), plugin("p.none"), plugin("p.a", "pkg.a", "f.a")});
  mod_activate_loaded();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"activate:p.b", "activate:p.a"}));
  EXPECT_FALSE(mod_runtime_state().activating);
  EXPECT_EQ(mod_hook_state.current_mod, nullptr);

  const std::vector<LaunchTimingRecord> scopes = new_scopes();
  ASSERT_EQ(scopes.size(), 4u);  // children close first, the pass last
  const LaunchTimingRecord& pass = scopes[3];
  EXPECT_EQ(pass.stage, LAUNCH_STAGE_PLUGIN_ACTIVATION);
  struct Row {
    const char* package;
    const char* feature;
    uint32_t truncated;
  };
  const std::string cut(63, 'p');
  // The middle row belongs to p.none: a plugin without an activation callback still gets a timed
  // scope, here with empty labels because plugin() was given no package or feature.
  const Row rows[] = {{cut.c_str(), "f.b", 1}, {"", "", 0}, {"pkg.a", "f.a", 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scopes[i].stage, LAUNCH_STAGE_PLUGIN_CALLBACK);
    EXPECT_EQ(scopes[i].parent_id, pass.scope_id);
    EXPECT_STREQ(scopes[i].package, rows[i].package);
    EXPECT_STREQ(scopes[i].feature, rows[i].feature);
    EXPECT_EQ(scopes[i].labels_truncated, rows[i].truncated);
    // Holds for p.b as well, whose callback returned 7. A non-zero result does not mark the scope
    // as failed, while an exception does, as the throwing test shows.
    EXPECT_EQ(scopes[i].ok, 1u);
  }
}

// Checks which registered hooks enter the tables, in what order they run, and that the tables are
// fixed once the pass is over.
TEST_F(ModActivation, TablesTakeHooksOfLoadedPluginsOnlyOnce) {
  // Both plugins hook one guest function, at its cached and its uncached address.
  ASSERT_TRUE(registry_add_dispatch_observer("p.late", 0xA0030000u, [](CpuContext*, uint32_t) {
    note_current("late");
  }));
  ASSERT_TRUE(registry_add_dispatch_observer("p.early", 0x80030000u, [](CpuContext*, uint32_t) {
    note_current("early");
  }));
  ASSERT_TRUE(registry_add_site_hook("p.early", 0x80001000u, 0x12345678u, [](CpuContext*, uint32_t) {}));
  ASSERT_TRUE(registry_add_dispatch_observer("p.absent", 0x80030000u, [](CpuContext*, uint32_t) {}));
  // p.late registered first but comes second in the plan, so the call order checked below follows
  // the plan. p.absent is not in the plan, which leaves 2 dispatch hooks out of the 3 registered.
  install_plan({plugin("p.early"), plugin("p.late")});
  mod_activate_loaded();
  EXPECT_EQ(mod_dispatch_hooks_active, 2u);
  EXPECT_EQ(mod_site_hooks_active, 1u);
  CpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  cpu_context_init(&ctx);
  // 0x80030000 and 0xA0030000 are the cached and uncached views of physical 0x00030000.
  // Dispatching the physical form must therefore reach both observers.
  EXPECT_EQ(mod_hook_dispatch(&ctx, 0x00030000u), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"early:p.early", "late:p.late"}));
  // A hook registered after the pass never reaches the tables.
  ASSERT_TRUE(registry_add_entry_hook("p.late", 0x8F000100u, [](CpuContext*, uint32_t) {}));
  EXPECT_EQ(mod_fn_entry_hooks_active, 0u);
}

TEST_F(ModActivation, FramePassCountsEveryBlankAndRunsCallbacksUnlessOwnView) {
  ASSERT_TRUE(mod_registry_set_frame_callback("p.a", [] { note_current("frame"); }));
  ASSERT_TRUE(mod_registry_set_frame_callback("p.b", [] { note_current("frame"); }));
  struct Row {
    bool ready;
    bool plan_ok;
    bool own_view;
    size_t calls;
  };
  // The first row is the one where callbacks run: ready, valid plan, not own view. Each following
  // row changes one of those conditions and expects 0 calls.
  const Row rows[] = {{true, true, false, 2}, {false, true, false, 0}, {true, false, false, 0}, {true, true, true, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ready << r.plan_ok << r.own_view);
    install_plan({plugin("p.a"), plugin("p.b")}, {}, {}, r.ready);
    // Set after install_plan, which puts a fresh plan in place on each round.
    mod_runtime_state().plan.ok = r.plan_ok;
    mod_own_view_mode = r.own_view;
    g_calls.clear();
    const uint64_t before = mod_frame_counter();
    mod_run_frame_callbacks();
    // The counter moves by one per blank even when callbacks are held back, so frame numbers don't
    // depend on the plan or the view mode.
    EXPECT_EQ(mod_frame_counter(), before + 1);
    EXPECT_EQ(g_calls.size(), r.calls);
    EXPECT_EQ(mod_hook_state.current_mod, nullptr);
  }
  EXPECT_EQ(g_calls.size(), 0u);
}

TEST_F(ModActivation, ThrowingCallbackPutsContextBackAndClosesScopes) {
  // The explicit int return type is required: a lambda whose body just throws would deduce void
  // and not match the callback signature.
  ASSERT_TRUE(mod_registry_set_activation("p.throw", []() -> int { throw 5; }));
  install_plan({plugin("p.throw", "pkg", "f")});
  EXPECT_THROW(mod_activate_loaded(), int);
  EXPECT_EQ(mod_hook_state.current_mod, nullptr);
  EXPECT_FALSE(mod_runtime_state().activating);
  const std::vector<LaunchTimingRecord> scopes = new_scopes();
  // The exception passes through the plugin's scope and then the pass's scope. Both must still be
  // closed and recorded, each with ok at 0.
  ASSERT_EQ(scopes.size(), 2u);
  EXPECT_EQ(scopes[0].ok, 0u);
  EXPECT_EQ(scopes[1].ok, 0u);
}

}  // namespace
