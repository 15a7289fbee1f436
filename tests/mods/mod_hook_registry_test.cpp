// The plugin hook registry: ids, each registration's refusals, the queries, and the six built-in feature
// packages against a recording host-operations record.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gte/pgxp.h"
#include "hdtex/texpack.h"
#include "mod_runtime_support.h"
#include "mods/runtime/mod_builtin_features.h"

namespace {

using namespace modrt_test;

// The registration tests pass these stubs to see whether the registry takes them; observer,
// filter, hook and frame have no effect that a test could read back.
void observer(CpuContext*, uint32_t) {}
int filter(CpuContext*, uint32_t) { return 0; }
void hook(CpuContext*, uint32_t) {}
void frame() {}
// Holds the number of the activation stub that ran last, so a test can tell which of two
// registrations the registry kept.
int g_activated = 0;
int first_activation() { return g_activated = 1; }
int second_activation() { return g_activated = 2; }

using ModHookRegistry = ModRuntime;

// The rows pin both sides of the length limit (96 characters pass, 97 fail) and show that a dot
// may stand inside an id but not at either end. Upper case, spaces and the empty id are refused.
TEST_F(ModHookRegistry, PluginIds) {
  struct Row {
    std::string id;
    bool valid;
  };
  const Row rows[] = {{std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"a.b", true},
                      {".ab", false},               {"ab.", false},               {"A", false},
                      {"psx.8mb-ram", true},        {"", false},                  {"a b", false},
                      {"a_b-9", true}};
  for (const Row& r : rows) {
    EXPECT_EQ(plugin_id_valid(r.id), r.valid) << r.id;
    // Registration has to apply the same rule as plugin_id_valid. The valid ids in the rows are
    // all different, so a refusal here cannot come from an id that already has a callback.
    EXPECT_EQ(registry_set_frame_callback(r.id, frame), r.valid) << r.id;
  }
  // This entry point takes a pointer, so a null id has to come back as false before anything reads
  // it as text.
  EXPECT_FALSE(mod_registry_set_frame_callback(nullptr, frame));
}

TEST_F(ModHookRegistry, CallbacksAreSetOnce) {
  ASSERT_TRUE(registry_set_activation("p.one", first_activation));
  // The second activation is a different function under the same id: it must be refused and not
  // replace the first. The call further down proves this, since g_activated would otherwise end as
  // 2.
  EXPECT_FALSE(registry_set_activation("p.one", second_activation));
  EXPECT_FALSE(registry_set_activation("p.two", nullptr));
  EXPECT_TRUE(mod_registry_set_restore_callback("p.one", frame));
  EXPECT_FALSE(mod_registry_set_restore_callback("p.one", frame));
  g_activated = 0;
  registry_call_activation(plugin("p.one"));
  EXPECT_EQ(g_activated, 1);
  registry_call_activation(plugin("p.none"));  // no entry: nothing runs, nothing created
  EXPECT_FALSE(mod_hooks_registered("p.none"));
}

// The registration calls run while the rows array is being initialised, and a braced list is
// evaluated left to right, so the registry fills up row by row. Moving or removing a row can
// change the results after it: the 0xA0010000 filter of p.a is refused because the first row
// already took physical 0x00010000 for that id.
TEST_F(ModHookRegistry, Refusals) {
  struct Row {
    const char* what;
    bool accepted;
  };
  // In order: each row's call runs after the rows before it.
  const Row rows[] = {
      {"observer p.a 0x80010000", registry_add_dispatch_observer("p.a", 0x80010000u, observer)},
      {"filter p.a 0xA0010000 (same physical, same id)", registry_add_dispatch_filter("p.a", 0xA0010000u, filter)},
      {"filter p.b 0xA0010000 (another id)", registry_add_dispatch_filter("p.b", 0xA0010000u, filter)},
      {"observer address 0", mod_hook_add_observer("p.a", 0, observer)},
      {"observer null", mod_hook_add_observer("p.a", 0x80020000u, nullptr)},
      {"filter null id", mod_hook_add_filter(nullptr, 0x80020000u, filter)},
      {"entry 0x8F000000", registry_add_entry_hook("p.a", 0x8F000000u, hook)},
      {"entry 0x0F000000 under another id", registry_add_entry_hook("p.b", 0x0F000000u, hook)},
      {"entry 0x80010000", registry_add_entry_hook("p.a", 0x80010000u, hook)},
      {"entry 0x8F000002", registry_add_entry_hook("p.a", 0x8F000002u, hook)},
      {"entry 0xCF000000", registry_add_entry_hook("p.a", 0xCF000000u, hook)},
      {"entry 0x8FFFFFFC", mod_hook_add_entry("p.a", 0x8FFFFFFCu, hook)},
      {"site 0x807FFFFC", registry_add_site_hook("p.a", 0x807FFFFCu, 0, hook)},
      {"site 0x80800000", registry_add_site_hook("p.a", 0x80800000u, 0, hook)},
      {"site 0xA07FFFFC same id", registry_add_site_hook("p.a", 0xA07FFFFCu, 0, hook)},
      {"site 0xA07FFFFC another id", mod_hook_add_site("p.b", 0xA07FFFFCu, 0, hook)},
      {"site 0x80001002", registry_add_site_hook("p.a", 0x80001002u, 0, hook)},
      {"site 0xC0001000", registry_add_site_hook("p.a", 0xC0001000u, 0, hook)},
  };
  // Matched to rows by position, so a new row needs its result at the same index. An id gets one
  // dispatch hook per physical address, whether observer or filter, and another id may share that
  // address; site hooks share in the same way. An entry address already held is refused to another
  // id. For sites 0x807FFFFC, the last word below 8 MiB, passes and 0x80800000 does not.
  const bool expected[] = {true, false, true, false, false, false, true, false, false,
                           false, false, true, true, false, false, true, false, false};
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].accepted, expected[i]) << rows[i].what;
  // The counts show that refused calls leave nothing behind: four dispatch rows name p.a, and the
  // first alone was accepted.
  EXPECT_EQ(registry_dispatch_hooks_of(plugin("p.a")).size(), 1u);
  EXPECT_EQ(registry_dispatch_hooks_of(plugin("p.b")).size(), 1u);
  const auto entries = registry_entry_hooks_of(plugin("p.a"));
  // The two accepted entry rows are 0x8F000000 and 0x8FFFFFFC.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].address, 0x0F000000u);  // stored physical
  const auto sites = registry_site_hooks_of(plugin("p.b"));
  ASSERT_EQ(sites.size(), 1u);
  // 0xA07FFFFC loses its segment bits when stored, which is also why it collided with 0x807FFFFC
  // under p.a.
  EXPECT_EQ(sites[0].address, 0x007FFFFCu);
}

