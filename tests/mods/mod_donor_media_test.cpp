// Donor media on the cdrom test discs and on files made here, digests from sha256sum and Python's hashlib.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/plan/mod_donor_media.h"
#include "mods_test_support.h"

using namespace CorvalineV4;
namespace fs = std::filesystem;

namespace {

// Tests mod_load_donor_media for the formats "psx-disc", "n64-rom" and "file". The inputs are
// fixture discs, or images, ROMs and small files made in a temporary folder, with sizes and
// digests taken independently of the loader. Calls go through load(), which checks what must hold
// after success and after failure, so most tests compare just the message or the bytes. Disc
// images and N64 ROMs are judged by their decoded form, the data track or the big-endian ROM, and
// plain files by their bytes as stored.
std::string fixture(const std::string& name) { return std::string(CV_CDROM_FIXTURES) + "/" + name; }

// Takes the digest from the first 64 characters the tool prints, since the file name follows it.
// The path is put between single quotes for the shell, which names such as "game (track 2).bin"
// need, so a path must not hold a single quote itself.
std::string sha256sum(const fs::path& path) {
  int status = 0;
  const std::string out = mods_test::run("sha256sum '" + path.string() + "'", &status);
  EXPECT_EQ(status, 0);
  return out.substr(0, 64);
}

struct Load {
  bool ok;
  std::string message;
  ModDonorBytes donor;
};

// Makes one loader call and checks the rule both outcomes share: a failure empties the donor, and
// a success empties the message. The caller still has to check ok, as a refusal is the expected
// result in many tests.
Load load(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha) {
  Load r;
  // Both outputs start with leftovers, the text "stale" and a three-byte buffer, so a loader that
  // returned without touching them would be caught.
  r.message = "stale";
  r.donor = std::make_shared<const std::vector<uint8_t>>(3, 1);
  r.ok = mod_load_donor_media(path, format, size, sha, r.donor, &r.message);
  if (!r.ok) {
    EXPECT_FALSE(r.donor) << "donor not emptied";
  } else {
    EXPECT_TRUE(r.message.empty());
  }
  return r;
}

// Well formed, with 64 digits and no capitals, so it gets past the check that refuses a malformed
// digest and lets a test reach the later ones.
const std::string kZeroDigest(64, '0');

}  // namespace

TEST(ModDonorMedia, DiscDataTrackInEveryImageFormat) {
  const std::string iso = fixture("game.iso");
  const uint64_t size = fs::file_size(iso);
  // A Mode 1 sector carries 2048 bytes of user data, so the ISO must be whole sectors for its size
  // to equal that of the data track in the other images.
  ASSERT_EQ(size % 2048, 0u);
  const std::string digest = sha256sum(iso);
  const std::vector<uint8_t> iso_bytes = mods_test::read_bytes(iso);
  mods_test::TempDir dir;
  // Track 2 of audio behind a pregap: the data track ends where the pregap begins.
  fs::create_symlink(fixture("mode1.bin"), dir.path / "mode1.bin");
  // The sheets name their files without a folder, so links beside them stand in for copies of the
  // fixtures.
  fs::create_symlink(fixture("game (track 2).bin"), dir.path / "audio.bin");
  // PREGAP describes silence that no file holds: two seconds at 75 sectors a second, so 150
  // sectors lie between the tracks on the disc but not in audio.bin.
  std::ofstream(dir.path / "pregap.cue") << "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                            "    INDEX 01 00:00:00\n";
  // Here the pregap is stored in the audio file instead: INDEX 01 at one second leaves the first
  // 75 sectors of audio.bin to INDEX 00. Neither kind may be counted into the data track.
  std::ofstream(dir.path / "index0.cue") << "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                            "    INDEX 01 00:01:00\n";
  int status = 0;
  // The CHD is made from the sheet with the unstored pregap, so the same layout is met once
  // through the cue reader and once through the CHD's own track list.
  mods_test::run("chdman createcd -f -i '" + (dir.path / "pregap.cue").string() + "' -o '" +
                     (dir.path / "pregap.chd").string() + "' >/dev/null 2>&1",
                 &status);
  ASSERT_EQ(status, 0);
  // All seven describe the same data track, so one size, one digest and one set of bytes serve for
  // each of them.
  const std::vector<std::string> images = {iso,
                                           fixture("mode1.cue"),
                                           fixture("iso.chd"),
                                           fixture("mode1_cdzl.chd"),
                                           (dir.path / "pregap.cue").string(),
                                           (dir.path / "index0.cue").string(),
                                           (dir.path / "pregap.chd").string()};
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    const Load r = load(image, "psx-disc", size, digest);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(r.donor);
    EXPECT_TRUE(*r.donor == iso_bytes);
    // One sector more or less than the data track, and another digest.
    EXPECT_EQ(load(image, "psx-disc", size + 2048, digest).message, "donor data-track size does not match");
    // The digest is right in both size rows, so the size is what refuses them; the next row has
    // the right size and fails on the digest alone.
    EXPECT_EQ(load(image, "psx-disc", size - 2048, digest).message, "donor data-track size does not match");
    EXPECT_EQ(load(image, "psx-disc", size, kZeroDigest).message, "donor SHA-256 does not match");
  }
  // The same ISO as a plain file hashes the same.
  EXPECT_TRUE(load(iso, "file", size, digest).ok);
}

