// Host input without devices: dead zones, source lists, "input.ini", "keybinds.ini", the hotkey map, the
// per-player port settings and the pad-frame pipeline with empty hook tables.
#include <SDL.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include "app/paths.h"
#include "config/port_settings.h"
#include "core/host_state.h"
#include "host_input/hotkeys.h"
#include "host_input/input_binding.h"
#include "host_input/keybinds.h"
#include "host_input/pad_frame.h"
#include "host_input/pad_stages.h"
#include "input/sio_harness.h"

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

// Drives the host input code through its public calls and compares the results with fixed tables,
// with no controller attached. The file-based tests write small settings files into a temporary
// folder, load them into program-wide mappings, key bindings and player bindings, and read those
// back; the InputFiles fixture resets this shared state around each test. Other tests push host
// state, bindings or pad reports straight into the pad stages and check the resulting report or
// serial reply. One test starts a copy of this same program, and the file readers run under a
// deadline so that a blocked read ends the run.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// The temporary stream is destroyed at the end of the statement, which closes the file, so a
// reader called next sees the whole text. Text already in the file is replaced.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(RadialDeadzone, WorkedValues) {
  // Inputs are signed stick axes with a dead zone and an anti-dead zone in the same units; outputs
  // are pad bytes with 128 as the centre.
  struct Case {
    int32_t x, y, dz, anti;
    uint8_t ox, oy;
  } cases[] = {
      {3000, 1000, 3277, 0, 128, 128}, {32767, 0, 3277, 0, 255, 128},  {-32768, 0, 3277, 0, 0, 128},
      {20000, 0, 3277, 0, 200, 128},   {23170, 23170, 3277, 0, 218, 218}, {0, -32768, 3277, 0, 128, 0},
      {32767, 0, 32767, 0, 128, 128},  {-32768, 0, 40000, 0, 128, 128}, {3300, 0, 3277, 8000, 159, 128},
      {0, 0, 0, 0, 128, 128},
  };
  // The dead zone applies to the length of the vector, and the travel beyond it is stretched to
  // the full range. For 20000 with 3277, (20000 - 3277) / (32767 - 3277) is about 0.567, which
  // lands on 200. The diagonal 23170, 23170 has length 32767 and so counts as full travel, giving
  // 218 per axis; treating each axis alone would give about 214. With anti 8000, 3300 is barely
  // outside the zone yet starts near a quarter of the travel, at 159. A dead zone of 32767 or more
  // leaves no travel, so the result stays centred.
  for (const Case& c : cases) {
    uint8_t x = 0, y = 0;
    input_radial_deadzone(c.x, c.y, c.dz, c.anti, &x, &y);
    EXPECT_EQ(x, c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(y, c.oy) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
  }
}

TEST(SourceLists, Parse) {
  using V = std::vector<InputSource>;
  // A source is a kind and an SDL index: kind 1 is a button, 2 the positive half of an axis and 3
  // the negative half. So "lefty-" is {3, 1} and "dpup" is {1, 11}.
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"dpup", {{1, 11}}},
      {"a, rightshoulder", {{1, 0}, {1, 10}}},
      {"lefttrigger-", {{3, 4}}},
      {"lefttrigger", {{2, 4}}},
      {"lefty", {}},
      {"lefty-", {{3, 1}}},
      {"LeftX+", {{2, 0}}},
      {"lsleft+", {{3, 0}}},
      {"none, disabled, ,", {}},
      {"view", {{1, 4}}},
      {"menu", {{1, 6}}},
      {"lb", {{1, 9}}},
      {"r1", {{1, 10}}},
      {"rt", {{2, 5}}},
      {"dpadright", {{1, 14}}},
      {"guide", {{1, 5}}},
      {"misc1", {{1, 15}}},  // SDL's own button name
      {"leftx", {}},
      {"bogus", {}},
      {"a, a", {{1, 0}, {1, 0}}},
      {"-", {}},
  };
  // A stick axis without a sign gives no source, while a bare trigger means its positive half. A
  // directional alias keeps its own direction, so "lsleft+" is still the negative half of axis 0.
  // Unknown names and empty items drop out without spoiling the rest, and a duplicate stays in the
  // list twice.
  for (const Case& c : cases) EXPECT_EQ(input_parse_sources(c.text), c.want) << c.text;
}

