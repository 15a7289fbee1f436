/*
 * Feeds cue sheet text to the parser and checks the files and tracks that come out. Where only the
 * text matters, cue_sheet_parse_text gets a string and a folder that need not exist; where file
 * lookup matters, a TempDir holds the sheet and the files it names. A TRACK belongs to the last
 * accepted FILE and counts only once it has a valid INDEX 01, so one rejected line can remove what
 * follows it. Times are minutes:seconds:frames at 75 frames a second.
 */
#include <gtest/gtest.h>

#include "cdrom/cue_sheet.h"
#include "cdrom_temp_dir.h"

namespace {

TEST(CueSheet, QuotedFileAndDataTrack) {
  TempDir d;
  // The file has to be on disk under this exact name for the exists flag to be set below. The
  // quotes keep the spaces in the name, and the CRLF line ends must not leak into any field.
  d.sized("Game (Track 1).bin", 2352 * 10);
  const CueSheet s = cue_sheet_parse(d.write("g.cue", "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"));
  ASSERT_TRUE(s.opened);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
  EXPECT_TRUE(s.files[0].binary);
  EXPECT_TRUE(s.files[0].exists);
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].sector_size, 2352u);
  EXPECT_EQ(s.tracks[0].index1, 0u);
  EXPECT_FALSE(s.tracks[0].audio);
}

