// Selection rules, requirement checks, option values and resources, and version removal, on packages built
// in memory (and folders written at test time where the file system takes part).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mod_catalog_support.h"

namespace {

using namespace catalog_test;
using mods_test::TempDir;

// Feature-style package "fs": a requires b (mode = fast), b, c requires a; integer options lo <= hi of d.
ModPackage rules_package() {
  ModPackage p = package("fs", "1.0.0");
  // Only d starts switched on. The names Alpha and Beta differ from the ids so that tests can tell
  // whether a message shows the name or the id.
  p.features = {feature("a", false, "Alpha"), feature("b", false, "Beta"), feature("c"), feature("d", true)};
  // The default is slow while a needs fast, so switching a on has to change a stored value as well
  // as a switch.
  ModOption mode = option("b", "mode", kModOptionChoice, "slow", "Mode");
  mode.choices = {{"slow", "Slow"}, {"fast", "Fast"}};
  p.options = {mode, option("d", "lo", kModOptionInteger, "1"), option("d", "hi", kModOptionInteger, "5")};
  ModConstraint ordered;
  ordered.feature = "d";
  ordered.kind = kModConstraintOrderedInteger;
  ordered.options = {"lo", "hi"};
  // The order matters to ConstraintMessagesTable, which keeps the first constraint alone and edits
  // it by index, just as it reaches b through features[1].
  p.constraints = {requires_feature("a", "b", "mode", "fast"), requires_feature("c", "a"), ordered};
  return p;
}

// The steps on m build on each other: the switches and values left by one are the starting point
// of the next. Enabling follows requirements towards what is needed (c, a, b), disabling follows
// them back to the features that depend on the one switched off (b, a, c).
TEST(ModSelectionRules, SetFeatureEnabled) {
  ModPackageManager m;
  add(m, rules_package());
  std::string error;
  // Enabling c switches on a, and a switches on b with mode = fast.
  ASSERT_TRUE(m.set_feature_enabled("fs", "c", true, &error)) << error;
  const ModSelection& s = m.selection.at("fs");
  for (const char* f : {"a", "b", "c"}) {
    EXPECT_TRUE(s.features.at(f).enabled && s.features.at(f).enabled_set) << f;
  }
  EXPECT_EQ(s.features.at("b").values.at("mode"), "fast");
  EXPECT_EQ(m.feature_option_value("fs", "b", "mode"), "fast");
  // Disabling b switches a off, then c, explicitly.
  ASSERT_TRUE(m.set_feature_enabled("fs", "b", false, &error)) << error;
  // enabled_set separates a feature switched off on purpose from one never touched, which follows
  // its default as d does below.
  for (const char* f : {"a", "b", "c"}) {
    EXPECT_FALSE(m.feature_enabled("fs", f)) << f;
    EXPECT_TRUE(m.selection.at("fs").features.at(f).enabled_set) << f;
  }
  EXPECT_TRUE(m.feature_enabled("fs", "d"));  // default on

  // A refusal of set_feature_option keeps the stored value; a constraint text names the failing feature.
  ASSERT_TRUE(m.set_feature_option("fs", "d", "lo", "4", &error)) << error;
  // hi has no stored value, so its default of 5 counts: 4 fits under it and 9 does not.
  EXPECT_FALSE(m.set_feature_option("fs", "d", "lo", "9", &error));
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(error.rfind("fs/d: ", 0), 0u) << error;
  EXPECT_EQ(m.feature_option_value("fs", "d", "lo"), "4");
  // The value itself is refused before the constraints matter, so this message carries no feature
  // prefix.
  EXPECT_FALSE(m.set_feature_option("fs", "d", "lo", "x", &error));
  EXPECT_EQ(error, "invalid feature option value");
  EXPECT_FALSE(m.set_feature_option("fs", "d", "none", "1", &error));
  EXPECT_EQ(error, "unknown feature option");
  // An option of a disabled feature is stored and the feature stays off.
  ASSERT_TRUE(m.set_feature_option("fs", "b", "mode", "slow", &error)) << error;
  EXPECT_FALSE(m.feature_enabled("fs", "b"));

  // A change refused because a constraint of another feature still fails leaves the stored entry as it was.
  ModPackageManager m2;
  add(m2, rules_package());
  // d is on by default, so its lo <= hi rule applies although no switch for it was ever stored: 9
  // is compared with the default 5.
  m2.selection["fs"].features["d"].values["lo"] = "9";  // lo > hi, stored behind the rules' back
  EXPECT_FALSE(m2.set_feature_enabled("fs", "c", false, &error));
  EXPECT_EQ(error.rfind("fs/d: ", 0), 0u) << error;
  // Only the entry for d, written above, may remain. An entry for c would mean that the refused
  // change had been kept in part.
  EXPECT_EQ(m2.selection.at("fs").features.size(), 1u);
  // Disabling a feature another one needs switches that one off instead of failing.
  ModPackageManager m3;
  ModPackage p = rules_package();
  // b is off by default, so the package starts with this requirement unmet. Changing c, which has
  // nothing to do with d, is enough to have it settled.
  p.constraints.push_back(requires_feature("d", "b"));  // d (on by default) needs b
  add(m3, p);
  EXPECT_TRUE(m3.set_feature_enabled("fs", "c", false, &error)) << error;
  EXPECT_FALSE(m3.feature_enabled("fs", "d"));
}

// Calls the constraint check directly on a package and a selection, with no manager to switch on
// required features first, so that unmet requirements reach the messages.
TEST(ModSelectionRules, ConstraintMessagesTable) {
  struct Case {
    const char* name;
    // Receives a fresh package and an empty selection, so a case may alter either without touching
    // the next one. In the braces of a feature entry come the switch, the mark that it was set,
    // and the option values.
    std::function<void(ModPackage&, ModSelection&)> setup;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"disabled owner is satisfied", [](ModPackage&, ModSelection&) {}, true, ""},
      {"required feature off",
       [](ModPackage&, ModSelection& s) { s.features["a"] = {true, true, {}, {}}; }, false,
       "requires Beta to be enabled"},
      {"nameless required feature uses its id",
       [](ModPackage& p, ModSelection& s) {
         p.features[1].name = "";
         s.features["a"] = {true, true, {}, {}};
       },
       false, "requires b to be enabled"},
      {"option differs (default compared)",
       [](ModPackage&, ModSelection& s) {
         s.features["a"] = {true, true, {}, {}};
         // b has to be on here, or the check would stop at the message about enabling Beta and
         // never reach the option. Its mode is not stored, so the default slow is compared with
         // fast.
         s.features["b"] = {true, true, {}, {}};
       },
       false, "requires Beta Mode = fast"},
      {"option matches",
       [](ModPackage&, ModSelection& s) {
         s.features["a"] = {true, true, {}, {}};
         s.features["b"] = {true, true, {{"mode", "fast"}}, {}};
       },
       true, ""},
      {"unknown kind on an enabled feature",
       [](ModPackage& p, ModSelection& s) {
         // The kind is replaced by a number the check does not support. It is reported because a
         // is on; the last case shows that a disabled owner is passed over whatever the kind.
         p.constraints[0].kind = ModConstraintKind(7);
         s.features["a"] = {true, true, {}, {}};
       },
       false, "unsupported constraint kind"},
      {"unknown kind on a disabled feature", [](ModPackage& p, ModSelection&) { p.constraints[0].kind = ModConstraintKind(7); },
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModPackage p = rules_package();
    // Leaves only the rule that a requires b with mode = fast. Otherwise the ordering rule of d,
    // which is on by default, would be evaluated in each case too.
    p.constraints.resize(1);
    ModSelection s;
    c.setup(p, s);
    // The message starts empty and has to stay empty when the constraints hold, as the rows with
    // ok set expect.
    std::string feature_out, message;
    EXPECT_EQ(mod_check_constraints(p, s, &feature_out, &message), c.ok);
    EXPECT_EQ(message, c.message);
  }
}

// The two features require each other, so following requirements must stop at a feature already
// switched on or it would go round without end.
TEST(ModSelectionRules, MutualRequirementAndLegacy) {
  ModPackage p = package("mut", "1.0.0");
  p.features = {feature("x"), feature("y")};
  p.constraints = {requires_feature("x", "y"), requires_feature("y", "x")};
  ModPackageManager m;
  add(m, p);
  std::string error;
  ASSERT_TRUE(m.set_feature_enabled("mut", "x", true, &error)) << error;
  EXPECT_TRUE(m.feature_enabled("mut", "x") && m.feature_enabled("mut", "y"));

  ModPackage legacy = legacy_package("leg", "1.0.0");
  // The option belongs to a feature named legacy, which can be read by that name but not switched
  // by it: enabling goes through the package-level call. Feature-style packages are the reverse
  // and refuse the package-level calls.
  ModOption o = option("legacy", "speed", kModOptionInteger, "3");
  legacy.options = {o};
  add(m, legacy);
  EXPECT_FALSE(m.set_feature_enabled("leg", "legacy", true, &error));
  EXPECT_EQ(error, "unknown package feature");
  EXPECT_TRUE(m.set_package_enabled("leg", true, &error));
  EXPECT_TRUE(m.feature_enabled("leg", "legacy"));
  EXPECT_FALSE(m.set_package_enabled("mut", true, &error));
  EXPECT_EQ(error, "feature-style packages must be enabled per feature");
  EXPECT_FALSE(m.set_package_enabled("none", true, &error));
  EXPECT_EQ(error, "package is not installed");
  EXPECT_TRUE(m.set_package_option("leg", "speed", "7", &error));
  EXPECT_EQ(m.feature_option_value("leg", "legacy", "speed"), "7");
  struct Refusal {
    std::string id, option, value, message;
  } refusals[] = {{"leg", "nope", "1", "unknown package option"},
                  {"leg", "speed", "x", "invalid option value"},
                  {"mut", "speed", "1", "feature-style package options must name a feature"},
                  {"none", "speed", "1", "package/version is not installed"}};
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(m.set_package_option(r.id, r.option, r.value, &error));
    EXPECT_EQ(error, r.message);
  }
  // Choosing a version checks the catalog first, which is why the mismatch further down has to be
  // written straight into the selection.
  EXPECT_FALSE(m.select_version("leg", "9.0.0", &error));
  EXPECT_EQ(error, "package version is not installed");
  ASSERT_TRUE(m.select_version("leg", "1.0.0", &error));
  // Indexing creates the entries. ghost has no catalog entry, hollow has one without versions, and
  // both count as uncataloged because neither offers a package to select.
  m.selection["ghost"];
  m.catalog["hollow"];
  m.selection["hollow"];
  EXPECT_EQ(m.uncataloged_selection_ids(), (std::vector<std::string>{"ghost", "hollow"}));
  // The stored version now names nothing in the catalog. Even switching the package off is refused
  // then, as there is no package record to work on.
  m.selection["leg"].version = "2.0.0";
  EXPECT_FALSE(m.set_package_enabled("leg", false, &error));
  EXPECT_EQ(error, "package/version is not installed");
  EXPECT_EQ(m.find_selected_feature("mut", "y")->id, "y");
}