class InputFiles : public ::testing::Test {
 protected:
  // The default dead zone is set here because TearDown does not restore it, and a test may have
  // loaded another value from its file.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    keybinds_reset_all();
    input_set_default_deadzone(3277);
  }
  // Bindings, mappings and port settings are program-wide and outlive the fixture, so whatever a
  // test loaded has to be undone before the next one runs.
  void TearDown() override {
    keybinds_reset_all();
    input_mapping_reset_defaults();
    input_device_mappings_clear();
    port_settings().entries.clear();
    for (int p = 0; p < 2; ++p) *input_binding(p) = InputBinding{};
    SDL_Quit();
  }
  void load(const std::string& ini) {
    write_text(dir.path() / "input.ini", ini);
    testing::internal::CaptureStdout();
    // The loader takes the folder, not the file, and handles "keybinds.ini" in the same folder
    // too. Its standard output is captured and dropped to keep the test log quiet.
    input_load_ini(dir.path().string());
    testing::internal::GetCapturedStdout();
  }
  using V = std::vector<InputSource>;
  // The row pointer is dereferenced unchecked, so the row must be a known control name. The list
  // is returned as a copy and stays usable after another load.
  static V sources(const InputMapping& m, const char* row) { return input_mapping_row(m, row)->sources; }
  TempDir dir;
};

TEST_F(InputFiles, LineRulesSectionsAndDevices) {
  // "maybe" is not a recognised switch value and leaves the mappings enabled. The section order
  // matters: [Mapping.00AB] sits between two [mapping] sections, which shows when a device mapping
  // takes its copy of the defaults.
  load("[controller]\nenabled = maybe\ndeadzone = 40000\n"
       "[MAPPING]\nup = dpup ; Dpad\ncross = a, rightshoulder # both\nl2 = lefttrigger-\nls_up = lefty\n"
       "nonsense line\nunknown = a\n"
       "[Mapping.00AB]\ncircle = x\n"
       "[mapping]\nsquare = y\n"
       "[mapping.]\ntriangle = a\n");
  const InputMapping& m = input_default_mapping();
  // Section names match in any letter case, and both ";" and "#" start a comment after a value.
  EXPECT_EQ(sources(m, "up"), (V{{1, 11}}));
  EXPECT_EQ(sources(m, "cross"), (V{{1, 0}, {1, 10}}));
  EXPECT_EQ(sources(m, "l2"), (V{{3, 4}}));
  // A known row whose value yields no source ends up unbound; it does not fall back to its
  // default.
  EXPECT_EQ(sources(m, "ls_up"), V{});
  EXPECT_EQ(sources(m, "square"), (V{{1, 3}}));
  EXPECT_EQ(sources(m, "triangle"), (V{{1, 3}})) << "a section named only \"mapping.\" selects nothing";
  // 40000 is above the largest axis value and is clamped to 32767.
  EXPECT_EQ(input_default_deadzone(), 32767);
  // The section was written as "00AB" and is found as "00ab". With false as the second argument, a
  // device that has no mapping gives null.
  const InputMapping* dev = input_device_mapping("00ab", false);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(sources(*dev, "circle"), (V{{1, 2}}));
  EXPECT_EQ(sources(*dev, "cross"), (V{{1, 0}, {1, 10}})) << "copied from the default mapping as it stood";
  EXPECT_EQ(sources(*dev, "square"), (V{{1, 2}})) << "later [mapping] rows do not reach it";
  // A stick counts as native when its four rows are bound to the two given axes. The unbound ls_up
  // breaks this for axes 0 and 1, while the untouched right stick still qualifies on axes 2 and 3.
  EXPECT_FALSE(input_native_stick(m, "ls_up", "ls_down", "ls_left", "ls_right", 0, 1));
  EXPECT_TRUE(input_native_stick(m, "rs_up", "rs_down", "rs_left", "rs_right", 2, 3));
}

TEST_F(InputFiles, DisabledUnbindsEverythingAndDeadzoneClamps) {
  // The switch stands before both mapping sections, yet it empties the rows that follow it. The
  // device mapping itself still exists afterwards, with an empty list for the row.
  load("[controller]\nenabled = off\ndeadzone = -5\n[mapping]\ncross = a\n[mapping.ff]\ncross = b\n");
  EXPECT_EQ(sources(input_default_mapping(), "cross"), V{});
  EXPECT_EQ(sources(*input_device_mapping("ff", false), "cross"), V{});
  EXPECT_EQ(input_default_deadzone(), 0);
  // A new load starts from the built-in defaults again.
  load("[controller]\nenabled = yes\n");
  EXPECT_EQ(sources(input_default_mapping(), "cross"), (V{{1, 0}}));
  // Device mappings from the previous load are dropped as well, so nothing of "ff" survives into a
  // file that does not mention it.
  EXPECT_EQ(input_device_mapping("ff", false), nullptr);
}

