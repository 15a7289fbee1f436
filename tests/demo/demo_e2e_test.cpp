// The default title end to end: start-up, our BIOS, the disc boot and the whole title, in-process, compared at
// checkpoints with recorded values and pictures. CV_DEMO_RECORD=1 rewrites the recorded values and pictures
// from the first run instead of comparing them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "demo_run.h"
#include "gte/pgxp.h"
#include "overlay/autocompile.h"
#include "guest/bios_backend_registry.h"
#include "overlay/bios_modules.h"
#include "guest/bios_backend.h"
#include "app/frame/host_frame.h"
#include "app/startup/launch_timing.h"
#include "diag/debug_port_host.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace {

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON)

using namespace demo_e2e;

const fs::path kRecorded = fs::path(CV_SOURCE_DIR) / "tests" / "demo" / "checkpoints";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DemoEndToEnd : public ::testing::Test {
 protected:
  static RunResult run(const RunOptions& o, const char* what) {
    RunResult r = run_demo(fs::temp_directory_path(), o);
    std::printf("[ demo ] %s: %.1f s (processor %.1f s), %llu host frames, status %d\n", what, r.seconds,
                r.cpu_seconds, static_cast<unsigned long long>(r.frames), r.status);
    return r;
  }

  // What every normal run shows: a clean end, the guest's own checks passed once, every checkpoint on a still
  // scene with a picture.
  static void expect_complete(const RunResult& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.tty, "corvaline demo\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "FAIL "), 0u) << r.tty;
    EXPECT_GE(count_of(r.tty, "PASS "), 8u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: overlays passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "interrupts: vblank "), 1u) << r.tty;
    ASSERT_EQ(r.checkpoints.size(), checkpoint_places().size()) << r.tty;
    for (const Checkpoint& c : r.checkpoints) {
      EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
      EXPECT_FALSE(c.rgb.empty()) << "scene " << c.place.scene;
      EXPECT_GT(c.spu_frames, 0u) << "scene " << c.place.scene;
    }
  }

  // The run's checkpoints are the first `count` recorded ones (all of them by default).
  static void expect_recorded(const RunResult& r, const char* what, size_t count = checkpoint_places().size()) {
    std::string error;
    const std::vector<Recorded> want = read_recorded(kRecorded / "values.txt", &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(want.size(), checkpoint_places().size()) << what;
    ASSERT_EQ(r.checkpoints.size(), count) << what;
    for (size_t i = 0; i < count; ++i) {
      const Checkpoint& c = r.checkpoints[i];
      EXPECT_EQ(want[i].place.scene, c.place.scene) << what;
      EXPECT_EQ(want[i].place.offset, c.place.offset) << what;
      EXPECT_EQ(want[i].vram_sha256, c.vram_sha256) << what << ": VRAM of scene " << c.place.scene;
      EXPECT_EQ(want[i].spu_crc32, c.spu_crc32) << what << ": SPU output up to scene " << c.place.scene;
    }
  }
};

// Translated, from the BIN/CUE image and then from the CHD image in the same process: the same VRAM and the
// same sound at every checkpoint, as recorded, the committed pictures showing the displayed frames, and none
// of the program's text run by the interpreter.
TEST_F(DemoEndToEnd, TranslatedFromCueThenChdMatchesTheRecord) {
  // Read before the run: the run's environment has none of the program's switches.
  const char* record_switch = std::getenv("CV_DEMO_RECORD");
  const bool record = record_switch && record_switch[0] == '1';
  const RunResult cue = run({DiscForm::cue, false, ""}, "translated, BIN/CUE");
  expect_complete(cue);
  if (record) {
    std::string error;
    ASSERT_TRUE(record_run(kRecorded, cue, &error)) << error;
  }
  expect_recorded(cue, "translated, BIN/CUE");
  EXPECT_GT(cue.text_size, 0u);
  EXPECT_EQ(cue.text_words_interpreted, 0u) << "words of the program's text ran interpreted";

  for (const Checkpoint& c : cue.checkpoints) {
    const fs::path png = kRecorded / ("scene" + std::to_string(c.place.scene) + ".png");
    int w = 0, h = 0;
    const std::string sha = png_rgb_sha256(png, &w, &h);
    ASSERT_FALSE(sha.empty()) << "Pillow cannot read " << png;
    EXPECT_EQ(w, c.width) << png;
    EXPECT_EQ(h, c.height) << png;
    EXPECT_EQ(sha, rgb_sha256(c.rgb)) << png << " does not show the frame";
  }

  const RunResult chd = run({DiscForm::chd, false, ""}, "translated, CHD (second run in the process)");
  expect_complete(chd);
  expect_recorded(chd, "translated, CHD");
  EXPECT_EQ(chd.text_words_interpreted, 0u);
  EXPECT_EQ(chd.frames, cue.frames);
  EXPECT_EQ(chd.scene_frames, cue.scene_frames);
}

