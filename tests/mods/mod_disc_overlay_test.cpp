// The disc overlay through the drive's effective reads: sectors appended by an activation callback after a
// genisoimage disc in raw Mode 2 sectors, replacement tracks over the cdrom fixture's audio tracks, and named
// files read through the strict ISO 9660 walk, compared with isoinfo's extraction.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/disc_access.h"
#include "cdrom/disc_image.h"
#include "cdrom/iso9660.h"
#include "mod_runtime_support.h"
#include "mods/mod_disc.h"
#include "mods/mod_disc_files.h"
#include "mods_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace modrt_test;

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The discs: small.cue (a genisoimage ISO in raw Mode 2 sectors) and big.cue (the same, stretched sparsely to
// 300000 sectors).
fs::path g_dir;

// 2336-byte Mode 2 payloads: subheader 00 00 08 00 twice, then bytes of a pattern seeded by the sector.
std::vector<uint8_t> payloads(uint32_t count, bool break_last = false) {
  // A payload is a raw sector without its 12 sync and 4 header bytes: 2352 - 16 = 2336.
  std::vector<uint8_t> out(size_t(count) * 2336);
  for (uint32_t s = 0; s < count; ++s) {
    uint8_t* p = out.data() + size_t(s) * 2336;
    const uint8_t sub[4] = {0, 0, 8, 0};
    std::memcpy(p, sub, 4);
    std::memcpy(p + 4, sub, 4);
    // The bytes depend on both sector and position, so a read from the wrong sector or a shifted
    // one shows. Sector 19 begins its user data with 19 * 7 + 8 = 141.
    for (uint32_t i = 8; i < 2336; ++i) p[i] = uint8_t(s * 7 + i);
  }
  // Byte 5 lies in the second copy of the subheader, bytes 4 to 7, so the two copies of the last
  // sector disagree while the sectors before it stay valid.
  if (break_last && count > 0) out[size_t(count - 1) * 2336 + 5] ^= 1;
  return out;
}

// The package and feature ids are the same as those of the plugin that activate() installs, so the
// resource and the callback belong to one feature.
ModPlanResource resource(const std::string& id, std::vector<uint8_t> bytes) {
  ModPlanResource r;
  r.package_id = "pkg";
  r.feature_id = "f";
  r.resource_id = id;
  r.donor = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return r;
}

// The activation callback runs what the test puts here.
std::function<void()> g_during_activation;
// The counterpart for the frame callback. The registered lambdas capture nothing, so a test hands
// its closure over through these globals.
std::function<void()> g_during_frame;

// The discs are built once for the suite and only read by the tests, while callbacks and plan are
// set up anew for each test. A test fills g_during_activation, calls activate(), which runs it
// before returning, and then looks at the overlay and the drive.
class ModDiscOverlayTest : public ModRuntime {
 public:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    g_dir = fs::temp_directory_path() / ("cv_mod_disc_" + std::to_string(getpid()));
    fs::remove_all(g_dir);
    fs::create_directories(g_dir / "src" / "DIR");
    std::ofstream(g_dir / "src" / "SYSTEM.CNF", std::ios::binary) << "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n";
    // One byte more than a 2048-byte sector, so the file needs a second sector that is almost
    // empty and its size differs from its padded length.
    std::string odd(2049, '\0');
    for (size_t i = 0; i < odd.size(); ++i) odd[i] = char(i * 13 + 1);
    std::ofstream(g_dir / "src" / "ODD.BIN", std::ios::binary) << odd;
    std::ofstream(g_dir / "src" / "DIR" / "X.TXT", std::ios::binary) << "x\n";
    // The prefix opens a single quote that each use closes after the file name, as in d +
    // "small.iso'".
    const std::string d = "'" + g_dir.string() + "/";
    cvtest::run_command("genisoimage -quiet -sysid PLAYSTATION -V CORV -o " + d + "small.iso' " + d + "src'");
    cvtest::run_command(std::string("'") + CV_WRAP_SECTORS + "' mode2 " + d + "small.iso' " + d + "small.bin' 0");
    fs::copy_file(g_dir / "small.bin", g_dir / "big.bin");
    // The file grows to 705600000 bytes, but the added part is a hole on file systems that support
    // sparse files. The ISO at the front keeps its sectors.
    fs::resize_file(g_dir / "big.bin", uint64_t(300000) * 2352);
    for (const char* name : {"small", "big"}) {
      std::ofstream(g_dir / (std::string(name) + ".cue"))
          << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
  }
  static void TearDownTestSuite() { fs::remove_all(g_dir); }

 protected:
  void SetUp() override {
    ModRuntime::SetUp();
    // A closure left by the previous test would refer to that test's dead locals, so both are
    // cleared before the callbacks are registered again.
    g_during_activation = nullptr;
    g_during_frame = nullptr;
    ASSERT_TRUE(mod_registry_set_activation("p.disc", [] {
      if (g_during_activation) g_during_activation();
      return 0;
    }));
    ASSERT_TRUE(mod_registry_set_frame_callback("p.disc", [] {
      if (g_during_frame) g_during_frame();
    }));
  }
  // Installs the plan with the resources on `disc`, runs the activation pass and arms the disc plan.
  static void activate(const fs::path& disc, std::vector<ModPlanResource> resources) {
    // The stock image must be set before the activation pass, because an append needs the disc's
    // length to place its sectors. Arming comes last, once the callbacks have added what they
    // want.
    install_plan({plugin("p.disc", "pkg", "f")}, {}, std::move(resources));
    mod_runtime_state().stock_image = disc;
    mod_activate_loaded();
    mod_disc_plan_arm();
  }
};

TEST_F(ModDiscOverlayTest, AppendedSectorsThroughTheDrive) {
  // The values start at 1 so that the 0 written by the refused append can be seen.
  uint32_t first[3] = {1, 1, 1};
  bool ok[3] = {};
  // The second call starts at byte 23360, where the first one's ten sectors end. The two runs land
  // back to back at 300000 to 300009 and 300010 to 300019, and the refused third call must not
  // move the end.
  g_during_activation = [&] {
    ok[0] = mod_disc_append_sectors("sectors", 0, 10, &first[0]);
    ok[1] = mod_disc_append_sectors("sectors", 10 * 2336, 10, &first[1]);
    ok[2] = mod_disc_append_sectors("broken", 0, 3, &first[2]);  // a subheader pair differs: nothing added
  };
  activate(g_dir / "big.cue", {resource("sectors", payloads(20)), resource("broken", payloads(3, true))});
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  EXPECT_FALSE(ok[2]);
  EXPECT_EQ(first[0], 300000u);
  EXPECT_EQ(first[1], 300010u);
  EXPECT_EQ(first[2], 0u);
  // This is the stock disc's own end, where the appended region begins, not the end of that
  // region.
  EXPECT_EQ(mod_disc_overlay_leadout(), 300000u);
  // The larger of the argument and the region's end wins: 300005 rises to 300020, while 400000 is
  // already past it and stays.
  EXPECT_EQ(mod_disc_overlay_extend_leadout(300005), 300020u);
  EXPECT_EQ(mod_disc_overlay_extend_leadout(400000), 400000u);

  CdromDisc* disc = cdrom_disc_open((g_dir / "big.cue").c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(cdrom_disc_leadout(disc), 300020u);
  // The sheet has one track, so the appended region shows up as a second one that starts at the
  // old lead-out.
  EXPECT_EQ(cdrom_disc_track_count(disc), 2);
  EXPECT_EQ(cdrom_disc_track_start(disc, 2), 300000u);
  uint8_t raw[2352];
  ASSERT_EQ(cdrom_disc_read_raw(disc, 300000, raw, sizeof raw), 1);
  // The header holds the sector's time in BCD and then the mode. Sector 300000 plus the 150-sector
  // lead of disc time is 300150; at 75 a second that is 4002 seconds, or 66:42:00, in Mode 2.
  const uint8_t header[4] = {0x66, 0x42, 0x00, 0x02};
  EXPECT_EQ(0, std::memcmp(raw + 12, header, 4));
  const std::vector<uint8_t> p = payloads(20);
  // Sync and header take bytes 0 to 15, so the payload fills the remaining 2336 from byte 16.
  EXPECT_EQ(0, std::memcmp(raw + 16, p.data(), 2336));
  uint8_t user[2048];
  // The last appended sector came from the second call, which shows that its offset was counted
  // from the resource's start.
  ASSERT_EQ(cdrom_disc_read_user(disc, 300019, user, sizeof user), 1);
  EXPECT_EQ(0, std::memcmp(user, p.data() + 19 * 2336 + 8, 2048));  // payload bytes 8-2055
  EXPECT_EQ(cdrom_disc_read_user(disc, 300020, user, sizeof user), 0);  // past the region and the image
  cdrom_disc_close(disc);

  // The same call outside the activation callbacks is refused.
  bool from_frame = true;
  // The result starts as true, so a frame callback that did not run would fail the check as well.
  g_during_frame = [&] { from_frame = mod_disc_append_sectors("sectors", 0, 1, &first[0]); };
  mod_run_frame_callbacks();
  EXPECT_FALSE(from_frame);
}

TEST_F(ModDiscOverlayTest, AppendRefusals) {
  struct Row {
    const char* name;
    uint64_t offset;
    uint32_t count;
    const char* disc;
  };
  // The resource holds two sectors, 4672 bytes. From offset 1 two sectors would end at 4673. In
  // the wrapping row the offset plus 2336 comes out as 2235, which a plain comparison of the sum
  // with the size would accept.
  const Row rows[] = {
      {"sectors", 0, 0, "big.cue"},                       // nothing to append
      {"absent", 0, 1, "big.cue"},                        // no such resource
      {"sectors", 1, 2, "big.cue"},                       // one byte short
      {"sectors", ~uint64_t(0) - 100, 1, "big.cue"},      // the offset sum would wrap
      {"sectors", 0, 2, "missing.cue"},                   // the disc does not open
      {"sectors", 0, 2, ""},                              // no disc at all
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << " " << r.offset << " " << r.count << " " << r.disc);
    // Both outputs start with values a refusal must change: false for the result and 0 for the
    // first sector.
    bool ok = true;
    uint32_t first = 7;
    g_during_activation = [&] { ok = mod_disc_append_sectors(r.name, r.offset, r.count, &first); };
    activate(r.disc[0] ? g_dir / r.disc : fs::path(), {resource("sectors", payloads(2))});
    EXPECT_FALSE(ok);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(mod_disc_overlay_leadout(), 0u);
  }
  // 99:59:74 is the last sector with a time: 149850 sectors fit after a 300000-sector disc, one more does not.
  bool ok = true;
  uint32_t first = 0;
  // Times run over 100 * 60 * 75 = 450000 sectors, of which 150 precede sector 0, so a disc can
  // have 449850. After 300000 that leaves 149850.
  g_during_activation = [&] { ok = mod_disc_append_sectors("sectors", 0, 149851, &first); };
  // The resource is large enough and its zero subheaders agree in both copies, so only the time
  // limit can refuse it.
  activate(g_dir / "big.cue", {resource("sectors", std::vector<uint8_t>(size_t(149851) * 2336, 0))});
  EXPECT_FALSE(ok);
  g_during_activation = [&] { ok = mod_disc_append_sectors("sectors", 0, 149850, &first); };
  activate(g_dir / "big.cue", {resource("sectors", std::vector<uint8_t>(size_t(149850) * 2336, 0))});
  EXPECT_TRUE(ok);
  EXPECT_EQ(mod_disc_overlay_extend_leadout(0), 449850u);
}

TEST_F(ModDiscOverlayTest, ReplacementTracks) {
  const std::string game = std::string(CV_CDROM_FIXTURES) + "/game.cue";
  std::vector<uint8_t> audio(size_t(1000) * 2352);
  // Each sector's pattern starts 49 further on than the one before (2352 + 1, modulo 256), so
  // neighbouring sectors cannot be taken for each other.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i / 2352 + i);
  struct Row {
    std::vector<ModDiscTrackDescriptor> batch;
    bool ok;
    std::vector<uint32_t> starts;  // then track 0 (the lead-out), 1, 2, ...
  };
  // A descriptor gives a resource, a byte offset, a sector count and a disc track; a null resource
  // asks for that track of the disc. New tracks follow the 150-sector data track: in the second
  // row ten resource sectors start at 150, disc track 2 at 160 and disc track 3 at 310, and the
  // lead-out is at 400.
  const Row rows[] = {
      {{{"audio", 0, 1000, 0}}, true, {1150, 0, 150}},
      {{{"audio", 0, 10, 0}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 3}}, true, {160 + 150 + 90, 0, 150, 160, 160 + 150}},
      {{{"audio", 0, 10, 0}, {nullptr, 0, 0, 1}}, false, {}},      // track 1 is data: the batch fails whole
      {{{"audio", -2352, 1, 0}}, false, {}},                        // negative offset
      {{{"audio", INT64_MAX, 1, 0}}, false, {}},                    // the sum would wrap
      {{{"audio", 2352, 1000, 0}}, false, {}},                      // one sector short
      {{{"audio", 0, 1, 3}}, false, {}},                            // a resource names no disc track
      {{{nullptr, 0, 0, 4}}, false, {}},                            // no track 4
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    // The result starts as the opposite of what the row expects, so a callback that was not run
    // cannot pass.
    bool ok = !r.ok;
    std::vector<uint32_t> starts(r.batch.size(), 9), counts(r.batch.size(), 9);
    g_during_activation = [&] {
      ok = mod_disc_append_tracks(r.batch.data(), uint32_t(r.batch.size()), starts.data(), counts.data());
    };
    activate(game, {resource("audio", audio)});
    EXPECT_EQ(ok, r.ok);
    if (!r.ok) {
      EXPECT_EQ(mod_disc_overlay_track_count(), 0);
      // A batch is taken whole or not at all: the 9s must be overwritten with 0 even for entries
      // that were fine by themselves.
      EXPECT_EQ(starts, std::vector<uint32_t>(r.batch.size(), 0));
      continue;
    }
    // Entry 0 of the list is the lead-out, so the list is one longer than the number of tracks.
    ASSERT_EQ(mod_disc_overlay_track_count(), int32_t(r.starts.size()) - 1);
    for (size_t t = 0; t < r.starts.size(); ++t) EXPECT_EQ(mod_disc_overlay_track_start(int32_t(t)), r.starts[t]);
  }
  // The second row's layout through the drive: resource sectors copied, disc sectors redirected.
  const std::vector<ModDiscTrackDescriptor> batch{{"audio", 0, 10, 0}, {nullptr, 0, 0, 2}};
  uint32_t starts[2], counts[2];
  g_during_activation = [&] { mod_disc_append_tracks(batch.data(), 2, starts, counts); };
  activate(game, {resource("audio", audio)});
  CdromDisc* disc = cdrom_disc_open(game.c_str());
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(cdrom_disc_effective_track_count(disc), 3);
  EXPECT_EQ(cdrom_disc_effective_leadout(disc), 160u + 150u);
  EXPECT_EQ(cdrom_disc_effective_track_is_audio(disc, 2), 1);
  uint8_t got[2352], want[2352];
  // Track 2 begins at 150, so sector 151 is the resource's second sector and its bytes start at
  // 2352.
  ASSERT_EQ(cdrom_disc_effective_read_raw(disc, 151, got, sizeof got), 1);
  EXPECT_EQ(0, std::memcmp(got, audio.data() + 2352, 2352));
  // The stock position of disc track 2, before replacement. In the new layout that track starts at
  // 160, so sector 165 must give the same bytes as stock sector track2 + 5.
  const uint32_t track2 = disc->track_start_lba(2);
  ASSERT_EQ(cdrom_disc_effective_read_raw(disc, 165, got, sizeof got), 1);
  ASSERT_TRUE(disc->read_raw_sector(track2 + 5, want));
  EXPECT_EQ(0, std::memcmp(got, want, 2352));
  // Sector 100 belongs to the data track, below the first replacement track, and this read returns
  // 0 for it.
  EXPECT_EQ(cdrom_disc_effective_read_raw(disc, 100, got, sizeof got), 0);
  cdrom_disc_close(disc);
}