// The two queries differ in scope. mod_hooks_registered answers true for an id with any of the
// four kinds set here, while mod_hook_ids leaves out the ids that have just a restore callback or
// a site hook.
TEST_F(ModHookRegistry, QueriesCountWhatRuns) {
  ASSERT_TRUE(registry_set_restore_callback("only.restore", frame));
  ASSERT_TRUE(registry_add_site_hook("only.site", 0x80001000u, 0, hook));
  ASSERT_TRUE(registry_set_frame_callback("only.frame", frame));
  ASSERT_TRUE(registry_add_entry_hook("only.entry", 0x8F000010u, hook));
  for (const char* id : {"only.restore", "only.site", "only.frame", "only.entry"}) {
    EXPECT_TRUE(mod_hooks_registered(id)) << id;
  }
  // The frame callback was registered before the entry hook, yet "only.entry" is expected first:
  // the list follows id order, not registration order.
  EXPECT_EQ(mod_hook_ids(), (std::vector<std::string>{"only.entry", "only.frame"}));
}

TEST_F(ModHookRegistry, BuiltInsRegisterSixIds) {
  builtin_features_register();
  // The whole list is compared, so adding, dropping or renaming a built-in means changing it here,
  // in sorted order.
  EXPECT_EQ(mod_hook_ids(), (std::vector<std::string>{"psx.8mb-ram", "psx.bezel", "psx.cd-speed", "psx.fast-loading",
                                                       "psx.hd-textures", "psx.pgxp"}));
}

// Runs one built-in's activation as the activation pass does: with its plugin as the current mod.
void activate(const ModPlanPlugin& p) {
  // Needs an installed plan with at least one plugin, because the pointer goes to element 0 of the
  // active plan. It is set back to null afterwards so that it does not outlast the activation or
  // point into a plan that a later install_plan replaces.
  mod_hook_state.current_mod = &mod_active_plan().plugins[0];
  registry_call_activation(p);
  mod_hook_state.current_mod = nullptr;
}

