/*
 * Checks how a chosen path becomes a mount plan: which file is really mounted, whether a cue sheet
 * replaced a bin or a bin replaced a broken cue, and the exact sentence shown to the user. The
 * main test is a table whose rows list the files to create, the file chosen and the plan expected.
 * Further tests cover the data track's path, the size limit on cue sheets and the path helpers.
 * The size test sends one huge sheet through the parser, the planner and DiscImage, and measures
 * the bytes read across all three.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cdrom/cue_sheet.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_mount.h"
#include "cdrom_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Bytes this process's read calls have returned so far, the kernel's own count ("rchar" of /proc/self/io); -1
// where the kernel does not keep it.
long long bytes_read_so_far() {
  // The file is a list of word and number pairs. If it cannot be opened, the first extraction
  // fails and the loop is skipped, which leads to the -1.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// One scenario: the files placed in an empty folder, the one the user picks, and the plan that
// must come out. An empty notice means the plan must stay silent.
struct MountCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // name, text ("" = a 2352-byte file)
  const char* chosen;
  const char* mount;  // expected mount file name
  uint8_t is_cue, substituted, fell_back;
  const char* notice;
};

// Notices are compared whole, so a change of wording in the planner has to be repeated here.
TEST(DiscMount, EveryNoticeVerbatim) {
  const char* kTwoTrack = "FILE \"Game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
      "FILE \"Game (Track 2).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
  // A complete cue is mounted as it is, and a bin named by a neighbouring cue is swapped for that
  // cue. The swap is announced for the two-track disc but not for the single-track one, where
  // nothing is gained. A cue that cannot be used gives way to a data bin if one is found;
  // otherwise the cue itself stays as the mount path with is_cue 0 and a notice giving the reason.
  const std::vector<MountCase> cases = {
      {"complete cue", {{"Game (Track 1).bin", ""}, {"Game (Track 2).bin", ""}, {"Game.cue", kTwoTrack}},
       "Game.cue", "Game.cue", 1, 0, 0, ""},
      {"first track bin, cue under another name",
       {{"Game (Track 1).bin", ""}, {"Game (Track 2).bin", ""}, {"Other Name.cue", kTwoTrack}},
       "Game (Track 1).bin", "Other Name.cue", 1, 1, 0,
       "Mounting \"Other Name.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) "
       "are available."},
      {"single track bin with sibling cue",
       {{"Solo.bin", ""}, {"Solo.cue", "FILE \"Solo.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "Solo.bin", "Solo.cue", 1, 1, 0, ""},
      {"letter case differs on disk",
       {{"game.BIN", ""}, {"c.cue", "FILE \"Game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "c.cue", "c.cue", 1, 0, 0, ""},
      {"bin renamed to the cue's stem",
       {{"Renamed.bin", ""}, {"Renamed.cue", "FILE \"Old Name.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
       "Renamed.cue", "Renamed.bin", 0, 0, 1,
       "The cue sheet \"Renamed.cue\" does not resolve to a usable BINARY payload; falling back to \"Renamed.bin\". "
       "CD audio tracks described by the cue will not be available."},
      {"binary data with wave audio",
       {{"d.bin", ""},
        {"w.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"t2.wav\" WAVE\n"
         "TRACK 02 AUDIO\nINDEX 01 00:00:00\n"}},
       "w.cue", "d.bin", 0, 0, 1,
       "The cue sheet \"w.cue\" does not resolve to a usable BINARY payload; falling back to \"d.bin\". CD audio "
       "tracks described by the cue will not be available."},
      {"wave only",
       {{"t1.wav", ""}, {"v.cue", "FILE \"t1.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}},
       "v.cue", "v.cue", 0, 0, 0,
       "The cue sheet \"v.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
       "geometry and cannot be mounted."},
      {"two missing files",
       {{"m.cue", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n"
         "TRACK 02 AUDIO\nINDEX 01 00:00:00\n"}},
       "m.cue", "m.cue", 0, 0, 0, "The cue sheet \"m.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
      {"unreadable cue", {}, "gone.cue", "gone.cue", 0, 0, 0, "The cue sheet \"gone.cue\" could not be read."},
      {"no FILE", {{"e.cue", "REM nothing here\n"}}, "e.cue", "e.cue", 0, 0, 0, "The cue sheet \"e.cue\" names no FILE."},
      {"chd", {}, "disc.chd", "disc.chd", 0, 0, 0, ""},
      {"bare iso", {{"plain.iso", ""}}, "plain.iso", "plain.iso", 0, 0, 0, ""},
      {"other extension", {{"x.dat", ""}}, "x.dat", "x.dat", 0, 0, 0, ""},
  };
  for (const MountCase& c : cases) {
    // A new folder for each case matters, because the planner looks at neighbouring files and a
    // cue left from an earlier row could change the result.
    TempDir d;
    for (const auto& [name, text] : c.files) {
      // An empty text has the terminator as its first character, so it selects the placeholder
      // file, one raw sector long.
      if (*text)
        d.write(name, text);
      else
        d.sized(name, 2352);
    }
    const DiscMountPlan p = disc_resolve_mount(d.file(c.chosen));
    EXPECT_EQ(p.notice, c.notice) << c.name;
    EXPECT_EQ(p.mount_path.filename().string(), c.mount) << c.name;
    EXPECT_EQ(p.is_cue, c.is_cue) << c.name;
    EXPECT_EQ(p.cue_substituted, c.substituted) << c.name;
    EXPECT_EQ(p.fell_back, c.fell_back) << c.name;
    // The plan keeps the user's own choice even when another file is mounted in its place.
    EXPECT_EQ(p.requested_path, fs::path(d.file(c.chosen))) << c.name;
  }
}

// The sheet starts with an audio track, so taking the first FILE would give a.bin. data_path must
// skip to b.bin, the file of the first data track, while mount_path stays on the cue.
TEST(DiscMount, DataPathIsTheFirstDataTracksFile) {
  TempDir d;
  d.sized("a.bin", 2352);
  d.sized("b.bin", 2352);
  const DiscMountPlan p = disc_resolve_mount(d.write(
      "x.cue", "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\nTRACK 02 MODE2/2352\n"
      "INDEX 01 00:00:00\n"));
  EXPECT_EQ(p.data_path, d.path / "b.bin");
  EXPECT_EQ(p.mount_path, d.path / "x.cue");
}

// A "cue sheet" of 2 GiB (sparse) is refused from its size alone: nothing is read, nothing is allocated, and the
// mount plan and the image say why. The kernel's count of bytes read shows the sheet was never read: less than one
// cap's worth was read in all three refusals.
TEST(DiscMount, OversizedCueSheetIsRefusedUnread) {
  TempDir d;
  const std::string cue = d.sized("huge.cue", uint64_t{2} << 30);
  // Taken before the first parse, so that the difference below covers the parser, the planner and
  // the image.
  const long long read_before = bytes_read_so_far();
  const CueSheet sheet = cue_sheet_parse(cue);
  EXPECT_EQ(sheet.opened, 0);
  EXPECT_EQ(sheet.read_failure, FileReadFailure::TooLarge);
  EXPECT_EQ(sheet.message, cue + " is larger than 1048576 bytes");
  const DiscMountPlan p = disc_resolve_mount(cue);
  EXPECT_EQ(p.notice, "The cue sheet \"huge.cue\" is larger than 1048576 bytes, far more than a cue sheet holds.");
  DiscImage image;
  EXPECT_FALSE(image.open(cue));
  EXPECT_EQ(image.last_error(), "the cue sheet " + cue + " is larger than 1048576 bytes");
  // A negative start value means there is no count to compare, so only the messages are checked on
  // such systems.
  if (read_before >= 0) {
    EXPECT_LT(bytes_read_so_far() - read_before, static_cast<long long>(CUE_SHEET_CAP));
  }
  // One byte under the cap is still read.
  d.write("small.cue", "REM " + std::string(CUE_SHEET_CAP - 5, 'x') + "\n");
  // The sheet is 4 + (CUE_SHEET_CAP - 5) + 1 = CUE_SHEET_CAP bytes long, and only larger ones are
  // refused.
  EXPECT_EQ(cue_sheet_parse(d.file("small.cue")).opened, 1);
}

// Extensions match in any letter case and come from the last path component alone, so a folder
// named a.cue does not count, nor does a bare "cue" without a dot. Equivalence sees through "."
// and ".." steps.
TEST(DiscMount, PathHelpers) {
  EXPECT_TRUE(path_has_extension("a/b/GAME.CuE", ".cue"));
  EXPECT_FALSE(path_has_extension("a.cue/b", ".cue"));
  EXPECT_FALSE(path_has_extension("cue", ".cue"));
  EXPECT_EQ(path_file_name("/x/y/z.bin"), fs::path("z.bin"));
  EXPECT_TRUE(disc_absolute_path("rel/x.bin").is_absolute());
  EXPECT_TRUE(disc_paths_equivalent("/a/./b/../c.bin", "/a/c.bin"));
  EXPECT_FALSE(disc_paths_equivalent("/a/c.bin", "/a/d.bin"));
}

}  // namespace