TEST_F(ModDiscOverlayTest, NamedFilesMatchIsoinfo) {
  activate(g_dir / "small.cue", {});
  const std::string iso = g_dir.string() + "/small.iso";
  struct Row {
    const char* path;
    const char* isoinfo_path;  // null: the read fails with `error`
    const char* error;
  };
  // The paths that work vary the separators, a leading or doubled slash and the letter case, and
  // leave out the ";1" that isoinfo needs. A file used as a folder and a folder read as a file
  // both count as not found.
  const Row rows[] = {
      {"\\SYSTEM.CNF", "/SYSTEM.CNF;1", ""},
      {"system.cnf", "/SYSTEM.CNF;1", ""},
      {"/dir//x.txt", "/DIR/X.TXT;1", ""},
      {"ODD.BIN", "/ODD.BIN;1", ""},
      {"SYSTEM.CNF/X", nullptr, "SYSTEM.CNF/X: not found on the disc"},
      {"DIR", nullptr, "DIR: not found on the disc"},
      {"NOPE.TXT", nullptr, "NOPE.TXT: not found on the disc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Filled beforehand, so that a failed read has to empty the buffer and set the size to 0.
    std::vector<uint8_t> data{1, 2, 3};
    uint32_t lba = 9, size = 9;
    std::string error;
    const bool ok = mod_disc_file_read(r.path, 0, data, &lba, &size, &error);
    if (r.isoinfo_path == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, r.error);
      EXPECT_TRUE(data.empty());
      EXPECT_EQ(size, 0u);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    const fs::path extracted = g_dir / "extracted";
    // isoinfo reads the plain ISO, while the program reads the raw sectors through the cue sheet,
    // so the two results are reached by separate ways.
    cvtest::run_command("isoinfo -i '" + iso + "' -x '" + r.isoinfo_path + "' > '" + extracted.string() + "'");
    const std::vector<uint8_t> want = file_bytes(extracted);
    ASSERT_EQ(size, want.size());
    // The buffer holds whole sectors, while size gives the file's true length: ODD.BIN has 2049
    // bytes and fills 4096. Only the first size bytes are compared.
    EXPECT_EQ(data.size(), (want.size() + 2047) / 2048 * 2048);
    EXPECT_EQ(0, std::memcmp(data.data(), want.data(), want.size()));
    uint32_t at = 0, located = 0;
    EXPECT_TRUE(mod_disc_file_locate(r.path, &at, &located));
    EXPECT_EQ(at, lba);
    EXPECT_EQ(located, size);
    std::vector<uint8_t> copy(size);
    uint32_t copied = 0;
    // A null buffer asks for the size alone and succeeds. With a buffer, one byte too few is
    // refused and the exact size is enough.
    EXPECT_TRUE(mod_disc_file_read_into(r.path, nullptr, 0, &copied));
    EXPECT_EQ(copied, size);
    EXPECT_FALSE(mod_disc_file_read_into(r.path, copy.data(), size - 1, &copied));
    EXPECT_TRUE(mod_disc_file_read_into(r.path, copy.data(), size, &copied));
    EXPECT_EQ(0, std::memcmp(copy.data(), want.data(), want.size()));
  }
  std::vector<uint8_t> data;
  std::string error;
  // The second argument is a size limit. The loop above passed 0 and read the same 2049 bytes, so
  // 0 sets no limit that small.
  EXPECT_FALSE(mod_disc_file_read("ODD.BIN", 2048, data, nullptr, nullptr, &error));
  EXPECT_EQ(error, "ODD.BIN: unsupported size 2049");
  mod_runtime_state().stock_image.clear();
  EXPECT_FALSE(mod_disc_file_read("ODD.BIN", 0, data, nullptr, nullptr, &error));
  EXPECT_EQ(error, "ODD.BIN: no disc mounted");
  mod_runtime_state().stock_image = g_dir / "missing.cue";
  EXPECT_FALSE(mod_disc_file_read("ODD.BIN", 0, data, nullptr, nullptr, &error));
  EXPECT_EQ(error, "ODD.BIN: cannot open disc");
  // A root directory that lies past the disc's end: not found, nothing read.
  fs::copy_file(g_dir / "small.bin", g_dir / "far.bin", fs::copy_options::overwrite_existing);
  {
    std::fstream f(g_dir / "far.bin", std::ios::in | std::ios::out | std::ios::binary);
    // Sector 16 holds the primary volume descriptor. User data begins 24 bytes into a raw Mode 2
    // sector, the root directory record at its byte 156, and the record's start sector two bytes
    // later, hence 158.
    f.seekp(16 * 2352 + 24 + 158);
    // Little-endian, this is sector 0x100000 or 1048576, far beyond the small image.
    const char far_lba[4] = {0x00, 0x00, 0x10, 0x00};
    f.write(far_lba, 4);
  }
  std::ofstream(g_dir / "far.cue") << "FILE \"far.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  mod_runtime_state().stock_image = g_dir / "far.cue";
  EXPECT_FALSE(mod_disc_file_read("SYSTEM.CNF", 0, data, nullptr, nullptr, &error));
  EXPECT_EQ(error, "SYSTEM.CNF: not found on the disc");
  uint32_t lba = 0, size = 0;
  EXPECT_FALSE(mod_disc_file_locate("SYSTEM.CNF", &lba, &size));
}

// Damaged directory sectors: every rule breach refuses the sector, the records before it kept.
TEST(IsoStrictWalk, DamagedRecordsAreRefused) {
  // Writes only what the parser needs: the record's length at byte 0, the name's length at 32 and
  // the name from 33. The copy is cut to the record's room so it cannot spill into the next one;
  // length must be at least 33.
  auto record = [](uint8_t* at, uint8_t length, uint8_t name_length, const char* name) {
    std::memset(at, 0, length);
    at[0] = length;
    at[32] = name_length;
    std::memcpy(at + 33, name, std::strlen(name) < size_t(length - 33) ? std::strlen(name) : size_t(length - 33));
  };
  // The fixed part takes 33 bytes and a name at least one more, so 34 is the shortest valid
  // record. Length 0 is left out because it marks the sector's end.
  for (uint8_t length = 1; length <= 33; ++length) {
    uint8_t sector[2048] = {};
    record(sector, 40, 5, "A.TXT");
    sector[40] = length;
    std::vector<IsoDirEntry> out;
    EXPECT_FALSE(iso9660_parse_sector_strict(sector, out)) << int(length);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "A.TXT");
  }
  uint8_t sector[2048] = {};
  // The name would need 33 + 8 = 41 bytes in a record of 40.
  record(sector, 40, 8, "A.TXT");  // the name runs past its record
  std::vector<IsoDirEntry> out;
  EXPECT_FALSE(iso9660_parse_sector_strict(sector, out));
  // A record that runs past the sector's end, after 60 good ones.
  std::memset(sector, 0, sizeof sector);
  // Sixty records of 34 bytes fill exactly 2040 bytes and leave 8.
  for (int i = 0; i < 2040; i += 34) record(sector + i, 34, 1, "B");
  // A record of 40 bytes here would end at 2080, past the sector's 2048.
  sector[2040] = 40;
  // Emptied so that the count of 60 below comes from this call alone.
  out.clear();
  EXPECT_FALSE(iso9660_parse_sector_strict(sector, out));
  EXPECT_EQ(out.size(), 60u);
  sector[2040] = 0;  // a length byte 0 ends the sector
  out.clear();
  EXPECT_TRUE(iso9660_parse_sector_strict(sector, out));
}

}  // namespace