TEST(ModDonorMedia, DiscRefusals) {
  mods_test::TempDir dir;
  const std::string digest = sha256sum(fixture("game.iso"));
  const uint64_t size = fs::file_size(fixture("game.iso"));
  // Track 1 of audio: refused by the sector test or, when sector 16 passes it, by the track test.
  fs::create_symlink(fixture("mode1.bin"), dir.path / "mode1.bin");
  fs::create_symlink(fixture("game (track 2).bin"), dir.path / "audio.bin");
  std::ofstream(dir.path / "audio_first.cue") << "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                 "FILE \"mode1.bin\" BINARY\n  TRACK 02 MODE1/2352\n"
                                                 "    INDEX 01 00:00:00\n";
  const std::string audio_first = load(dir.path / "audio_first.cue", "psx-disc", size, digest).message;
  EXPECT_TRUE(audio_first == "donor volume contains a non-data sector" ||
              audio_first == "donor data-track size does not match")
      << audio_first;
  // An image of 2048-byte sectors without a volume descriptor.
  std::vector<uint8_t> blank(40 * 2048, 0);
  // Forty sectors reach past sector 16, where the volume descriptor belongs, and the declared size
  // is the true one, so the refusal is due to the empty descriptor and not to a short file.
  mods_test::write_bytes(dir.path / "blank.iso", blank);
  EXPECT_EQ(load(dir.path / "blank.iso", "psx-disc", blank.size(), digest).message,
            "donor disc is not a 2048-byte ISO9660 volume");
  // A volume descriptor with another logical block size.
  std::vector<uint8_t> iso = mods_test::read_bytes(fixture("game.iso"));
  // Offset 128 of the descriptor holds the logical block size twice, little-endian and then
  // big-endian. 00 02 and 02 00 both read as 512, so the copies agree and it is the value that is
  // refused.
  iso[16 * 2048 + 128] = 0x00, iso[16 * 2048 + 129] = 0x02, iso[16 * 2048 + 130] = 0x02, iso[16 * 2048 + 131] = 0x00;
  mods_test::write_bytes(dir.path / "block512.iso", iso);
  EXPECT_EQ(load(dir.path / "block512.iso", "psx-disc", size, digest).message,
            "donor disc is not a 2048-byte ISO9660 volume");
  // A volume space size below the data track: the cdrom fixture's track 1 carries 12 sectors past the volume.
  EXPECT_EQ(load(fixture("game.cue"), "psx-disc", size + 12 * 2048, digest).message,
            "donor data-track size does not match");
  // Volume space size copies that disagree.
  iso = mods_test::read_bytes(fixture("game.iso"));
  // The volume space size fills offsets 80 to 87, little-endian first. Offset 87 is the lowest
  // byte of the big-endian copy, so flipping its lowest bit puts the two copies one block apart.
  iso[16 * 2048 + 87] ^= 1;
  mods_test::write_bytes(dir.path / "volume.iso", iso);
  EXPECT_EQ(load(dir.path / "volume.iso", "psx-disc", size, digest).message, "donor data-track size does not match");
  // Missing path and a folder.
  EXPECT_EQ(load(dir.path / "missing.cue", "psx-disc", size, digest).message, "cannot open donor disc");
  EXPECT_EQ(load(dir.path, "psx-disc", size, digest).message, "cannot open donor disc");
}