// The requiring package is not named here: it is the one whose requirements list receives the
// result. The default version "*" accepts whatever version is selected.
ModRequirement requirement(const std::string& feature, const std::string& package_id, const std::string& required,
                           const std::string& version = "*") {
  ModRequirement r;
  r.feature = feature;
  r.package = package_id;
  r.requires_feature = required;
  r.version = version;
  return r;
}

// The caret asks for the same major number and a version not below the one given. This holds for
// major 0 as well, so 0.9.0 meets ^0.2.0, which npm and Cargo would refuse. A bare version must be
// equal, without missing parts being filled in: "1.0" meets "1.0" but "1.0.0" does not. A caret on
// an incomplete version matches nothing.
TEST(ModRequirements, VersionMatches) {
  struct Case {
    const char* version;
    const char* requirement;
    bool match;
  } cases[] = {{"3.1.4", "", true},        {"3.1.4", "*", true},         {"1.0.0", ">=1.0.0", true},
               {"0.9.0", ">=1.0.0", false}, {"1.0.0", "<=1.0.0", true},  {"1.0.1", "<=1.0.0", false},
               {"1.0.1", ">1.0.0", true},   {"1.0.0", ">1.0.0", false},  {"0.9.9", "<1.0.0", true},
               {"1.3.0", "^1.2.0", true},   {"2.0.0", "^1.2.0", false},  {"1.1.9", "^1.2.0", false},
               {"0.9.0", "^0.2.0", true},   {"1.0", "1.0", true},        {"1.0.0", "1.0", false},
               {"1.0", "^1.0", false}};
  for (const Case& c : cases) EXPECT_EQ(mod_version_matches(c.version, c.requirement), c.match) << c.version << " " << c.requirement;
}

