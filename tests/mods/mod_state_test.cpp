// "state.toml": the reader's grammar, what the writer writes (judged by Python's tomllib), round trips of
// awkward texts, the messages of failed writes, and saves killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "config/quoted_text.h"
#include "mod_catalog_support.h"

namespace {

using namespace catalog_test;
using mods_test::TempDir;

std::string json_text(const std::string& s) {
  std::string out = "\"";
  json_escape_append(out, s);
  return out + "\"";
}

std::string json_map(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  // The text starts as "{", so a size above 1 means that an entry is already there and a comma is
  // due.
  for (const auto& [k, v] : m) out += (out.size() > 1 ? "," : "") + json_text(k) + ":" + json_text(v);
  return out + "}";
}

// The selection as tomllib must read the written file (catalog empty: no package "enabled" or "values").
std::string expected_json(const ModPackageManager& m) {
  // Bindings hold paths, so they are turned into strings first to go through json_map like the
  // other tables.
  std::map<std::string, std::string> sources;
  for (const auto& [k, v] : m.source_bindings) sources[k] = v.string();
  std::string packages = "[", features = "[";
  // Tables compare without regard to order but arrays do not, so the file must list packages and
  // features in the iteration order of these maps.
  for (const auto& [id, s] : m.selection) {
    if (packages.size() > 1) packages += ",";
    // An empty version is left out rather than written as an empty string, and the file has to do
    // the same for the structures to be equal.
    packages += "{\"id\":" + json_text(id) + (s.version.empty() ? "" : ",\"version\":" + json_text(s.version)) + "}";
    for (const auto& [fid, f] : s.features) {
      if (features.size() > 1) features += ",";
      features += "{\"package_id\":" + json_text(id) + ",\"id\":" + json_text(fid) +
                  ",\"enabled\":" + (f.enabled ? "true" : "false");
      if (!f.values.empty()) features += ",\"values\":" + json_map(f.values);
      if (!f.resources.empty()) features += ",\"resources\":" + json_map(f.resources);
      features += "}";
    }
  }
  // Empty sections are left out altogether, so an empty selection gives just the format version.
  std::string out = "{\"format_version\":2";
  if (!sources.empty()) out += ",\"sources\":" + json_map(sources);
  if (packages.size() > 1) out += ",\"package\":" + packages + "]";
  if (features.size() > 1) out += ",\"feature\":" + features + "]";
  return out + "}";
}

// Python's tomllib reads the file and must find exactly the expected structure.
void judge_with_tomllib(const fs::path& state, const std::string& json) {
  const fs::path expected = state.parent_path() / "expected.json";
  write_text(expected, json);
  int status = -1;
  // The script prints "same" or both structures. Since stderr is joined to the output, a parse
  // error from tomllib also ends up in the failure message.
  const std::string out = mods_test::run(
      mods_test::python() +
          " -c \"import tomllib,json,sys; a=tomllib.load(open(sys.argv[1],'rb')); b=json.load(open(sys.argv[2])); "
          "print('same' if a==b else repr(a)+' != '+repr(b))\" '" +
          state.string() + "' '" + expected.string() + "' 2>&1",
      &status);
  EXPECT_EQ(out, "same\n") << json;
}

// Fills a state with texts that break a careless writer: quotes, backslashes, line breaks, control
// bytes and multi-byte UTF-8, in paths and versions as well as values.
ModPackageManager awkward_state(const fs::path& root) {
  ModPackageManager m(root);
  m.source_bindings["shared.disc"] = "/data/dir with \"quotes\"\\back/\xC3\xA9t\xC3\xA9.bin";
  ModSelection& a = m.selection["pkg.a"];
  a.version = "1.0.0-rc\"1";
  ModFeatureSelection& f = a.features["feat"];
  f.enabled = true;
  f.enabled_set = true;
  // The dotted key must be written quoted, or TOML would read it as nested tables. The raw bytes
  // 0x01 and 0x7F are not allowed in a TOML basic string, so they have to be escaped.
  f.values["dotted.option.id"] = "quote\" back\\ lf\n cr\r tab\t del\x7F nul-free \x01 \xE2\x82\xAC";
  f.values["plain"] = "5";
  f.resources["res-1"] = "/tmp/x\ty.bin";
  // Off but set: an explicit "no" must survive the round trip as a choice, not vanish as a
  // default.
  m.selection["pkg.b"].features["off"].enabled_set = true;
  // Indexing alone creates the entry. A package with no version and no features must still be
  // written and read back, which makes the count of 3 below.
  m.selection["pkg.c"];
  return m;
}

// The file is checked twice, by an independent TOML parser and by the project's own reader, so a
// mistake shared by writer and reader cannot hide itself.
TEST(ModState, RoundTripAndTomllib) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  const ModPackageManager m = awkward_state(root);
  std::string error;
  ASSERT_TRUE(m.save_state(&error)) << error;
  judge_with_tomllib(root / "state.toml", expected_json(m));
  ModPackageManager back(root);
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.source_bindings, m.source_bindings);
  ASSERT_EQ(back.selection.size(), 3u);
  const ModFeatureSelection& f = back.selection["pkg.a"].features["feat"];
  EXPECT_EQ(back.selection["pkg.a"].version, m.selection.at("pkg.a").version);
  EXPECT_EQ(f.values, m.selection.at("pkg.a").features.at("feat").values);
  EXPECT_EQ(f.resources, m.selection.at("pkg.a").features.at("feat").resources);
  EXPECT_TRUE(f.enabled && f.enabled_set);
  EXPECT_FALSE(back.selection["pkg.b"].features["off"].enabled);

  // Saving what was loaded writes the same text again.
  std::string first, second;
  // UINT64_MAX lifts the size cap, so the comparison sees the whole text.
  ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, first).ok);
  ASSERT_TRUE(back.save_state());
  ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, second).ok);
  EXPECT_EQ(first, second);
  // The second save found an older file and kept it as the .bak. The .tmp must be gone, since
  // publishing renames it over state.toml.
  EXPECT_TRUE(fs::exists(root / "state.toml.bak"));
  EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));
}