// Builds the default file from the published table with Python, as an oracle independent of this code.
std::string python_default_ini(const fs::path& out) {
  // The 24 rows are kept compact as "up=dpup" and split on blanks, then each "=" is widened to " =
  // ". The doubled backslashes leave the escapes for Python to read, and binary mode keeps the
  // line ends as single bytes, since the caller compares bytes and not characters.
  const std::string script =
      "import sys\n"
      "L=['; Corvaline input mapping. PSX buttons are active when any listed source is pressed.',\n"
      "'; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,',\n"
      "'; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),',\n"
      "'; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.',\n"
      "'; Axis capture may append +/\\u2212; both forms are accepted. PSX slots are digital.',\n"
      "'; Optional per-device overrides: [mapping.<sdl-guid>].',\n"
      "'','[controller]','enabled = true','device = 0','deadzone = 3277','','[mapping]']\n"
      "R='up=dpup down=dpdown left=dpleft right=dpright cross=a circle=b square=x triangle=y l1=leftshoulder "
      "r1=rightshoulder l2=lefttrigger r2=righttrigger l3=leftstick r3=rightstick start=start select=back "
      "ls_up=lefty- ls_down=lefty+ ls_left=leftx- ls_right=leftx+ rs_up=righty- rs_down=righty+ rs_left=rightx- "
      "rs_right=rightx+'.split()\n"
      "L+=[r.replace('=',' = ') for r in R]\n"
      "open(sys.argv[1],'wb').write(''.join(l+'\\n' for l in L).encode('utf-8'))\n";
  const fs::path py = out.parent_path() / "oracle.py";
  write_text(py, script);
  const std::string cmd = "python3 '" + py.string() + "' '" + out.string() + "'";
  // If Python is absent or fails, the result is empty. The caller checks the size first, so this
  // shows up as a wrong oracle size and not as a long text difference.
  if (std::system(cmd.c_str()) != 0) return {};
  return read_text(out);
}

TEST_F(InputFiles, ChildWritesDefaults) {
  // In an ordinary run this test skips itself. The next test starts a copy of the program with the
  // variable set and a filter naming this test, so that the load happens in a separate process.
  if (!std::getenv("CV_INPUT_CHILD")) GTEST_SKIP() << "runs as a copy of the program only";
  // A test body has no access to the program's arguments, so the name comes through the
  // environment. It is a bare name without a folder, which means the folder must be found by other
  // means than cutting the path off the name.
  const char* argv0 = std::getenv("CV_INPUT_ARGV0");
  input_load_ini(executable_dir(argv0 ? argv0 : "").string());
}

TEST_F(InputFiles, DefaultFilesBesideACopyOfTheExecutable) {
  // A copy of this program in a fresh folder: "input.ini" and "keybinds.ini" must appear beside it, not in
  // the working directory.
  const fs::path exe = dir.path() / "bin" / "corvaline-copy";
  fs::create_directories(exe.parent_path());
  // On Linux this link leads to the image of the running process, so the copy is this very test
  // program.
  fs::copy_file("/proc/self/exe", exe);
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  // The child starts in "work", so a file written relative to the working directory would land
  // there and not beside the copy. The log name is relative too and ends up in "work".
  const std::string cmd = "cd '" + work.string() + "' && CV_INPUT_CHILD=1 CV_INPUT_ARGV0=corvaline-copy '" +
                          exe.string() + "' --gtest_filter=InputFiles.ChildWritesDefaults > child.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(work / "child.log");
  const std::string ini = read_text(exe.parent_path() / "input.ini");
  EXPECT_EQ(ini.size(), 872u);
  const std::string oracle = python_default_ini(dir.path() / "expected.ini");
  // This is an assertion because an oracle that failed to run returns an empty string, and the
  // comparison after it would then say nothing about the written file.
  ASSERT_EQ(oracle.size(), 872u);
  EXPECT_EQ(ini, oracle);
  // The text the child wrote must also match what this process generates in memory.
  EXPECT_EQ(ini, input_default_ini_text());
  EXPECT_FALSE(fs::exists(work / "input.ini"));
  const std::string kb = read_text(exe.parent_path() / "keybinds.ini");
  EXPECT_NE(kb.find("[player1]\nup        = Up\ndown      = Down\n"), std::string::npos);
  EXPECT_NE(kb.find("cross     = X\n"), std::string::npos);
  EXPECT_NE(kb.find("start     = Return\nselect    = Right Shift\n"), std::string::npos);
  EXPECT_NE(kb.find("rs_up     = None\n"), std::string::npos);
  EXPECT_NE(kb.find("[player5]\n"), std::string::npos);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // checks that the file begins with the line.
  EXPECT_EQ(kb.rfind("# Corvaline Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  EXPECT_NE(kb.find("# assert the input:  cross = X, Mouse1\n#\n"), std::string::npos);
  EXPECT_NE(read_text(work / "child.log").find("[Keybinds] Wrote "), std::string::npos);
  // Existing files stay as the user left them.
  write_text(exe.parent_path() / "input.ini", "[mapping]\ncross = b\n");
  // Both files are far from complete. The second run must leave them byte for byte, without adding
  // the rows they lack.
  write_text(exe.parent_path() / "keybinds.ini", "[player1]\ncross = Z\n");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_text(exe.parent_path() / "input.ini"), "[mapping]\ncross = b\n");
  EXPECT_EQ(read_text(exe.parent_path() / "keybinds.ini"), "[player1]\ncross = Z\n");
}

// What a reader may find at a path that is not a readable file of its own: a folder, a pipe, a 2 GiB sparse file.
enum class At { Folder, Pipe, Huge, Normal };
// The function returns void because a fatal assertion leaves with a bare return. For Normal it
// places nothing; the caller writes the contents.
void place_unreadable(const fs::path& path, At at) {
  switch (at) {
    case At::Folder: fs::create_directory(path); break;
    case At::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case At::Huge:
      write_text(path, "");
      // Growing the file needs one that exists, hence the empty write first. The shift is done in
      // uintmax_t because 2 << 30 is 2147483648, one more than a 32-bit int can hold.
      fs::resize_file(path, uintmax_t{2} << 30);
      break;
    case At::Normal: break;
  }
}

// Runs `read` and ends the test program when it has not returned within a minute (it waits on a pipe). A reader
// that waits on the pipe waits for ever and one that refuses it returns in moments, however loaded the machine: the
// bound only tells the two apart.
template <class Read> void within_deadline(Read read, const char* what) {
  // The async policy forces a separate thread. With the default policy the call could be deferred,
  // and the wait would then report that at once without running the reader.
  auto done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    std::fprintf(stderr, "%s waits on a pipe\n", what);
    // The future's destructor waits for its thread, so returning from here would hang on the same
    // pipe. Leaving with _Exit runs no destructors and stops the process with the thread still
    // blocked.
    std::_Exit(1);
  }
}

