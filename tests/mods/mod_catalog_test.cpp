// The catalog: scans of the shipped and installed folders, the migration of the older layout (also with the
// copy fallback and killed midway), the lookup of a selected version, archive installation into the catalog,
// developer-channel features and the plugin audit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "mod_catalog_support.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_packages.h"

namespace {

using namespace catalog_test;
using mods_test::TempDir;

std::vector<std::string> catalog_keys(const ModPackageManager& m) {
  std::vector<std::string> keys;
  for (const auto& [id, versions] : m.catalog) {
    for (const auto& [version, p] : versions) {
      keys.push_back(id + "@" + version + (p->installed ? ":i" : ":s") + (p->has_shipped_version ? "+s" : ""));
    }
  }
  return keys;
}

// The size test must come first, since the unsigned subtraction would wrap for a string shorter
// than the tail. An empty tail matches any message, which the unreadable-manifest case uses to
// leave the wording open.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ModCatalog, ScanTable) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> keys;
    std::vector<std::string> message_tails;
  };
  const std::vector<Case> cases = {
      {"no mods folder", [](const fs::path& root) { fs::remove_all(root); }, {}, {}},
      {"id and version differ from the folder",
       [](const fs::path& root) {
         write_text(root / "installed/foo/1.0.0/manifest.toml", manifest("foo", "1.0.1"));
       },
       {},
       {": package path does not match manifest id/version"}},
      {"version folder without manifest, a file among id folders",
       [](const fs::path& root) {
         // An empty version folder and a stray file are passed over without a message, and the
         // valid package beside them is still found.
         fs::create_directories(root / "installed/foo/1.0.0");
         write_text(root / "installed/stray.txt", "x");
         write_package(root, "installed", "bar", "2.0.0");
       },
       {"bar@2.0.0:i"},
       {}},
      {"same version in both folders: the installed copy wins",
       [](const fs::path& root) {
         write_package(root, "bundled", "foo", "1.0.0");
         write_package(root, "installed", "foo", "1.0.0");
       },
       {"foo@1.0.0:i+s"},
       {}},
      {"installed 2.0.0 over shipped 1.0.0",
       [](const fs::path& root) {
         // The shipped mark on 2.0.0 concerns the package id, not the same version: 1.0.0 ships,
         // so the installed 2.0.0 carries "+s" while both versions stay in the catalog.
         write_package(root, "bundled", "foo", "1.0.0");
         write_package(root, "installed", "foo", "2.0.0");
       },
       {"foo@1.0.0:s", "foo@2.0.0:i+s"},
       {}},
      {"a manifest that fails to read",
       [](const fs::path& root) { write_text(root / "installed/foo/1.0.0/manifest.toml", "format_version = \n"); },
       {},
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(c.name[0] == 'n' ? "a" : "b");
    const fs::path root = dir.path / "mods";
    // The root exists before make runs, because the first case tests its absence by deleting it
    // again.
    fs::create_directories(root);
    c.make(root);
    ModPackageManager m;
    m.set_root(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(catalog_keys(m), c.keys);
    // Fatal on purpose: the loop below indexes messages by the expected count.
    ASSERT_EQ(m.messages.size(), c.message_tails.size());
    for (size_t i = 0; i < c.message_tails.size(); ++i) {
      EXPECT_TRUE(ends_with(m.messages[i], c.message_tails[i])) << m.messages[i];
      // A message starts with the path it is about, and the problems in this table all lie under
      // the installed folder.
      EXPECT_EQ(m.messages[i].rfind((root / "installed").string(), 0), 0u) << m.messages[i];
    }
  }
}

TEST(ModCatalog, MessagesComeInNameOrder) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  // Created in reverse order, with manifest versions that don't match their folders, so each
  // package yields one message. The sorted result can't come from creation order.
  for (const char* id : {"zz", "mm", "aa"}) {
    write_text(root / "installed" / id / "1.0.0/manifest.toml", manifest(id, "2.0.0"));
  }
  ModPackageManager m(root);
  ASSERT_TRUE(m.scan());
  ASSERT_EQ(m.messages.size(), 3u);
  EXPECT_EQ(m.messages[0].rfind((root / "installed/aa").string(), 0), 0u);
  EXPECT_EQ(m.messages[1].rfind((root / "installed/mm").string(), 0), 0u);
  EXPECT_EQ(m.messages[2].rfind((root / "installed/zz").string(), 0), 0u);
}

