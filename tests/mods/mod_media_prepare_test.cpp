// Media preparation with preparers registered by the test: every refusal, the all-or-nothing selection, the
// launch-timing record of each call, and the folder prepared media go to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/startup/launch_timing.h"
#include "mods/mod_host.h"
#include "mod_catalog_support.h"
#include "mods/plan/mod_media_preparers.h"

namespace {

using namespace catalog_test;
using mods_test::TempDir;

ModResource res(const std::string& feature, const std::string& id, bool input, bool required,
                const std::string& sha = "") {
  ModResource r;
  r.feature = feature;
  r.id = id;
  r.label = "Label " + id;
  r.input_only = input;
  r.required = required;
  r.sha256 = sha;
  return r;
}

// Sixty-four hex digits, the length of a SHA-256 digest in hex. In this package it separates the
// outputs a preparer may return from plain, whose empty sha256 gets it refused as unverified.
const std::string kSha(64, 'b');

// "media" prepares with provider "prov": feature "f" (on) has inputs in (required) and opt, outputs out
// (required, verified) and extra (optional, verified), and an unverified resource plain.
ModPackage media_package(const std::string& id = "media", const std::string& provider = "prov") {
  ModPackage p = package(id, "1.0.0");
  p.prepare = provider;
  p.features = {feature("f", true), feature("g")};
  // gout is a verified output like out, but it belongs to g. Returning it while f is prepared
  // shows that outputs are matched against the one feature in the request, not the whole package.
  p.resources = {res("f", "in", true, true), res("f", "opt", true, false), res("f", "out", false, true, kSha),
                 res("f", "extra", false, false, kSha), res("f", "plain", false, false), res("g", "gout", false, true, kSha)};
  return p;
}

// What a test preparer saw. count tells a refusal made before the preparer ran (0) from one made
// on its result (1).
struct Calls {
  int count = 0;
  std::map<std::string, fs::path> last_inputs;
  std::string last_feature;
};

// Builds a preparer that answers with fixed results. outputs, ok and error are copied into it, but
// calls is held by reference, so the Calls object must outlive every call made through the
// registry.
MediaPreparerFn preparer(Calls& calls, std::map<std::string, fs::path> outputs, bool ok = true,
                         const std::string& error = "") {
  return [&calls, outputs, ok, error](const MediaPreparationRequest& r, std::map<std::string, fs::path>& out,
                                      std::string& e) {
    ++calls.count;
    calls.last_inputs = r.inputs;
    calls.last_feature = r.feature_id;
    // The outputs are handed over even when ok is false, and the error even when it is true, so
    // the caller's handling of both is what gets tested.
    out = outputs;
    e = error;
    return ok;
  };
}

// The preparer registry and mod_host are global to the process, so both are put back around each
// test; otherwise a name registered by one test would be refused as a duplicate in the next.
class ModMediaPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_media_preparers().clear();
    // The start-up code's timer: one launch-timing scope per preparer call.
    mod_host = ModHost{.launch_scope_open = launch_timing_host_open, .launch_scope_close = launch_timing_host_close};
    dir_ = std::make_unique<TempDir>();
    input_ = dir_->path / "input.bin";
    write_text(input_, "in");
  }
  void TearDown() override {
    mod_media_preparers().clear();
    mod_host = ModHost{};
  }
  // Gives a manager with p added and the required input in chosen. The choice is stored under the
  // id "media" whatever p is called, so a package with another id needs its own selection entry.
  ModPackageManager manager(ModPackage p) {
    ModPackageManager m(dir_->path / "mods");
    add(m, std::move(p));
    m.selection["media"].features["f"].resources["in"] = input_.string();
    return m;
  }
  std::unique_ptr<TempDir> dir_;
  fs::path input_;
};