TEST(CueSheet, TrackModesIndexesAndKeywordsInAnyCase) {
  // Expected values are in frames: 00:02:00 is 2 * 75 = 150, and 01:00:01 is 60 * 75 + 1 = 4501. A
  // mode the parser does not know (CDG, MODE2/1234) keeps its track but gives sector size 0, so
  // callers have to check the size before dividing by it.
  struct Case {
    const char* text;
    uint32_t size;
    uint8_t audio;
    uint32_t index0, index1;
    uint8_t has0;
  } cases[] = {
      {"file x.bin binary\ntrack 01 mode2/2352\nindex 01 00:00:00\n", 2352, 0, 0, 0, 0},
      {"FILE x.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", 2352, 1, 0, 150, 1},
      {"FILE x.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 01:00:01\n", 2048, 0, 0, 4501, 0},
      {"FILE x.bin BINARY\nTRACK 01 CDG\nINDEX 01 00:00:00\n", 0, 0, 0, 0, 0},
      {"FILE x.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", 2336, 0, 0, 0, 0},
      {"FILE x.bin BINARY\nTRACK 01 MODE2/1234\nINDEX 01 00:00:00\n", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CueSheet s = cue_sheet_parse_text(c.text, "/nonexistent");
    ASSERT_EQ(s.tracks.size(), 1u) << c.text;
    EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.text;
    EXPECT_EQ(s.tracks[0].audio, c.audio) << c.text;
    EXPECT_EQ(s.tracks[0].index0, c.index0) << c.text;
    EXPECT_EQ(s.tracks[0].index1, c.index1) << c.text;
    EXPECT_EQ(s.tracks[0].has_index0, c.has0) << c.text;
  }
}

// Rows that expect 0 files also expect 0 tracks: with no FILE accepted, the TRACK line has nothing
// to belong to. In the byte-order mark row the literal is split before FILE because a hex escape
// takes every hex digit after it, and F is one; the T of TRACK is not, so that row needs no split.
TEST(CueSheet, FileIsTheFirstWordOfItsLine) {
  struct Case {
    const char* what;
    const char* text;
    size_t files;
    size_t tracks;
  } cases[] = {
      {"a title holding the letters", "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nTITLE \"Profile\"\nINDEX 01 00:00:00\n",
       1, 1},
      {"a remark naming a file", "REM PROFILE x.bin BINARY\nFILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
       1, 1},
      {"indented, lower case", "  \tfile a.bin binary\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 1, 1},
      {"a word that begins with the letters", "FILES a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 0, 0},
      {"a byte-order mark before the first line", "\xEF\xBB\xBF" "FILE \"a b.bin\" BINARY\nTRACK 01 MODE1/2048\n"
       "INDEX 01 00:00:00\n", 1, 1},
      {"a byte-order mark before a first TRACK line", "\xEF\xBB\xBFTRACK 01 MODE1/2048\n", 0, 0},
  };
  for (const Case& c : cases) {
    const CueSheet s = cue_sheet_parse_text(c.text, "/nonexistent");
    EXPECT_EQ(s.files.size(), c.files) << c.what;
    EXPECT_EQ(s.tracks.size(), c.tracks) << c.what;
  }
  // The name field keeps its place in the line as read, mark and all, for writers that rewrite the line.
  const CueSheet bom = cue_sheet_parse_text("\xEF\xBB\xBF" "FILE \"a b.bin\" BINARY\n", "/nonexistent");
  ASSERT_EQ(bom.files.size(), 1u);
  EXPECT_EQ(bom.files[0].name, "a b.bin");
  // The mark takes bytes 0 to 2, FILE 3 to 6 and the space 7, so the field starts at the opening
  // quote, byte 8. The quoted name is 9 bytes long, which puts the end, one past the closing
  // quote, at 17.
  EXPECT_EQ(bom.files[0].name_begin, 8u);
  EXPECT_EQ(bom.files[0].name_end, 17u);
}

TEST(CueSheet, ACutSheetSaysWhereItStops) {
  const std::string whole =
      "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 "
      "00:10:00\n";
  // Here line counts from 1 and unindexed is a track number; 0 means nothing was cut or lost. A
  // missing last newline alone is no cut, because the line before it is still complete. Dropping 4
  // bytes removes ":00" and the newline, which leaves a time without its frames.
  struct Case {
    const char* what;
    size_t cut_at;  // bytes of `whole` kept
    uint64_t line;
    const char* text;
    int32_t unindexed;
  } cases[] = {
      {"whole", whole.size(), 0, "", 0},
      {"whole without its last newline", whole.size() - 1, 0, "", 0},
      {"inside the last time", whole.size() - 4, 5, "    INDEX 01 00:10", 2},
      {"inside the last keyword", whole.find("INDEX 01 00:10") + 3, 5, "    IND", 2},
      {"after a TRACK line", whole.find("    INDEX 01 00:10"), 0, "", 2},
      // A mode word cut short still reads as one; the track that never got its index says what is lost.
      {"inside a TRACK line", whole.find("AUDIO") + 2, 0, "", 2},
      {"inside a FILE name", 8, 1, "FILE \"d.", 0},
  };
  for (const Case& c : cases) {
    const CueSheet s = cue_sheet_parse_text(whole.substr(0, c.cut_at), "/nonexistent");
    EXPECT_EQ(s.cut_line, c.line) << c.what;
    EXPECT_EQ(s.cut_text, c.text) << c.what;
    EXPECT_EQ(s.unindexed_track, c.unindexed) << c.what;
    // The notice must be empty exactly when neither sign of a cut is present, so a caller can use
    // emptiness as the test for a whole sheet.
    EXPECT_EQ(cue_sheet_cut_notice(s, "d.cue").empty(), c.line == 0 && c.unindexed == 0) << c.what;
  }
  // A long cut line is quoted by its start.
  const CueSheet long_cut =
      cue_sheet_parse_text("FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX " + std::string(500, '9'), "/nonexistent");
  EXPECT_EQ(long_cut.cut_line, 3u);
  // "INDEX " is 6 characters, so the quoted text is kCueCutTextShown characters in total with
  // nothing added to mark the shortening.
  EXPECT_EQ(long_cut.cut_text, "INDEX " + std::string(kCueCutTextShown - 6, '9'));
  const CueSheet cut = cue_sheet_parse_text(whole.substr(0, whole.size() - 4), "/nonexistent");
  EXPECT_EQ(cue_sheet_cut_notice(cut, "d.cue"),
            "The cue sheet d.cue ends in the middle of line 5 (\"    INDEX 01 00:10\"): it was cut short. Track 2 of "
            "the cue sheet d.cue has no INDEX 01 line, so it is missing from the disc.");
}

// The sheet says other.bin while the disk has Other.BIN, and the path must come back in the
// spelling on disk. A FILE line is kept even when it has no track, is not BINARY or is missing, so
// the flags on each entry tell the caller what can be used.
TEST(CueSheet, BackslashesAndLetterCaseResolveToTheFileOnDisk) {
  TempDir d;
  d.sized("sub/game.bin", 2352);
  d.sized("Other.BIN", 2352);
  const CueSheet s = cue_sheet_parse(
      d.write("g.cue", "FILE \"sub\\game.bin\" BINARY\nFILE \"other.bin\" BINARY\nFILE \"x.wav\" WAVE\n"));
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].path, d.path / "sub/game.bin");
  EXPECT_TRUE(s.files[0].exists);
  EXPECT_EQ(s.files[1].path, d.path / "Other.BIN");
  EXPECT_TRUE(s.files[1].exists);
  EXPECT_FALSE(s.files[2].binary);
  EXPECT_FALSE(s.files[2].exists);
  EXPECT_TRUE(cue_sheet_has_non_binary_file(s));
  EXPECT_FALSE(cue_sheet_all_files_usable(s));
}

// A POSTGAP counts only after its track's INDEX 01 and a PREGAP only before it. The last PREGAP,
// 00:05:00, would be 375 frames but comes too late, so track 2 keeps 2 * 75 = 150.
TEST(CueSheet, GapsAndTheirPlacement) {
  const CueSheet s = cue_sheet_parse_text(
      "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPOSTGAP 00:01:00\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:10:00\nPOSTGAP 00:00:30\nINDEX 01 00:20:00\nPREGAP 00:05:00\n",
      "/nonexistent");
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].postgap, 0);  // before its INDEX 01: ignored
  EXPECT_EQ(s.tracks[1].pregap, 150);
  EXPECT_EQ(s.tracks[1].postgap, 30);
  EXPECT_EQ(s.tracks[1].index1, 750u);  // the second INDEX 01 is ignored
}

