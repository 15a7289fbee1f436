// Start-up activation and the launch resolve over packages written at test time: the texture-pack folder names,
// the lines for selections the catalog lacks, the executable and disc fingerprints, and the overlay refusal
// start-up reports.
#include <gtest/gtest.h>

#include "base/hash.h"
#include "mod_plan_support.h"
#include "mods/mod_counters.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_launch.h"
#include "plan_pipeline_support.h"

namespace {

using namespace plan_test;
using mods_test::TempDir;

// The mod runtime and its counters outlive a single test, so each test starts with a new folder
// and cleared counters, and TearDown installs a runtime with empty arguments so that what one test
// activated does not reach the next.
class ModStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    mod_counters_clear();
  }
  void TearDown() override { pipeline_test::runtime_with_stock({}, {}); }
  std::unique_ptr<TempDir> dir_;
};

// One unacceptable byte becomes one underscore, so "a b:c" gives "a_b_c" and the lone byte 0x80
// gives a single "_". An empty id still needs a usable folder name and falls back to "game".
TEST(TexturePackFolderName, Rows) {
  const struct {
    std::string id, folder;
  } rows[] = {{"SLUS-00001_x", "SLUS-00001_x"}, {"a b:c", "a_b_c"}, {"x\x80y", "x_y"}, {"", "game"}};
  for (const auto& r : rows) EXPECT_EQ(mod_texture_pack_folder_name(r.id), r.folder) << r.id;
}

// A key runs to the first '=' of its entry and must match whole, so "a=x=y" has "a" but "ab=1"
// does not. An empty or null list accepts the key asked for. An empty entry between two commas
// counts as an empty key, while a trailing comma opens no entry.
TEST(OptionListHasKey, Rows) {
  const struct {
    const char* list;
    const char* key;
    bool has;
  } rows[] = {
      {"", "any", true},         {"a=1,b=2", "b", true}, {"a=1,b=2", "c", false}, {"flag,b=2", "flag", true},
      {"a=1,", "", false},       {"a=1,,b", "", true},   {"ab=1", "a", false},    {"a=x=y", "a", true},
      {"a=1,b=2", "a=1", false}, {"x,y", "y", true},
  };
  for (const auto& r : rows) EXPECT_EQ(option_list_has_key(r.list, r.key), r.has) << r.list << " / " << r.key;
  EXPECT_TRUE(option_list_has_key(nullptr, "k"));
}

// Resolving with nothing activated must not block a launch: it reports success and leaves no valid
// plan.
TEST_F(ModStartup, ResolveBeforeActivationDoesNothing) {
  mod_runtime_install_for_test(ModPlan{}, ModPackageManager{}, false);
  std::string error = "x";
  EXPECT_TRUE(mod_startup_resolve(pipeline_test::fixture("game.cue"), &error, false));
  EXPECT_FALSE(mod_plan_valid());
}

TEST_F(ModStartup, ActivationKeepsUnknownSelectionsAndSkipsAnUnreadableExecutable) {
  const fs::path mods = dir_->path / "mods";
  write_text(mods / "state.toml", "format_version = 2\n\n[[package]]\nid = \"gone.pkg\"\n");
  std::string error;
  testing::internal::CaptureStdout();
  // The executable path names a file that does not exist. Activation still succeeds, with an empty
  // exe_sha256 and no last error.
  ASSERT_TRUE(mod_startup_activate(mods, kGame, 0xA0010000, (dir_->path / "no.exe").string(), &error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "corvaline: mod selection kept but inactive: gone.pkg is not in this build's mod catalog\n");
  EXPECT_TRUE(mod_runtime_ready());
  EXPECT_EQ(mod_runtime_state().exe_sha256, "");
  EXPECT_EQ(mod_last_error(), "");
  // The trigger address loses its segment bits: 0xA0010000 is stored as 0x00010000.
  EXPECT_EQ(mod_runtime_state().trigger_pc, 0x00010000u);

  // The same image twice: fingerprinted once.
  const fs::path cue = pipeline_test::fixture("mode1.cue");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_startup_resolve(cue, &error, false)) << error;
  ASSERT_TRUE(mod_startup_resolve(cue, &error, false)) << error;
  testing::internal::GetCapturedStdout();
  const char* names[8];
  uint64_t values[8], frames[8];
  // The returned count of 1 shows that the disc hash is the one counter touched. Its value stays 1
  // after two resolves, which relies on SetUp having cleared the counters.
  ASSERT_EQ(mod_counters_read(names, values, frames, 8, nullptr), 1);
  EXPECT_STREQ(names[0], "startup.disc_hash");
  EXPECT_EQ(values[0], 1u);
  // The fingerprint covers the .bin that the cue sheet refers to, not the text of the .cue.
  EXPECT_EQ(mod_runtime_state().disc_hash, pipeline_test::hashlib_file(pipeline_test::fixture("mode1.bin")));
  EXPECT_TRUE(mod_plan_valid());
}

