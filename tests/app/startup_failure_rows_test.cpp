// How start-up ends on each failure: one row per situation, each run as its own child process from a fresh
// install. Later start-up steps add their rows here.
#include "param_case_name.h"
#include "startup_run_fixture.h"

namespace fs = std::filesystem;

namespace {

// Rows are filled by position, so a field added anywhere but at the end shifts the values of every
// row after it. In the rows below, a status of 0 always goes with a guest that ran and 1 with a
// guest that did not.
struct FailureRow {
  const char* what;
  std::vector<std::pair<std::string, std::string>> install_files;  // path under the install folder, text
  std::vector<std::pair<std::string, std::string>> work_files;     // path under the working folder, text
  // Passed through expand before the run; a name without a placeholder, such as "bad.toml", goes
  // to the child as it stands.
  std::vector<std::string> args;  // "{install}" and "{work}" stand for the two folders
  // NAME=value entries handed to the child unchanged: placeholders are not expanded here.
  std::vector<std::string> env;
  int status;
  std::vector<std::string> stderr_has;  // each must occur
  std::vector<std::string> stdout_has;
  // Checked in both directions, so a row that should stop early also fails if the guest starts.
  bool runs_guest;  // the exit trace is written exactly when the guest ran
};

// Works on its own copy of the text, so the shared table keeps its placeholders. With a working
// folder of /tmp/w, "{work}/bad.toml" becomes "/tmp/w/bad.toml".
std::string expand(std::string s, const fs::path& install, const fs::path& work) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{install}", install.string()},
                            std::pair<std::string, std::string>{"{work}", work.string()}}) {
    // The search restarts from the beginning after each replacement and ends when the key is gone,
    // so repeated placeholders are all filled in. This requires that a folder's path never
    // contains the placeholder itself, or the loop would not end.
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

// The folders differ for each test and are unknown when the table is built, which is why the rows
// hold placeholders and the test body fills them in.
const std::vector<FailureRow>& rows() {
  static const std::vector<FailureRow> table = {
      {"game file that does not parse", {}, {{"bad.toml", "[game\nname = 1\n"}}, {"--headless", "--game", "bad.toml"},
       {}, 1, {"corvaline: failed to load --game {work}/bad.toml: "}, {}, false},
      {"game file that does not exist", {}, {}, {"--headless", "--game", "missing.toml"}, {}, 1,
       {"corvaline: failed to load --game missing.toml: "}, {}, false},
      {"memcard folder through a regular file", {}, {{"plain", "x"}},
       {"--headless", "--memcard-dir", "{work}/plain/cards"}, {}, 1,
       {"corvaline: cannot create --memcard-dir {work}/plain/cards: "}, {}, false},
      {"memcard folder created (relative to the executable)", {}, {}, {"--headless", "--memcard-dir", "cards/a"}, {},
       0, {"Memory card folder created: --memcard-dir names {install}/cards/a, which did not exist, so it was created"},
       {"corvaline: CLI writable-state directory = {install}/cards/a\n"}, true},
      {"invalid game_options.toml continues", {},
       {{"game.toml", kGameToml}, {"game_options.toml", "[[option\n"}, {"disc.iso", std::string(409600, '\0')}},
       {"--headless", "--game", "game.toml", "--disc", "disc.iso"}, {}, 0,
       {"corvaline: game_options.toml ignored: "}, {"corvaline: loaded game config {work}/game.toml (Test Game, SLUS-00000)\n"},
       true},
      {"game file without a disc", {}, {{"game.toml", kGameToml}}, {"--headless", "--game", "game.toml"}, {}, 1,
       {"corvaline: headless \xE2\x80\x94 cannot prompt for 'Select Test Game disc image",
        "corvaline: no disc image selected; exiting.\n"},
       {}, false},
      {"game file with a disc that cannot be opened", {}, {{"game.toml", kGameToml}},
       {"--headless", "--game", "game.toml", "--disc", "gone.cue"}, {}, 1,
       {"Disc Image Not Found: ", "\n\nSelected path:\n{work}/gone.cue\n", "corvaline: no disc image selected; exiting.\n"},
       {}, false},
      // What the drive could not mount is refused at the choice, in the mount's words, never "verified".
      {"disc that the drive cannot mount", {}, {{"game.toml", kGameToml}, {"disc.cue", "REM no tracks\n"}},
       {"--headless", "--game", "game.toml", "--disc", "disc.cue"}, {}, 1,
       {"Disc Image Not Found: The cue sheet \"disc.cue\" names no FILE.\n\nSelected path:\n{work}/disc.cue\n",
        "corvaline: no disc image selected; exiting.\n"},
       {}, false},
      {"broken settings.toml continues", {{"settings.toml", "renderer = [\n"}}, {}, {"--headless"}, {}, 0,
       {"Settings file ignored: settings.toml has a TOML syntax error",
        "The broken file was preserved as:\n{install}/settings.toml.bad"},
       {}, true},
      {"bundled BIOS missing", {{"bios/OpenBIOS.BIN", ""}}, {}, {"--headless"}, {}, 1,
       {"Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS)",
        "corvaline: no BIOS selected; exiting.\n"},
       {}, false},
      {"disc with another game's identity is accepted with the warning", {},
       {{"game.toml", kGameToml}, {"disc.iso", std::string(409600, '\0')}},
       {"--headless", "--game", "game.toml", "--disc", "disc.iso"}, {}, 0, {"Disc Image Warning: "}, {}, true},
      {"PSX_NETPLAY=0 does not request netplay", {}, {}, {"--headless"}, {"PSX_NETPLAY=0"}, 0, {}, {}, true},
      {"empty PSX_NETPLAY does not request netplay", {}, {}, {"--headless"}, {"PSX_NETPLAY="}, 0, {}, {}, true},
      {"netplay requested without a disc", {}, {}, {"--headless", "--netplay"}, {}, 1,
       {"corvaline: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)\n"},
       {}, false},
      {"netplay requested by the environment", {}, {}, {"--headless"}, {"PSX_NETPLAY=1"}, 1,
       {"corvaline: netplay refused"}, {}, false},
      {"netplay with a disc but no bind", {}, {{"disc.iso", std::string(409600, '\0')}},
       {"--headless", "--disc", "disc.iso", "--net-bind", ""}, {}, 1,
       {"corvaline: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=1)\n"}, {}, false},
      {"netplay with the default bind reaches the start", {}, {{"disc.iso", std::string(409600, '\0')}},
       {"--headless", "--disc", "disc.iso", "--netplay"}, {}, 1,
       {"(slot=0 bind=0.0.0.0:7777 peer=)\n"}, {}, false},
      {"netplay start without the library", {}, {{"disc.iso", std::string(409600, '\0')}},
       {"--headless", "--disc", "disc.iso", "--net-bind", "0.0.0.0:7000", "--net-slot", "1"}, {}, 1,
       {"corvaline: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
        "netplay library. (slot=1 bind=0.0.0.0:7000 peer=)\n"},
       {}, false},
  };
  return table;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the run fixture already has.
class StartupFailureRow : public StartupRunTest, public testing::WithParamInterface<FailureRow> {};

// Each row from a fresh install and working folder, as its own test so the rows run side by side.
TEST_P(StartupFailureRow, EndsAsTheRowSays) {
  const FailureRow& row = GetParam();
  // The files must be in place before the child starts, because start-up reads them once it runs.
  // Paths in a row have to be relative: joining an absolute path would drop the folder in front of
  // it.
  for (const auto& [path, text] : row.install_files) put(install_ / path, text);
  for (const auto& [path, text] : row.work_files) put(work_ / path, text);
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(expand(a, install_, work_));
  const auto r = run(args, row.env);
  // Both output streams are printed on a mismatch, since the exit status alone does not tell which
  // start-up step ended the run.
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  for (const std::string& s : row.stderr_has) {
    // A substring search, so a row may give only the start of a message whose end varies, such as
    // a parser's own words after "failed to load --game {work}/bad.toml: ". The expected text is
    // expanded with the same folders as the arguments.
    EXPECT_NE(r.err.find(expand(s, install_, work_)), std::string::npos) << s << "\n--- stderr:\n" << r.err;
  }
  for (const std::string& s : row.stdout_has) {
    EXPECT_NE(r.out.find(expand(s, install_, work_)), std::string::npos) << s << "\n--- stdout:\n" << r.out;
  }
  // The trace is looked for in the working folder, not the install folder. Comparing with the flag
  // demands the file when the guest ran and its absence when it did not.
  EXPECT_EQ(fs::exists(work_ / "psx_cps_exit_trace.json"), row.runs_guest);
  // A second, independent sign of the same fact, so a trace file without a completed run, or the
  // reverse, is noticed.
  EXPECT_EQ(r.out.find("execution completed") != std::string::npos, row.runs_guest);
}

// ValuesIn takes every row of the table, so a new row becomes a test without further registration.
INSTANTIATE_TEST_SUITE_P(Rows, StartupFailureRow, testing::ValuesIn(rows()), case_name<FailureRow>);

}  // namespace
