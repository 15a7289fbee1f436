// Damaged inputs given to the program as a user would give them: the default title's disc cut, its cue sheet cut,
// an empty file or a folder in its place, a CHD with flipped bytes, a BIOS path that names nothing, a card folder
// that does not exist, a settings file broken again. Each row runs the installed program as its own child process
// and checks its words, its exit status and that every file the user had is still there, byte for byte.
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "param_case_name.h"
#include "startup_run_fixture.h"

namespace fs = std::filesystem;

#ifdef CV_DEMO_CUE

namespace {

// Starts the program on inputs that a table row has damaged and compares the user's files before
// and after. The test first lays down a sound game file and disc, then lets the row's make
// function damage them, and only then takes the first set of hashes, so the damage itself counts
// as the user's data. Paths in the table hold placeholders that expand fills in, because the two
// folders are known only while a test runs. A separate test compares the two reports that a
// damaged CHD produces within one run.
const fs::path kDemo = fs::path(CV_DEMO_CUE).parent_path();

// A game file for the default title whose program is not beside it: the BIOS boots the disc itself.
const std::string kDemoGame =
    "[game]\nname = \"Corvaline Demo\"\nid = \"CRVL_000.01\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\nseeds = "
    "\"seeds.txt\"\n";

std::string read_all(const fs::path& p) { return cvtest::slurp(p); }

// Replaces an existing file completely, so writing a shorter string is how the rows cut a file.
// Binary mode keeps the bytes exactly as given.
void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The default title's cue sheet and its two track files in `folder`.
void demo_disc(const fs::path& folder) {
  // The rows work on copies, so no damage reaches the demo folder that all of them read from.
  fs::create_directories(folder);
  for (const char* f : {"demo.cue", "demo.bin", "demo (Track 02).bin"}) fs::copy_file(kDemo / f, folder / f);
}

struct Folders {
  fs::path install, work;
};

// A status of 0 with a warning means that the program went on in spite of the damage, and 1 means
// that it gave up. Files in removed must be gone after the run. Files in moved must turn up under
// the second name with their old contents. Everything else must stay as it was.
struct DamageRow {
  const char* what;
  std::function<void(const Folders&)> make;
  std::vector<std::string> args;  // "{install}" and "{work}" stand for the two folders
  int status;
  std::vector<std::string> stderr_has;
  std::vector<std::string> stderr_lacks;
  std::vector<std::string> removed;  // user files the program may remove (the oldest broken settings copy)
  std::vector<std::pair<std::string, std::string>> moved;  // user files it moves aside: from, to
};

std::string expand(std::string s, const Folders& f) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{install}", f.install.string()},
                                   std::pair<std::string, std::string>{"{work}", f.work.string()}}) {
    // The search starts from the front after each replacement, so the loop ends only because a
    // folder's path does not contain the placeholder itself.
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

// SHA-256 of every regular file below the folders, as sha256sum computes it, by path.
std::map<std::string, std::string> hashes(const Folders& f) {
  std::map<std::string, std::string> out;
  for (const fs::path& root : {f.install, f.work}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Folders get no entry, so a row that puts a folder in place of a disc adds nothing to
      // compare.
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      // These two hold the child's own output, which is new on each run and is not a user file.
      if (name == ".child_stdout" || name == ".child_stderr") continue;
      // The quotes let the shell accept names such as "demo (Track 02).bin". A path with a single
      // quote in it would break the command.
      const std::string command = "sha256sum '" + e.path().string() + "'";
      FILE* p = ::popen(command.c_str(), "r");
      char line[256] = {};
      const bool read = p != nullptr && std::fgets(line, sizeof line, p) != nullptr;
      if (p != nullptr) ::pclose(p);
      // The line starts with the digest as 64 hexadecimal digits, followed by the path, which is
      // cut off here. A failed read still makes an entry, so the file is reported as changed and
      // not as gone.
      out[e.path().string()] = read ? std::string(line).substr(0, 64) : "unreadable";
    }
  }
  return out;
}

