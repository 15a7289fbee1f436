// Whole discs from layouts: every data sector checked against the standard's EDC and parity, the volume read
// by isoinfo, the cue sheet, CD-DA tracks, reproducible builds and the CHD checked by chdman.
#include <gtest/gtest.h>

#include <filesystem>

#include "cdrom/cdrom_temp_dir.h"
#include "disc_writer.h"
#include "discbuild/discbuild_support.h"
#include "discbuild/ecma130_check.h"
#include "file_bytes.h"

using namespace discbuild_test;

namespace {

// A layout with plain files in nested folders, an XA file of two streams, a stream file and two CD-DA tracks
// (PREGAP and INDEX 00 forms).
std::string make_sources(const TempDir& dir) {
  // 70000 bytes take 34 whole sectors of 2048 bytes and part of a 35th, so the program spans many
  // sectors and ends inside one.
  std::string error;
  std::string exe(70000, '\0');
  // The i / 7 term keeps sectors distinct: i * 131 alone repeats every 256 bytes, so each
  // 2048-byte sector would be equal and a swapped pair would go unnoticed.
  for (size_t i = 0; i < exe.size(); ++i) exe[i] = char(i * 131 + i / 7);
  dir.write("src/exe.bin", exe);
  dir.write("src/SYSTEM.CNF", "BOOT = cdrom:\\CRVL_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
  dir.write("src/empty.txt", "");
  // The two XA streams differ in length, 0.4 s against 0.2 s, so one runs out while the other
  // still has sectors.
  wav_write(dir.file("src/xa0.wav"), test_signal(37800, 2, 0.4), error);
  wav_write(dir.file("src/xa1.wav"), test_signal(37800, 2, 0.2), error);
  wav_write(dir.file("src/cd.wav"), test_signal(44100, 2, 0.3), error);
  wav_write(dir.file("src/cdmono.wav"), test_signal(44100, 1, 0.1), error);
  // A stream of Form 1 and Form 2 units.
  std::vector<Mode2Unit> units(10);
  for (size_t i = 0; i < units.size(); ++i) {
    // Units 2, 5 and 8 are Form 2. Bit 0x20 of the submode decides the form: 0x64 has it set, 0x48
    // does not.
    const bool form2 = i % 3 == 2;
    units[i].set_subheader(1, 1, form2 ? 0x64 : 0x48, form2 ? 1 : 0);
    // The fill covers all 2328 bytes even in Form 1 units, where bytes from 2048 on are the EDC
    // and parity area. Those sectors pass the checks only if both are computed after this fill.
    for (size_t b = 0; b < 2328; ++b) units[i].data()[b] = uint8_t(i * 17 + b);
  }
  sector_stream_write(dir.file("src/mixed.xas"), units, error);
  return "volume TESTDISC\npublisher \"CORVALINE TESTS\"\n"
         "file SYSTEM.CNF src/SYSTEM.CNF   # boot record\n"
         "file CRVL_000.01 src/exe.bin\n"
         "file DATA/DEEP/EMPTY.TXT src/empty.txt\n"
         "xa DATA/MUSIC.XA 37800 stereo src/xa0.wav src/xa1.wav\n"
         "stream DATA/MOVIE.STR src/mixed.xas\n"
         "audio src/cd.wav\n"
         "audio src/cdmono.wav index0 75\n";
}

// Parses the layout with its sources relative to the temporary folder, then writes the images into
// the subfolder `out` under the base name "disc". A parse failure skips the writing, and `error`
// then holds the parser's message.
bool build(const TempDir& dir, const std::string& layout_text, const std::string& out, DiscOutput& result, std::string& error) {
  DiscLayout layout;
  std::filesystem::create_directories(dir.file(out));
  return disc_layout_parse(layout_text, dir.path.string(), layout, error) && disc_write(layout, dir.file(out), "disc", result, error);
}

}  // namespace

TEST(DiscImage, EveryDataSectorPassesTheStandardsChecks) {
  TempDir dir;
  const std::string layout = make_sources(dir);
  DiscOutput out;
  std::string error;
  ASSERT_TRUE(build(dir, layout, "a", out, error)) << error;
  const std::vector<uint8_t> bin = read_bytes(out.bin_paths[0]);
  // The file must hold whole raw sectors and nothing else, since the loop below steps through it
  // by 2352.
  ASSERT_EQ(bin.size(), size_t(out.data_sectors) * 2352);
  size_t form1 = 0, form2 = 0;
  for (uint32_t lba = 0; lba < out.data_sectors; ++lba) {
    // The sector's index in the file is also its LBA, as the data track starts at LBA 0. The
    // header time check therefore catches a sector stored in the wrong place.
    const uint8_t* s = bin.data() + size_t(lba) * 2352;
    ASSERT_EQ(ecma130::check_mode2_sector(s, lba), "") << "LBA " << lba;
    ((s[18] & 0x20) ? form2 : form1)++;
  }
  // The counts keep the test from passing with one form missing. The program's 35 sectors and the
  // stream file's 7 already give 42 of Form 1.
  EXPECT_GT(form1, 40u);
  EXPECT_GT(form2, 40u);
  // The check is not blind: one flipped bit in the data, the EDC or the parity is caught.
  for (size_t at : {size_t(24 + 100), size_t(2073), size_t(2100), size_t(2340)}) {
    // Sector 16 holds the primary volume descriptor, a Form 1 sector. Each pass takes a fresh
    // copy, so one flip is tested at a time: byte 124 is user data, 2073 EDC, 2100 P parity and
    // 2340 Q parity.
    std::vector<uint8_t> s(bin.begin() + 16 * 2352, bin.begin() + 17 * 2352);
    s[at] ^= 0x10;
    EXPECT_NE(ecma130::check_mode2_sector(s.data(), 16), "") << at;
  }
}

TEST(DiscImage, IsoinfoReadsTheVolume) {
  TempDir dir;
  DiscOutput out;
  std::string error;
  ASSERT_TRUE(build(dir, make_sources(dir), "a", out, error)) << error;
  // The user data of every sector as a plain ISO image.
  const std::vector<uint8_t> bin = read_bytes(out.bin_paths[0]);
  std::vector<uint8_t> iso;
  // User data starts after 12 sync, 4 header and 8 subheader bytes. Form 2 sectors lose what they
  // hold past 2048 bytes, but each sector must yield exactly 2048 for isoinfo to find LBA n at
  // byte n * 2048.
  for (size_t at = 0; at < bin.size(); at += 2352) iso.insert(iso.end(), bin.begin() + long(at + 24), bin.begin() + long(at + 24 + 2048));
  ASSERT_TRUE(tool_write_file(dir.file("disc.iso"), iso.data(), iso.size(), error));
  std::string text;
  // A missing isoinfo makes the shell return a nonzero status, so the test fails instead of being
  // skipped.
  ASSERT_EQ(run("isoinfo -d -i " + quote(dir.file("disc.iso")), &text), 0);
  EXPECT_NE(text.find("Volume id: TESTDISC"), std::string::npos) << text;
  EXPECT_NE(text.find("System id: PLAYSTATION"), std::string::npos);
  EXPECT_NE(text.find("Publisher id: CORVALINE TESTS"), std::string::npos);
  // The volume descriptor counts fewer sectors than the track holds: the tail sectors lie outside
  // the volume.
  EXPECT_NE(text.find("Volume size is: " + std::to_string(out.data_sectors - kDataTrackTailSectors)), std::string::npos);
  ASSERT_EQ(run("isoinfo -f -i " + quote(dir.file("disc.iso")), &text), 0);
  // The list includes the zero-length file, which needs a directory record although it has no
  // data.
  for (const char* p : {"/SYSTEM.CNF;1", "/CRVL_000.01;1", "/DATA/DEEP/EMPTY.TXT;1", "/DATA/MUSIC.XA;1", "/DATA/MOVIE.STR;1"})
    EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
  // The extracted program arrives on standard output. `run` appends by byte count, so the zero
  // bytes in it survive.
  ASSERT_EQ(run("isoinfo -i " + quote(dir.file("disc.iso")) + " -x '/CRVL_000.01;1'", &text), 0);
  const std::vector<uint8_t> exe = read_bytes(dir.file("src/exe.bin"));
  EXPECT_EQ(text, std::string(exe.begin(), exe.end()));
  // A stream file's recorded size counts 2048 bytes a sector.
  ASSERT_EQ(run("isoinfo -l -i " + quote(dir.file("disc.iso")), &text), 0);
  // Ten units give 20480, although three of them are Form 2 and carry more than 2048 bytes.
  EXPECT_NE(text.find(std::to_string(10 * 2048)), std::string::npos) << text;
}

TEST(DiscImage, CueSheetAndAudioTracks) {
  TempDir dir;
  DiscOutput out;
  std::string error;
  ASSERT_TRUE(build(dir, make_sources(dir), "a", out, error)) << error;
  const std::vector<uint8_t> cue = read_bytes(out.cue_path);
  // The text must match byte for byte. Track 2 names no gap in the layout and gets a 2-second
  // PREGAP that its file does not store; track 3 asks for 75 stored sectors, one second, so its
  // INDEX 01 is at 00:01:00.
  EXPECT_EQ(std::string(cue.begin(), cue.end()),
            "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
            "FILE \"disc (Track 02).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
            "FILE \"disc (Track 03).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n");
  // Track 2: the WAV's frames, padded with silence to whole sectors.
  const WavData cd = test_signal(44100, 2, 0.3);
  const std::vector<uint8_t> t2 = read_bytes(out.bin_paths[1]);
  // A sector holds 588 stereo frames of 4 bytes. Here 13230 frames fill 22.5 sectors, so the file
  // has 23, or 54096 bytes, and the last 1176 bytes are silence.
  ASSERT_EQ(t2.size(), (cd.frames() + 587) / 588 * 2352);
  for (size_t i = 0; i < cd.samples.size(); ++i) ASSERT_EQ(int16_t(t2[2 * i] | t2[2 * i + 1] << 8), cd.samples[i]) << i;
  for (size_t i = cd.samples.size() * 2; i < t2.size(); ++i) ASSERT_EQ(t2[i], 0);
  // Track 3: 75 sectors of stored gap, then the mono WAV on both sides.
  const WavData mono = test_signal(44100, 1, 0.1);
  const std::vector<uint8_t> t3 = read_bytes(out.bin_paths[2]);
  // 4410 mono frames round up to 8 sectors, which with the gap makes 83 sectors or 195216 bytes.
  ASSERT_EQ(t3.size(), (75 + (mono.frames() + 587) / 588) * 2352);
  for (size_t i = 0; i < 75 * 2352; ++i) ASSERT_EQ(t3[i], 0);
  for (size_t i = 0; i < mono.frames(); ++i) {
    // Each mono sample becomes a 4-byte frame, left in bytes 0 and 1, right in bytes 2 and 3.
    const uint8_t* f = t3.data() + 75 * 2352 + 4 * i;
    ASSERT_EQ(int16_t(f[0] | f[1] << 8), mono.samples[i]);
    ASSERT_EQ(int16_t(f[2] | f[3] << 8), mono.samples[i]);
  }
  // CD-DA runs at 44100 Hz only. The signal is stereo like track 2's, so the rate is what gets it
  // refused.
  WavData bad = test_signal(48000, 2, 0.01);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(disc_cdda_track(bad, 0, bytes, error));
}

TEST(DiscImage, TwoBuildsGiveEqualImagesAndChdmanVerifiesTheChd) {
  TempDir dir;
  const std::string layout = make_sources(dir);
  dir.write("layout.txt", layout);
  // This test runs the builder program itself, which also covers reading the layout from a file
  // and making the CHD. Two output folders show that the output path does not leak into the
  // images.
  for (const char* out : {"a", "b"}) {
    std::filesystem::create_directories(dir.file(out));
    ASSERT_EQ(run(std::string(CV_DISCBUILD_EXE) + " " + quote(dir.file("layout.txt")) + " " + quote(dir.file(out)) +
                  " disc --chd 2>&1"), 0);
  }
  std::string a, b;
  // Running sha256sum from inside the folder prints bare file names, so the two listings can be
  // compared as whole strings.
  ASSERT_EQ(run("cd " + quote(dir.file("a")) + " && sha256sum disc.bin 'disc (Track 02).bin' 'disc (Track 03).bin' disc.cue disc.chd", &a), 0);
  ASSERT_EQ(run("cd " + quote(dir.file("b")) + " && sha256sum disc.bin 'disc (Track 02).bin' 'disc (Track 03).bin' disc.cue disc.chd", &b), 0);
  EXPECT_EQ(a, b);
  // One line for each of the five files, so two equally empty listings cannot pass.
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 5);
  std::string text;
  // `run` captures standard output only; 2>&1 brings in messages chdman may print on standard
  // error.
  EXPECT_EQ(run("chdman verify -i " + quote(dir.file("a/disc.chd")) + " 2>&1", &text), 0) << text;
  EXPECT_NE(text.find("verification successful"), std::string::npos) << text;
  ASSERT_EQ(run("chdman info -i " + quote(dir.file("a/disc.chd")) + " 2>&1", &text), 0);
}