// The default HD texture-pack folder: given to every installed "psx.hd-textures" plugin of a package for this
// game whose "pack" resource is a folder without a path yet, enabled or not.
TEST_F(ModStartup, DefaultTexturePackFolders) {
  const fs::path mods = dir_->path / "mods";
  // Builds a package with one feature, one plugin and one "pack" resource, so that the rows below
  // differ just in target, format and saved path.
  auto hd = [](const std::string& id, const std::string& targets, const std::string& format) {
    Pkg p{id, feature("hd") + plugin("hd", "psx.hd-textures") + "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\n" +
                  "label = \"Pack\"\nformat = \"" + format + "\"\n"};
    p.targets = targets;
    return p;
  };
  // "**" does not count as a match for this game, so that package must end without a default
  // folder.
  const std::string two_stars = "[[target]]\ngame_id = \"**\"\n";
  ModPackageManager m = catalog(mods, {hd("any.game", kAnyTarget, "folder"), hd("dir.kind", kAnyTarget, "directory"),
                                       hd("file.kind", kAnyTarget, "file"), hd("two.stars", two_stars, "folder"),
                                       hd("chosen", kAnyTarget, "folder")});
  m.selection["chosen"].features["hd"].resources["pack"] = (dir_->path / "mine").string();
  fs::create_directories(dir_->path / "mine");
  std::string error;
  // Activation is given just the mods folder, so the chosen path has to reach it through the saved
  // state.toml.
  ASSERT_TRUE(m.save_state(&error)) << error;
  ASSERT_TRUE(mod_startup_activate(mods, "SLUS 1:x", 0, "", &error)) << error;
  // The space and the colon of "SLUS 1:x" both become underscores.
  const fs::path folder = fs::absolute(mods) / "texture-packs" / "SLUS_1_x";
  EXPECT_TRUE(fs::is_directory(folder / "replacements"));
  EXPECT_TRUE(fs::is_directory(folder / "dumps"));
  const ModPackageManager& got = mod_runtime_manager();
  const struct {
    const char* id;
    fs::path pack;
  } rows[] = {{"any.game", folder},
              {"dir.kind", folder},
              {"file.kind", ""},
              {"two.stars", ""},
              {"chosen", dir_->path / "mine"}};
  // The two folder formats receive the default, "file" does not, and a path the user had already
  // chosen is left as it was.
  for (const auto& r : rows) EXPECT_EQ(got.feature_resource_path(r.id, "hd", "pack"), r.pack) << r.id;
}

TEST_F(ModStartup, OverlayChecksumFailureIsTheLaunchError) {
  const fs::path mods = dir_->path / "mods";
  const std::string payload = "0123456789abcdef";
  uint8_t digest[32];
  sha256_digest(payload.data(), payload.size(), digest);
  // "sha256" is the real digest of the payload, so the payload itself passes. "expected_sha256"
  // describes the stock bytes to be replaced and does not match them, which makes the range check
  // the one that fails.
  Pkg pkg{"over.pkg", feature("f", true) +
                          "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
                          "sha256 = \"" +
                          hex_lower(digest, 32) + "\"\nexpected_sha256 = \"" + std::string(64, '0') + "\"\n"};
  pkg.files["payload.bin"] = payload;
  // The target carries the real hash of game.bin, so the package applies to this disc and planning
  // gets as far as the overlay.
  pkg.targets = "[[target]]\ngame_id = \"" + kGame + "\"\ndisc_sha256 = \"" +
                pipeline_test::hashlib_file(pipeline_test::fixture("game.bin")) + "\"\n";
  catalog(mods, {pkg});
  std::string error;
  // Activation succeeds because no disc has been given yet; the mismatch can surface only in the
  // resolve.
  ASSERT_TRUE(mod_startup_activate(mods, kGame, 0x80010000, "", &error)) << error;
  EXPECT_FALSE(mod_startup_resolve(pipeline_test::fixture("game.cue"), &error, true));
  EXPECT_EQ(error, "over.pkg/f: stock overlay range checksum failed");
  EXPECT_FALSE(mod_plan_valid());
  // The feature is on by its manifest default, so the package takes part without a saved
  // selection, and neither call writes one.
  EXPECT_FALSE(fs::exists(mods / "state.toml"));
}

}  // namespace