TEST(ModCatalog, UnlistableFolderFailsTheScan) {
  // Permissions don't stop root from listing the folder, so the scan would succeed and the test
  // would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  const fs::path root = dir.path / "mods";
  write_package(root, "installed", "foo", "1.0.0");
  fs::permissions(root / "installed", fs::perms::none);
  ModPackageManager m(root);
  std::string error;
  EXPECT_FALSE(m.scan(&error));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u);
  // Access is given back so that the temporary folder can be listed and removed again.
  fs::permissions(root / "installed", fs::perms::owner_all);
}

TEST(ModCatalog, FindCatalogPackage) {
  ModPackageManager m;
  // Chosen so that numeric and text order disagree: as text "1.9.0" is the greatest, while by
  // number 1.10.0 is, and an empty selected version must give the latter.
  for (const char* v : {"1.2.0", "1.10.0", "1.9.0"}) add(m, legacy_package("foo", v));
  add(m, legacy_package("eq", "1.0.0+b"));
  add(m, legacy_package("eq", "1.0.0+a"));
  struct Case {
    std::string id, version;
    const char* want;
  } cases[] = {{"foo", "", "1.10.0"}, {"foo", "1.9.0", "1.9.0"}, {"foo", "3.0", nullptr}, {"bar", "", nullptr}};
  // A selected version that the catalog lacks gives null and does not fall back to the newest;
  // "3.0" for foo shows this.
  for (const Case& c : cases) {
    ModSelection s;
    s.version = c.version;
    const ModPackage* p = ModPackageManager::find_catalog_package(m.catalog, c.id, s);
    if (!c.want) {
      EXPECT_EQ(p, nullptr) << c.id << " " << c.version;
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->version, c.want);
    }
  }
  // Subscripting creates the id with no versions under it. The lookup must return null there
  // instead of taking the newest of an empty set.
  m.catalog["empty"];
  EXPECT_EQ(ModPackageManager::find_catalog_package(m.catalog, "empty", {}), nullptr);
}

// Catalog, selection and source bindings describe the old root and are dropped with it, while
// messages already collected survive the change.
TEST(ModCatalog, SetRootKeepsMessagesAndFlag) {
  ModPackageManager m("x");
  EXPECT_TRUE(m.keep_developer_features);
  m.messages.push_back("note");
  m.selection["a"];
  m.source_bindings["s"] = "p";
  add(m, legacy_package("a", "1.0.0"));
  m.set_root("y");
  EXPECT_EQ(m.root, fs::path("y"));
  EXPECT_TRUE(m.catalog.empty() && m.selection.empty() && m.source_bindings.empty());
  EXPECT_EQ(m.messages.size(), 1u);
}