// What stands at a bindings file's path and is not a readable file is ignored with a message naming it, and a
// pipe never holds up start-up: the defaults stay. A normal file is read as before.
TEST_F(InputFiles, WhatIsNotAReadableFileIsIgnoredWithAMessage) {
  const struct {
    At at;
    const char* file;
    const char* err;  // the message after "corvaline: <path> ignored: " ("<path>" standing for the path)
  } rows[] = {
      {At::Folder, "input.ini", "cannot open <path>"},
      {At::Pipe, "input.ini", "cannot open <path>"},
      {At::Huge, "input.ini", "<path> is larger than 1048576 bytes"},
      {At::Folder, "keybinds.ini", "cannot open <path>"},
      {At::Pipe, "keybinds.ini", "cannot open <path>"},
      {At::Huge, "keybinds.ini", "<path> is larger than 1048576 bytes"},
      {At::Normal, "input.ini", ""},
      {At::Normal, "keybinds.ini", ""},
  };
  input_mapping_reset_defaults();
  const V default_cross = sources(input_default_mapping(), "cross");
  // The test tells a file that was read from one that was ignored by the value of "cross", so the
  // value in the file has to differ from the default.
  ASSERT_NE(default_cross, input_parse_sources("b"));
  int n = 0;
  for (const auto& row : rows) {
    // Each row has a folder of its own, so a pipe or folder from one row cannot stand in the way
    // of the next.
    const fs::path folder = dir.path() / std::to_string(n++);
    const fs::path path = folder / row.file;
    fs::create_directories(folder);
    // The other file of the pair is an ordinary one, so only the row's file can speak.
    write_text(folder / (std::string(row.file) == "input.ini" ? "keybinds.ini" : "input.ini"), "");
    place_unreadable(path, row.at);
    // Text is written for the Normal rows alone: opening a pipe for writing would block here until
    // somebody opened it for reading.
    if (row.at == At::Normal) {
      write_text(path, std::string(row.file) == "input.ini" ? "[mapping]\ncross = b\n" : "[player1]\ncross = Z\n");
    }
    SCOPED_TRACE(path.string());
    // Key bindings are reset before each row so that a key read for an earlier row cannot pass for
    // this row's result.
    keybinds_reset_all();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    within_deadline([&] { input_load_ini(folder.string()); }, "the bindings files' reader");
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string want;
    // The message names the path twice, once in its fixed part and once inside the reason. The
    // placeholder is six characters long and occurs once. For a Normal row the expected text stays
    // empty, so any output on standard error fails the row.
    if (*row.err) {
      want = std::string("corvaline: ") + path.string() + " ignored: " + row.err + "\n";
      want.replace(want.find("<path>"), 6, path.string());
    }
    EXPECT_EQ(err, want);
    const bool keys_read = row.at == At::Normal && std::string(row.file) == "keybinds.ini";
    // Control 4 of player 1 is "cross", whose default key is X. Both files are checked in every
    // row, which shows that a bad file does not disturb the other one.
    EXPECT_EQ(keybinds_get_key(1, 4), keys_read ? SDL_SCANCODE_Z : SDL_SCANCODE_X);
    const bool pads_read = row.at == At::Normal && std::string(row.file) == "input.ini";
    EXPECT_EQ(sources(input_default_mapping(), "cross"), pads_read ? input_parse_sources("b") : default_cross);
  }
}

