// Slot files: names, the legacy migration, thumbnails, the outside judge's reading of a slot, and a save
// killed at every step of its file replaces.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "core/bus.h"
#include "gpu/gpu_ports.h"
#include "savestate/slots.h"
#include "state_fixture.h"

namespace fs = std::filesystem;

namespace {

// Exercises slot files on disk through a per-test folder: how their names are built, how old files
// move into BIOS folders, when a thumbnail or state is refused, and what survives an interrupted
// save. Tests configure the slot folder first, because slot_path asks the savestate module for
// names and depends on that configuration and on the disc suffix. The last test forks children
// that die inside a file replace, while the parent inspects what they left.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Gives an empty string when the module refuses the slot, as it does for 12.
std::string slot_path(int slot, const char* ext = "pst") {
  char b[4096];
  return savestate_slot_file(slot, ext, b, sizeof b) ? std::string(b) : std::string();
}

class Slots : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    dir = fs::path(testing::TempDir()) / ("slots_" + std::to_string(getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    savestate_set_disc_suffix(0);
  }
  void TearDown() override {
    savestate_slots_reset();
    savestate_set_disc_suffix(0);
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(Slots, NamesCarryEntryDiscTokenAndSlot) {
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
  EXPECT_EQ(slot_path(11), (dir / "openbios/state_80010000_slot11.pst").string());
  savestate_set_disc_suffix(2);
  EXPECT_EQ(slot_path(3), (dir / "openbios/state_80010000_disc2_slot03.pst").string());
  EXPECT_EQ(slot_path(3, "thumb"), (dir / "openbios/state_80010000_disc2_slot03.thumb").string());
  EXPECT_EQ(slot_path(12), "");
  // Without a base folder the name has no BIOS folder either, and the entry is padded to eight
  // digits.
  savestate_configure_slots("", 1, 0xABCDu, "openbios", 0);
  savestate_set_disc_suffix(0);
  EXPECT_EQ(slot_path(0), "state_0000ABCD_slot00.pst");
}

TEST_F(Slots, LegacyFilesMoveOnceIntoTheirBiosFolder) {
  fs::create_directories(dir / "scph1001");
  // Twelve bytes: magic, version 9, then the BIOS id in little-endian order, 44 33 22 11 for
  // 0x11223344, the id configured below. memcpy with a length is needed because the literal
  // contains zero bytes.
  std::string ours(12, '\0');
  std::memcpy(ours.data(), "BXSP\x09\0\0\0\x44\x33\x22\x11", 12);
  spit(dir / "state_80010000_slot00.pst", ours);            // the built-in BIOS: to openbios
  spit(dir / "state_1_slot01.pst", "BXSP\x09\0\0\0\x01\0\0\0");  // another BIOS: to scph1001
  spit(dir / "state_80010000_slot02.pst", "ZZZZ");          // a foreign header: to scph1001
  spit(dir / "state_80010000_slot03.pst", "x");             // the destination exists: skipped
  spit(dir / "scph1001/state_80010000_slot03.pst", "y");
  spit(dir / "state_80010000_disc2_slot04.pst", ours);      // a disc token: never migrated
  testing::internal::CaptureStdout();
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0x11223344u);
  const std::string out = testing::internal::GetCapturedStdout();
  // Slots 0, 1 and 2 move and slot 3 is skipped; the file with the disc token counts in neither
  // number.
  EXPECT_NE(out.find("migrated 3 legacy .pst (skipped 1)"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(dir / "openbios/state_80010000_slot00.pst"));
  EXPECT_TRUE(fs::exists(dir / "scph1001/state_1_slot01.pst"));
  EXPECT_TRUE(fs::exists(dir / "scph1001/state_80010000_slot02.pst"));
  EXPECT_TRUE(fs::exists(dir / "state_80010000_slot03.pst"));
  EXPECT_EQ(slurp(dir / "scph1001/state_80010000_slot03.pst"), "y");
  EXPECT_TRUE(fs::exists(dir / "state_80010000_disc2_slot04.pst"));
  EXPECT_EQ(slurp(dir / ".pst_bios_isolated"), "corvaline-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");
  // The marker file checked above now exists, so this newly added file stays where it is.
  spit(dir / "state_80010000_slot05.pst", ours);
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0x11223344u);
  EXPECT_TRUE(fs::exists(dir / "state_80010000_slot05.pst")) << "the migration runs once";
}

TEST_F(Slots, ThumbnailRoundTripAndRefusals) {
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
  std::vector<uint32_t> px(128 * 96);
  EXPECT_FALSE(savestate_read_thumbnail(0, px.data(), 128, 96)) << "no file yet";
  gpu_gp1_write(0x03000001u);  // display off: an all-black picture
  ASSERT_TRUE(savestate_write_thumbnail(0));
  ASSERT_TRUE(savestate_read_thumbnail(0, px.data(), 128, 96));
  for (uint32_t p : px) ASSERT_EQ(p, 0xFF000000u);
  EXPECT_FALSE(savestate_read_thumbnail(0, px.data(), 64, 96));
  const std::string good = slurp(slot_path(0, "thumb"));
  // A 12-byte header and 128 x 96 pixels of 4 bytes: 12 + 49152 = 49164.
  ASSERT_EQ(good.size(), 12u + 128 * 96 * 4);
  std::string wide = good;
  wide[4] = static_cast<char>(160);
  spit(slot_path(0, "thumb"), wide);
  EXPECT_FALSE(savestate_read_thumbnail(0, px.data(), 128, 96));
  std::string foreign = good;
  foreign[0] = 'X';
  spit(slot_path(0, "thumb"), foreign);
  EXPECT_FALSE(savestate_read_thumbnail(0, px.data(), 128, 96));
}

TEST_F(Slots, EmptyStateFileIsAnEmptySlot) {
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
  spit(slot_path(2), "");
  EXPECT_FALSE(savestate_slot_exists(2));
  // One byte is enough for the slot to count as used, yet not to validate; the reason text
  // separates a short file from an absent one.
  spit(slot_path(2), "x");
  EXPECT_TRUE(savestate_slot_exists(2));
  char reason[256];
  EXPECT_FALSE(savestate_slot_validate(2, reason, sizeof reason));
  EXPECT_STREQ(reason, "missing_or_truncated");
  EXPECT_FALSE(savestate_slot_validate(5, reason, sizeof reason));
  EXPECT_STREQ(reason, "missing");
}

#ifdef CV_SOURCE_DIR
TEST_F(Slots, PythonReadsTheSlotFile) {
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
  ASSERT_TRUE(savestate_write_file(&ctx, 1, 0x80010000u, slot_path(0).c_str()));
  const std::string cmd = "python3 " CV_SOURCE_DIR "/tests/savestate/parse_state.py '" + slot_path(0) + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) out += line;
  ASSERT_EQ(pclose(p), 0) << out;
  std::string want = "BXSP 9 19\n";
  const uint32_t order[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
  // The uncompressed snapshot supplies the unpacked lengths to compare with. Its chunks must come
  // in the order listed above, because sizes is indexed by the same i.
  const std::vector<uint8_t> snap = state_image(&ctx, false, 1, 0x80010000u);
  const std::vector<ChunkView> sizes = chunk_list(snap);
  for (int i = 0; i < 19; ++i) {
    const uint32_t t = order[i];
    // These tags are stored as they are whatever their size; others are compressed from 256 bytes
    // up. A chunk with tag 7 and 300 bytes would give "7 1 300", one with 255 bytes "7 0 255".
    const bool raw = t == 4 || t == 5 || t == 6 || t == 18 || t == 19 || t == 20;
    const uint64_t n = sizes[i].length;
    want += std::to_string(t) + " " + (raw || n < 256 ? "0" : "1") + " " + std::to_string(n) + "\n";
  }
  EXPECT_EQ(out, want);
}
#endif

// A save killed at one step of one of its two replaces.
int g_kill_step = -1;
int g_kill_replace = 0;
int g_replaces = 0;
// WriteTemp starts each replace, so g_replaces is 1 during the state's and 2 during the
// thumbnail's. SIGKILL cannot be handled, so no cleanup or flushing runs.
bool kill_at(AtomicFileStep step) {
  if (step == AtomicFileStep::WriteTemp) ++g_replaces;
  if (static_cast<int>(step) == g_kill_step && g_replaces == g_kill_replace) kill(getpid(), SIGKILL);
  return true;
}

TEST_F(Slots, KilledSaveLeavesOldOrNewFilesThatLoad) {
  // Old content in the slot; the new content, made once in another folder.
  savestate_configure_slots((dir / "ref").c_str(), 1, 0x80010000u, "openbios", 0);
  bus_ram_base()[0x100] = 0x11;
  gpu_gp1_write(0x03000000u);  // display on, over a filled picture
  gpu_gp0_write(0x02204060u);
  gpu_gp0_write(0);
  gpu_gp0_write((240u << 16) | 320u);
  ASSERT_TRUE(savestate_write_file(&ctx, 1, 0x80010000u, slot_path(0).c_str()));
  ASSERT_TRUE(savestate_write_thumbnail(0));
  const std::string old_pst = slurp(slot_path(0)), old_thumb = slurp(slot_path(0, "thumb"));
  bus_ram_base()[0x100] = 0x22;
  gpu_gp1_write(0x03000001u);
  ASSERT_TRUE(savestate_write_file(&ctx, 1, 0x80010000u, slot_path(0).c_str()));
  ASSERT_TRUE(savestate_write_thumbnail(0));
  const std::string new_pst = slurp(slot_path(0)), new_thumb = slurp(slot_path(0, "thumb"));
  // If old and new were equal, the checks below could not tell anything.
  ASSERT_TRUE(old_pst != new_pst);
  ASSERT_TRUE(old_thumb != new_thumb);
  savestate_configure_slots(dir.c_str(), 1, 0x80010000u, "openbios", 0);
  for (int replace = 1; replace <= 2; ++replace) {
    for (int step = 0; step <= static_cast<int>(AtomicFileStep::SyncFolder); ++step) {
      // An earlier child may have left new files, so the old pair is put back each time.
      spit(slot_path(0), old_pst);
      spit(slot_path(0, "thumb"), old_thumb);
      // Buffered output would otherwise be copied into the child by fork.
      std::fflush(nullptr);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      // The child's counters are its own copies: g_replaces is 0 at every fork because the parent
      // never installs the hook.
      if (child == 0) {
        g_kill_step = step;
        g_kill_replace = replace;
        atomic_file_set_step_hook(kill_at);
        savestate_write_file(&ctx, 1, 0x80010000u, slot_path(0).c_str());
        savestate_write_thumbnail(0);
        // Reached only if the kill never happened; the parent then sees a normal exit and fails
        // the check on the signal.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "replace " << replace << " step " << step;
      const std::string pst = slurp(slot_path(0)), thumb = slurp(slot_path(0, "thumb"));
      // The two files are judged separately, since a kill during the second replace may leave the
      // new state beside the old thumbnail.
      EXPECT_TRUE(pst == old_pst || pst == new_pst) << "replace " << replace << " step " << step;
      EXPECT_TRUE(thumb == old_thumb || thumb == new_thumb) << "replace " << replace << " step " << step;
      testing::internal::CaptureStderr();
      EXPECT_TRUE(boot_state(slot_path(0).c_str(), 1, 0x80010000u, &ctx)) << "replace " << replace << " step " << step;
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
