// Save states on the default title: a run saves mid-scene (the mesh turning, a movie streaming) through the
// executor; a child process (this program again) starts in a fresh folder holding the slot, loads it at start-up
// (PSX_LOAD_SLOT) and plays on: every later checkpoint shows the recorded VRAM, every SPU window that starts after
// the load the recorded sound, and the guest's own checks pass. Both processes run with a hash-list pack that replaces
// the title's P4 texture, replacements on: the slot's ".hdres" holds the pack's residency, which the child restores;
// the pack with one more image is another pack, whose child says the residency was not restored and plays on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "demo_run.h"
#include "savestate/slots.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

namespace {

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Where a slot is saved: frames after a scene's line. The child's first checkpoint is that scene's own, taken as
// many frames after the load as the checkpoint lies after the save (its picture holds still around it).
struct SavePlace {
  int slot, scene, offset;
  size_t checkpoint;
};
constexpr SavePlace kPlaces[] = {{0, 2, 60, 2}, {1, 3, 100, 3}};

// Runs the child for `slot` with the slot files in `held` and the pack in `pack`; its output and exit status.
int run_child(const SavePlace& p, const fs::path& held, const fs::path& pack, std::string* out) {
  // Slot 0's child also runs the post-load probe.
  const std::string cmd = "CV_SAVESTATE_CHILD_DIR='" + held.string() + "' CV_SAVESTATE_CHILD_PACK='" + pack.string() +
                          "' CV_SAVESTATE_CHILD_SLOT=" +
                          std::to_string(p.slot) + (p.slot == 0 ? " PSX_POST_LOAD_PROBE=1" : "") + " /proc/" +
                          std::to_string(getpid()) +
                          "/exe --gtest_filter=DemoSaveStates.ChildLoadsTheSlot 2>&1";
  std::FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) *out += line;
  const int status = pclose(f);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pack both processes load: the P4 texture's replacement, named by Python from a software run's VRAM at scene 0's
// checkpoint; the name in `name`.
void make_hashlist_pack(const fs::path& pack, std::string* name) {
  fs::create_directories(pack);
  RunOptions o;
  o.checkpoints = 1;
  TitleP4 p4;
  o.on_frame = [&p4](uint64_t frame, const RunResult& so_far) {
    if (frame == checkpoint_frame(so_far, 0)) p4 = take_title_p4();
  };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  ASSERT_EQ(r.status, 0) << r.tty;
  ASSERT_FALSE(p4.texture.empty());
  *name = hashlist_name_of(p4, pack.parent_path());
  ASSERT_FALSE(name->empty());
  const uint8_t colour[3] = {200, 48, 152};
  ASSERT_TRUE(write_one_colour(pack / *name, 2 * 4 * TitleP4::halfwords, 2 * TitleP4::rows, colour));
}

TEST(DemoSaveStates, SavedMidSceneLoadsInAChildAndPlaysOnAsRecorded) {
  const fs::path held = fs::temp_directory_path() / ("cv_demo_slots_" + std::to_string(getpid()));
  const fs::path pack = fs::temp_directory_path() / ("cv_demo_slots_pack_" + std::to_string(getpid())) / "pack";
  fs::remove_all(held);
  fs::remove_all(pack.parent_path());
  fs::create_directories(held);
  std::string p4_name;
  make_hashlist_pack(pack, &p4_name);
  if (HasFatalFailure()) return;
  RunOptions o;
  o.checkpoints = 4;
  o.environment = {{"PS1_TREVAND_HD_TEXTURE_ROOT", pack.string()}, {"PS1_TREVAND_HD_REPLACEMENTS", "1"}};
  o.on_frame = [](uint64_t frame, const RunResult& r) {
    for (const SavePlace& p : kPlaces) {
      if (r.scene_frames.size() > static_cast<size_t>(p.scene) && r.scene_frames[p.scene] != 0 &&
          frame == r.scene_frames[p.scene] + p.offset) {
        savestate_request_save(p.slot);
      }
    }
  };
  o.inspect = [&held](const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("state_", 0) != 0) continue;
      const fs::path to = held / fs::relative(e.path(), dir);  // the slot folder as the run laid it out
      fs::create_directories(to.parent_path());
      fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    }
  };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  std::printf("[ demo ] saving run: %.1f s, %llu host frames\n", r.seconds, static_cast<unsigned long long>(r.frames));
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.checkpoints.size(), 4u);
  std::string error;
  const std::vector<Recorded> want = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  for (size_t i = 0; i < r.checkpoints.size(); ++i) {
    EXPECT_EQ(want[i].vram_sha256, r.checkpoints[i].vram_sha256) << "saving changed the run at checkpoint " << i;
    EXPECT_EQ(want[i].spu_crc32, r.checkpoints[i].spu_crc32) << "saving changed the sound up to checkpoint " << i;
  }
  for (const SavePlace& p : kPlaces) {
    bool pst = false, thumb = false;
    fs::path hdres;
    for (const auto& e : fs::recursive_directory_iterator(held)) {
      const std::string n = e.path().filename().string();
      const std::string tail = "_slot0" + std::to_string(p.slot);
      pst |= n.find(tail + ".pst") != std::string::npos;
      thumb |= n.find(tail + ".thumb") != std::string::npos;
      if (n.find(tail + ".hdres") != std::string::npos) hdres = e.path();
    }
    ASSERT_TRUE(pst && thumb) << "slot " << p.slot << " was not saved";
    ASSERT_FALSE(hdres.empty()) << "slot " << p.slot << " has no HD texture residency";
    // Python (struct) reads the residency: its header, the pack id of Python's model of the pack, the blob's
    // magic, and a record of the P4 texture's upload among the records.
    std::string residency;
    ASSERT_TRUE(run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/demo/texpack_tool.py hdres '" +
                                hdres.string() + "' '" + pack.string() + "'",
                            &residency))
        << residency;
    std::istringstream fields(residency);
    std::string magic, blob_magic;
    uint64_t version = 0, pack_id = 0, records = 0, model_id = 0;
    fields >> magic >> version >> pack_id >> blob_magic >> records >> model_id;
    EXPECT_EQ(magic, "PHDR") << residency;
    EXPECT_EQ(version, 2u) << residency;
    EXPECT_EQ(pack_id, model_id) << residency;
    EXPECT_EQ(blob_magic, "HDT1") << residency;
    std::string crcs;
    for (std::string crc; fields >> crc;) crcs += crc + " ";
    EXPECT_NE(crcs.find(p4_name.substr(0, 8) + " "), std::string::npos)
        << "no record of the P4 texture's upload: " << residency;
    // Python (struct, zlib) reads the slot: the header, the chunks in writer order, the compression rule.
    for (const auto& e : fs::recursive_directory_iterator(held)) {
      if (e.path().filename().string().find("_slot0" + std::to_string(p.slot) + ".pst") == std::string::npos) continue;
      std::string parsed;
      ASSERT_TRUE(run_command(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/savestate/parse_state.py '" +
                                  e.path().string() + "'",
                              &parsed))
          << parsed;
      std::string tags;
      bool flags_ok = true;
      std::istringstream lines(parsed);
      std::string head;
      std::getline(lines, head);
      EXPECT_EQ(head, "BXSP 9 19");
      for (unsigned tag, flag, size; lines >> tag >> flag >> size;) {
        tags += std::to_string(tag) + " ";
        const bool raw = tag == 4 || tag == 5 || tag == 6 || tag == 18 || tag == 19 || tag == 20;
        flags_ok &= flag == (!raw && size >= 256 ? 1u : 0u);
      }
      EXPECT_EQ(tags, "1 2 3 4 5 6 7 8 9 10 11 12 13 15 16 14 18 21 20 ");
      EXPECT_TRUE(flags_ok) << parsed;
    }
    std::string out;
    EXPECT_EQ(run_child(p, held, pack, &out), 0) << out;
    EXPECT_NE(out.find("savestate: LOADED slot " + std::to_string(p.slot) + " -> resuming pc="), std::string::npos)
        << out;
    EXPECT_EQ(out.find("LOAD FAILED"), std::string::npos) << out;
    EXPECT_EQ(out.find("residency not restored"), std::string::npos) << out;
    // The host's services after a load arm the probe, which reports once after 300 vertical blanks; not asked
    // for, it stays silent.
    const size_t probed = p.slot == 0 ? 1u : 0u;
    EXPECT_EQ(count_of(out, "savestate: post_load_probe armed"), probed) << out;
    EXPECT_EQ(count_of(out, "post_load_probe DONE: n=300 "), probed) << out;
  }
  // One more image makes another pack (its id changes): the residency is not restored, and the child plays on.
  const uint8_t grey[3] = {128, 128, 128};
  ASSERT_TRUE(write_one_colour(pack / "00000001-00000002.png", 8, 8, grey));
  std::string out;
  EXPECT_EQ(run_child(kPlaces[1], held, pack, &out), 0) << out;
  EXPECT_EQ(count_of(out, "savestate: slot 1 HD texture residency not restored (different pack or VRAM); "
                          "replacements resume on new uploads\n"),
            1u)
      << out;
  EXPECT_EQ(out.find("LOAD FAILED"), std::string::npos) << out;
  fs::remove_all(held);
  fs::remove_all(pack.parent_path());
}