TEST_F(InputFiles, KeybindsFile) {
  // The "cross = Q" before any section and the [player6] section must both have no effect. Player
  // 2 unbinds every left-stick, button and direction row to reach the case where a player has no
  // key left.
  write_text(dir.path() / "keybinds.ini",
             "# comment\ncross = Q\n[player1]\n  Cross = X, Mouse1  \nstart = enter\nStart = Return\n"
             "l1 = lctrl, bogus\n[player6]\ncross = Z\n"
             "[player2]\nup=None\ndown=None\nleft=None\nright=None\ncross=None\ncircle=None\nsquare=None\n"
             "triangle=None\nl1=None\nr1=None\nl2=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\n"
             "ls_up=None\nls_down=None\nls_left=None\nls_right=None\n"
             "[player3]\nls_left = Left\nls_right = Right\nr1 = Mouse4\n");
  testing::internal::CaptureStdout();
  keybinds_load(dir.path().string());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Keybinds] Loaded "), std::string::npos);
  EXPECT_EQ(keybinds_get_key(1, 4), SDL_SCANCODE_X);
  // Mouse buttons share the number space of the keys, starting above the 512 SDL scancodes: Mouse1
  // is 512 + 1 = 513 and Mouse4 is 516.
  EXPECT_EQ(keybinds_get_alt_key(1, 4), 513);
  EXPECT_EQ(keybinds_get_key(1, 14), 40);
  EXPECT_EQ(keybinds_get_key(1, 8), 224);
  // The unknown name in second place leaves the alternate slot empty and does not cost the row its
  // valid first key.
  EXPECT_EQ(keybinds_get_alt_key(1, 8), 0);
  EXPECT_EQ(keybinds_get_key(2, 0), 82) << "a player left with no key at all gets the defaults";
  EXPECT_EQ(keybinds_get_key(3, 9), 516);
  uint8_t keys[512] = {};
  keys[SDL_SCANCODE_LEFT] = keys[SDL_SCANCODE_RIGHT] = 1;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  keybinds_sticks(keys, 3, sticks);
  EXPECT_EQ(sticks[0], 255) << "right beats left";
  // Mouse4 held counts for a control bound to it.
  keybinds_set_mouse_reader([]() -> uint32_t { return 1u << 3; });
  // A null key array is accepted and the mouse still counts. The word is active low: 0xF7FF has
  // bit 11 clear, which is R1.
  EXPECT_EQ(keybinds_pad_word(nullptr, 3), 0xF7FF);
  keybinds_set_mouse_reader(nullptr);
  // A latched key stays invisible until a query sees it released.
  std::memset(keys, 0, sizeof keys);
  keys[SDL_SCANCODE_X] = 1;
  keybinds_suppress(1, SDL_SCANCODE_X);
  EXPECT_EQ(keybinds_pad_word(keys, 1), 0xFFFF);
  uint8_t masked[512];
  // The mask gives a copy of the key array with latched keys shown as up, for readers that look at
  // the keys directly.
  keybinds_mask_suppressed(keys, masked);
  EXPECT_EQ(masked[SDL_SCANCODE_X], 0);
  keys[SDL_SCANCODE_X] = 0;
  // This query does more than return a value: it sees X released and drops the latch, which is why
  // the same key works when pressed again below.
  EXPECT_EQ(keybinds_pad_word(keys, 1), 0xFFFF);
  EXPECT_FALSE(keybinds_suppressed(1, SDL_SCANCODE_X));
  keys[SDL_SCANCODE_X] = 1;
  EXPECT_EQ(keybinds_pad_word(keys, 1), 0xBFFF);
  // Out of range players and controls.
  EXPECT_EQ(keybinds_pad_word(keys, 6), 0xFFFF);
  EXPECT_EQ(keybinds_get_key(0, 0), 0);
  // Controls are numbered 0 to 23, so 24 is the first index without a label.
  EXPECT_STREQ(keybinds_control_label(24), "");
  // Setting a key moves it away from every other control of the player.
  keybinds_set_key(1, 5, SDL_SCANCODE_X);
  EXPECT_EQ(keybinds_get_key(1, 4), 0);
  EXPECT_EQ(keybinds_get_key(1, 5), SDL_SCANCODE_X);
}