const std::string kDisc = "{work}/disc/demo.cue";
// game.toml is a relative name for the file that the test writes into the work folder. Further
// options go after the disc.
std::vector<std::string> demo_args(const std::string& disc, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--headless", "--game", "game.toml", "--disc", disc};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Built once, on the first call, and then shared by reference.
const std::vector<DamageRow>& rows() {
  static const std::vector<DamageRow> table = {
      {"data track file cut to half",
       [](const Folders& f) {
         // The whole file has 876 sectors, as the row with one.cue shows, so half of it leaves the
         // 438 that the message must name, fewer than the 726 of the volume.
         const std::string data = read_all(f.work / "disc" / "demo.bin");
         write_all(f.work / "disc" / "demo.bin", data.substr(0, data.size() / 2));
       },
       demo_args(kDisc), 0,
       {"Disc Image Warning: The data track of {work}/disc/demo.bin holds 438 sectors, fewer than the 726 its "
        "ISO9660 volume declares: the image is cut short.",
        "The runtime will try to run it anyway."},
       {"found and verified", "This may be the wrong game"}},
      {"cue sheet cut inside its last line",
       [](const Folders& f) {
         // The last six bytes are "00:00" and the line end, so the sheet stops at "    INDEX 01
         // 00:", which is the text quoted in the warning. Track 2 then has no usable start.
         const std::string cue = read_all(f.work / "disc" / "demo.cue");
         write_all(f.work / "disc" / "demo.cue", cue.substr(0, cue.size() - 6));
       },
       demo_args(kDisc), 0,
       {"Disc Image Warning: The cue sheet {work}/disc/demo.cue ends in the middle of line 7 (\"    INDEX 01 00:\"): "
        "it was cut short. Track 2 of the cue sheet {work}/disc/demo.cue has no INDEX 01 line, so it is missing "
        "from the disc."},
       {"found and verified"}},
      {"track that starts past the end of its file",
       [](const Folders& f) {
         // A cue time is minutes, seconds and frames at 75 frames a second, so 00:20:00 is sector
         // 20 x 75 = 1500, well past the 876 sectors in the file.
         write_all(f.work / "disc" / "one.cue",
                   "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                   "    INDEX 01 00:20:00\n");
       },
       demo_args("{work}/disc/one.cue"), 0,
       {"Disc Image Warning: Track 2 starts at sector 1500 of {work}/disc/demo.bin, at or past the end of that file "
        "(876 sectors): the file is cut short."},
       {"found and verified"}},
      {"cue sheet whose audio track file is missing",
       [](const Folders& f) { fs::remove(f.work / "disc" / "demo (Track 02).bin"); }, demo_args(kDisc), 0,
       {"Disc Image Warning: The cue sheet \"demo.cue\" does not resolve to a usable BINARY payload; falling back "
        "to \"demo.bin\". CD audio tracks described by the cue will not be available.\n\nThe game may stop, or lose "
        "movies, sound or CD audio, where the image is damaged. The runtime will try to run it anyway."},
       {"found and verified", "This may be the wrong game"}},
      {"empty file",
       [](const Folders& f) { write_all(f.work / "empty.bin", ""); }, demo_args("{work}/empty.bin"), 1,
       {"Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file: the image file "
        "{work}/empty.bin is empty (0 bytes).",
        "corvaline: no disc image selected; exiting.\n"},
       {"found and verified", "will try to run it anyway"}},
      {"folder", [](const Folders& f) { fs::create_directories(f.work / "disc.bin"); }, demo_args("{work}/disc.bin"),
       1,
       {"Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file: {work}/disc.bin is a "
        "folder, not a disc image.",
        "corvaline: no disc image selected; exiting.\n"},
       {"found and verified", "will try to run it anyway"}},
      {"folder named as a cue sheet", [](const Folders& f) { fs::create_directories(f.work / "disc.cue"); },
       demo_args("{work}/disc.cue"), 1,
       {"Disc Image Not Found: The cue sheet \"disc.cue\" is a folder, not a cue sheet.",
        "corvaline: no disc image selected; exiting.\n"},
       {"found and verified", "will try to run it anyway"}},
      {"folder named as a CHD", [](const Folders& f) { fs::create_directories(f.work / "disc.chd"); },
       demo_args("{work}/disc.chd"), 1,
       {"Disc Image Not Found: Could not open or decode the CHD disc image: {work}/disc.chd is a folder, not a disc "
        "image.",
        "corvaline: no disc image selected; exiting.\n"},
       {"found and verified", "will try to run it anyway"}},
      {"chdman CHD with 64 flipped bytes",
       [](const Folders& f) {
         std::string chd = read_all(kDemo / "demo.chd");
         // XOR with 0xFF changes every one of the 64 bytes for certain. They start a seventh of
         // the way in, which leaves the header at the front whole, so the file still opens as a
         // CHD and the damage is met later, when the data is scanned.
         for (size_t i = 0; i < 64; ++i) chd[chd.size() / 7 + i] = char(chd[chd.size() / 7 + i] ^ 0xFF);
         write_all(f.work / "bad.chd", chd);
       },
       demo_args("{work}/bad.chd"), 0,
       {"Disc Image Warning: The CHD header is present, but its data track could not be scanned: {work}/bad.chd is "
        "damaged at hunk ",
        "The game will meet read errors where the image is damaged, and may stop there.",
        "Disc Read Error: The disc image {work}/bad.chd is damaged at hunk "},
       {"will try to run it anyway", "found and verified"}},
      {"--bios naming no file", [](const Folders&) {}, demo_args(kDisc, {"--bios", "{work}/SCPH1001.BIN"}), 1,
       {"BIOS Not Found: --bios names no readable file: {work}/SCPH1001.BIN (no such file).",
        "corvaline: no BIOS selected; exiting.\n"},
       {}},
      {"--bios naming a folder", [](const Folders& f) { fs::create_directories(f.work / "bios.bin"); },
       demo_args(kDisc, {"--bios", "{work}/bios.bin"}), 1,
       {"BIOS Not Found: --bios names no readable file: {work}/bios.bin (it is a folder).",
        "corvaline: no BIOS selected; exiting.\n"},
       {}},
      {"--bios naming an empty file", [](const Folders& f) { write_all(f.work / "bios.bin", ""); },
       demo_args(kDisc, {"--bios", "{work}/bios.bin"}), 1,
       {"BIOS Not Found: --bios names no readable file: {work}/bios.bin (it is empty (0 bytes)).",
        "corvaline: no BIOS selected; exiting.\n"},
       {}},
      {"--memcard-dir naming a folder that does not exist", [](const Folders&) {},
       demo_args(kDisc, {"--memcard-dir", "{work}/cards"}), 0,
       {"Memory card folder created: --memcard-dir names {work}/cards, which did not exist, so it was created: new, "
        "empty memory cards are used there."},
       {}},
      {"settings broken a second time",
       [](const Folders& f) {
         // The name .bad is taken, so the new broken file must go to .bad.2, and the first copy
         // has to keep its contents.
         write_all(f.install / "settings.toml.bad", "first = [\n");
         write_all(f.install / "settings.toml", "second = [\n");
       },
       demo_args(kDisc), 0, {"The broken file was preserved as:\n{install}/settings.toml.bad.2\n"}, {}, {},
       {{"{install}/settings.toml", "{install}/settings.toml.bad.2"}}},
      {"settings broken an eleventh time",
       [](const Folders& f) {
         // Ten copies exist before the run: .bad and .bad.2 to .bad.10. The eleventh becomes
         // .bad.11 and the oldest, .bad, is removed, so ten remain.
         write_all(f.install / "settings.toml.bad", "1 = [\n");
         for (int n = 2; n <= 10; ++n)
           write_all(f.install / ("settings.toml.bad." + std::to_string(n)), std::to_string(n) + " = [\n");
         write_all(f.install / "settings.toml", "11 = [\n");
       },
       demo_args(kDisc), 0, {"The broken file was preserved as:\n{install}/settings.toml.bad.11\n"}, {},
       {"{install}/settings.toml.bad"}, {{"{install}/settings.toml", "{install}/settings.toml.bad.11"}}},
  };
  return table;
}

// Joins the fixture that supplies the folders and run with one table row as the test's parameter.
class DamagedInputRow : public StartupRunTest, public testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedInputRow, IsNamedAndNoUserFileChanges) {
  const DamageRow& row = GetParam();
  const Folders f{install_, work_};
  write_all(work_ / "game.toml", kDemoGame);
  demo_disc(work_ / "disc");
  // Must come after the sound files are written, since several rows cut or delete them, and before
  // the hashes, which have to describe what the program was given.
  row.make(f);
  const std::map<std::string, std::string> before = hashes(f);
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(expand(a, f));
  const auto r = run(args);
  EXPECT_EQ(r.status, row.status) << r.err;
  for (const std::string& s : row.stderr_has)
    EXPECT_NE(r.err.find(expand(s, f)), std::string::npos) << s << "\n--- stderr:\n" << r.err;
  for (const std::string& s : row.stderr_lacks)
    EXPECT_EQ(r.err.find(expand(s, f)), std::string::npos) << s << "\n--- stderr:\n" << r.err;

  // Every file that was there is there unchanged, unless the row moves or removes it.
  std::map<std::string, std::string> expected = before;
  for (const std::string& gone : row.removed) expected.erase(expand(gone, f));
  for (const auto& [from, to] : row.moved) {
    const auto it = expected.find(expand(from, f));
    // Stops the test when a row names a file that its make function never wrote, because the
    // iterator is used just below.
    ASSERT_NE(it, expected.end()) << from;
    const std::string hash = it->second;
    expected.erase(it);
    // A move is expected as the same hash under a new path, so a copy with altered contents fails.
    expected[expand(to, f)] = hash;
  }
  const std::map<std::string, std::string> after = hashes(f);
  // The loop goes over the expected files and not over what was found, so files that the program
  // creates, such as new memory cards, do not fail the test.
  for (const auto& [path, hash] : expected) {
    const auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path << " is gone";
    EXPECT_EQ(it->second, hash) << path << " changed";
  }
  // A removal that the row announces must really happen. The loop above cannot show this, because
  // these files were taken out of the expected set.
  for (const std::string& gone : row.removed) EXPECT_EQ(after.count(expand(gone, f)), 0u) << gone;
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedInputRow, testing::ValuesIn(rows()), case_name<DamageRow>);

// The damaged CHD's two reports name the same hunk, and the drive's report comes once however often the title
// retries.
TEST_F(StartupRunTest, DamagedChdIsToldOnceAtTheHunkTheScanMet) {
  write_all(work_ / "game.toml", kDemoGame);
  std::string chd = read_all(kDemo / "demo.chd");
  // The same damage as in the table's CHD row, but here both messages of one run are kept and
  // compared.
  for (size_t i = 0; i < 64; ++i) chd[chd.size() / 7 + i] = char(chd[chd.size() / 7 + i] ^ 0xFF);
  write_all(work_ / "bad.chd", chd);
  const auto r = run({"--headless", "--game", "game.toml", "--disc", (work_ / "bad.chd").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // A dot does not match a line end, so each pattern stays within one line, and its group picks
  // out the hunk number.
  const std::regex scan("could not be scanned: .*bad\\.chd is damaged at hunk ([0-9]+) ");
  const std::regex drive("Disc Read Error: The disc image .*bad\\.chd is damaged at hunk ([0-9]+) ");
  std::smatch a, b;
  // Both searches must succeed before the groups are read below.
  ASSERT_TRUE(std::regex_search(r.err, a, scan)) << r.err;
  ASSERT_TRUE(std::regex_search(r.err, b, drive)) << r.err;
  EXPECT_EQ(a[1].str(), b[1].str());
  size_t reports = 0;
  // Moving on by one after a match keeps find from returning the same place forever.
  for (size_t at = 0; (at = r.err.find("Disc Read Error:", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 1u) << r.err;
  // The title's movie stops at the damaged sector: fewer frames than the whole disc shows.
  EXPECT_EQ(r.err.find("tty: movie frames shown: 60 (15-bit)"), std::string::npos) << r.err;
}

}  // namespace

#endif