// A FILE line with an open quote is dropped whole. In the first sheet that leaves the track
// without a file, so it goes too; in the second the track falls to a.bin, entry 0, which was the
// last file accepted.
TEST(CueSheet, UnclosedQuoteAddsNoFileAndTracksFollowThePreviousOne) {
  const CueSheet none = cue_sheet_parse_text("FILE \"a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", "/x");
  EXPECT_TRUE(none.files.empty());
  EXPECT_TRUE(none.tracks.empty());
  const CueSheet prev = cue_sheet_parse_text(
      "FILE a.bin BINARY\nFILE \"b.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", "/x");
  ASSERT_EQ(prev.files.size(), 1u);
  ASSERT_EQ(prev.tracks.size(), 1u);
  EXPECT_EQ(prev.tracks[0].file_index, 0u);
}

// 500000 minutes is 2,250,000,000 frames, past the 31-bit limit, and the next number does not even
// fit 64 bits. A malformed INDEX 01 does not use up the track's one index: the good line after the
// three bad ones still sets it to 5.
TEST(CueSheet, OutOfRangeTimesAreMalformedLines) {
  const CueSheet s = cue_sheet_parse_text(
      "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 500000:00:00\nINDEX 01 99999999999999999999:00:00\n"
      "INDEX 01 -1:00:00\nINDEX 01 00:00:05\n",
      "/x");
  ASSERT_EQ(s.tracks.size(), 1u);
  EXPECT_EQ(s.tracks[0].index1, 5u);
  // 477218:35:22 is exactly 0x7FFFFFFF frames, the largest accepted.
  const CueSheet edge = cue_sheet_parse_text("FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 477218:35:22\n", "/x");
  ASSERT_EQ(edge.tracks.size(), 1u);
  EXPECT_EQ(edge.tracks[0].index1, 0x7FFFFFFFu);
}

// A rejected TRACK line adds no track, and a rejected INDEX 01 leaves its track without an index,
// so either way only track 01 remains. Seconds stop at 59 and frames at 74, but minutes may reach
// 99 and, as the test above shows, far beyond.
TEST(CueSheet, TrackNumbersAndTimeFieldsOutOfRange) {
  // Each row: a TRACK line and an INDEX 01 line after a good track 01; whether a second track comes of it.
  struct Row {
    const char* track;
    const char* index;
    int32_t number;  // 0: no second track
    uint32_t index1;
  } rows[] = {
      {"TRACK 99 AUDIO", "INDEX 01 00:02:00", 99, 150},
      {"TRACK 100 AUDIO", "INDEX 01 00:02:00", 0, 0},
      {"TRACK 0 AUDIO", "INDEX 01 00:02:00", 0, 0},
      {"TRACK -1 AUDIO", "INDEX 01 00:02:00", 0, 0},
      {"TRACK 4294967296 AUDIO", "INDEX 01 00:02:00", 0, 0},
      {"TRACK 02 AUDIO", "INDEX 01 00:59:74", 2, 59 * 75 + 74},
      {"TRACK 02 AUDIO", "INDEX 01 00:60:00", 0, 0},
      {"TRACK 02 AUDIO", "INDEX 01 00:00:75", 0, 0},
      {"TRACK 02 AUDIO", "INDEX 01 99:59:74", 2, 99 * 4500 + 59 * 75 + 74},
  };
  for (const Row& r : rows) {
    const std::string text = std::string("FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n") + r.track +
                             "\n" + r.index + "\n";
    const CueSheet s = cue_sheet_parse_text(text, "/x");
    SCOPED_TRACE(text);
    ASSERT_EQ(s.tracks.size(), r.number ? 2u : 1u);
    EXPECT_EQ(s.tracks[0].number, 1);
    if (r.number) {
      EXPECT_EQ(s.tracks[1].number, r.number);
      EXPECT_EQ(s.tracks[1].index1, r.index1);
    }
  }
}

TEST(CueSheet, MissingSheetAndFirstDataFile) {
  EXPECT_FALSE(cue_sheet_parse("/no/such/file.cue").opened);
  const CueSheet s = cue_sheet_parse_text(
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n",
      "/x");
  // Track 01 is audio, so the first data track is 02 in b.bin. The result is a position in the
  // file list counted from 0, not a track number.
  EXPECT_EQ(cue_sheet_first_data_file_index(s), 1u);
}

}  // namespace