// Each row starts from an empty registry and a fresh manager, then breaks one thing. Whatever the
// reason for the refusal, the selected resources of f must come out as they went in.
TEST_F(ModMediaPrepare, RefusalsTable) {
  Calls calls;
  struct Case {
    const char* name;
    // Runs after the manager has its input selected, so a row can also take that choice away.
    std::function<void(ModPackageManager&, Calls&)> setup;
    std::string error;  // empty: success
    int calls;
  };
  // Satisfies the one required output, so a row that registers it is refused for its own reason
  // and not for an omitted output.
  const std::map<std::string, fs::path> good = {{"out", "/media/out.bin"}};
  const std::vector<Case> cases = {
      {"not installed", [](ModPackageManager&, Calls&) {}, "Name media: media preparer is not installed", 0},
      {"required input missing",
       [&](ModPackageManager& m, Calls& c) {
         m.selection["media"].features["f"].resources.clear();
         media_preparer_register("prov", preparer(c, good), nullptr);
       },
       "Name media: select Label in", 0},
      {"preparer fails",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {}, false, "boom"), nullptr); },
       "Name media: boom", 1},
      {"output names an input",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {{"in", "/x"}}), nullptr); },
       "preparer returned an undeclared or unverified output", 1},
      {"output undeclared",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {{"zzz", "/x"}}), nullptr); },
       "preparer returned an undeclared or unverified output", 1},
      {"output unverified",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {{"plain", "/x"}}), nullptr); },
       "preparer returned an undeclared or unverified output", 1},
      {"output of another feature",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {{"gout", "/x"}}), nullptr); },
       "preparer returned an undeclared or unverified output", 1},
      {"no outputs", [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, {}), nullptr); },
       "Name media: preparer omitted Label out", 1},
      {"output not UTF-8",
       [&](ModPackageManager&, Calls& c) {
         // The byte FF cannot occur in UTF-8, so this path has no valid text form to store in the
         // selection.
         media_preparer_register("prov", preparer(c, {{"out", fs::path("/x/\xFF")}}), nullptr);
       },
       "path is not valid UTF-8", 1},
      {"preparer throws",
       [&](ModPackageManager&, Calls& c) {
         media_preparer_register(
             "prov",
             [&c](const MediaPreparationRequest&, std::map<std::string, fs::path>&, std::string&) -> bool {
               // Counted before the throw, so the row can still expect one call. The exception's
               // text comes back as the error, without the package name in front.
               ++c.count;
               throw std::runtime_error("thrown");
             },
             nullptr);
       },
       "thrown", 1},
      {"empty alternate",
       [&](ModPackageManager&, Calls& c) { media_preparer_register("prov", preparer(c, good), nullptr); },
       "Name media: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod_media_preparers().clear();
    calls = Calls{};
    ModPackageManager m = manager(media_package());
    c.setup(m, calls);
    // Copied after setup, so that the row which clears the inputs itself is not taken for a change
    // made by prepare_media.
    const ModSelectionMap before = m.selection;
    std::string error;
    // Only this row asks for the alternate preparer. It registered nullptr there, so the call
    // fails with no message after the package name, and the main preparer is not used in its
    // place.
    const bool alternate = std::string(c.name) == "empty alternate";
    EXPECT_FALSE(m.prepare_media("SLUS-00001", "/disc.bin", "/imports", &error, alternate));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(calls.count, c.calls);
    EXPECT_EQ(m.selection.at("media").features.at("f").resources, before.at("media").features.at("f").resources);
  }
}