TEST(ModDonorMedia, N64ByteOrders) {
  mods_test::TempDir dir;
  int status = 0;
  // The script builds an 8 MiB ROM from a fixed seed behind the big-endian header word, then
  // writes it plain, with each 16-bit half swapped and with each 32-bit word swapped. It asserts
  // that array type 'I' is 4 bytes wide, because the word swap depends on it.
  const std::string out = mods_test::run(
      mods_test::python() + " -c \"\nimport hashlib, random, sys\nd = sys.argv[1]\nr = random.Random(64)\n"
      "import sys\nassert __import__('array').array('I').itemsize == 4\nrom = bytes([0x80, 0x37, 0x12, 0x40]) + r.randbytes(8 * 1024 * 1024 - 4)\n"
      "open(d + '/big.z64', 'wb').write(rom)\n"
      "import array\nh = array.array('H', rom)\nh.byteswap()\nopen(d + '/swap16.v64', 'wb').write(h.tobytes())\n"
      "w = array.array('I', rom)\nw.byteswap()\nopen(d + '/swap32.n64', 'wb').write(w.tobytes())\n"
      "print(hashlib.sha256(rom).hexdigest())\n"
      "print(hashlib.sha256(open(d + '/swap16.v64', 'rb').read()).hexdigest())\n\" '" +
          dir.path.string() + "'",
      &status);
  ASSERT_EQ(status, 0);
  // Two digests of 64 characters with a newline between them make 129, which is why the second
  // starts at offset 65.
  ASSERT_GE(out.size(), 129u);
  const std::string digest = out.substr(0, 64), stored16 = out.substr(65, 64);
  const uint64_t size = 8u << 20;
  const std::vector<uint8_t> big = mods_test::read_bytes(dir.path / "big.z64");
  // The files begin 80 37 12 40, 37 80 40 12 and 40 12 37 80. Each must come out in the first
  // order, with the digest taken after reordering, so one digest fits all three.
  for (const char* name : {"big.z64", "swap16.v64", "swap32.n64"}) {
    SCOPED_TRACE(name);
    const Load r = load(dir.path / name, "n64-rom", size, digest);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(*r.donor == big);
    EXPECT_EQ((std::vector<uint8_t>(r.donor->begin(), r.donor->begin() + 4)),
              (std::vector<uint8_t>{0x80, 0x37, 0x12, 0x40}));
  }
  // The digest of the file as stored does not match, and as a plain file the swapped form is what counts.
  EXPECT_EQ(load(dir.path / "swap16.v64", "n64-rom", size, stored16).message, "donor SHA-256 does not match");
  EXPECT_TRUE(load(dir.path / "swap16.v64", "file", size, stored16).ok);
  EXPECT_EQ(sha256sum(dir.path / "swap16.v64"), stored16);
}

TEST(ModDonorMedia, Messages) {
  mods_test::TempDir dir;
  const fs::path sixty = dir.path / "sixty.z64";
  std::vector<uint8_t> rom(60, 0);
  // The header word is valid, so only the size can be at fault: declared as 60 it is no usable ROM
  // size, and declared as 64 it differs from the file.
  rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
  mods_test::write_bytes(sixty, rom);
  std::vector<uint8_t> odd(64, 0);
  // 64 bytes pass the size checks, but a first word of 12 00 00 00 is none of the three known byte
  // orders.
  odd[0] = 0x12;
  mods_test::write_bytes(dir.path / "odd.z64", odd);
  std::vector<uint8_t> text = {'d', 'o', 'n', 'o', 'r', '\n'};
  mods_test::write_bytes(dir.path / "donor.txt", text);
  const std::string text_digest = sha256sum(dir.path / "donor.txt");
  std::string upper = text_digest;
  // The cast matters because toupper is undefined for a negative char.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    fs::path path;
    std::string format;
    uint64_t size;
    std::string sha;
    std::string message;  // empty: the file system's own message, checked to be non-empty
  };
  // Each row is meant to fail at one check, with what is checked earlier left valid. 0x20000001 is
  // one byte over the 512 MiB limit, and format names are case-sensitive, so "N64-ROM" is unknown.
  const std::vector<Row> rows = {
      {dir.path / "donor.txt", "file", 0, text_digest, "invalid donor size or SHA-256"},
      {dir.path / "donor.txt", "file", 0x20000001, text_digest, "invalid donor size or SHA-256"},
      {dir.path / "donor.txt", "file", 6, upper, "invalid donor size or SHA-256"},
      {dir.path / "donor.txt", "file", 6, text_digest.substr(1), "invalid donor size or SHA-256"},
      {dir.path / "donor.txt", "N64-ROM", 6, text_digest, "unsupported donor media format"},
      {dir.path / "donor.txt", "", 6, text_digest, "unsupported donor media format"},
      {dir.path / "donor.txt", "file", 7, text_digest, "donor file size does not match"},
      {dir.path / "donor.txt", "file", 6, kZeroDigest, "donor SHA-256 does not match"},
      // Exactly 512 MiB is a usable declaration: the file is looked at (and is too small).
      {dir.path / "donor.txt", "file", 0x20000000, text_digest, "donor file size does not match"},
      {sixty, "n64-rom", 60, kZeroDigest, "invalid N64 ROM size"},
      {sixty, "n64-rom", 64, kZeroDigest, "donor file size does not match"},
      {dir.path / "odd.z64", "n64-rom", 64, kZeroDigest, "unrecognized N64 ROM byte order"},
      {dir.path / "missing.bin", "file", 6, text_digest, ""},
      {dir.path / "missing.z64", "n64-rom", 64, text_digest, ""},
      {dir.path, "file", 6, text_digest, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string() + " " + row.format + " " + std::to_string(row.size));
    const Load r = load(row.path, row.format, row.size, row.sha);
    EXPECT_FALSE(r.ok);
    if (row.message.empty()) {
      EXPECT_FALSE(r.message.empty());
      // Tells a message the loader wrote from the text load() put there.
      EXPECT_NE(r.message, "stale");
    } else {
      EXPECT_EQ(r.message, row.message);
    }
  }
  // The message pointer may be left out.
  ModDonorBytes donor;
  EXPECT_TRUE(mod_load_donor_media(dir.path / "donor.txt", "file", 6, text_digest, donor));
  EXPECT_EQ(*donor, text);
}