TEST(ModState, WrittenLayout) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  ModPackageManager m(root);
  ASSERT_TRUE(m.save_state());
  std::string text;
  ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, text).ok);
  EXPECT_EQ(text, "format_version = 2\n");

  // A legacy package in the catalog keeps "enabled" and its values; a feature left at its default is written
  // with the manifest's default.
  ModPackage legacy = legacy_package("leg", "1.0.0");
  // The writer consults the catalog to tell legacy packages from feature-style ones, so both must
  // be added before the save.
  add(m, legacy);
  ModPackage fs_pkg = package("fea", "2.0.0");
  fs_pkg.features = {feature("on", true), feature("off")};
  add(m, fs_pkg);
  m.selection["leg"].enabled = true;
  m.selection["leg"].values["o.x"] = "v";
  m.selection["fea"].enabled = true;  // not written for a feature-style package
  m.selection["fea"].features["on"];  // enabled_set false, default on
  // The manifest has no such feature, so there is no default to fall back on: the entry is kept
  // and written with its own value.
  m.selection["fea"].features["unknown"].enabled = true;
  ASSERT_TRUE(m.save_state());
  ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, text).ok);
  // Packages come out sorted by id, "fea" before "leg" although "leg" was added first, and
  // features follow after the last package.
  EXPECT_EQ(text,
            "format_version = 2\n\n[[package]]\nid = \"fea\"\n\n[[package]]\nid = \"leg\"\nenabled = true\n"
            "[package.values]\n\"o.x\" = \"v\"\n\n[[feature]]\npackage_id = \"fea\"\nid = \"on\"\nenabled = true\n\n"
            "[[feature]]\npackage_id = \"fea\"\nid = \"unknown\"\nenabled = true\n");
  ModPackageManager back(root);
  ASSERT_TRUE(back.load_state());
  // The reload turns the default into an explicit choice: "on" was saved with enabled_set false
  // and comes back with it true.
  EXPECT_TRUE(back.selection["fea"].features["on"].enabled && back.selection["fea"].features["on"].enabled_set);
  // The true set above was never written for this feature-style package, so it is lost on reload.
  EXPECT_FALSE(back.selection["fea"].enabled);
  EXPECT_EQ(back.selection["leg"].values.at("o.x"), "v");
}