// fa is on by default and pulls in pb/fb, which in turn pulls in pc/fc, so requirements are
// followed through packages that nobody selected.
TEST(ModRequirements, ChainAndIssues) {
  ModPackageManager m;
  ModPackage a = package("pa", "1.0.0"), b = package("pb", "1.0.0"), c = package("pc", "2.0.0");
  a.features = {feature("fa", true)};
  b.features = {feature("fb")};
  c.features = {feature("fc")};
  // The second requirement cannot be met. It must yield a message and an issue without stopping
  // the chain that starts at the first.
  a.requirements = {requirement("fa", "pb", "fb"), requirement("fa", "missing", "x")};
  b.requirements = {requirement("fb", "pc", "fc", "^2.0.0")};
  add(m, a);
  add(m, b);
  add(m, c);
  m.selection["ghost"];  // no installed version: ignored
  std::vector<ModRequirementLink> links;
  std::vector<ModPlanIssue> issues;
  std::vector<std::string> messages;
  const ModSelectionMap effective = m.check_selection(&links, &issues, &messages);
  // One link for each requirement that was met, in the order followed: pa to pb, then pb to pc.
  // The missing package gets none.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].required_package_id, "pb");
  EXPECT_EQ(links[0].requiring_feature_id, "fa");
  EXPECT_EQ(links[1].required_package_id, "pc");
  EXPECT_EQ(links[1].requiring_package_id, "pb");
  // The returned map is the stored selection plus what requirements add, so fc is on here while
  // the manager's own selection has no entry for pc.
  EXPECT_TRUE(effective.at("pc").features.at("fc").enabled);
  ASSERT_EQ(messages, std::vector<std::string>{"pa/fa requires missing/x, but package missing is not in this build's mod catalog"});
  ASSERT_EQ(issues.size(), 1u);
  // The key is built from the required package and feature, not from the one that asks.
  EXPECT_EQ(issues[0].key, "requirement:missing/x");
  EXPECT_EQ(issues[0].other_package_id, "missing");
  EXPECT_TRUE(m.selection.count("pc") == 0);  // the stored selection is untouched
  EXPECT_TRUE(m.feature_enabled_by_requirement("pc", "fc"));
  EXPECT_FALSE(m.feature_enabled_by_requirement("pa", "fa"));  // on by itself

  struct Detail {
    const char* name;
    std::function<void(ModPackageManager&)> change;
    std::string detail;
  };
  // Each change spoils pc, the far end of the chain, so the message has to name pb/fb as the
  // requiring side and not pa/fa, where the chain begins.
  const std::vector<Detail> details = {
      {"version does not satisfy",
       [](ModPackageManager& mm) {
         ModPackage c1 = package("pc", "1.5.0");
         c1.features = {feature("fc")};
         // Version 2.0.0 has to go first. If it stayed beside 1.5.0 it could still be selected,
         // and it satisfies ^2.0.0.
         mm.catalog.erase("pc");
         add(mm, c1);
       },
       "pb/fb requires pc/fc, but pc 1.5.0 does not satisfy ^2.0.0"},
      {"selected version missing", [](ModPackageManager& mm) { mm.selection["pc"].version = "9.9.9"; },
       "pb/fb requires pc/fc, but the selected version of pc is not installed"},
      {"no such feature",
       [](ModPackageManager& mm) {
         ModPackage c1 = package("pc", "2.0.0");
         c1.features = {feature("other")};
         mm.catalog.erase("pc");
         add(mm, c1);
       },
       "pb/fb requires pc/fc, but pc 2.0.0 has no feature fc"},
      {"invalid feature requirement in the required package",
       [](ModPackageManager& mm) {
         ModPackage c1 = package("pc", "2.0.0");
         c1.features = {feature("fc")};
         // fc itself needs a feature that pc does not have, so pc is installed in a fitting
         // version and yet fc cannot be switched on.
         c1.constraints = {requires_feature("fc", "gone")};
         mm.catalog.erase("pc");
         add(mm, c1);
       },
       "pb/fb requires pc/fc, but fc: has an invalid feature requirement"},
  };
  for (const Detail& d : details) {
    SCOPED_TRACE(d.name);
    // A copy for each case keeps the changes apart. The catalog holds shared pointers to const
    // packages, so a copy shares its records with m; a case swaps in a new record instead of
    // editing one.
    ModPackageManager mm = m;
    mm.catalog["pa"]["1.0.0"] = std::make_shared<const ModPackage>([&] {
      ModPackage a1 = a;
      // Drops the requirement on the missing package, whose message would otherwise stand beside
      // the one expected here.
      a1.requirements.resize(1);
      return a1;
    }());
    d.change(mm);
    std::vector<std::string> msgs;
    // The links and issues are optional outputs: null skips them and the messages are still
    // written.
    mm.check_selection(nullptr, nullptr, &msgs);
    EXPECT_EQ(msgs, std::vector<std::string>{d.detail});
  }

  // Conditions: a requirement whose condition does not hold is skipped.
  ModPackageManager mc = m;
  ModPackage a2 = a;
  // The option on defaults to false while the condition below asks for "true". As this is the only
  // requirement left in pa, nothing is followed and no link appears.
  a2.options = {option("fa", "on", kModOptionBoolean, "false")};
  a2.requirements = {requirement("fa", "pb", "fb")};
  a2.requirements[0].conditions["on"] = "true";
  mc.catalog["pa"]["1.0.0"] = std::make_shared<const ModPackage>(a2);
  // The vector still holds the two links of the first call, which could be mistaken for a result
  // of the next one.
  links.clear();
  mc.check_selection(&links);
  EXPECT_TRUE(links.empty());
}