TEST_F(ModHookRegistry, BuiltInsAgainstTheHost) {
  // Forty digits are a number in form but far too large for an integer, so this value tests the
  // fallback for overflow, not for bad characters.
  const std::string long_value(40, '7');
  struct Row {
    ModPlanPlugin plugin;
    std::map<std::string, std::string> options;
    std::vector<std::string> calls;
  };
  const ModPlanPlugin fast = plugin("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading");
  const ModPlanPlugin cd = plugin("psx.cd-speed", "psx.enhancement.cd-speed", "cd-speed");
  // A multiplier that is not a plain positive number ("8x", "0", the 40 digits) falls back to 4.
  // Setting uncapped to "true" wins over the multiplier and passes 0, but the match is exact: with
  // "True" the 12 still counts. For cd-speed, instant passes 0 and a budget, which is 32 when
  // instant_budget is absent or negative.
  const Row rows[] = {
      {fast, {}, {"load(4,0)"}},
      {fast, {{"multiplier", "8x"}}, {"load(4,0)"}},
      {fast, {{"multiplier", "12"}}, {"load(12,0)"}},
      {fast, {{"multiplier", "0"}}, {"load(4,0)"}},
      {fast, {{"multiplier", long_value}}, {"load(4,0)"}},
      {fast, {{"uncapped", "true"}, {"multiplier", "12"}}, {"load(0,0)"}},
      {fast, {{"uncapped", "True"}, {"multiplier", "12"}}, {"load(12,0)"}},
      {cd, {}, {"disc(4,0)"}},
      {cd, {{"multiplier", "2"}}, {"disc(2,0)"}},
      {cd, {{"instant", "true"}}, {"disc(0,32)"}},
      {cd, {{"instant", "true"}, {"instant_budget", "100"}}, {"disc(0,100)"}},
      {cd, {{"instant", "true"}, {"instant_budget", "-3"}}, {"disc(0,32)"}},
  };
  for (const Row& r : rows) {
    // Callbacks are set once per id, so the registry is emptied before the built-ins register
    // again for the next row.
    registry_clear();
    builtin_features_register();
    // Options are nested by package id and then feature id. Both have to match the plugin's own
    // ids for its activation to find them.
    install_plan({r.plugin}, {{r.plugin.package_id, {{r.plugin.feature_id, r.options}}}});
    record_mod_host();
    activate(mod_active_plan().plugins[0]);
    EXPECT_EQ(host_record.calls, r.calls) << r.plugin.plugin_id << " " << r.calls[0];
  }
  // Without the record's entries nothing is called and nothing fails.
  mod_host = ModHost{};
  // The last row's plan is still installed, so this runs cd-speed with instant on. There is no
  // expectation to check; the test fails here if the activation calls through an empty entry and
  // crashes.
  activate(mod_active_plan().plugins[0]);
}

TEST_F(ModHookRegistry, PgxpAndRamBuiltIns) {
  struct Row {
    std::map<std::string, std::string> options;
    PgxpModRequest request;
  };
  // The request values are on, cpu_mode and culling, in that order. Activation alone turns PGXP
  // on; the other two stay 0 unless their option is "true", so an explicit "false" gives the same
  // as leaving it out.
  const Row rows[] = {{{}, {1, 0, 0}},
                      {{{"cpu_mode", "true"}}, {1, 1, 0}},
                      {{{"culling", "true"}, {"cpu_mode", "false"}}, {1, 0, 1}}};
  for (const Row& r : rows) {
    registry_clear();
    builtin_features_register();
    const ModPlanPlugin p = plugin("psx.pgxp", "psx.enhancement.pgxp", "pgxp");
    install_plan({p}, {{p.package_id, {{p.feature_id, r.options}}}});
    // Clears the global request so that the flags checked below come from this row's activation
    // and not from the row before.
    pgxp_clear_mod_request();
    activate(mod_active_plan().plugins[0]);
    EXPECT_EQ(pgxp_mod_request_state.on, r.request.on);
    EXPECT_EQ(pgxp_mod_request_state.cpu_mode, r.request.cpu_mode);
    EXPECT_EQ(pgxp_mod_request_state.culling, r.request.culling);
  }
  pgxp_clear_mod_request();

  registry_clear();
  builtin_features_register();
  install_plan({plugin("psx.8mb-ram")});
  activate(mod_active_plan().plugins[0]);
  // The size is read after memory is powered on, so the test covers the whole path from the
  // activation to the RAM the bus then reports: 0x800000 bytes, or 8 MiB.
  bus_power_on_memory();
  EXPECT_EQ(bus_ram_size(), 0x800000u);
}