TEST_F(ModMediaPrepare, SkipsAndSuccess) {
  Calls calls;
  // No package names a preparer; one whose features are all off; one for another game.
  {
    // Nothing is registered yet, and an active media_package would fail here as not installed.
    // Success therefore means that preparation was skipped.
    ModPackageManager m = manager(package("media", "1.0.0"));
    EXPECT_TRUE(m.prepare_media("SLUS-00001", "/d", "/i"));
    ModPackage off = media_package();
    off.features[0].default_enabled = false;
    ModPackageManager m2 = manager(off);
    EXPECT_TRUE(m2.prepare_media("SLUS-00001", "/d", "/i"));
    ModPackageManager m3 = manager(media_package());
    EXPECT_TRUE(m3.prepare_media("SCES-99999", "/d", "/i"));
  }
  // The main preparer returns the optional extra too, while the alternate returns only out; both
  // must be accepted.
  ASSERT_TRUE(media_preparer_register("prov", preparer(calls, {{"out", "/media/out.bin"}, {"extra", "/media/e"}}),
                                      preparer(calls, {{"out", "/alt/out.bin"}})));
  // The second registration of a name is refused and the first stays. Had this one replaced it,
  // its empty outputs would make the call below fail for omitting out.
  EXPECT_FALSE(media_preparer_register("prov", preparer(calls, {}), nullptr));
  EXPECT_FALSE(media_preparer_register("Bad", preparer(calls, {}), nullptr));
  EXPECT_FALSE(media_preparer_register("empty", nullptr, nullptr));

  ModPackage p = media_package();
  p.id = std::string(70, 'm');  // labels are cut to 63 characters
  ModPackageManager m(dir_->path / "mods");
  add(m, p);
  // Selected by hand because manager() would store the input under "media", not under this id.
  m.selection[p.id].features["f"].resources["in"] = input_.string();
  // The total is compared as a difference, since earlier tests in the same process may have added
  // records.
  const uint64_t before = launch_timing_read(256).total;
  std::string error;
  ASSERT_TRUE(m.prepare_media("SLUS-00001", "/disc.bin", "/imports", &error)) << error;
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.last_feature, "f");
  EXPECT_EQ(calls.last_inputs.at("in"), input_);
  // An optional input without a choice is still listed, with an empty path; at() would throw if
  // the key were left out.
  EXPECT_EQ(calls.last_inputs.at("opt"), fs::path());  // optional input without a choice
  const auto& resources = m.selection.at(p.id).features.at("f").resources;
  EXPECT_EQ(resources.at("out"), "/media/out.bin");
  EXPECT_EQ(resources.at("extra"), "/media/e");
  const LaunchTimingSnapshot snap = launch_timing_read(256);
  ASSERT_EQ(snap.total, before + 1);
  const LaunchTimingRecord& r = snap.records.back();
  EXPECT_EQ(r.stage, uint32_t(LAUNCH_STAGE_MEDIA_PROVIDER));
  EXPECT_EQ(std::string(r.package), std::string(63, 'm'));
  EXPECT_EQ(std::string(r.feature), "f");
  EXPECT_EQ(r.ok, 1u);

  // The same manager is prepared again with out already chosen, so the alternate's path has to
  // replace the earlier one.
  ASSERT_TRUE(m.prepare_media("SLUS-00001", "/disc.bin", "/imports", &error, true)) << error;
  EXPECT_EQ(m.selection.at(p.id).features.at("f").resources.at("out"), "/alt/out.bin");
}

TEST_F(ModMediaPrepare, SecondPackageFailingKeepsNeither) {
  Calls a, b;
  ModPackageManager m = manager(media_package("media", "prov"));
  ModPackage second = media_package("zeta", "prov2");
  second.targets = {ModTarget{"*", "", ""}};
  add(m, second);
  // Without its own input zeta would be refused before its preparer ran, and there would be no
  // second timing record.
  m.selection["zeta"].features["f"].resources["in"] = input_.string();
  ASSERT_TRUE(media_preparer_register("prov", preparer(a, {{"out", "/a"}}), nullptr));
  ASSERT_TRUE(media_preparer_register("prov2", preparer(b, {}, false, "no disc"), nullptr));
  const uint64_t before = launch_timing_read(256).total;
  std::string error;
  EXPECT_FALSE(m.prepare_media("SLUS-00001", "/d", "/i", &error));
  EXPECT_EQ(error, "Name zeta: no disc");
  EXPECT_EQ(a.count, 1);
  // The first preparer ran and succeeded, yet its path is not in the selection: results are held
  // back until every package has been prepared.
  EXPECT_EQ(m.selection.at("media").features.at("f").resources.count("out"), 0u);
  const LaunchTimingSnapshot snap = launch_timing_read(256);
  // Both calls are recorded, the failing one last and with ok 0.
  ASSERT_EQ(snap.total, before + 2);
  EXPECT_EQ(snap.records.back().ok, 0u);
  EXPECT_EQ(std::string(snap.records.back().package), "zeta");
}

TEST_F(ModMediaPrepare, ImportsFolder) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Copied into strings before the first setenv, because changing the environment may invalidate
  // the pointers getenv returned.
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  fs::path out;
  std::string error;
  ::setenv("XDG_DATA_HOME", (dir_->path / "xdg").c_str(), 1);
  // HOME has not been touched yet, so XDG_DATA_HOME has to win when it is set.
  ASSERT_TRUE(mod_imports_dir(out, &error)) << error;
  EXPECT_EQ(out, dir_->path / "xdg/corvaline/imports");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The folder exists after the call and only its owner may enter, read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", (dir_->path / "home").c_str(), 1);
  ASSERT_TRUE(mod_imports_dir(out, &error)) << error;
  EXPECT_EQ(out, dir_->path / "home/.local/share/corvaline/imports");
  ::unsetenv("HOME");
  EXPECT_FALSE(mod_imports_dir(out, &error));
  EXPECT_NE(error.find("neither"), std::string::npos);
  // Both variables are unset by now, so one that was absent at the start is simply left absent.
  if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