// Removing a developer feature must also remove what hangs on it: its options, constraints,
// resources and plugins. The first half calls the removal directly, the second reaches it through
// a scan.
TEST(ModCatalog, DeveloperFeaturesRemoved) {
  ModPackage p = package("dev", "1.0.0");
  ModFeature keep = feature("keep");
  ModFeature dev = feature("dev");
  dev.channel = kModChannelDeveloper;
  p.features = {dev, keep};
  p.options = {option("dev", "o1", kModOptionBoolean, "false"), option("keep", "o2", kModOptionBoolean, "true")};
  p.constraints = {requires_feature("dev", "keep")};
  p.resources.resize(2);
  p.resources[0].feature = "keep";
  p.resources[1].feature = "dev";
  p.plugins.resize(1);
  p.plugins[0].feature = "dev";
  // The derived disc entry has no developer feature tied to it, so it must survive the removal.
  p.derived_discs.resize(1);
  // The result tells whether a feature is left: true here because "keep" remains, false for the
  // package below whose one feature is a developer one.
  EXPECT_TRUE(p.remove_developer_features());
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "keep");
  ASSERT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.options[0].id, "o2");
  EXPECT_TRUE(p.constraints.empty());
  EXPECT_EQ(p.resources.size(), 1u);
  EXPECT_TRUE(p.plugins.empty());
  EXPECT_EQ(p.derived_discs.size(), 1u);

  ModPackage only = package("only", "1.0.0");
  only.features = {dev};
  EXPECT_FALSE(only.remove_developer_features());

  // At scan: a package left with no feature is left out without a note.
  TempDir dir;
  const fs::path root = dir.path / "mods";
  const std::string dev_feature = "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n";
  write_package(root, "installed", "gone", "1.0.0", dev_feature);
  write_package(root, "installed", "kept", "1.0.0", dev_feature + "[[feature]]\nid = \"k\"\nname = \"K\"\n");
  ModPackageManager m(root);
  // Must be set before the scan, which is where the features are dropped. It is true by default.
  m.keep_developer_features = false;
  ASSERT_TRUE(m.scan());
  EXPECT_EQ(catalog_keys(m), std::vector<std::string>{"kept@1.0.0:i"});
  EXPECT_TRUE(m.messages.empty());
  EXPECT_EQ(m.catalog["kept"]["1.0.0"]->features.size(), 1u);
}

// Migration: the hook fails every rename (forcing the copy) or every rename and copy.
int g_fail_mask = 0;
// Returning false makes a step fail. Bit 1 covers renames and bit 2 copies, so mask 1 leaves the
// copy fallback working and mask 3 blocks both ways; other steps go ahead.
bool folder_hook(ModFolderStep step) {
  return !((step == ModFolderStep::Rename && (g_fail_mask & 1)) || (step == ModFolderStep::Copy && (g_fail_mask & 2)));
}

