/*
 * Checks the port's settings store from the text file to the variables that the rest of the
 * program reads. A file is parsed into a map sorted by key, saved back through a temporary file
 * with a backup, and exported as environment variables plus a snapshot. The export works on one
 * store shared by the process, and only the first export after a reset writes the environment, so
 * those tests clear the variables and reset the store before and after themselves. The last test
 * runs the built program and compares what it prints about its settings.
 */
#include "config/port_settings.h"

#include <stdlib.h>

#include "app/temp_folder.h"
#include "child_run.h"
#include "base/atomic_file.h"

namespace fs = std::filesystem;

namespace {

using PortSettingsTest = TempFolderTest;

// Binary mode keeps CR LF and a missing final newline exactly as written. The temporary stream
// closes at the end of the statement, so the text is in the file before the caller goes on.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every variable the export may set, cleared so each case starts from an empty environment.
void clear_export_env() {
  // PS1_TREVAND_TEST_ORIGINAL is an input of the export and not one of its results, but it has to
  // go too, or one table row would change the next.
  for (const char* v : {"PS1_TREVAND_FILL_SCREEN", "PS1_TREVAND_OUTPUT_ASPECT", "PS1_TREVAND_WINDOW_WIDTH",
                        "PS1_TREVAND_WINDOW_HEIGHT", "PS1_TREVAND_REFRESH_HZ", "PSX_INTERNAL_RESOLUTION",
                        "PSX_AA_MODE", "PSX_TEXTURE_FILTER", "PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING",
                        "PSX_PGXP_CPU_MODE", "PSX_PGXP_COLOR", "PSX_TEXTURE_LOD", "PSX_ANISO", "PSX_FMV_CHROMA",
                        "PSX_VSYNC", "PSX_BLOOM", "PSX_POST_SHADER", "PS1_TREVAND_TEST_ORIGINAL"}) {
    ::unsetenv(v);
  }
}

// Returns a copy, so the result stays valid after a later setenv or unsetenv. Callers pass
// "(unset)" to tell a missing variable from an empty one.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

TEST_F(PortSettingsTest, ParsesLinesAsTheFileFormatSays) {
  write_file(dir_ / "p.ini",
             "# comment=ignored\r\nfill=1\r\nonlykey\n=starts\na=b=c\nfill = 1\nempty=\nlast=1\nlast=2\nnoeol=x");
  PortSettings s;
  port_settings_load(s, dir_ / "p.ini");
  // Lines without "=" or with nothing before it are dropped, and the first "=" splits, so a=b=c
  // gives "b=c". Blanks are kept, which makes "fill " a different key from "fill". The last of
  // several equal keys wins.
  const std::map<std::string, std::string> want = {
      {"fill", "1"}, {"a", "b=c"}, {"fill ", " 1"}, {"empty", ""}, {"last", "2"}, {"noeol", "x"}};
  EXPECT_EQ(s.entries, want);
  EXPECT_EQ(s.path, dir_ / "p.ini");
  // An empty value counts as present; the fallback is for absent keys alone.
  EXPECT_EQ(port_settings_get(s, "empty", "d"), "");
  EXPECT_EQ(port_settings_get(s, "absent", "d"), "d");

  // A missing file empties the store and keeps the path.
  port_settings_load(s, dir_ / "missing.ini");
  EXPECT_TRUE(s.entries.empty());
  EXPECT_EQ(s.path, dir_ / "missing.ini");
}

TEST_F(PortSettingsTest, IntegerReads) {
  struct Row {
    const char* value;
    int32_t want;
  };
  // Accepted values run from -1 to 32767. Leading blanks and a plus sign pass, while trailing
  // text, hex and fractions give the fallback, which is 7 here because no accepted row has that
  // value.
  const Row rows[] = {{"-1", -1},   {"0", 0},      {"32767", 32767}, {"-2", 7},  {"32768", 7},
                      {"12a", 7},   {"", 7},       {" 42", 42},      {"+5", 5},  {"42 ", 7},
                      {"0x10", 7},  {"99999999999999999999", 7},     {"1.5", 7}, {"-", 7}};
  for (const Row& r : rows) {
    PortSettings s;
    // Setting the entry directly leaves the file parser out, so the number rules are tested by
    // themselves.
    s.entries["k"] = r.value;
    EXPECT_EQ(port_settings_get_int(s, "k", 7), r.want) << "'" << r.value << "'";
  }
  PortSettings empty;
  EXPECT_EQ(port_settings_get_int(empty, "k", 9), 9);
}

TEST_F(PortSettingsTest, SaveWritesBannerAndSortedEntriesOnly) {
  write_file(dir_ / "trevand-port.ini", "# mine\nzeta=1\nalpha=2\n# note\nmid=3\n");
  PortSettings s;
  port_settings_load(s, dir_ / "trevand-port.ini");
  ASSERT_TRUE(port_settings_save(s));
  // Only the banner and the entries are written, so the user's own comment lines are gone from the
  // new file and survive just in the backup.
  EXPECT_EQ(cvtest::slurp(dir_ / "trevand-port.ini"), "# Brindlecraft native port settings\nalpha=2\nmid=3\nzeta=1\n");
  EXPECT_EQ(cvtest::slurp(dir_ / "trevand-port.ini.bak"), "# mine\nzeta=1\nalpha=2\n# note\nmid=3\n");
  EXPECT_FALSE(fs::exists(dir_ / "trevand-port.ini.tmp"));
  // A first save with no previous file.
  PortSettings fresh;
  fresh.path = dir_ / "new.ini";
  fresh.entries["fill"] = "0";
  // Having no earlier file to back up does not make the save fail.
  ASSERT_TRUE(port_settings_save(fresh));
  EXPECT_EQ(cvtest::slurp(dir_ / "new.ini"), "# Brindlecraft native port settings\nfill=0\n");
}

AtomicFileStep g_fail_at;
// The hook is a plain function without a context argument, so the step to fail is passed through
// the global. Returning false makes that step fail.
bool fail_step(AtomicFileStep step) { return step != g_fail_at; }

TEST_F(PortSettingsTest, SaveWithAFailureBetweenTheSteps) {
  const std::string old_text = "fill=1\n";
  struct Row {
    AtomicFileStep step;
    bool saved;         // the result
    bool new_in_place;  // the file holds the new content afterwards
  };
  // The result and the file's content are separate facts: a failure before or at the rename leaves
  // the old text in place, while one after it reports failure although the new text is already
  // there.
  const Row rows[] = {
      {AtomicFileStep::WriteTemp, false, false},
      {AtomicFileStep::KeepBackup, true, true},  // the backup is best effort
      {AtomicFileStep::Rename, false, false},
      {AtomicFileStep::SyncFolder, false, true},  // replaced, but not known to be on disk
  };
  for (const Row& r : rows) {
    // Some rows replace the file, so each row starts again from the old text and without a backup.
    write_file(dir_ / "p.ini", old_text);
    std::error_code ec;
    fs::remove(dir_ / "p.ini.bak", ec);
    PortSettings s;
    port_settings_load(s, dir_ / "p.ini");
    s.entries["fill"] = "0";
    g_fail_at = r.step;
    atomic_file_set_step_hook(fail_step);
    const bool saved = port_settings_save(s);
    // The hook is taken out straight after the save, so no later write in this process meets the
    // simulated failure.
    atomic_file_set_step_hook(nullptr);
    EXPECT_EQ(saved, r.saved) << static_cast<int>(r.step);
    EXPECT_EQ(cvtest::slurp(dir_ / "p.ini"),
              r.new_in_place ? "# Brindlecraft native port settings\nfill=0\n" : old_text)
        << static_cast<int>(r.step);
    // The temporary file must be gone whichever step failed, also when the rename did not happen.
    EXPECT_FALSE(fs::exists(dir_ / "p.ini.tmp")) << static_cast<int>(r.step);
  }
}

TEST_F(PortSettingsTest, SaveIntoAMissingFolderFails) {
  PortSettings s;
  s.path = dir_ / "no" / "such" / "p.ini";
  s.entries["a"] = "1";
  // Saving does not create missing parent folders; it reports failure.
  EXPECT_FALSE(port_settings_save(s));
}

TEST_F(PortSettingsTest, ExportTable) {
  struct Row {
    const char* what;
    std::string file;
    const char* test_original;  // null: unset
    std::vector<std::pair<const char*, const char*>> want;  // variable, value (null: unset)
  };
  // The first row keeps a pointer from post.c_str(), so this string must outlive the table.
  const std::string post = (dir_ / "trevand-postfx" / "vibrant.pfx").string();
  // With PS1_TREVAND_TEST_ORIGINAL set to 1, the fill, aspect, window size and refresh are still
  // exported while resolution, anti-aliasing and the post shader are held back. A missing or empty
  // fill becomes "1", and only the exact style name "vibrant" gives a shader path.
  const Row rows[] = {
      {"all keys",
       "fill=0\naspect=16:9\nwidth=1920\nheight=1080\nrefresh=120\nresolution=1080p\naa=fxaa\nfilter=1\n"
       "geometry=1\nperspective=0\ncpu=1\ncolor=1\nlod=2\naniso=8\nfmv=1\nvsync=2\nbloom=0.5\nstyle=vibrant\n",
       nullptr,
       {{"PS1_TREVAND_FILL_SCREEN", "0"}, {"PS1_TREVAND_OUTPUT_ASPECT", "16:9"},
        {"PS1_TREVAND_WINDOW_WIDTH", "1920"}, {"PS1_TREVAND_WINDOW_HEIGHT", "1080"},
        {"PS1_TREVAND_REFRESH_HZ", "120"}, {"PSX_INTERNAL_RESOLUTION", "1080p"}, {"PSX_AA_MODE", "fxaa"},
        {"PSX_TEXTURE_FILTER", "1"}, {"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PERSPECTIVE_TEXTURING", "0"},
        {"PSX_PGXP_CPU_MODE", "1"}, {"PSX_PGXP_COLOR", "1"}, {"PSX_TEXTURE_LOD", "2"}, {"PSX_ANISO", "8"},
        {"PSX_FMV_CHROMA", "1"}, {"PSX_VSYNC", "2"}, {"PSX_BLOOM", "0.5"}, {"PSX_POST_SHADER", post.c_str()}}},
      {"original only",
       "fill=0\naspect=21:9\nwidth=800\nheight=600\nrefresh=60\nresolution=4k\naa=off\nstyle=vibrant\n", "1",
       {{"PS1_TREVAND_FILL_SCREEN", "0"}, {"PS1_TREVAND_OUTPUT_ASPECT", "21:9"},
        {"PS1_TREVAND_WINDOW_WIDTH", "800"}, {"PS1_TREVAND_WINDOW_HEIGHT", "600"},
        {"PS1_TREVAND_REFRESH_HZ", "60"}, {"PSX_INTERNAL_RESOLUTION", nullptr}, {"PSX_AA_MODE", nullptr},
        {"PSX_POST_SHADER", nullptr}}},
      {"fill default", "", nullptr, {{"PS1_TREVAND_FILL_SCREEN", "1"}}},
      {"empty fill exports nothing", "fill=1\nfill=\n", nullptr, {{"PS1_TREVAND_FILL_SCREEN", "1"}}},
      {"blank in key", "fill =0\n", nullptr, {{"PS1_TREVAND_FILL_SCREEN", "1"}}},
      {"style case", "style=Vibrant\n", nullptr, {{"PSX_POST_SHADER", nullptr}}},
      {"style other", "style=neon\n", nullptr, {{"PSX_POST_SHADER", nullptr}}},
  };
  for (const Row& r : rows) {
    // Order matters: clearing after the setenv below would remove the row's own input.
    clear_export_env();
    if (r.test_original) ::setenv("PS1_TREVAND_TEST_ORIGINAL", r.test_original, 1);
    // Without this reset, exports after the first row would update the snapshot only and leave the
    // environment empty.
    port_settings_reset();
    write_file(dir_ / "trevand-port.ini", r.file);
    port_settings_load(port_settings(), dir_ / "trevand-port.ini");
    port_settings_export_env();
    for (const auto& [name, value] : r.want) {
      EXPECT_EQ(env_or(name, "(unset)"), value ? value : "(unset)") << r.what << " " << name;
    }
  }
  clear_export_env();
  port_settings_reset();
}

TEST_F(PortSettingsTest, FillAlreadySetIsKept) {
  clear_export_env();
  port_settings_reset();
  ::setenv("PS1_TREVAND_FILL_SCREEN", "0", 1);
  // The store is empty, so the default would be "1"; the "0" already in the environment wins over
  // it.
  port_settings_export_env();
  EXPECT_EQ(env_or("PS1_TREVAND_FILL_SCREEN", ""), "0");
  clear_export_env();
  port_settings_reset();
}

// After start-up's export the environment is left alone (threads may read it); later exports reach readers
// through the snapshot.
TEST_F(PortSettingsTest, LaterExportsUpdateTheSnapshotOnly) {
  clear_export_env();
  port_settings_reset();
  port_settings().path = dir_ / "trevand-port.ini";
  port_settings().entries["aspect"] = "16:9";
  port_settings_export_env();
  EXPECT_EQ(env_or("PS1_TREVAND_OUTPUT_ASPECT", ""), "16:9");
  // Held across the second export to show that an export publishes a new snapshot and does not
  // edit the old one.
  const auto first = port_settings_env_snapshot();
  ASSERT_TRUE(first);

  port_settings().entries["aspect"] = "21:9";
  // A key that the first export did not have covers the other case: a variable that was unset has
  // to stay unset in the environment.
  port_settings().entries["vsync"] = "0";
  port_settings_export_env();
  EXPECT_EQ(env_or("PS1_TREVAND_OUTPUT_ASPECT", ""), "16:9");
  EXPECT_EQ(env_or("PSX_VSYNC", "(unset)"), "(unset)");
  std::string v;
  ASSERT_TRUE(port_settings_env_value("PS1_TREVAND_OUTPUT_ASPECT", v));
  EXPECT_EQ(v, "21:9");
  ASSERT_TRUE(port_settings_env_value("PSX_VSYNC", v));
  EXPECT_EQ(v, "0");
  // The default fill is part of the snapshot even though the store has no such entry.
  ASSERT_TRUE(port_settings_env_value("PS1_TREVAND_FILL_SCREEN", v));
  EXPECT_EQ(v, "1");
  // A reader holding the earlier snapshot still sees it whole.
  EXPECT_EQ(first->values.at("PS1_TREVAND_OUTPUT_ASPECT"), "16:9");
  clear_export_env();
  port_settings_reset();
}

// The settings probe of the program: the store in key order, then the effective fill.
TEST_F(PortSettingsTest, SettingsInfoProbe) {
  // The program runs from a copy in the test's folder, so the settings file written next lies both
  // beside it and in its working folder.
  fs::copy_file(fs::path(CV_BINARY_DIR) / "corvaline", dir_ / "corvaline");
  write_file(dir_ / "trevand-port.ini", "zeta=1\n# c\nalpha=x\nfill=0\n");
  const auto r = cvtest::run_child(dir_ / "corvaline", {"--trevand-settings-info", "--headless"}, dir_,
                                   {"PS1_TREVAND_FILL_SCREEN"});
  EXPECT_EQ(r.status, 0);
  // The first line is taken from the output itself, so its content is not checked here, only that
  // the second run prints the same. If there were no newline, npos + 1 would wrap to 0 and leave
  // this empty.
  const std::string digest_line = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(r.out, digest_line + "PS1_PGXP_HOOKS:1\nPS1_NATIVE_SETTINGS:1\nalpha=x\nfill=0\nzeta=1\neffective_fill=0\n");
  // Without the file the store is empty and the fill default applies.
  fs::remove(dir_ / "trevand-port.ini");
  const auto r2 = cvtest::run_child(dir_ / "corvaline", {"--trevand-settings-info"}, dir_, {"PS1_TREVAND_FILL_SCREEN"});
  EXPECT_EQ(r2.status, 0);
  // No entries are listed without the file, yet the effective fill is still reported, as 1.
  EXPECT_EQ(r2.out, digest_line + "PS1_PGXP_HOOKS:1\nPS1_NATIVE_SETTINGS:1\neffective_fill=1\n");
}

}  // namespace