// Everything above the kernel interpreted gives the same machine state and sound as the translated program.
TEST_F(DemoEndToEnd, InterpretedFromChdThenCueMatchesTheRecord) {
  const RunResult chd = run({DiscForm::chd, true, ""}, "interpreted, CHD");
  expect_complete(chd);
  expect_recorded(chd, "interpreted, CHD");
  EXPECT_GT(chd.text_words_interpreted, 1000u) << "the run did not interpret the program";
  const RunResult cue = run({DiscForm::cue, true, ""}, "interpreted, BIN/CUE (second run in the process)");
  expect_complete(cue);
  expect_recorded(cue, "interpreted, BIN/CUE");
}

// Geometry correction with the processor's dataflow tracked (culling off) follows every load, store and
// arithmetic step of the title beside the machine: the machine itself runs exactly as recorded, translated and
// interpreted.
const std::vector<std::pair<std::string, std::string>> kPrecision = {
    {"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PGXP_CPU_MODE", "1"}, {"PSX_PGXP_CULLING", "0"}};

// The tracker saw the title's vertices (counted since the run began): words resolved through the dataflow
// shadows, triangles drawn from precise vertices, precise winding tests.
void expect_tracked(const char* what) {
  uint64_t stats[PGXP_STAT_COUNT];
  pgxp_stats_copy(stats);
  EXPECT_GT(stats[PGXP_DATAFLOW_HIT], 0u) << what;
  EXPECT_GT(stats[PGXP_TRI_PRECISE], 0u) << what;
  EXPECT_GT(stats[PGXP_NCLIP_PRECISE], 0u) << what;
}

TEST_F(DemoEndToEnd, TranslatedWithPrecisionTrackingMatchesTheRecord) {
  RunOptions o;
  o.environment = kPrecision;
  pgxp_stats_reset();
  const RunResult r = run(o, "translated, geometry correction and processor tracking");
  expect_complete(r);
  expect_recorded(r, "translated, precision tracking");
  expect_tracked("translated");
}

TEST_F(DemoEndToEnd, InterpretedWithPrecisionTrackingMatchesTheRecord) {
  RunOptions o;
  o.force_interp = true;
  o.environment = kPrecision;
  pgxp_stats_reset();
  const RunResult r = run(o, "interpreted, geometry correction and processor tracking");
  expect_complete(r);
  expect_recorded(r, "interpreted, precision tracking");
  EXPECT_GT(r.text_words_interpreted, 1000u) << "the run did not interpret the program";
  expect_tracked("interpreted");
}