// Neither built-in may fail hard without its resource. The texture one reports on stderr and the
// bezel one on stdout, so each part captures a different stream, and the capture has to start
// before the activation prints.
TEST_F(ModHookRegistry, ResourceBuiltInsWithoutTheirResource) {
  builtin_features_register();
  install_plan({plugin("psx.hd-textures", "some.pack", "hd")});
  testing::internal::CaptureStderr();
  activate(mod_active_plan().plugins[0]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvaline: HD textures require a selected pack folder\n");

  install_plan({plugin("psx.bezel", "some.bezel", "frame")});
  // With the recording host in place, the empty call list below means that the bezel built-in
  // chose not to call it, not that there was nothing to call.
  record_mod_host();
  testing::internal::CaptureStdout();
  activate(mod_active_plan().plugins[0]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "corvaline: bezel artwork enabled with no image selected\n");
  EXPECT_TRUE(host_record.calls.empty());

  ModPlanResource art;
  // The package and feature ids repeat those of the plugin, which ties the resource to it. The
  // path is plain text here: the recording host shows that it arrives unchanged.
  art.package_id = "some.bezel";
  art.feature_id = "frame";
  art.resource_id = "artwork";
  art.path = "/art/bezel.png";
  install_plan({plugin("psx.bezel", "some.bezel", "frame")}, {}, {art});
  activate(mod_active_plan().plugins[0]);
  EXPECT_EQ(host_record.calls, std::vector<std::string>{"bezel(/art/bezel.png)"});
}

TEST_F(ModHookRegistry, HdTexturesWithAPackOpensIt) {
  builtin_features_register();
  ModPlanResource pack;
  pack.package_id = "some.pack";
  pack.feature_id = "hd";
  pack.resource_id = "pack";
  // A keyed pack in a folder of its own: the layer makes its "replacements" and "dumps" there.
  std::string folder = (std::filesystem::temp_directory_path() / "cv_hd_pack_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and folder holds the real name only after this call.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  pack.path = folder;
  install_plan({plugin("psx.hd-textures", "some.pack", "hd")}, {}, {pack});
  testing::internal::CaptureStdout();
  activate(mod_active_plan().plugins[0]);
  const std::string out = testing::internal::GetCapturedStdout();
  // Searches for the line instead of comparing the whole output, so other text printed while the
  // pack opens does not matter.
  EXPECT_NE(out.find("corvaline: HD textures: " + folder + " (replacements on, dumping off)\n"), std::string::npos)
      << out;
  TexturePackDiag diag{};
  // Has to run before texpack_close, while the pack is still the open one.
  hd_diag(&diag);
  EXPECT_EQ(std::string(diag.root), folder);
  EXPECT_EQ(diag.format, 2);
  // The dumps folder is made even though the message above says dumping is off.
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/dumps"));
  // The pack is closed before its folder is deleted. The error_code form of remove_all keeps a
  // failed clean-up from throwing out of the test.
  texpack_close();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST_F(ModHookRegistry, InternalResolutionOverride) {
  struct Row {
    int32_t lines;
    bool stored;
    int32_t after;
  };
  // The rows build on each other, because a refused value must leave the last stored one: 119 and
  // 8193 both leave 480, and -1 leaves 8192. The range is 120 to 8192, with 0 accepted as well
  // although it lies below it.
  const Row rows[] = {{480, true, 480}, {119, false, 480}, {8193, false, 480}, {120, true, 120},
                      {8192, true, 8192}, {-1, false, 8192}, {0, true, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(mod_set_internal_resolution(r.lines), r.stored) << r.lines;
    EXPECT_EQ(mod_internal_resolution(), r.after) << r.lines;
  }
  // Stores a non-zero value first; the table ends at 0, so without this the clear would have
  // nothing to undo.
  mod_set_internal_resolution(720);
  mod_internal_resolution_clear();
  EXPECT_EQ(mod_internal_resolution(), 0);
}

}  // namespace