TEST_F(InputFiles, PlayerPortSettings) {
  PortSettings& ps = port_settings();
  ps.entries["player1.kind"] = "2";
  // Kind 1 is the keyboard and kind 2 a gamepad. The settings use player numbers from 0, while the
  // key binding calls count players from 1.
  ps.entries["player0.kind"] = "1";
  ps.entries["player0.deadzone"] = "40000";  // unreadable: kept
  ps.entries["player0.mode"] = "2";
  ps.entries["player1.deadzone"] = "1000";
  ps.entries["map.abc.cross"] = "b";
  // A mapping entry needs a device and a row separated by a dot. This one has no row and is passed
  // over.
  ps.entries["map.nodot"] = "a";
  InputBinding& b1 = *input_binding(1);
  // A device identifier left from earlier must be cleared when the settings choose a gamepad
  // without naming a device.
  std::snprintf(b1.device_guid, sizeof b1.device_guid, "%s", "stale");
  testing::internal::CaptureStdout();
  // The result is 1 with seven entries present, which matches the single well-formed mapping
  // entry.
  EXPECT_EQ(input_apply_player_settings(), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(input_binding(0)->kind, 1);
  EXPECT_EQ(input_binding(0)->deadzone, 3277);
  EXPECT_EQ(input_binding(0)->mode, 2);
  EXPECT_EQ(b1.kind, 2);
  EXPECT_STREQ(b1.device_guid, "") << "a gamepad slot for any device";
  EXPECT_EQ(b1.deadzone, 1000);
  const InputMapping* abc = input_device_mapping("abc", false);
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ(sources(*abc, "cross"), (V{{1, 1}}));
  // The device mapping starts as a copy of the defaults, so "circle" keeps source b although
  // "cross" now uses it too. One source may serve two controls.
  EXPECT_EQ(sources(*abc, "circle"), (V{{1, 1}}));
  EXPECT_TRUE(pad_connected(0));
  EXPECT_TRUE(pad_connected(1));
}

TEST_F(InputFiles, HotkeyMap) {
  const fs::path cfg = dir.path() / "config.ini";
  // [General] and [KeyMap2] surround the real section to show that its name must match in full,
  // though in any letter case. The other lines cover explicit unbinding, an unbound item next to a
  // real key, too many keys, text after a semicolon and a key that is itself a punctuation mark.
  write_text(cfg,
             "[General]\nTurbo = F1\n[keymap]\nFullscreen = Ctrl+Shift+F\n  turbo = None\n"
             "VolumeUp = (unbound), Tab\nDisplayPerf = A, B, C, D, E\nRewind = Tab ; fast forward\n"
             "Scanlines = -\n[KeyMap2]\nTurboToggle = F1\n");
  testing::internal::CaptureStderr();
  host_keymap(cfg.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  // Exactly one line is expected. A semicolon does not start a comment after a value here, so the
  // whole rest of the line is looked up as a key name. The fifth key of DisplayPerf is dropped
  // without a message.
  EXPECT_EQ(err, "host_keymap: unknown key 'Tab ; fast forward'\n");
  const HotkeyBinding* fs_ = host_keymap_binding(kHotkeyFullscreen);
  ASSERT_EQ(fs_->count, 1);
  // 0x00C3 is both Ctrl bits, 0x00C0, with both Shift bits, 0x0003. Either side of the keyboard
  // satisfies a modifier, but each modifier asked for must be present.
  EXPECT_EQ(fs_->entries[0].modifiers, 0x00C3);
  EXPECT_TRUE(host_keymap_match_event(kHotkeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL | KMOD_RSHIFT));
  EXPECT_FALSE(host_keymap_match_event(kHotkeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL));
  EXPECT_EQ(host_keymap_binding(kHotkeyTurbo)->count, 0);
  // The flag tells an action that was unbound on purpose from one that merely has no usable key.
  EXPECT_EQ(host_keymap_binding(kHotkeyTurbo)->unbound, 1);
  EXPECT_EQ(host_keymap_binding(kHotkeyVolumeUp)->count, 1);
  EXPECT_EQ(host_keymap_binding(kHotkeyDisplayPerf)->count, 4);
  EXPECT_EQ(host_keymap_binding(kHotkeyRewind)->count, 0);
  // Scancode 66 is F9, the default key of this action, so the F1 line in the other section changed
  // nothing.
  EXPECT_TRUE(host_keymap_match_event(kHotkeyTurboToggle, 0x40000042, 66, 0)) << "[KeyMap2] is not the map";
  char buf[32];
  EXPECT_STREQ(host_keymap_format(kHotkeyFullscreen, buf, sizeof buf), "Ctrl+Shift+F");
  EXPECT_STREQ(host_keymap_format(kHotkeyScanlines, buf, sizeof buf), "MINUS");
  EXPECT_STREQ(host_keymap_format(kHotkeyTurbo, buf, sizeof buf), "");
  uint8_t keys[512] = {};
  keys[SDL_SCANCODE_TAB] = 1;
  EXPECT_TRUE(host_keymap_held(kHotkeyVolumeUp, keys, 0));
  // Modifiers must match exactly: Tab is bound without any, so holding Alt as well stops the
  // match.
  EXPECT_FALSE(host_keymap_held(kHotkeyVolumeUp, keys, KMOD_LALT));
  // No file: the defaults.
  host_keymap(nullptr);
  // The list is in action order and has an empty text for the action without a default key.
  // Loading with no file also clears what the previous file set.
  const char* want[kHotkeyActions] = {"Alt+RETURN", "TAB", "KEYPAD +", "KEYPAD -", "F", "", "F7", "F6", "F9", "Ctrl+M"};
  for (int a = 0; a < kHotkeyActions; ++a) EXPECT_STREQ(host_keymap_format(a, buf, sizeof buf), want[a]) << a;
  // Four bytes hold "Alt" and the terminator, so the text is cut to fit and still ends properly.
  EXPECT_STREQ(host_keymap_format(0, buf, 4), "Alt");
  EXPECT_STREQ(host_keymap_format(10, buf, sizeof buf), "");
}

TEST(DevInput, SwitchValues) {
  struct Case {
    const char* v;
    bool on;
  } cases[] = {{"TRUE", true}, {"  yes ", true}, {"1", true}, {"on", true}, {"2", false}, {"y", false}, {"", false}};
  // Case and surrounding blanks do not matter, but the word must be one of the accepted ones: "y"
  // and "2" count as off.
  for (const Case& c : cases) {
    ::setenv("PSX_DEV_INPUT", c.v, 1);
    // The reset stands between the change of the variable and the query, so an answer from the
    // previous row cannot be returned again.
    input_dev_input_reset();
    EXPECT_EQ(input_dev_input_enabled(), c.on) << "'" << c.v << "'";
  }
  ::unsetenv("PSX_DEV_INPUT");
  input_dev_input_reset();
  EXPECT_FALSE(input_dev_input_enabled());
}

TEST(PadFramePipeline, EmptyHooksPassHostInputThrough) {
  power_on();
  for (int p = 0; p < 2; ++p) *input_binding(p) = InputBinding{};
  ModPadSourceState s{};
  // The starting value 7 shows that the poll writes this output itself, even when no source is
  // registered.
  int cleared = 7;
  EXPECT_EQ(pad_source_poll(0, &s, &cleared), 0);
  EXPECT_EQ(cleared, 0);
  EXPECT_EQ(pad_source_poll(2, &s, &cleared), 0);
  EXPECT_EQ(pad_transform_type(0), -1);
  EXPECT_EQ(pad_transform_type(5), -1);
  PadTransformInput in{44, 0, 0xFFFF, 128, 128, 128, 128, 1, 0, 0, 0};
  PadFrame out{};
  EXPECT_EQ(pad_transform_apply(0, &in, nullptr, &out), 0);
  // Both values are arbitrary markers; a probe without a hook must return 0 and leave them as they
  // were.
  uint16_t word = 0x1234;
  uint32_t sticks = 0x5678;
  EXPECT_EQ(pad_stage_probe_report(nullptr, 2, &word, &sticks), 0);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(sticks, 0x5678u);
  uint32_t blockers[10] = {};
  EXPECT_EQ(input_blockers_none(blockers), 1);
  blockers[9] = 1;
  EXPECT_EQ(input_blockers_none(blockers), 0);
  // A null list gives 0, the same answer as a blocked one, so missing information does not count
  // as free of blockers.
  EXPECT_EQ(input_blockers_none(nullptr), 0);

  // No binding: no report, the pad keeps what it had.
  const PadFrameStages stages = pad_frame_stages();
  PadReport r{};
  // A binding of kind 0 produces no report, and the valid flag stays 0.
  EXPECT_EQ(pad_frame_build(&stages, 0, &r), 0);
  EXPECT_EQ(r.valid, 0);
  // A keyboard binding: the report carries the keyboard's word.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  keybinds_reset_all();
  input_binding(1)->kind = 1;
  input_binding(1)->mode = 2;
  EXPECT_EQ(pad_frame_build(&stages, 1, &r), 1);
  EXPECT_EQ(r.valid, 1);
  // Buttons are active low, so 0xFFFF is a keyboard with nothing pressed. Mode 2 asks for a
  // digital pad, hence type 0.
  EXPECT_EQ(r.buttons, 0xFFFF);
  EXPECT_EQ(r.type, 0);
  // The neutral report of the reset stage sets the pad up as the binding says.
  pad_stage_reset_report(nullptr, 1, &r);
  EXPECT_TRUE(pad_connected(1));
  EXPECT_EQ(r.type, 0);
  *input_binding(1) = InputBinding{};
  // With the binding cleared, the same stage disconnects the pad it connected a moment ago.
  pad_stage_reset_report(nullptr, 1, &r);
  EXPECT_FALSE(pad_connected(1));
  SDL_Quit();
}

TEST(PadStages, HoldAndModeFollowWhatTheHostPushed) {
  HostState s;
  s.input_lockout = true;
  // Even players get mode 1 and odd players mode 2, so a lookup that returns a neighbour's entry
  // fails.
  for (int p = 0; p < HOST_STATE_PLAYERS; ++p) s.controller_mode[p] = p % 2 ? 2 : 1;
  host_state_push(s);
  EXPECT_EQ(pad_stage_hold_check(nullptr, 0, nullptr), 1);
  // Player 7 is the last valid index. Numbers outside the range give -1, the same answer as a
  // player whose mode was not set.
  const struct {
    int player;
    int32_t mode;
  } rows[] = {{-1, -1}, {0, 1}, {1, 2}, {7, 2}, {8, -1}, {1000, -1}};
  for (const auto& r : rows) EXPECT_EQ(host_state_controller_mode(r.player), r.mode) << r.player;
  // Host state is shared by the whole program. Pushing a default one proves that lockout and modes
  // are taken back, and leaves later tests a neutral state.
  host_state_push(HostState{});
  EXPECT_EQ(pad_stage_hold_check(nullptr, 0, nullptr), 0);
  EXPECT_EQ(host_state_controller_mode(0), -1);
}

TEST(PadStages, ApplySourcePresentsModState) {
  power_on();
  *input_binding(0) = InputBinding{};
  input_binding(0)->kind = 2;
  // The report starts as analog and not valid, the opposite of what the digital state below must
  // produce.
  PadReport r{0xFFFE, {0x80, 0x80, 0x80, 0x80}, 1, 0};
  // The stick values are far from the centre on purpose: a digital state must come out with
  // centred sticks whatever it carries.
  const ModPadSourceState digital{28, 0xFFFE, 0, 0, 255, 255, 0};
  pad_stage_apply_source(nullptr, 0, &digital, 0, &r);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.sticks[0], 0x80);
  EXPECT_EQ(r.sticks[3], 0x80);
  EXPECT_EQ(r.valid, 1);
  const ModPadSourceState analog{28, 0xFFFE, 10, 20, 30, 40, 1};
  // The fourth argument is the hold. It overrides the pressed button and the sticks of the state,
  // but the pad stays connected.
  pad_stage_apply_source(nullptr, 0, &analog, 1, &r);
  EXPECT_EQ(r.buttons, 0xFFFF) << "held input releases every button";
  EXPECT_EQ(r.sticks[0], 0x80);
  EXPECT_TRUE(pad_connected(0));
  pad_stage_apply_source(nullptr, 0, &analog, 0, &r);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.sticks[0], 10);
  EXPECT_EQ(r.sticks[3], 40);
  *input_binding(0) = InputBinding{};
}

}  // namespace

