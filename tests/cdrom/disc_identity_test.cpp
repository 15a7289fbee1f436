/*
 * Checks what disc_inspect reports about a disc image: volume name, serial, region,
 * table-of-contents fingerprint, CRC, and the error and netplay verdicts. Expected fingerprints
 * and CRCs are worked out again here from the fixture images, so a change to how they are made
 * shows up as a mismatch. Small images and cue sheets written to a TempDir produce the failures,
 * and the helpers for serials, regions and byte search are also tested alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/hash.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_image.h"
#include "cdrom_fixtures.h"
#include "cdrom_temp_dir.h"

namespace {

std::string sha_hex(const std::string& text) {
  uint8_t d[32];
  sha256_digest(text.data(), text.size(), d);
  // 64 hex digits and a terminator: each snprintf writes two digits and a zero that the next one
  // overwrites, and the last zero lands in s[64].
  char s[65];
  for (int i = 0; i < 32; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
  return std::string(s, 64);
}

// A cooked image just big enough to be examined, with a descriptor at sector 16 and `text` at offset 100.
std::string small_iso(const TempDir& d, const std::string& name, const std::string& text) {
  // 40960 bytes is 20 sectors of 2048, and 32768 is the start of sector 16. The text must end
  // before that point, or it would overwrite the descriptor.
  std::string img(40960, '\0');
  img[32768] = 1;
  std::memcpy(&img[32769], "CD001", 5);
  img[32774] = 1;
  // The volume field is 32 bytes: 5 letters, 26 spaces and a tab. The inspection must report just
  // "SMALL", so trimming has to remove tabs as well as spaces.
  const std::string vol = "SMALL" + std::string(26, ' ') + "\t";
  std::memcpy(&img[32768 + 40], vol.data(), 32);
  std::memcpy(&img[100], text.data(), text.size());
  return d.write(name, img);
}

TEST(DiscIdentity, CueSheetDisc) {
  const DiscInspection ins = disc_inspect(fixture("game.cue"), "SLUS-01234", 0, false, false, nullptr);
  EXPECT_TRUE(ins.toc_opened);
  EXPECT_TRUE(ins.image_opened);
  EXPECT_TRUE(ins.iso_found);
  EXPECT_TRUE(ins.mounted_cue);
  EXPECT_EQ(ins.volume_id, "CORV TEST");
  EXPECT_EQ(ins.serial, "SLUS-01234");
  EXPECT_EQ(ins.region, "NTSC-U");
  EXPECT_TRUE(ins.expected_serial_given);
  EXPECT_TRUE(ins.serial_matched);
  EXPECT_EQ(ins.track_count, 3);
  DiscImage img;
  ASSERT_TRUE(img.open(fixture("game.cue")));
  // The fingerprint is the SHA-256 of this exact text, one line per track after the header lines.
  // Any change in wording, order or line ends changes every fingerprint, and a required
  // fingerprint stored earlier would stop matching.
  std::string toc = "corvaline-toc-v1\ntracks=3\nleadout=" + std::to_string(img.leadout_lba()) + "\n";
  for (int t = 1; t <= 3; ++t)
    toc += "t=" + std::to_string(t) + ",a=" + (t > 1 ? "1" : "0") + ",start=" + std::to_string(img.track_start_lba(t)) +
           ",pregap=" + std::to_string(img.track_pregap_lba(t)) + "\n";
  EXPECT_EQ(ins.toc_fingerprint, sha_hex(toc));
  EXPECT_TRUE(ins.netplay_ok);
  EXPECT_TRUE(ins.error.empty()) << ins.error;
}

TEST(DiscIdentity, SingleTrackFingerprintAndCrc) {
  const std::vector<uint8_t> iso = fixture_bytes(fixture("game.iso"));
  const DiscInspection ins = disc_inspect(fixture("game.iso"), "", crc32(iso.data(), iso.size()), true, true, nullptr);
  // The image holds 2048-byte sectors, so its lead-out is the file size divided by 2048, and its
  // only track is data starting at 0.
  const std::string toc = "corvaline-toc-v1\ntracks=1\nleadout=" + std::to_string(iso.size() / 2048) +
                          "\nt=1,a=0,start=0,pregap=0\n";
  EXPECT_EQ(ins.toc_fingerprint, sha_hex(toc));
  EXPECT_TRUE(ins.crc_computed);
  EXPECT_TRUE(ins.crc_matched);
  EXPECT_FALSE(ins.expected_serial_given);
}

TEST(DiscIdentity, ChdDisc) {
  DiscNetplayRequirements req;
  // The disc has 3 tracks, so a demand for 7 would normally be refused; that it passes here shows
  // the CHD exemption at work.
  req.track_count = 7;
  req.require_full_cue = 1;
  const DiscInspection ins = disc_inspect(fixture("game_cdlz.chd"), "", 0, false, true, &req);
  EXPECT_TRUE(ins.image_opened);
  EXPECT_TRUE(ins.iso_found);
  EXPECT_EQ(ins.serial, "SLUS-01234");
  EXPECT_EQ(ins.region, "NTSC-U");
  EXPECT_EQ(ins.track_count, 3);
  EXPECT_TRUE(ins.netplay_ok);  // never refused for a CHD
  // The CRC covers the raw sectors, the same as the cue sheet's.
  DiscImage cue;
  ASSERT_TRUE(cue.open(fixture("game.cue")));
  // crc32_update works on the running register, so the caller starts it at all ones and inverts it
  // at the end, hence ~c in the comparison below.
  uint32_t c = 0xFFFFFFFFu;
  uint8_t raw[2352];
  for (uint32_t lba = 0; lba < cue.leadout_lba(); ++lba) {
    ASSERT_TRUE(cue.read_raw_sector(lba, raw));
    c = crc32_update(c, raw, sizeof(raw));
  }
  EXPECT_TRUE(ins.crc_computed);
  EXPECT_EQ(ins.crc32, ~c);
  const DiscInspection bad = disc_inspect(fixture("game.cue") + ".chd", "SCES-00001", 0, false, false, nullptr);
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the reason after it free.
  EXPECT_EQ(bad.error.rfind("Could not open or decode the CHD disc image: ", 0), 0u) << bad.error;
}

TEST(DiscIdentity, FailureMessagesAndNetplayVerdicts) {
  TempDir d;
  // 30000 bytes end before sector 16 even with 2048-byte sectors (32768), so no descriptor can be
  // found. The region then comes from the expected serial, SCES giving PAL.
  d.write("small.bin", std::string(30000, 'x'));
  DiscNetplayRequirements req;
  DiscInspection ins = disc_inspect(d.file("small.bin"), "SCES-00001", 0, false, false, &req);
  EXPECT_EQ(ins.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  EXPECT_EQ(ins.region, "PAL");

  ins = disc_inspect(d.file("missing.bin"), "", 0, false, false, nullptr);
  EXPECT_EQ(ins.error, "Could not open the disc image or its CUE-referenced BIN file: cannot open " +
                           d.file("missing.bin") + ".");
  // Passing no requirements does not by itself mean approval: CueSheetDisc also passes null and is
  // accepted, but here the disc never opened.
  EXPECT_FALSE(ins.netplay_ok);

  ins = disc_inspect(d.file("missing.cue"), "", 0, false, false, nullptr);
  EXPECT_EQ(ins.error, "The cue sheet \"missing.cue\" could not be read.");

  // A cue whose files are all gone: what the drive cannot mount is no disc, and the mount's words say why.
  d.write("gone.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  ins = disc_inspect(d.file("gone.cue"), "", 0, false, false, &req);
  EXPECT_FALSE(ins.toc_opened);
  EXPECT_FALSE(ins.image_opened);
  EXPECT_TRUE(ins.toc_fingerprint.empty());
  EXPECT_EQ(ins.error, "The cue sheet \"gone.cue\" references files that are not next to it: \"gone.bin\".");
  // The netplay refusal has its own field, so the mount error above stays readable beside it.
  EXPECT_EQ(ins.netplay_error, "Disc TOC could not be opened for netplay.");

  // A cue whose audio track is missing falls back to the data BIN: not the full dump.
  std::filesystem::copy_file(fixture("game.bin"), d.path / "data.bin");
  d.write("half.cue", "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n"
          "TRACK 02 AUDIO\nINDEX 01 00:00:00\n");
  req.require_full_cue = 1;
  ins = disc_inspect(d.file("half.cue"), "", 0, false, false, &req);
  EXPECT_TRUE(ins.cue_fell_back);
  EXPECT_EQ(ins.track_count, 1);
  EXPECT_EQ(ins.netplay_error,
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  ins = disc_inspect(d.file("data.bin"), "", 0, false, false, &req);
  EXPECT_EQ(ins.netplay_error,
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");

  // The requirements are cleared before each new check, since one left over from the last step
  // could refuse the disc first and hide the message under test.
  req = DiscNetplayRequirements{};
  req.track_count = 2;
  ins = disc_inspect(d.file("data.bin"), "", 0, false, false, &req);
  EXPECT_EQ(ins.netplay_error, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
  req = DiscNetplayRequirements{};
  req.check_leadout = 1;
  req.leadout_lba = 5;
  ins = disc_inspect(d.file("data.bin"), "", 0, false, false, &req);
  EXPECT_EQ(ins.netplay_error, "Disc lead-out LBA " + std::to_string(ins.leadout_lba) + " != required 5.");
  req = DiscNetplayRequirements{};
  req.toc_fingerprint = "00";
  ins = disc_inspect(d.file("data.bin"), "", 0, false, false, &req);
  EXPECT_EQ(ins.netplay_error, "Disc TOC fingerprint does not match this build's required dump.");
  EXPECT_FALSE(ins.netplay_ok);
  // The fingerprint is filled in even when the verdict was a refusal, so handing it back as the
  // requirement must turn the same disc into an accepted one.
  req.toc_fingerprint = ins.toc_fingerprint;
  ins = disc_inspect(d.file("data.bin"), "", 0, false, false, &req);
  EXPECT_TRUE(ins.netplay_ok);
}

// These images have no boot text, so serial stays empty and the match comes from the image's
// bytes. The expected sces-01234 must be found as SCES_012.34, whatever its letter case. The
// second image holds a serial one digit off and must not match.
TEST(DiscIdentity, SerialMatchUsesTheFileNameForm) {
  TempDir d;
  const std::string path = small_iso(d, "s.iso", "xx SCES_012.34 xx");
  DiscInspection ins = disc_inspect(path, "sces-01234", 0, false, false, nullptr);
  EXPECT_EQ(ins.volume_id, "SMALL");
  EXPECT_TRUE(ins.serial.empty());
  EXPECT_TRUE(ins.serial_matched);
  EXPECT_EQ(ins.region, "PAL");
  ins = disc_inspect(small_iso(d, "t.iso", "xx SCES-01234 xx"), "SCES-01235", 0, false, false, nullptr);
  EXPECT_FALSE(ins.serial_matched);
}

// A serial is four letters and five digits, found after "cdrom:" in either case and past any
// folders. SLUS_01.23 has only four digits and gives nothing. PSX.EXE is no serial either, but the
// search goes on to the next "cdrom:" and finds SLPS-00001.
TEST(DiscIdentity, SerialFromBootText) {
  const struct {
    const char* text;
    const char* serial;
  } cases[] = {
      {"BOOT = cdrom:\\SLUS_012.34;1\r\n", "SLUS-01234"},
      {"BOOT=cdrom:SLUS_012.34;1", "SLUS-01234"},
      {"BOOT = CDROM:\\\\DIR\\SCES_123.45;1", "SCES-12345"},
      {"BOOT = cdrom:\\SLUS_01.23;1", ""},
      {"BOOT = cdrom:\\PSX.EXE;1 cdrom:SLPS_000.01", "SLPS-00001"},
      {"cdrom:", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disc_serial_from_boot_text(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.serial)
        << c.text;
  // A region needs only the leading letters, in either case, so "slus" is enough but "SLU" is too
  // short.
  const struct {
    const char* serial;
    const char* region;
  } regions[] = {{"SCUS-00001", "NTSC-U"}, {"slus", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SLED-1", "PAL"},
                 {"ESPM-1", "NTSC-J"},     {"SLPM", "NTSC-J"}, {"ABCD-1", ""},      {"SLU", ""}};
  for (const auto& r : regions) EXPECT_EQ(disc_region_from_serial(r.serial), r.region) << r.serial;
  const uint8_t buf[] = {'a', 'b', 'c'};
  EXPECT_TRUE(disc_buffer_contains(buf, 3, "bc"));
  // An empty needle counts as not found, so a blank serial cannot match every disc; one longer
  // than the buffer must fail without reading past its end.
  EXPECT_FALSE(disc_buffer_contains(buf, 3, ""));
  EXPECT_FALSE(disc_buffer_contains(buf, 3, "abcd"));
}

TEST(DiscIdentity, NetplayMessagesAreCut) {
  DiscInspection ins;
  // The inspection is filled in by hand, and toc_opened has to be set: without it the check would
  // stop at the unopened-TOC refusal before comparing track counts.
  ins.toc_opened = 1;
  ins.track_count = 2000000000;
  DiscNetplayRequirements req;
  req.track_count = 1999999999;
  disc_check_netplay_requirements(ins, req);
  EXPECT_LE(ins.netplay_error.size(), 159u);
  EXPECT_FALSE(ins.netplay_ok);
}

}  // namespace