// Follows one version out of the old "packages" folder: by rename, by copy, by neither, and when
// the same version is already in one of the newer folders.
TEST(ModCatalog, MigrationTable) {
  struct Case {
    const char* name;
    int fail_mask;
    bool shipped_copy;
    bool installed_copy;
    bool old_left;
    std::string message_part;
  } cases[] = {
      {"rename", 0, false, false, false, ""},
      {"copy fallback", 1, false, false, false, ""},
      {"copy fails too", 3, false, false, true, ": could not migrate 1 package version(s) to "},
      {"shipped copy wins", 3, true, false, false, ""},
      {"installed copy wins", 3, false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(std::to_string(c.fail_mask) + c.name);
    const fs::path root = dir.path / "mods";
    write_package(root, "packages", "foo", "1.0.0");
    write_text(root / "packages/foo/1.0.0/data/payload.bin", "payload");
    // With a shipped or installed copy present, the migration succeeds even under mask 3. The old
    // version is then discarded, not moved, so neither a rename nor a copy is needed.
    if (c.shipped_copy) write_package(root, "bundled", "foo", "1.0.0");
    if (c.installed_copy) write_package(root, "installed", "foo", "1.0.0");
    g_fail_mask = c.fail_mask;
    mod_set_folder_step_hook(folder_hook);
    ModPackageManager m(root);
    ASSERT_TRUE(m.scan());
    // The hook is process-wide, so it is taken out as soon as the scan is over; later tests would
    // otherwise have their renames fail.
    mod_set_folder_step_hook(nullptr);
    EXPECT_EQ(fs::exists(root / "packages"), c.old_left);
    if (c.message_part.empty()) {
      EXPECT_TRUE(m.messages.empty());
      ASSERT_EQ(m.catalog["foo"].size(), 1u);
      if (!c.shipped_copy && !c.installed_copy) {
        // The payload has 7 bytes and sits in a subfolder, so its size shows that the whole tree
        // was moved and not just the manifest.
        EXPECT_EQ(mods_test::read_bytes(root / "installed/foo/1.0.0/data/payload.bin").size(), 7u);
      }
    } else {
      ASSERT_EQ(m.messages.size(), 1u);
      EXPECT_NE(m.messages[0].find(c.message_part), std::string::npos) << m.messages[0];
      EXPECT_EQ(m.messages[0].rfind((root / "packages").string(), 0), 0u);
      // A version that could not be migrated stays on disk but is not loaded from the old folder.
      EXPECT_TRUE(m.catalog.empty());
    }
    // No partial copy is left behind under the staging folder.
    std::error_code ec;
    // The error_code overload yields an empty range when .staging does not exist, so a missing
    // folder counts as nothing left behind.
    for (const auto& e : fs::directory_iterator(root / ".staging", ec)) ADD_FAILURE() << e.path();
  }
}

// The package tree of the killed-migration test: the manifest and a few payload files.
void write_tree(const fs::path& root, int index) {
  const std::string id = "pkg" + std::to_string(index);
  const fs::path dir = write_package(root, "packages", id, "1.0.0");
  // Sizes grow from 4096 to 32768 bytes, about 144 KB per package, which gives the kill a chance
  // to land inside a copy and makes a cut file show up by its length.
  for (int f = 0; f < 8; ++f) write_text(dir / ("file" + std::to_string(f)), std::string(4096 * (f + 1), char('a' + f)));
}

// Compares file sizes, which is enough to notice a copy that stopped partway; contents and the
// manifest are not looked at here.
bool tree_whole(const fs::path& dir) {
  for (int f = 0; f < 8; ++f) {
    if (mods_test::read_bytes(dir / ("file" + std::to_string(f))).size() != size_t(4096 * (f + 1))) return false;
  }
  return true;
}

// A child process migrates six packages by copying and is killed after a random delay below 20 ms.
// A second scan must then find each version complete, wherever the first one was stopped.
TEST(ModCatalog, MigrationKilledMidwayLeavesVersionsWholeOrAbsent) {
  // The fixed seed repeats the same delays on each run, although where the child is at that moment
  // still depends on the machine.
  std::mt19937 rng(27);
  for (int round = 0; round < 12; ++round) {
    TempDir dir(std::to_string(round));
    const fs::path root = dir.path / "mods";
    for (int i = 0; i < 6; ++i) write_tree(root, i);
    // The mask and hook are set in the child's copy of memory alone, so the parent's later scan
    // runs with ordinary renames.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_fail_mask = 1;  // every version goes through the copy
      mod_set_folder_step_hook(folder_hook);
      ModPackageManager m(root);
      m.scan();
      ::_exit(0);
    }
    ::usleep(rng() % 20000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ModPackageManager m(root);
    // This scan has to finish what the child left undone, whether a version was still in the old
    // folder, partly copied or already in place.
    ASSERT_TRUE(m.scan());
    for (int i = 0; i < 6; ++i) {
      const std::string id = "pkg" + std::to_string(i);
      ASSERT_EQ(m.catalog.count(id), 1u) << "round " << round << " " << id;
      EXPECT_TRUE(tree_whole(root / "installed" / id / "1.0.0")) << id;
    }
    EXPECT_FALSE(fs::exists(root / "packages"));
  }
}

TEST(ModCatalog, InstallArchiveAddsTheVersion) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  const fs::path src = dir.path / "src";
  write_text(src / "manifest.toml",
             manifest("zipped", "1.0.0",
                      "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n"
                      "[[feature]]\nid = \"k\"\nname = \"K\"\n"));
  const fs::path zip = dir.path / "p.zip";
  // Starts as a failure, so a command that never reports a status can't pass for success.
  int status = -1;
  mods_test::run(mods_test::python() + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                 "z.write(sys.argv[2],'manifest.toml'); z.close()\" '" + zip.string() + "' '" +
                 (src / "manifest.toml").string() + "'", &status);
  ASSERT_EQ(status, 0);
  // Shipping 0.9.0 is what sets has_shipped_version on the installed 1.0.0 further down.
  write_package(root, "bundled", "zipped", "0.9.0");
  ModPackageManager m(root);
  ASSERT_TRUE(m.scan());
  // Switched off after the scan, so the drop from two features to one can be credited to
  // install_archive applying the filter itself.
  m.keep_developer_features = false;
  std::string error;
  ASSERT_TRUE(m.install_archive(zip, &error)) << error;
  const ModPackageRef p = m.catalog["zipped"]["1.0.0"];
  ASSERT_TRUE(p);
  EXPECT_EQ(p->installed, 1u);
  EXPECT_TRUE(p->has_shipped_version);
  EXPECT_EQ(p->features.size(), 1u);
  EXPECT_EQ(p->root, root / "installed/zipped/1.0.0");
  // The same archive a second time is refused, since installing must not overwrite a version that
  // is already there.
  EXPECT_FALSE(m.install_archive(zip, &error));
  EXPECT_EQ(error, "package version is already installed");
}