// Buttons held on both pads from the start: the title says so and draws its other variants.
TEST_F(DemoEndToEnd, HeldButtonsTakeAnotherPath) {
  const RunResult held = run({DiscForm::cue, false, "bfff,bfff"}, "translated, buttons held");
  expect_complete(held);
  EXPECT_EQ(count_of(held.tty, "buttons held 0x"), 1u) << held.tty;
  std::string error;
  const std::vector<Recorded> plain = read_recorded(kRecorded / "values.txt", &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(plain.size(), held.checkpoints.size());
  int differing = 0;
  for (size_t i = 0; i < plain.size(); ++i) differing += plain[i].vram_sha256 != held.checkpoints[i].vram_sha256;
  EXPECT_GE(differing, 4) << "the held buttons changed too few scenes";
}

// A fresh folder with a stand-in compile toolchain beside the executable, everything above the kernel run by the
// interpreter (the title loads no overlay of its own): the interpreted code is captured (periodic snapshots, code preserved before a load overwrites it), snapshots are handed to the
// compiler, whose run reads them and succeeds; the title runs as recorded throughout.
TEST_F(DemoEndToEnd, OverlayCodeIsCapturedAndHandedToTheCompiler) {
  const std::string child = std::string("#!") + CV_PYTHON + R"PY(
import json, os, sys
captures = sys.argv[sys.argv.index('--captures') + 1]
objects = json.load(open(captures))
with open('compile_runs.txt', 'a') as f:
    f.write('%d %s %s\n' % (len(objects), os.environ['PSX_OVERLAY_LIVE_AUTOCOMPILE'], sys.argv[sys.argv.index('--compiler') + 1]))
print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')
)PY";
  std::string runs, addendum, latest;
  size_t history = 0;
  RunOptions o{DiscForm::cue, true, ""};
  o.overlay_toolchain = child;
  o.inspect = [&](const fs::path& dir) {
    std::ifstream r(dir / "compile_runs.txt");
    runs.assign(std::istreambuf_iterator<char>(r), {});
    std::ifstream a(dir / "overlay_captures.addendum.jsonl");
    addendum.assign(std::istreambuf_iterator<char>(a), {});
    std::ifstream l(dir / "overlay_captures.json");
    latest.assign(std::istreambuf_iterator<char>(l), {});
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "overlay_captures.json.d", ec)) history += e.is_regular_file();
  };
  const RunResult r = run(o, "interpreted, BIN/CUE, stand-in compile toolchain");
  expect_complete(r);
  expect_recorded(r, "translated, capturing");
  const OverlayAutocompileCounters c = overlay_autocompile_counters();
  EXPECT_GE(c.runs, 1u);
  EXPECT_EQ(c.fails, 0u);
  EXPECT_GE(count_of(runs, " 1 gcc\n") + count_of(runs, " 1 tcc\n"), 1u) << runs;
  EXPECT_GE(history, 1u);
  EXPECT_NE(latest.find("corvaline overlay capture v3"), std::string::npos);
  EXPECT_NE(addendum.find("\"reason\":\"autocap\""), std::string::npos) << addendum.substr(0, 400);
  std::printf("[ demo ] compile runs %u, history files %zu, preserve-outgoing lines %zu, autocap lines %zu\n", c.runs,
              history, count_of(addendum, "preserve-outgoing"), count_of(addendum, "\"autocap\""));
}

// The package's patches reach guest RAM at the program's entry and the program's disc sectors as they are read;
// nothing else changes.
TEST_F(DemoEndToEnd, ModPatchesReachRamAndDisc) {
  RunOptions o;
  o.prepare = [](const fs::path& folder) { install_mod(folder, "patches"); };
  testing::internal::CaptureStdout();
  const RunResult r = run(o, "translated, BIN/CUE, mod patches");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0);
  const size_t at = out.find("corvaline: applied mod plan ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string name = out.substr(at + 28, 65);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u) << name;
  EXPECT_EQ(name[64], '\n');
  EXPECT_EQ(count_of(r.tty, "corvaline mod!\n"), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "INTERRUPTS: vblank "), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
  expect_recorded(r, "translated, BIN/CUE, mod patches");
}

