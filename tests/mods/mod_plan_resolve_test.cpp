// Resolution of a selection into a plan: which packages take part, the checks made on each, their
// dependency order, and what a plan keeps once the manager changes. Every catalog is written at test time.
#include "mod_plan_support.h"

namespace {

using namespace plan_test;
using mods_test::TempDir;

// An empty digest leaves its key out of the manifest, so that image is not compared. Results can
// be joined to give a package several targets, of which one match is enough.
std::string targets(const std::string& game, const std::string& exe = "", const std::string& disc = "") {
  return "[[target]]\ngame_id = \"" + game + "\"\n" + (exe.empty() ? "" : "exe_sha256 = \"" + exe + "\"\n") +
         (disc.empty() ? "" : "disc_sha256 = \"" + disc + "\"\n");
}
// Without a version the dependency asks only that the package is enabled.
std::string dependency(const std::string& id, const std::string& version = "") {
  return "[[dependency]]\nid = \"" + id + "\"\n" + (version.empty() ? "" : "version = \"" + version + "\"\n");
}
auto on(const std::vector<std::string>& ids) {
  return [ids](ModPackageManager& m) {
    for (const std::string& id : ids) feature_on(m, id, "f");
  };
}
// The comparison includes the order, so the same check serves for which packages take part and for
// how they are sorted.
auto expect_packages(const std::vector<std::string>& ids) {
  return [ids](const ModPlan& plan) { EXPECT_EQ(package_ids(plan), ids); };
}
const std::string kF = feature("f");
// Used as a target digest to show that digests are compared with case: the same digest in other
// letters is a mismatch.
const std::string kUpperExe(64, 'E');

TEST(ModPlanResolve, TakingPart) {
  TempDir tmp;
  // Three versions of one package are installed as 1.2.0, 1.10.0 and 1.9.0. The greatest is
  // neither first nor last, and as text 1.9.0 would win, so only a numeric comparison picks
  // 1.10.0. A selected version that is not installed is reported even with nothing enabled, while
  // a package with all features off is left out before its target is looked at.
  run_plan_rows(tmp.path, {
      {"empty catalog and selection", {}, nullptr, {}, [](const ModPlan& plan) {
         EXPECT_TRUE(plan.packages.empty());
         EXPECT_TRUE(plan.selection.empty());
       }},
      {"all features disabled: no part and no message, even untargeted",
       {{"a", kF + feature("g"), "", "1.0.0", targets("OTHER-001")}},
       [](ModPackageManager& m) { feature_on(m, "a", "f", false); }, {}, expect_packages({})},
      {"a wildcard target without digests matches every image", {{"a", kF}}, on({"a"}), {}, expect_packages({"a"}),
       {"ANY-00000", "exe", ""}},
      {"exe digest in capitals does not match the lower-case digest",
       {{"a", kF, "", "1.0.0", targets(kGame, kUpperExe)}}, on({"a"}),
       {"package does not target this game/image: a"}},
      {"exe and disc digests equal", {{"a", kF, "", "1.0.0", targets(kGame, kExe, kDisc)}}, on({"a"}), {},
       expect_packages({"a"})},
      {"disc digest differs", {{"a", kF, "", "1.0.0", targets(kGame, "", kExe)}}, on({"a"}),
       {"package does not target this game/image: a"}},
      {"disc digest set, resolved without a disc digest", {{"a", kF, "", "1.0.0", targets(kGame, "", kDisc)}}, on({"a"}),
       {"package does not target this game/image: a"}, nullptr, {kGame, kExe, ""}},
      {"game id differs; a second target matches",
       {{"a", kF, "", "1.0.0", targets("SLES-00002") + targets(kGame, kExe)}}, on({"a"}), {}, expect_packages({"a"})},
      {"selected version not installed (even with the package off)", {{"a", kF}},
       [](ModPackageManager& m) { m.selection["a"].version = "2.0.0"; }, {"selected package/version is not installed: a"}},
      {"no selection entry, a default-enabled feature: the greatest version takes part",
       {{"a", feature("f", true), "", "1.2.0"}, {"a", feature("f", true), "", "1.10.0"}, {"a", feature("f", true), "", "1.9.0"}},
       nullptr, {}, [](const ModPlan& plan) {
         // Only one of the installed versions may take part; the count is asserted before element
         // 0 is read.
         ASSERT_EQ(plan.packages.size(), 1u);
         EXPECT_EQ(plan.packages[0]->version, "1.10.0");
       }},
      {"no selection entry and nothing on by default: left out silently", {{"a", kF + feature("g")}}, nullptr, {},
       expect_packages({})},
      {"the first enabled feature is not the first feature", {{"a", kF + feature("g", true)}}, nullptr, {},
       expect_packages({"a"})},
  });
}

TEST(ModPlanResolve, PackageChecks) {
  TempDir tmp;
  // Names a package that no row installs, so the requirement cannot be met by enabling something.
  const std::string requirement = kF + "[[requirement]]\nfeature = \"f\"\npackage = \"missing\"\nrequires_feature = \"x\"\n";
  // Both constraints fail when only f is on, which lets the row show that the first one in the
  // manifest is reported and the second is not.
  const std::string two_constraints = kF + feature("g") + feature("h") +
                                      "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n"
                                      "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"h\"\n";
  // A package that gives no version is below 1.2.0, so ">=1.2.0" fails for it, and the following
  // row uses exactly 1.2.0 to show that the bound itself is accepted. A conflict named by both
  // packages gives a message from each side, but a conflict with a package that is off gives none.
  run_plan_rows(tmp.path, {
      {"dependency installed but not enabled", {{"a", kF + dependency("b")}, {"b", kF}}, on({"a"}),
       {"a requires enabled package b"}},
      {"dependency not installed at all", {{"a", kF + dependency("zz")}}, on({"a"}), {"a requires enabled package zz"}},
      {"dependency version below the requirement", {{"a", kF + dependency("b", ">=1.2.0")}, {"b", kF}}, on({"a", "b"}),
       {"a requires b >=1.2.0"}},
      {"dependency version satisfied", {{"a", kF + dependency("b", ">=1.2.0")}, {"b", kF, "", "1.2.0"}}, on({"a", "b"}),
       {}, expect_packages({"b", "a"})},
      {"conflicts named on both sides", {{"a", kF, "conflicts = [\"b\"]\n"}, {"b", kF, "conflicts = [\"a\"]\n"}},
       on({"a", "b"}), {"a conflicts with b", "b conflicts with a"}},
      {"a conflict with an inactive package", {{"a", kF, "conflicts = [\"b\"]\n"}, {"b", kF}}, on({"a"}), {},
       expect_packages({"a"})},
      {"two failing constraints: only the first", {{"a", two_constraints}}, on({"a"}),
       {"a/f: requires Feature g to be enabled"}},
      {"stored integer 007 is invalid", {{"a", kF + int_option("f", "n", "7")}},
       [](ModPackageManager& m) {
         feature_on(m, "a", "f");
         // Read as a number, 007 would equal the default 7. It is still refused, so the stored
         // text itself must have the plain form.
         set_value(m, "a", "f", "n", "007");
       },
       {"a/f: invalid value for n"}},
      {"a value of a disabled feature is not examined", {{"a", kF + feature("g") + int_option("g", "n", "7")}},
       [](ModPackageManager& m) {
         feature_on(m, "a", "f");
         // The same bad text as above, stored for g while only f is on, so no message may appear.
         set_value(m, "a", "g", "n", "007");
       },
       {}},
      {"legacy package value examined while the package is on", {{"a", int_option("legacy", "n", "7")}},
       [](ModPackageManager& m) {
         // The package has only legacy options, so it is switched on as a whole; its value is
         // examined because of that.
         m.selection["a"].enabled = true;
         m.selection["a"].values["n"] = "x";
       },
       {"a/legacy: invalid value for n"}},
      {"empty built-in resolver name", {{"a", kF, "resolver = \"builtin:\"\n"}}, on({"a"}),
       {"a: built-in resolver is unavailable: "}},
      {"unregistered built-in resolver", {{"a", kF, "resolver = \"builtin:widescreen\"\n"}}, on({"a"}),
       {"a: built-in resolver is unavailable: widescreen"}},
      {"a requirement message alone stops resolution", {{"a", requirement, "", "1.0.0", kAnyTarget, 7}}, on({"a"}),
       {"a/f requires missing/x, but package missing is not in this build's mod catalog"},
       [](const ModPlan& plan) {
         // The single issue carries a key made of the required package and feature, and its text
         // must equal the first error, so both lists tell the user the same thing.
         ASSERT_EQ(plan.issues.size(), 1u);
         EXPECT_EQ(plan.issues[0].key, "requirement:missing/x");
         EXPECT_EQ(plan.issues[0].message, plan.errors[0]);
       }},
      {"messages in the order found",
       {{"a", kF + dependency("d"), "", "1.0.0", targets("OTHER")}, {"b", kF}, {"c", kF + dependency("d")},
        {"r", requirement, "", "1.0.0", kAnyTarget, 7}},
       [](ModPackageManager& m) {
         // The messages follow the stages of resolving, not the ids: r's requirement comes first
         // although r is the last package, then the target and version checks in id order, then
         // dependencies. Packages a and c both depend on d, but a has already failed its target
         // check, so only c is reported for it.
         on({"a", "c", "r"})(m);
         m.selection["b"].version = "9.9.9";
       },
       {"r/f requires missing/x, but package missing is not in this build's mod catalog",
        "package does not target this game/image: a", "selected package/version is not installed: b",
        "c requires enabled package d"}},
  });
}

TEST(ModPlanResolve, DependencyOrder) {
  TempDir tmp;
  // The order follows dependencies first and not ids: a needs z and z needs m, which gives m, z,
  // a. The first two rows list c's dependencies in opposite order and expect the same plan,
  // because b needs a either way. A cycle is reported once, under the smallest id in it, and a
  // package that depends on itself counts as a cycle.
  run_plan_rows(tmp.path, {
      {"c needs b and a, b needs a", {{"c", kF + dependency("b") + dependency("a")}, {"b", kF + dependency("a")}, {"a", kF}},
       on({"a", "b", "c"}), {}, expect_packages({"a", "b", "c"})},
      {"the same with c listing a first", {{"c", kF + dependency("a") + dependency("b")}, {"b", kF + dependency("a")}, {"a", kF}},
       on({"a", "b", "c"}), {}, expect_packages({"a", "b", "c"})},
      {"dependencies before dependants whatever their ids", {{"a", kF + dependency("z")}, {"m", kF}, {"z", kF + dependency("m")}},
       on({"a", "m", "z"}), {}, expect_packages({"m", "z", "a"})},
      {"a cycle of two", {{"a", kF + dependency("b")}, {"b", kF + dependency("a")}}, on({"a", "b"}),
       {"dependency cycle includes a"}},
      {"a cycle of three entered from its smallest id", {{"b", kF + dependency("c")}, {"c", kF + dependency("d")}, {"d", kF + dependency("b")}},
       on({"b", "c", "d"}), {"dependency cycle includes b"}},
      {"a package depending on itself", {{"a", kF + dependency("a")}}, on({"a"}), {"dependency cycle includes a"}},
  });
}

TEST(ModPlanResolve, PlanOutlivesTheCatalogItCameFrom) {
  TempDir tmp;
  // Declared outside the inner block so that it is still alive when both managers and their
  // catalogs have been destroyed.
  ModPlan plan;
  {
    ModPackageManager m = catalog(tmp.path / "mods", {{"a", kF + patch("f", 0x100, "00", "replace = \"01\"")}});
    feature_on(m, "a", "f");
    // Copied before resolving, so the plan comes from the live manager while the copy refers to
    // the catalog from before.
    ModPackageManager saved = m;
    plan = m.resolve(kGame, kExe, kDisc, false);
    ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
    // The runtime keeps a copy, changes the live manager, then move-assigns the copy back.
    m.set_root(tmp.path / "elsewhere");
    m = std::move(saved);
    // Changes the root once more after the copy is back, so the plan has to survive both
    // replacements of the catalog.
    m.set_root(tmp.path / "other");
  }
  ASSERT_EQ(plan.packages.size(), 1u);
  EXPECT_EQ(plan.packages[0]->id, "a");
  EXPECT_EQ(plan.packages[0]->patches.at(0).replace, std::vector<uint8_t>{0x01});
  // Both managers are gone by now. A higher count would mean that something else still keeps the
  // package alive.
  EXPECT_EQ(plan.packages[0].use_count(), 1) << "the plan holds the last reference";
}

TEST(ModPlanResolve, ResolutionLeavesTheManagerUnchanged) {
  TempDir tmp;
  // Feature f of a requires feature g of b, and only f gets enabled below. Resolving has to switch
  // on b and g by itself, and may do so only in the plan.
  ModPackageManager m = catalog(tmp.path, {{"a", kF + "[[requirement]]\nfeature = \"f\"\npackage = \"b\"\nrequires_feature = \"g\"\n", "",
                                             "1.0.0", kAnyTarget, 7},
                                            {"b", kF + feature("g")}});
  feature_on(m, "a", "f");
  const ModSelectionMap before = m.selection;
  const ModPlan plan = m.resolve(kGame, kExe, kDisc, false);
  ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);
  // Package a comes before b although it requires it. A requirement switches a feature on but,
  // unlike a dependency, does not move the required package to the front.
  EXPECT_EQ(package_ids(plan), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(plan.requirement_links.size(), 1u);
  EXPECT_EQ(plan.requirement_links[0].required_package_id, "b");
  EXPECT_TRUE(plan.selection.at("b").features.at("g").enabled) << "the plan keeps the effective selection";
  EXPECT_EQ(m.selection.size(), before.size());
  // Uses count because indexing the map with "b" would insert the very entry whose absence is
  // being tested.
  EXPECT_EQ(m.selection.count("b"), 0u) << "the stored selection is not changed";
}

}  // namespace