// Covers the places a resource path can come from: the package's default, a file chosen for the
// feature, and a source shared between packages under a common name.
TEST(ModResources, PathsAndSharedSources) {
  TempDir dir;
  const fs::path root = dir.path / "pkg";
  fs::create_directories(root / "data/folder");
  write_text(root / "data/file.bin", "x");
  fs::create_directories(dir.path / "outside");
  // The link lies inside the package but leads to a folder beside it. That folder exists, so the
  // escape and dotdot resources can come back empty only because they leave the package root, not
  // because nothing is there.
  fs::create_symlink(dir.path / "outside", root / "link");
  ModPackage p = package("res", "1.0.0");
  p.root = root;
  p.features = {feature("f")};
  auto resource = [](const std::string& id, const std::string& format, const std::string& def,
                     const std::string& shared = "") {
    ModResource r;
    r.feature = "f";
    r.id = id;
    r.label = "Label " + id;
    r.format = format;
    r.default_path = def;
    r.shared_source = shared;
    // Among these resources, those with a shared source are the input-only ones and have no
    // default path, so a path can only come from a choice made by the user.
    r.input_only = !shared.empty();
    return r;
  };
  p.resources = {resource("file", "file", "data/file.bin"), resource("folder", "folder", "data/folder"),
                 resource("wrongkind", "folder", "data/file.bin"), resource("escape", "folder", "link"),
                 resource("dotdot", "folder", "data/../../outside"), resource("disc", "psx-disc", ""),
                 resource("shared", "file", "", "donor")};
  ModPackage q = package("other", "1.0.0");
  q.features = {feature("g")};
  q.resources = {resource("in", "file", "", "donor")};
  // The lambda puts each resource under feature f, but this package has only g.
  q.resources[0].feature = "g";
  ModPackageManager m;
  add(m, p);
  add(m, q);
  struct Case {
    const char* id;
    fs::path want;
  } cases[] = {{"file", root / "data/file.bin"}, {"folder", root / "data/folder"}, {"wrongkind", {}},
               {"escape", {}},                   {"dotdot", {}},                   {"disc", {}}};
  // An unusable default gives an empty path and no error. wrongkind names an existing file where a
  // folder is asked for, and disc has no default at all.
  for (const Case& c : cases) EXPECT_EQ(m.feature_resource_path("res", "f", c.id), c.want) << c.id;

  std::string error;
  struct Set {
    const char* id;
    fs::path path;
    std::string message;
  } sets[] = {{"disc", root / "data/folder", "selected resource path is not a file"},
              {"folder", root / "data/file.bin", "selected resource path is not a directory"},
              {"folder", root / "missing", "selected resource path is not a directory"},
              {"disc", root / "missing", "selected resource path is not a file"},
              {"disc", "", "resource path is empty"},
              {"nope", root, "unknown feature resource"},
              {"disc", fs::path("/tmp/\xC0\xAF"), "path is not valid UTF-8"}};
  // The format decides what is accepted: psx-disc wants a file, folder a directory, and a missing
  // path gets the same message as one of the wrong kind. The bytes C0 AF can never occur in valid
  // UTF-8, so that path is refused as text.
  for (const Set& s : sets) {
    EXPECT_FALSE(m.set_feature_resource("res", "f", s.id, s.path, &error)) << s.id;
    EXPECT_EQ(error, s.message);
  }
  // The refused calls may leave an entry for res behind, but no feature in it. They all name res,
  // so looking it up cannot throw once the selection is not empty.
  EXPECT_TRUE(m.selection.empty() || m.selection.at("res").features.empty());
  ASSERT_TRUE(m.set_feature_resource("res", "f", "disc", root / "data/file.bin", &error)) << error;
  EXPECT_EQ(m.selection.at("res").features.at("f").resources.at("disc"), (root / "data/file.bin").string());
  EXPECT_EQ(m.feature_resource_path("res", "f", "disc"), root / "data/file.bin");

  // A shared source set through one package is seen by the other.
  ASSERT_TRUE(m.set_feature_resource("other", "g", "in", root / "data/file.bin", &error)) << error;
  // The choice is filed under the source name for the whole manager, not under the package that
  // made it, which is how res finds it without an entry of its own.
  EXPECT_EQ(m.source_bindings.at("donor"), root / "data/file.bin");
  EXPECT_EQ(m.feature_resource_path("res", "f", "shared"), root / "data/file.bin");
  // Without a binding: the other package's stored choice for the same source.
  m.source_bindings.clear();
  m.selection["other"].features["g"].resources["in"] = (root / "data/file.bin").string();
  EXPECT_EQ(m.feature_resource_path("res", "f", "shared"), root / "data/file.bin");

  // Asking about a package that is not installed gives an empty value rather than an exception.
  EXPECT_EQ(m.feature_option_value("none", "f", "x"), "");
  EXPECT_EQ(m.feature_resource_path("none", "f", "x"), fs::path());
  EXPECT_EQ(mod_hex_text({0x0A, 0xFF}), "0aff");
  EXPECT_EQ(mod_hex_text({}), "");
  ModPlan plan;
  plan.selection["res"].features["f"].values["o"] = "planned";
  p.options = {option("f", "o", kModOptionChoice, "def")};
  // Catalog records are const, so giving the package an option means putting a new record in place
  // of the old one.
  m.catalog["res"]["1.0.0"] = std::make_shared<const ModPackage>(p);
  // The value in the plan wins; a plan that says nothing about the package falls back to the
  // option's default.
  EXPECT_EQ(m.resolved_option_value(plan, "res", "f", "o"), "planned");
  EXPECT_EQ(m.resolved_option_value(ModPlan{}, "res", "f", "o"), "def");
  EXPECT_TRUE(mod_conditions_hold(p, plan.selection["res"], "f", {{"o", "planned"}}));
  // Without a stored value the condition is compared with the default "def", which is not
  // "planned".
  EXPECT_FALSE(mod_conditions_hold(p, {}, "f", {{"o", "planned"}}));
}