namespace {

TEST(Player1Direct, DpadDrivesTheLeftStickInAnalogMode) {
  power_on();
  *input_binding(0) = InputBinding{};
  input_binding(0)->mode = 1;
  input_apply_player1_buttons(0xFFFF & ~0x0020 & ~0x0080 & ~0x0010);  // right, left and up held
  // The direction bits stay pressed in the button word as well: 0xFFFF without 0x00B0 is 0xFF4F.
  EXPECT_EQ(pad_buttons(0), 0xFF4F);
  // The lowest byte is left X and the next is left Y, followed by the right stick, which stays
  // centred at 0x80.
  EXPECT_EQ(pad_sticks(0), 0x8080'00FFu) << "right wins over left; up gives 0";
  // Each row is the byte sent, the byte received and whether the pad acknowledges. The reply to
  // 0x42 is the pad's identifier: 0x73 for analog, 0x41 for digital and 0xE3 for the wheel below.
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x73, true}}, "analog requested");
  input_binding(0)->mode = 2;
  input_apply_player1_buttons(0xFFDF);
  EXPECT_EQ(pad_sticks(0), 0x80808080u);
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x41, true}}, "digital requested");
  // The mode is still 2 here, so the wheel flag takes precedence over the digital request.
  input_binding(0)->wheel = 1;
  input_apply_player1_buttons(0xFFFF);
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0xE3, true}}, "wheel requested");
  *input_binding(0) = InputBinding{};
}

}  // namespace