// The child's half: skipped unless the parent started this program for it.
TEST(DemoSaveStates, ChildLoadsTheSlot) {
  const char* held = std::getenv("CV_SAVESTATE_CHILD_DIR");
  const char* slot_text = std::getenv("CV_SAVESTATE_CHILD_SLOT");
  if (!held || !slot_text) GTEST_SKIP() << "run by DemoSaveStates.SavedMidSceneLoadsInAChildAndPlaysOnAsRecorded";
  const int slot = std::atoi(slot_text);
  const SavePlace& p = kPlaces[slot];
  RunOptions o;
  o.first_checkpoint = p.checkpoint;
  o.first_checkpoint_frame = static_cast<uint64_t>(checkpoint_places()[p.checkpoint].offset - p.offset);
  o.environment = {{"PSX_LOAD_SLOT", slot_text}, {"PS1_TREVAND_HD_REPLACEMENTS", "1"}};
  if (const char* pack = std::getenv("CV_SAVESTATE_CHILD_PACK")) {
    o.environment.emplace_back("PS1_TREVAND_HD_TEXTURE_ROOT", pack);
  }
  if (const char* probe = std::getenv("PSX_POST_LOAD_PROBE")) {
    o.environment.emplace_back("PSX_POST_LOAD_PROBE", probe);
  }
  o.prepare = [held](const fs::path& dir) { fs::copy(held, dir, fs::copy_options::recursive); };
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  std::printf("[ demo ] loading run (slot %d): %.1f s, %llu host frames\n", slot, r.seconds,
              static_cast<unsigned long long>(r.frames));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
  // The guest resumed inside the saved scene: the earlier scenes' lines never come again.
  EXPECT_EQ(count_of(r.tty, "scene " + std::to_string(p.scene) + "\n"), 0u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "scene " + std::to_string(p.scene + 1) + "\n"), 1u) << r.tty;
  std::string error;
  const std::vector<Recorded> want = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(r.checkpoints.size(), want.size() - p.checkpoint);
  for (size_t i = 0; i < r.checkpoints.size(); ++i) {
    const Checkpoint& c = r.checkpoints[i];
    const Recorded& w = want[p.checkpoint + i];
    EXPECT_EQ(w.vram_sha256, c.vram_sha256) << "slot " << slot << ": VRAM of scene " << c.place.scene;
    // The first window opened at the run's start, before the load; the second starts on the frames that the
    // host's output ring held at the save (mixed, not yet played: host state, not part of the machine's), so the
    // child's stream stands that many frames apart until the title's next load point drains the ring.
    if (i > 1) {
      EXPECT_EQ(w.spu_crc32, c.spu_crc32) << "slot " << slot << ": SPU output up to scene " << c.place.scene;
    }
  }
}

}  // namespace

#endif