// The steps share one manager and must stay in this order: what refuses a removal early on is
// lifted later, one reason at a time, until the same version can go.
TEST(ModRemoveVersion, RefusalsInOrderAndRemoval) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  ModPackageManager m(root);
  // Takes the package by value, so the root is set on the copy that enters the catalog. Origin 0
  // marks a bundled package and also picks the bundled folder, which keeps record and disk in
  // agreement.
  auto installed = [&](ModPackage p, uint32_t origin = 1) {
    p.root = root / (origin ? "installed" : "bundled") / p.id / p.version;
    write_text(p.root / "manifest.toml", "x");
    add(m, p, origin);
  };
  ModPackage lib1 = package("lib", "1.4.2"), lib2 = package("lib", "2.0.0");
  lib1.features = lib2.features = {feature("core")};
  installed(lib1);
  installed(lib2);
  ModPackage user = package("user", "1.0.0");
  user.features = {feature("main", true)};
  // Of the two lib versions only 1.4.2 meets this range, so user, active through its default
  // feature, holds that one and not 2.0.0.
  user.dependencies = {ModDependency{"lib", "^1.0.0"}};
  installed(user);
  ModPackage ship = package("ship", "1.0.0");
  ship.features = {feature("s")};
  installed(ship, 0);
  std::string error;
  struct Case {
    std::string id, version, message;
  } refusals[] = {{"lib", "1.4.2", "cannot remove a version required by user"},
                  {"lib", "1.9.9", "cannot remove a version required by user"},  // before the existence test
                  {"lib", "3.0.0", "package version is not installed"},
                  {"ship", "1.0.0", "cannot remove a bundled package; it ships with the game"}};
  // The dependency test looks at the version text alone: 1.9.9 falls in ^1.0.0 and is refused as
  // required though it does not exist, while 3.0.0 falls outside and gets as far as the existence
  // test.
  for (const Case& c : refusals) {
    EXPECT_FALSE(m.remove_version(c.id, c.version, &error)) << c.id << c.version;
    EXPECT_EQ(error, c.message);
  }
  // The selected version of an active package; and one that a requirement switched on.
  EXPECT_FALSE(m.remove_version("user", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove an active package version");
  ModPackage req = package("req", "1.0.0");
  req.features = {feature("r", true)};
  req.requirements = {requirement("r", "lib", "core")};
  ModPackageManager mr = m;
  installed(req);
  // Switching off the only feature of user makes it inactive, which frees lib 1.4.2 and user
  // itself for the removals below. The refusal that follows therefore comes from req alone.
  m.selection["user"].features["main"] = {false, true, {}, {}};
  EXPECT_FALSE(m.remove_version("lib", "2.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by req/r");
  // With req gone nothing needs lib any longer, so its versions can be removed.
  m.catalog.erase("req");

  // Removal: the folder goes, the catalog drops the version, the empty-version selection moves on.
  ASSERT_TRUE(m.remove_version("lib", "2.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(root / "installed/lib/2.0.0"));
  EXPECT_EQ(m.find_selected_package("lib")->version, "1.4.2");
  // A version chosen by name does not block the removal as long as the package is not active.
  m.selection["lib"].version = "1.4.2";
  fs::remove_all(root / "installed/lib/1.4.2");  // already gone: no error
  ASSERT_TRUE(m.remove_version("lib", "1.4.2", &error)) << error;
  // Removing the last version drops the whole catalog entry rather than leaving one without
  // versions.
  EXPECT_EQ(m.catalog.count("lib"), 0u);
  EXPECT_EQ(m.find_selected_package("lib"), nullptr);
  std::error_code ec;
  // Whatever is still in the staging folder counts as a failure. With the error code the iterator
  // comes back at its end, and does not throw, if the folder does not exist.
  for (const auto& e : fs::directory_iterator(root / ".staging", ec)) ADD_FAILURE() << e.path();

  // A failed withdrawal keeps the version.
  mod_set_folder_step_hook([](ModFolderStep) { return false; });
  EXPECT_FALSE(m.remove_version("user", "1.0.0", &error));
  // The hook outlives the test unless cleared, and would make folder steps in later tests fail.
  mod_set_folder_step_hook(nullptr);
  EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
  EXPECT_EQ(m.catalog.count("user"), 1u);
  EXPECT_TRUE(fs::exists(root / "installed/user/1.0.0/manifest.toml"));
}

// A child process removes the version and is killed after 0 to 3500 microseconds, 500 more in each
// round, so that the kill can land at different points of the work.
TEST(ModRemoveVersion, KilledRemovalLeavesTheVersionWholeOrGone) {
  for (int round = 0; round < 8; ++round) {
    TempDir dir(std::to_string(round));
    const fs::path root = dir.path / "mods";
    const fs::path folder = root / "installed/big/1.0.0";
    write_text(folder / "manifest.toml", manifest("big", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n"));
    // Spreads 300 files over ten subfolders, file 137 going to d7, so that deleting them takes
    // many steps and an interruption has something to interrupt.
    for (int i = 0; i < 300; ++i) write_text(folder / ("d" + std::to_string(i % 10)) / std::to_string(i), "x");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so no destructors or exit handlers it inherited run there;
    // the folder and the test results belong to the parent. Nothing is asserted in the child for
    // the same reason.
    if (child == 0) {
      ModPackageManager m(root);
      m.scan();
      m.remove_version("big", "1.0.0");
      ::_exit(0);
    }
    ::usleep(500 * round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A new manager sees only what is on disk, as the next start after a crash would.
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    if (m.catalog.count("big")) {
      // A version that is still listed must be complete, so a removal may not delete files in
      // place one by one: a kill halfway would leave a listed package with holes in it.
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(fs::exists(folder / ("d" + std::to_string(i % 10)) / std::to_string(i)));
    } else {
      EXPECT_FALSE(fs::exists(folder));
    }
    // A killed child cannot tidy up after itself, so anything it left in staging has to be gone
    // once the scan above has run.
    EXPECT_FALSE(fs::exists(root / ".staging") && !fs::is_empty(root / ".staging"));
  }
}

}  // namespace