// "config.ini" at a folder, a pipe or a file far over its size: refused with a message (the pipe never waited
// on), and the defaults stand; a long line is read in the same pieces as before.
TEST_F(InputFiles, KeymapFileIsReadSafely) {
  const struct {
    At at;
    const char* err;
  } rows[] = {{At::Folder, "cannot open <path>"}, {At::Pipe, "cannot open <path>"},
              {At::Huge, "<path> is larger than 1048576 bytes"}};
  int n = 0;
  for (const auto& row : rows) {
    const fs::path path = dir.path() / ("config" + std::to_string(n++) + ".ini");
    place_unreadable(path, row.at);
    testing::internal::CaptureStderr();
    // The pipe has no writer, so a plain blocking open would wait for ever; the deadline turns
    // that into a failed run.
    within_deadline([&] { host_keymap(path.c_str()); }, "the key map reader");
    std::string want = std::string("corvaline: ") + path.string() + " ignored: " + row.err + "\n";
    want.replace(want.find("<path>"), 6, path.string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_GT(host_keymap_binding(kHotkeyFullscreen)->count, 0) << "the defaults stand";
  }
  // A 600-byte line: its first 511 bytes are one piece, the rest another, which reads as a key line of its own.
  const fs::path cfg = dir.path() / "config.ini";
  // The "# " and 509 letters make exactly 511 bytes, so the second piece starts at the T of
  // "Turbo". One letter more or less would leave an extra character before the name or cut its
  // first one off.
  write_text(cfg, "[KeyMap]\n# " + std::string(509, 'x') + "Turbo = F1\n");
  host_keymap(cfg.c_str());
  EXPECT_EQ(host_keymap_binding(kHotkeyTurbo)->count, 1);
}