TEST(DiscImage, BadLayoutsAreRefusedWithTheLine) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "names no file"},
      {"file A.TXT\n", "line 1"},
      {"volume X\nbogus A B\n", "line 2: unknown"},
      {"file A.TXT x\nxa B.XA 44100 stereo x.wav\n", "line 2: XA rate"},
      {"file A.TXT x\nxa B.XA 37800 quad x.wav\n", "line 2: XA channels"},
      {"file A.TXT x\naudio a.wav pregap -1\n", "line 2: bad gap"},
      {"file A.TXT x\naudio a.wav later 5\n", "line 2: expected"},
      {"file \"A.TXT x\n", "line 1: unterminated"},
  };
  for (const Case& c : cases) {
    DiscLayout layout;
    std::string error;
    EXPECT_FALSE(disc_layout_parse(c.text, "", layout, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
  // Names the volume cannot hold, missing sources, a path listed twice.
  dir.write("x", "x");
  // The source x exists, so the name or path is at fault except where the source is `missing`. The
  // last path has eight folders below the root, one level deeper than ISO 9660 allows.
  for (const char* text : {"file lower.txt x\n", "file NODOT x\n", "file A/B.C/D.E x\n", "file A.TXT missing\n",
                           "file A.TXT x\nfile A.TXT x\n", "file A/B/C/D/E/F/G/H/I.TXT x\n"}) {
    DiscLayout layout;
    DiscOutput out;
    std::string error;
    // These layouts are well formed, so parsing must succeed and the refusal must come from
    // `disc_write`.
    ASSERT_TRUE(disc_layout_parse(text, dir.path.string(), layout, error)) << text;
    EXPECT_FALSE(disc_write(layout, dir.path.string(), "bad", out, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}