// A valid callback for the registry calls; the audit compares ids and has no use for the result.
int activation() { return 0; }

// Covers the id rules of the registry, then compares the registered plugins with those the
// manifests declare.
TEST(ModCatalog, PluginAudit) {
  // The registry is shared by the whole process, so it is emptied before the test and again at its
  // end; other registrations would show up as undeclared.
  registry_clear();
  const ModPluginAudit none = mod_scan_manifests({});
  EXPECT_EQ(none.manifests, 0u);
  EXPECT_TRUE(none.declared.empty() && none.errors.empty() && none.undeclared.empty());

  ASSERT_TRUE(registry_set_activation("psx.zeta", activation));
  ASSERT_TRUE(registry_set_activation("psx.alpha", activation));
  // The refusals in turn: an id already taken, one with an upper-case letter and one of 97
  // characters. 96 characters is the longest accepted.
  EXPECT_FALSE(registry_set_activation("psx.alpha", activation));
  EXPECT_FALSE(registry_set_activation("Bad", activation));
  EXPECT_FALSE(registry_set_activation(std::string(97, 'a'), activation));
  EXPECT_TRUE(registry_set_activation(std::string(96, 'a'), activation));
  EXPECT_FALSE(mod_registry_set_activation(nullptr, activation));
  // A refused null callback must not leave the id behind, which the next line checks.
  EXPECT_FALSE(registry_set_activation("psx.null", nullptr));
  EXPECT_FALSE(mod_hooks_registered("psx.null"));
  EXPECT_TRUE(mod_hooks_registered("psx.alpha"));

  TempDir dir;
  const std::string plugin = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.zeta\"\n";
  // Folder names and depth are free here: the audit finds manifests at a/x/p1/1.0.0 as well as the
  // broken one at a/z/bad.
  write_package(dir.path / "a", "x", "p1", "1.0.0", plugin);
  write_package(dir.path / "a", "y", "p2", "1.0.0");
  write_text(dir.path / "a/z/bad/manifest.toml", "oops");
  write_text(dir.path / "file.txt", "x");
  const ModPluginAudit audit =
      mod_scan_manifests({(dir.path / "a").string(), (dir.path / "file.txt").string()});
  // Counts the manifests that could be read. The broken one is reported under errors instead.
  EXPECT_EQ(audit.manifests, 2u);
  EXPECT_EQ(audit.declared, std::vector<std::string>{"psx.zeta"});
  // Registered ids that no manifest names, in sorted order: the run of 'a' characters comes before
  // "psx.alpha" although it was registered later. psx.zeta is declared and so is absent.
  EXPECT_EQ(audit.undeclared, (std::vector<std::string>{std::string(96, 'a'), "psx.alpha"}));
  ASSERT_EQ(audit.errors.size(), 2u);
  // Errors follow the order of the given paths, so the broken manifest under "a" comes first and
  // the plain file second.
  EXPECT_EQ(audit.errors[1], (dir.path / "file.txt").string() + ": not a directory");
  registry_clear();
  EXPECT_TRUE(mod_hook_ids().empty());
}

}  // namespace