// A derived disc built by xdelta3 from the package's delta is mounted instead of the chosen disc, with the
// stock sheet's audio track: the new greeting, every checkpoint (the CD audio of scene 5 too) as recorded.
TEST_F(DemoEndToEnd, DerivedDiscMountsWithItsAudioTrack) {
  RunOptions o;
  o.prepare = [](const fs::path& folder) { install_mod(folder, "derived"); };
  testing::internal::CaptureStdout();
  const RunResult r = run(o, "translated, derived disc");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(out.find("corvaline: building derived disc for demo.mod...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("corvaline: cached derived disc "), std::string::npos) << out;
  EXPECT_NE(out.find("corvaline: stock disc remains "), std::string::npos) << out;
  EXPECT_EQ(count_of(r.tty, "corvaline DISC\n"), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
  expect_recorded(r, "translated, derived disc");
}

// A package selecting the bezel built-in with its artwork and a plugin of the test's with a frame callback: the
// bezel line at start-up, the callback at every vertical blank from the first, and the activation pass in the
// launch-timing ring with one labelled scope per plugin. Cut short after the first checkpoint.
uint64_t g_frame_callbacks = 0;

TEST_F(DemoEndToEnd, PluginsActivateAndRunEveryFrame) {
  static const bool registered = mod_registry_set_frame_callback("demo.frames", [] { ++g_frame_callbacks; });
  ASSERT_TRUE(registered);
  g_frame_callbacks = 0;
  const uint64_t frames_before = mod_frame_counter();
  const uint64_t ring_before = launch_timing_read(0).total;
  RunOptions o;
  o.checkpoints = 1;
  o.prepare = [](const fs::path& folder) { install_mod(folder, "bezel"); };
  testing::internal::CaptureStdout();
  const RunResult r = run(o, "translated, BIN/CUE, bezel and frame plugins, first checkpoint");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(out.find("corvaline: mod selected bezel artwork "), std::string::npos) << out;
  EXPECT_GT(g_frame_callbacks, 0u);
  EXPECT_EQ(g_frame_callbacks, mod_frame_counter() - frames_before);
  const LaunchTimingSnapshot ring = launch_timing_read(256);
  uint64_t pass = 0;
  std::vector<std::string> plugins;
  for (size_t i = 0; i < ring.records.size(); ++i) {
    if (ring.sequence[i] > ring_before && ring.records[i].stage == LAUNCH_STAGE_PLUGIN_ACTIVATION) {
      pass = ring.records[i].scope_id;
    }
  }
  ASSERT_NE(pass, 0u);
  for (const LaunchTimingRecord& rec : ring.records) {
    if (rec.stage == LAUNCH_STAGE_PLUGIN_CALLBACK && rec.parent_id == pass) {
      plugins.push_back(std::string(rec.package) + "/" + rec.feature);
    }
  }
  EXPECT_EQ(plugins, (std::vector<std::string>{"demo.mod/look", "demo.mod/look"}));
}

// What the load-transition ring saw during one run, read after every host frame as the debug port reads it: the
// guest frames spent loading and whether the fast-loading flag was ever up.
struct LoadingSeen {
  uint64_t loading_frames = 0;
  uint64_t loads = 0;
  bool fast_loading = false;
  bool started = false, loading = false;
  uint64_t next = 0, opened = 0, last_frame = 0;

  void frame() {
    const uint64_t total = debug_port_host.load_transition_count();
    last_frame = host_frame_count();
    if (!started) {
      started = true;
      next = total;
    }
    for (; next < total; ++next) {
      HostLoadTransition t{};
      if (!debug_port_host.load_transition_get(next, &t)) continue;
      if (t.fast_loading) fast_loading = true;
      if (t.loading && !loading) {
        opened = t.host_frame;
        ++loads;
      } else if (!t.loading && loading) {
        loading_frames += t.host_frame - opened;
      }
      loading = t.loading != 0;
    }
  }
  void end() {
    if (loading && last_frame > opened) loading_frames += last_frame - opened;
  }
};

// The disc-speed and fast-loading built-ins through the program: with the disc-speed feature the title's loads
// take fewer guest frames than without the package; with the fast-loading feature the loading boost shows in the
// load-transition ring, and never without the package.
TEST_F(DemoEndToEnd, LoadingBuiltInsSpeedTheTitlesLoads) {
  const auto run_with = [&](const std::vector<std::string>& features, const char* what, LoadingSeen* seen,
                            std::string* out) {
    RunOptions o;
    if (!features.empty()) {
      o.prepare = [features](const fs::path& folder) { install_mod(folder, "loading", features); };
    }
    *seen = LoadingSeen{};
    o.on_frame = [seen](uint64_t, const RunResult&) { seen->frame(); };
    testing::internal::CaptureStdout();
    const RunResult r = run(o, what);
    *out = testing::internal::GetCapturedStdout();
    expect_complete(r);
    seen->end();
    std::printf("[ demo ] %s: %llu loads, %llu loading frames, fast loading %s\n", what,
                static_cast<unsigned long long>(seen->loads), static_cast<unsigned long long>(seen->loading_frames),
                seen->fast_loading ? "seen" : "not seen");
  };
  LoadingSeen plain, speed, fast;
  std::string out;
  run_with({}, "translated, no loading built-ins", &plain, &out);
  EXPECT_EQ(out.find("load acceleration"), std::string::npos) << out;
  run_with({"speed"}, "translated, disc speed 4x", &speed, &out);
  EXPECT_NE(out.find("corvaline: disc speed divisor=4 "), std::string::npos) << out;
  run_with({"fast"}, "translated, fast loading 4x", &fast, &out);
  EXPECT_NE(out.find("corvaline: mod selected 4x load acceleration (0 release frames)\n"), std::string::npos) << out;
  ASSERT_GT(plain.loads, 0u);
  EXPECT_LT(speed.loading_frames, plain.loading_frames);
  EXPECT_FALSE(plain.fast_loading);
  EXPECT_FALSE(speed.fast_loading);
  EXPECT_TRUE(fast.fast_loading);
}

// A package whose overlay range does not match the stock disc: start-up refuses the launch.
TEST_F(DemoEndToEnd, OverlayChecksumFailureEndsStartUp) {
  RunOptions o;
  o.prepare = [](const fs::path& folder) { install_mod(folder, "overlay"); };
  testing::internal::CaptureStderr();
  const RunResult r = run(o, "overlay checksum failure");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(err.find("corvaline: cannot launch with selected mods: demo.mod/f: stock overlay range checksum failed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(r.frames, 0u);
}

// The title from a damaged disc: each damage is named once on standard error, the run goes on to its end, and
// the title meets the damage where it reads (a cut BIN loses the overlays past its end; a CHD hunk with flipped
// bytes is a read error that cuts the movie short).
TEST_F(DemoEndToEnd, DamagedDiscsAreNamedAndTheTitleLivesThrough) {
  struct Row {
    const char* what;
    DiscForm disc;
    const char* file;  // under the run folder's "demo"
    bool cut;          // cut to half, else 64 bytes flipped at a seventh of the file
    std::vector<std::string> said;
    std::vector<std::string> tty;
    const char* unsaid;
  } rows[] = {
      {"BIN cut to half", DiscForm::cue, "demo.bin", true,
       {"Disc Image Warning: The data track of ", "holds 438 sectors, fewer than the 726 its ISO9660 volume declares"},
       {"FAIL UNIT_A.OVL", "demo: all checks passed\n"}, "Disc Read Error:"},
      {"CHD with flipped bytes", DiscForm::chd, "demo.chd", false,
       {"Disc Image Warning: The CHD header is present, but its data track could not be scanned: ",
        "Disc Read Error: The disc image "},
       {"demo: all checks passed\n"}, "will try to run it anyway"},
  };
  for (const Row& row : rows) {
    RunOptions o;
    o.disc = row.disc;
    o.prepare = [&row](const fs::path& folder) {
      const fs::path file = folder / "demo" / row.file;
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      if (row.cut) {
        bytes.resize(bytes.size() / 2);
      } else {
        for (size_t i = 0; i < 64; ++i) bytes[bytes.size() / 7 + i] = char(bytes[bytes.size() / 7 + i] ^ 0xFF);
      }
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    testing::internal::CaptureStderr();
    const RunResult r = run(o, row.what);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 0) << row.what;
    for (const std::string& s : row.said) EXPECT_EQ(count_of(err, s), 1u) << row.what << ": " << s << "\n" << err;
    EXPECT_EQ(count_of(err, row.unsaid), 0u) << row.what << "\n" << err;
    for (const std::string& t : row.tty) EXPECT_NE(r.tty.find(t), std::string::npos) << row.what << ": " << t;
    // Either way the movie stops short of its 60 frames.
    EXPECT_EQ(count_of(r.tty, "movie frames shown: 60 "), 0u) << row.what << "\n" << r.tty;
  }
}

#if defined(CV_OVERLAY_TOOLCHAIN) && defined(CV_OPENBIOS_PROFILE) && defined(CV_OPENBIOS_ELF)
// Our open BIOS as a user's own dump of a known image: one padding byte changed (so the bundled backend does not
// match it), made the module layer's known image through its test seam (its CRC-32 by Python's zlib), with its
// profile beside it (the functions the ELF names as seeds, the dump's SHA-256 by Python's hashlib). Start-up finds
// no backend for it, builds the module with the build's toolchain (the translator's BIOS module form, then cc),
// loads, registers and activates it, and the title runs on the module as recorded. A second request returns
// the registered backend and loads nothing.
TEST_F(DemoEndToEnd, RunsOnABiosModuleBuiltFromOurOwnBios) {
  const fs::path work = fs::temp_directory_path() / ("cv_demo_biosmod_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path dump = work / "own.bin";
  std::string listed;
  const std::string translator = CV_OVERLAY_TOOLCHAIN "/corvaline-bios";
  ASSERT_TRUE(run_command("'" + translator + "' --bios '" CV_OPENBIOS_PROFILE "' --elf '" CV_OPENBIOS_ELF "' --list",
                          &listed))
      << listed;
  std::ofstream seeds(work / "own.seeds");
  size_t functions = 0;
  for (size_t at = 0; at < listed.size();) {
    const size_t end = listed.find('\n', at);
    const std::string line = listed.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? listed.size() : end + 1;
    if (line.size() >= 8) {
      seeds << line.substr(0, 8) << "\n";
      ++functions;
    }
  }
  seeds.close();
  ASSERT_GT(functions, 20u) << listed;
  const std::string prepare = std::string(CV_PYTHON) + R"( -c "
import hashlib, re, sys, zlib
image = bytearray(open(sys.argv[1], 'rb').read())
assert len(image) == 0x80000 and image[-1] == 0xFF
image[-1] = 0
open(sys.argv[2], 'wb').write(image)
text = open(sys.argv[3]).read()
text = re.sub(r'(?m)^rom = .*$', 'rom = \"%s\"' % sys.argv[2], text)
text = re.sub(r'(?m)^seeds = .*$', 'seeds = \"%s\"' % sys.argv[4], text)
text = re.sub(r'(?m)^sha256 = .*$', 'sha256 = \"%s\"' % hashlib.sha256(image).hexdigest(), text)
open(sys.argv[5], 'w').write(text)
print(zlib.crc32(image))
" ')" CV_BIOS_IMAGE "' '" + dump.string() + "' '" CV_OPENBIOS_PROFILE "' '" + (work / "own.seeds").string() + "' '" +
                              (work / "own.toml").string() + "'";
  std::string crc_text;
  ASSERT_TRUE(run_command(prepare, &crc_text)) << prepare;
  const uint32_t crc = static_cast<uint32_t>(std::stoul(crc_text));
  bios_module_test_known_image(crc, "TEST-0001");
  const uint32_t registered = bios_backend_count();
  // Whatever the outcome, the process goes back to the bundled backend, without the seam's row or the folder.
  struct Restore {
    uint32_t registered;
    fs::path work;
    ~Restore() {
      bios_module_set_progress(nullptr, nullptr);
      bios_backend_activate(bios_backend_find_bundled());
      bios_backend_registry_truncate(registered);
      bios_module_test_known_image(0, nullptr);
      std::error_code ec;
      fs::remove_all(work, ec);
    }
  } restore{registered, work};

  std::vector<std::pair<float, std::string>> progress;
  bios_module_set_progress(
      [](void* user, float fraction, const char* text) {
        static_cast<std::vector<std::pair<float, std::string>>*>(user)->emplace_back(fraction, text);
      },
      &progress);
  RunOptions o;
  o.real_overlay_toolchain = CV_OVERLAY_TOOLCHAIN;
  o.extra_args = {"--bios", dump.string()};
  // Inside the run's folder, before it is removed: the module file, and a second request for the backend.
  std::string module_path, again_message;
  bool module_file = false;
  const BiosBackend* again = nullptr;
  uint32_t count_after_again = 0;
  std::string expected_path;
  o.inspect = [&](const fs::path& folder) {
    char path[1400];
    if (bios_module_cache_path(folder.c_str(), "TEST-0001", crc, path, sizeof path)) module_path = path;
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, "/cache/bios/linux-x64/bm2_0bea7895_f2/TEST-0001_%08X.so", crc);
    expected_path = folder.string() + leaf;
    module_file = fs::is_regular_file(module_path);
    char message[256] = {};
    again = bios_module_ensure(dump.c_str(), folder.c_str(), 1, message, sizeof message);
    again_message = message;
    count_after_again = bios_backend_count();
  };
  bool on_module = true;
  uint64_t frames_seen = 0;
  o.on_frame = [&](uint64_t, const RunResult&) {
    const BiosBackend* b = bios_backend_active();
    on_module = on_module && b != nullptr && b->image->bundled == 0 && b->image->crc32 == crc;
    ++frames_seen;
  };
  const RunResult r = run(o, "translated, BIN/CUE, on a BIOS module built from our own BIOS");
  expect_complete(r);
  expect_recorded(r, "on the BIOS module");
  EXPECT_EQ(r.text_words_interpreted, 0u);
  EXPECT_GT(frames_seen, 0u);
  EXPECT_TRUE(on_module) << "a frame ran on another backend";
  ASSERT_FALSE(module_path.empty());
  EXPECT_EQ(module_path, expected_path);
  EXPECT_TRUE(module_file) << module_path;
  EXPECT_EQ(std::string(bios_module_last_message()).rfind("loaded " + module_path, 0), 0u)
      << bios_module_last_message();
  // Asked again (building allowed), the registered backend comes back and no module is loaded.
  ASSERT_NE(again, nullptr) << again_message;
  EXPECT_EQ(again->image->crc32, crc);
  EXPECT_EQ(count_after_again, registered + 1);
  // The builder's progress lines, as start-up's display took them: the start, each of the script's stages, ready.
  std::vector<std::string> stages;
  for (const auto& [fraction, line] : progress) {
    if (fraction >= 0.0f) stages.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Starting the BIOS build\xE2\x80\xA6", "dump",
                                              "Recompiling your BIOS image\xE2\x80\xA6",
                                              "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6",
                                              "Checking the built backend\xE2\x80\xA6", "BIOS backend ready."}));
}
#endif

// The title cut short after its first four checkpoints (the 2D scenes, the mesh and the first movie), from the
// CHD image: the one end-to-end run of the builds under the sanitizers, which leave the whole runs above to the
// release build. Boot, the BIOS, CD streaming with CHD decompression, the MDEC and XA audio all run before it ends.
class DemoShortRun : public DemoEndToEnd {};

// The names whose values a run's environment is checked for, and what each is (null: unset).
std::map<std::string, std::optional<std::string>> variables(const std::vector<std::string>& names) {
  std::map<std::string, std::optional<std::string>> values;
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    values[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  return values;
}

TEST_F(DemoShortRun, FirstFourCheckpointsFromChdMatchTheRecord) {
  constexpr size_t kCheckpoints = 4;
  // The run's environment: a switch of the program's own that a developer left set is gone, a driver's switch and
  // the sanitizers' options (this leg's) stay, HOME is the run's folder; after the run the test's is back.
  const std::vector<std::string> names = {"PSX_LEFT_BY_THE_DEVELOPER", "LIBGL_KEPT_FOR_THE_DRIVER", "ASAN_OPTIONS",
                                          "UBSAN_OPTIONS", "TSAN_OPTIONS", "HOME"};
  setenv("PSX_LEFT_BY_THE_DEVELOPER", "1", 1);
  setenv("LIBGL_KEPT_FOR_THE_DRIVER", "1", 1);
  const auto before = variables(names);
  std::map<std::string, std::optional<std::string>> during;
  fs::path folder;
  RunOptions o{DiscForm::chd, false, "", kCheckpoints};
  o.prepare = [&](const fs::path& dir) {
    during = variables(names);
    folder = dir;
  };
  const RunResult r = run(o, "translated, CHD, first four checkpoints");
  const auto after = variables(names);
  unsetenv("PSX_LEFT_BY_THE_DEVELOPER");
  unsetenv("LIBGL_KEPT_FOR_THE_DRIVER");
  auto expected = before;
  expected["PSX_LEFT_BY_THE_DEVELOPER"] = std::nullopt;
  expected["HOME"] = folder.string();
  EXPECT_EQ(during, expected);
  EXPECT_EQ(after, before);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.tty, "corvaline demo\n"), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "FAIL "), 0u) << r.tty;
  EXPECT_GE(count_of(r.tty, "PASS "), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 0u) << "the run was not cut short";
  EXPECT_EQ(r.text_words_interpreted, 0u);
  expect_recorded(r, "translated, CHD, first four checkpoints", kCheckpoints);
  for (const Checkpoint& c : r.checkpoints) {
    EXPECT_TRUE(c.still) << "scene " << c.place.scene << " moves around its checkpoint";
    EXPECT_GT(c.spu_frames, 0u) << "scene " << c.place.scene;
  }
}

#endif

}  // namespace