TEST(ModState, Grammar) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: loads; else a part of the message
    std::function<void(const ModPackageManager&)> check;
  };
  // The reader is lenient with a package's own "enabled" and "version", where a wrong type counts
  // as absent, but strict with features, ids, bindings and option values, where it fails the load.
  const std::vector<Case> cases = {
      {"only the version", "format_version = 2\n", "", [](const ModPackageManager& m) { EXPECT_TRUE(m.selection.empty()); }},
      {"version 3", "format_version = 3\n", "unsupported state format_version", nullptr},
      {"float version", "format_version = 2.0\n", "integer", nullptr},
      {"no version", "\n", "format_version", nullptr},
      {"syntax error", "format_version = = 2\n", "state.toml", nullptr},
      {"version 1 ignores features",
       "format_version = 1\n[[package]]\nid = \"a\"\nenabled = true\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n",
       "", [](const ModPackageManager& m) {
         // Version 1 has no features: the [[feature]] table is skipped without an error while the
         // package entry still counts.
         EXPECT_TRUE(m.selection.at("a").enabled);
         EXPECT_TRUE(m.selection.at("a").features.empty());
       }},
      {"enabled integer on a package", "format_version = 2\n[[package]]\nid = \"a\"\nenabled = 1\nversion = 3\n", "",
       [](const ModPackageManager& m) {
         // Both fields have the wrong type here, the integers 1 and 3, and both are left at their
         // defaults.
         EXPECT_FALSE(m.selection.at("a").enabled);
         EXPECT_TRUE(m.selection.at("a").version.empty());
       }},
      {"enabled integer on a feature",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = 1\n", "boolean", nullptr},
      {"scalar values",
       "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nn = 5\nb = true\ns = \"x\"\n", "",
       [](const ModPackageManager& m) {
         const auto& v = m.selection.at("a").values;
         // Option values are kept as text, so the integer 5 becomes "5" and the boolean becomes
         // "true". Floats are refused in the next case.
         EXPECT_EQ(v.at("n"), "5");
         EXPECT_EQ(v.at("b"), "true");
         EXPECT_EQ(v.at("s"), "x");
       }},
      {"float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nf = 1.5\n",
       "state option values must be scalar", nullptr},
      {"float feature value",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nf = 1.5\n",
       "state feature option values must be scalar", nullptr},
      {"feature creates its package",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n", "",
       [](const ModPackageManager& m) {
         // No [[package]] entry names "a"; the feature entry creates its selection, with the
         // package itself left disabled.
         EXPECT_FALSE(m.selection.at("a").enabled);
         // Writing "enabled = false" counts as a choice, so enabled_set is true even though the
         // feature is off.
         EXPECT_TRUE(m.selection.at("a").features.at("f").enabled_set);
       }},
      {"later package entry wins",
       "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1\"\n[[package]]\nid = \"a\"\nenabled = true\n", "",
       [](const ModPackageManager& m) {
         // The second entry replaces the first instead of merging with it, so version "1" is gone.
         EXPECT_TRUE(m.selection.at("a").version.empty());
         EXPECT_TRUE(m.selection.at("a").enabled);
       }},
      {"upper-case resource id",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nR = \"x\"\n",
       "invalid state feature resource id", nullptr},
      {"integer resource path",
       "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 7\n",
       "state feature resource paths must be strings", nullptr},
      {"bad package id", "format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id", nullptr},
      {"bad feature identity", "format_version = 2\n[[feature]]\npackage_id = \".a\"\nid = \"f\"\nenabled = true\n",
       "invalid state feature identity", nullptr},
      {"bad binding", "format_version = 2\n[sources]\nok = 5\n", "invalid shared source binding", nullptr},
      {"bad binding id", "format_version = 2\n[sources]\nBAD = \"x\"\n", "invalid shared source binding", nullptr},
      {"package not an array", "format_version = 2\npackage = 5\n", "array", nullptr},
      {"missing id", "format_version = 2\n[[package]]\nenabled = true\n", "id", nullptr},
      {"values not a table", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = 5\n", "table", nullptr},
      {"oversized text", "format_version = 2\n#" + std::string(300000, 'x') + "\n", "larger than", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path / "mods";
    write_text(root / "state.toml", c.text);
    // The catalog of this manager is empty, so none of the ids loaded here needs an installed
    // package.
    ModPackageManager m(root);
    std::string error;
    const bool ok = m.load_state(&error);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << error;
      if (c.check) c.check(m);
    } else {
      EXPECT_FALSE(ok);
      // rfind with position 0 tests for a prefix: the message must open with the path of the file,
      // whichever layer found the error.
      EXPECT_EQ(error.rfind((root / "state.toml").string() + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// The hook is a plain function and cannot capture, so the step to fail is passed through this
// global.
AtomicFileStep g_failing_step;
// Returning false makes the named step fail; the other steps go ahead.
bool failing_step_hook(AtomicFileStep step) { return step != g_failing_step; }

TEST(ModState, FailedWritesKeepTheOldFile) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  ModPackageManager m(root);
  m.selection["old"];
  ASSERT_TRUE(m.save_state());
  std::string before;
  ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, before).ok);
  // Added in memory after the first save, so a file that was wrongly replaced would differ from
  // "before".
  m.selection["new"];
  struct Case {
    AtomicFileStep step;
    std::string prefix;
  } cases[] = {{AtomicFileStep::WriteTemp, "cannot write " + (root / "state.toml.tmp").string()},
               {AtomicFileStep::Rename, "cannot publish state: "}};
  for (const Case& c : cases) {
    g_failing_step = c.step;
    atomic_file_set_step_hook(failing_step_hook);
    std::string error;
    EXPECT_FALSE(m.save_state(&error));
    // The hook applies to later atomic writes too, so it is removed before an ASSERT can leave the
    // test.
    atomic_file_set_step_hook(nullptr);
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    std::string after;
    ASSERT_TRUE(file_read_capped(root / "state.toml", UINT64_MAX, after).ok);
    EXPECT_EQ(after, before);
  }
  // A path that is not UTF-8 would make the file unreadable: refused before anything is written.
  m.source_bindings["src"] = fs::path("/tmp/\xFF\xFE");
  std::string error;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error, "path is not valid UTF-8");
  // A file where the mods folder should be.
  ModPackageManager blocked(root / "state.toml" / "sub");
  EXPECT_FALSE(blocked.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

TEST(ModState, KilledSavesLeaveOldOrNewWhole) {
  TempDir dir;
  const fs::path root = dir.path / "mods";
  // The two states share their ids but differ in the flag and value of all 40 packages, 200 times
  // 'a' against 200 times 'b', so a file mixed from both would show. The size also gives a kill
  // more chance to land inside a write.
  auto make = [&](int which) {
    ModPackageManager m(root);
    for (int i = 0; i < 40; ++i) {
      ModFeatureSelection& f = m.selection["pkg" + std::to_string(i)].features["f"];
      f.enabled = which == 1;
      f.enabled_set = true;
      f.values["v"] = std::string(200, char('a' + which));
    }
    return m;
  };
  const ModPackageManager a = make(0), b = make(1);
  // Saved before the first fork, so a whole file exists even if the child dies before finishing a
  // save.
  ASSERT_TRUE(a.save_state());
  // The fixed seed repeats the same delays, from 1000 to 8999 microseconds, though where each kill
  // lands still depends on scheduling.
  std::mt19937 rng(109);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves both states in turn until it is killed. The loop has no exit, so the child
      // never returns into the test framework.
      for (int i = 0;; ++i) (i % 2 ? a : b).save_state();
    }
    ::usleep(1000 + rng() % 8000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that no writer is left when the file is loaded, and reaps
    // the process before the next round.
    int status = 0;
    ::waitpid(child, &status, 0);
    ModPackageManager loaded(root);
    std::string error;
    ASSERT_TRUE(loaded.load_state(&error)) << "round " << round << ": " << error;
    ASSERT_EQ(loaded.selection.size(), 40u);
    // The first letter of one value tells which state was published; the other packages must then
    // all agree with it. Either state is acceptable, a blend is not.
    const bool is_a = loaded.selection.at("pkg0").features.at("f").values.at("v")[0] == 'a';
    const ModPackageManager& want = is_a ? a : b;
    for (const auto& [id, s] : want.selection) {
      const ModFeatureSelection& got = loaded.selection.at(id).features.at("f");
      EXPECT_EQ(got.enabled, s.features.at("f").enabled);
      EXPECT_EQ(got.values, s.features.at("f").values);
    }
  }
}

// A missing file is a normal first start, not an error. The load replaces what was in memory, so
// the entries set beforehand must be gone.
TEST(ModState, MissingFileIsAnEmptyState) {
  TempDir dir;
  ModPackageManager m(dir.path / "none");
  m.selection["x"];
  m.source_bindings["y"] = "z";
  EXPECT_TRUE(m.load_state());
  EXPECT_TRUE(m.selection.empty() && m.source_bindings.empty());
}

}  // namespace
