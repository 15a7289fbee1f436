// The title's last scene with its code overlays compiled to native libraries: a capture of the two overlays
// (written by Python from their programs and mipsel-linux-gnu-nm's symbols) goes through the compile step into
// the run folder's overlay cache; the title then runs every overlay entry natively, its TTY answers are the ones
// the overlays' formulas give, and every checkpoint equals the record. A mod's hooks in overlay code see the same
// calls with the libraries as without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "demo_run.h"
#include "mods/mod_hook_registry.h"
#include "overlay/autocompile.h"
#include "overlay/native_dispatch.h"

namespace fs = std::filesystem;

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON) && defined(CV_TRANSLATOR) && defined(CV_DEMO_OVERLAYS)

using namespace demo_e2e;

namespace {

// The overlays' entries as the title's overlays compute them (overlay_a.c, overlay_b.c), and the scene's use of
// them (overlays.c): the answers the TTY must show.
uint32_t host_square(uint32_t v) { return v * v + 7u; }

struct Formulas {
  uint32_t (*sum)(const uint32_t* p, uint32_t n, uint32_t k);
  uint32_t (*fill)(uint32_t* out, uint32_t n, uint32_t seed);
  uint32_t (*call_main)(uint32_t x);
};

const Formulas kA = {
    [](const uint32_t* p, uint32_t n, uint32_t k) {
      uint32_t s = 0;
      for (uint32_t i = 0; i < n; ++i) s = s * 31u + p[i] * k;
      return s;
    },
    [](uint32_t* out, uint32_t n, uint32_t seed) {
      for (uint32_t i = 0; i < n; ++i) {
        out[i] = seed ^ (seed >> 7);
        seed = seed * 1103515245u + 12345u;
      }
      return seed;
    },
    [](uint32_t x) { return host_square(x + 1) * 3u + x; }};

const Formulas kB = {
    [](const uint32_t* p, uint32_t n, uint32_t k) {
      uint32_t s = k;
      for (uint32_t i = 0; i < n; ++i) s ^= (p[i] + s) * 0x9E3779B1u;
      return s;
    },
    [](uint32_t* out, uint32_t n, uint32_t seed) {
      for (uint32_t i = 0; i < n; ++i) {
        seed = seed * 69069u + 1u;
        out[i] = static_cast<uint32_t>(static_cast<uint16_t>(seed)) << 8;
      }
      return seed;
    },
    [](uint32_t x) { return host_square(x ^ 0x55u) - x; }};

std::string answer(const char* name, const Formulas& f) {
  uint32_t buffer[64];
  uint32_t acc = 0, seed = 1;
  for (uint32_t i = 0; i < 40; ++i) {
    seed = f.fill(buffer, 64, seed + i);
    acc = acc * 33u + f.sum(buffer, 64, i + 3u);
    acc ^= f.call_main(acc + i);
  }
  char line[64];
  std::snprintf(line, sizeof line, "overlay %s 0x%08X\n", name, acc);
  return line;
}

// Writes the capture of both overlays: one region each at their link address, with the functions nm names as
// dispatch entries.
constexpr const char* kCaptureWriter = R"(import base64, json, subprocess, sys
nm, out = sys.argv[1], sys.argv[2]
objects = []
for stem in sys.argv[3:]:
    raw = open(stem + '.exe', 'rb').read()[2048:]
    raw += bytes((-len(raw)) % 4096) + bytes(4)
    entries = []
    for line in subprocess.run([nm, stem + '.elf'], capture_output=True, text=True, check=True).stdout.splitlines():
        address, kind, name = line.split()
        if kind in 'tT' and name != 'overlay_entries':
            entries.append('0x%08X' % (int(address, 16) & 0xFFFFFFFF))
    entries.sort()
    objects.append({'schema': 'corvaline overlay capture v3', 'load_addr': '0x80100000', 'size': len(raw),
                    'guard_bytes': 4, 'bytes_b64': base64.b64encode(raw).decode(), 'executed_pcs': entries,
                    'dispatch_entry_pcs': entries,
                    'dispatch_entry_segments': {'kuseg': [], 'kseg0': entries, 'kseg1': []},
                    'function_entry_pcs': [], 'seeds': entries})
json.dump(objects, open(out, 'w'), indent=2)
)";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

struct Row {
  const char* compiler;
  const char* path;
  bool diff;  // with the shadow diff: each function's first 32 calls run both ways and compared
};

// Writes the capture of both overlays into `work` and compiles it with the compile step into work/cache;
// `miscompile` (hexadecimal address, "=" and the instruction there; or empty) names a guest word translated
// wrongly on purpose. Empty on success.
std::string capture_and_compile(const fs::path& work, const std::string& compiler, const std::string& path,
                                const std::string& miscompile) {
  FILE* f = std::fopen((work / "capture.py").c_str(), "w");
  if (f == nullptr) return "cannot write " + (work / "capture.py").string();
  std::fputs(kCaptureWriter, f);
  std::fclose(f);
  const std::string ovl = CV_DEMO_OVERLAYS;
  const std::string capture = (work / "overlay_captures.json").string();
  const std::string write = std::string(CV_PYTHON) + " '" + (work / "capture.py").string() + "' " CV_MIPS_NM " '" +
                            capture + "' '" + ovl + "/demo_overlay_a' '" + ovl + "/demo_overlay_b'";
  if (std::system(write.c_str()) != 0) return "failed: " + write;
  std::string compile = std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tools/translate/compile_overlays.py" +
                        " --captures '" + capture + "' --game-toml " CV_SOURCE_DIR "/firmware/demo/game.toml" +
                        " --recompiler " CV_TRANSLATOR " --runtime-include " CV_SOURCE_DIR "/src" + " --out-dir '" +
                        (work / "cache").string() + "' --compiler " + compiler + " --" + compiler + " " + path;
  if (!miscompile.empty()) compile += " --miscompile " + miscompile;
  compile += " > '" + (work / "compile.txt").string() + "'";
  if (std::system(compile.c_str()) != 0) return "failed: " + compile;
  return "";
}

}  // namespace

TEST(DemoOverlays, CompiledOverlaysRunNativelyWithTheInterpretersAnswers) {
  const std::string a = answer("UNIT_A.OVL", kA), b = answer("UNIT_B.OVL", kB);
  ASSERT_NE(a.substr(18), b.substr(18));
  std::vector<Row> rows = {{"gcc", CV_CC, false}};
#ifdef CV_TCC
  rows.push_back({"tcc", CV_TCC, true});
#endif
  std::string error;
  const std::vector<Recorded> recorded = read_recorded(fs::path(CV_SOURCE_DIR) / "tests/demo/checkpoints/values.txt",
                                                       &error);
  ASSERT_TRUE(error.empty()) << error;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.compiler);
    const fs::path work = fs::temp_directory_path() / ("cv_demo_overlays_" + std::to_string(getpid()) + row.compiler);
    fs::remove_all(work);
    fs::create_directories(work);
    ASSERT_EQ(capture_and_compile(work, row.compiler, row.path, ""), "");

    RunOptions o;
    o.overlay_cache = work / "cache";
    o.overlay_diff = row.diff;
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    std::printf("[ demo ] overlays by %s%s: %.1f s, %llu host frames, %llu native overlay calls, %llu compared\n",
                row.compiler, row.diff ? " (shadow diff)" : "", r.seconds, static_cast<unsigned long long>(r.frames),
                static_cast<unsigned long long>(r.overlay_native_calls),
                static_cast<unsigned long long>(r.overlay_shadow_calls));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: overlays passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, a), 2u) << r.tty;
    EXPECT_EQ(count_of(r.tty, b), 1u) << r.tty;
    // A's library, made stale by B's code, serves again when A's code is back: no third load.
    EXPECT_EQ(r.overlay_loads, 2u);
    if (row.diff) {
      // Each of the six functions compared on its first 32 calls, then trusted: no difference, no device touched.
      EXPECT_GE(r.overlay_shadow_calls, 6u * 32u);
      EXPECT_EQ(r.overlay_divergences, 0u);
      EXPECT_EQ(r.overlay_skipped_device, 0u);
      EXPECT_GE(r.overlay_native_calls, 3u * (40u - 32u) * 2u);
    } else {
      // Three entries, forty calls each, in each of the three loads.
      EXPECT_GE(r.overlay_native_calls, 3u * 40u * 3u);
      EXPECT_EQ(r.overlay_shadow_calls, 0u);
    }
    ASSERT_EQ(r.checkpoints.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(r.checkpoints[i].vram_sha256, recorded[i].vram_sha256) << "scene " << recorded[i].place.scene;
      EXPECT_EQ(r.checkpoints[i].spu_crc32, recorded[i].spu_crc32) << "scene " << recorded[i].place.scene;
    }
    fs::remove_all(work);
  }
}

#ifdef CV_MIPS_OBJDUMP
// An instruction of overlay A's program as its listing (objdump, no aliases) prints it: the entry of its function,
// its address and its word, all hexadecimal; empty when the function has no such instruction before its return.
struct ListedInstruction {
  std::string entry, address, word;
};
ListedInstruction overlay_a_instruction(const std::string& listing, const std::string& function,
                                        const std::string& text) {
  ListedInstruction found;
  const size_t start = listing.find("<" + function + ">:");
  if (start == std::string::npos) return found;
  std::istringstream lines(listing.substr(start));
  for (std::string l; std::getline(lines, l) && l.find("\tjr\t") == std::string::npos;) {
    if (l.find(text) == std::string::npos) continue;
    found.address = l.substr(0, l.find(':'));
    std::istringstream(l.substr(l.find(':') + 1)) >> found.word;
  }
  if (!found.address.empty()) found.entry = listing.substr(listing.rfind('\n', start) + 1, 8);
  return found;
}

std::string overlay_a_listing() {
  std::string listing;
  run_command(std::string(CV_MIPS_OBJDUMP) + " -d -M no-aliases '" CV_DEMO_OVERLAYS "/demo_overlay_a.elf'", &listing);
  return listing;
}

// Overlay A's call_main with its last ADDU (v0, the answer) translated one too high: the shadow diff catches it on
// the first compared call with one general-register record, the guest keeps the interpreter's answer, and that
// function never runs natively again, in this load or the next: the TTY answers are the interpreter's.
TEST(DemoOverlays, AMiscompiledOverlayWordIsCaughtOnceAndNeverRunsNativelyAgain) {
  const std::string listing = overlay_a_listing();
  // The word's address and instruction: B, linked at the same address, holds another instruction there.
  const ListedInstruction addu = overlay_a_instruction(listing, "a_call_main", "\taddu\tv0,");
  const std::string& word = addu.address;
  const std::string& instruction = addu.word;
  ASSERT_FALSE(word.empty()) << listing;
  const fs::path work = fs::temp_directory_path() / ("cv_demo_miscompile_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(capture_and_compile(work, "gcc", CV_CC, word + "=" + instruction), "");
  RunOptions o;
  o.overlay_cache = work / "cache";
  o.overlay_diff = true;
  const RunResult r = run_demo(fs::temp_directory_path(), o);
  std::printf("[ demo ] miscompiled word %s: %.1f s, %llu native overlay calls, %llu compared, %llu divergences\n",
              word.c_str(), r.seconds, static_cast<unsigned long long>(r.overlay_native_calls),
              static_cast<unsigned long long>(r.overlay_shadow_calls),
              static_cast<unsigned long long>(r.overlay_divergences));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
  EXPECT_EQ(count_of(r.tty, answer("UNIT_A.OVL", kA)), 2u) << r.tty;
  EXPECT_EQ(count_of(r.tty, answer("UNIT_B.OVL", kB)), 1u) << r.tty;
  // One record of the miscompiled function: a general register, v0, the ADDU's destination.
  const uint32_t entry = static_cast<uint32_t>(std::stoul(addu.entry, nullptr, 16)) & 0x1FFFFFFFu;
  int of_entry = 0;
  for (int i = 0; i < overlay_shadow_record_count(); ++i) {
    const OverlayDivergence* d = overlay_shadow_record(i);
    std::printf("[ demo ] divergence record: 0x%08X kind %d register %d\n", d->addr, d->kind, d->reg);
    if (d->addr != entry) continue;
    ++of_entry;
    EXPECT_EQ(d->kind, DIVERGE_GPR);
    EXPECT_EQ(d->reg, 2) << "v0, the miscompiled ADDU's destination";
  }
  EXPECT_EQ(of_entry, 1) << "compared once, never native again";
  EXPECT_EQ(overlay_shadow_record_count(), 1) << "B's code, compiled as it is, compares equal";
  uint32_t passes = 0, barred = 0, state = 0;
  ASSERT_TRUE(overlay_candidate_diff_state(entry, &passes, &barred, &state));
  EXPECT_EQ(barred, 1u) << "never native again";
  EXPECT_EQ(passes, 0u);
  fs::remove_all(work);
}

uint64_t g_site_hits = 0, g_dispatch_hits = 0;

// A mod's hooks in overlay code with a library: an instruction-site hook on call_main's answer ADDU and a dispatch
// observer on sum's entry, through a package that selects the plugin "demo.hooks". The functions whose code holds
// them run in the interpreter, so both hooks see as many calls as with native code off, the TTY answers are the
// interpreter's, and the rest of the overlays still run natively.
TEST(DemoOverlays, ModHooksInOverlayCodeActAsWithNativeCodeOff) {
  const std::string listing = overlay_a_listing();
  const ListedInstruction addu = overlay_a_instruction(listing, "a_call_main", "\taddu\tv0,");
  const ListedInstruction sum = overlay_a_instruction(listing, "a_sum", "\t");
  ASSERT_FALSE(addu.address.empty() || sum.entry.empty()) << listing;
  const uint32_t site = static_cast<uint32_t>(std::stoul(addu.address, nullptr, 16));
  const uint32_t word = static_cast<uint32_t>(std::stoul(addu.word, nullptr, 16));
  const uint32_t entry = static_cast<uint32_t>(std::stoul(sum.entry, nullptr, 16));
  static const bool registered =
      registry_add_site_hook("demo.hooks", site, word, [](CpuContext*, uint32_t) { ++g_site_hits; }) &&
      registry_add_dispatch_observer("demo.hooks", entry, [](CpuContext*, uint32_t) { ++g_dispatch_hits; });
  ASSERT_TRUE(registered);
  const fs::path work = fs::temp_directory_path() / ("cv_demo_hooks_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(capture_and_compile(work, "gcc", CV_CC, ""), "");
  struct Pass {
    bool native;
    uint64_t site_hits = 0, dispatch_hits = 0, native_calls = 0, hook_declines = 0;
    std::string tty{};
  };
  Pass passes[2] = {{false}, {true}};
  for (Pass& p : passes) {
    SCOPED_TRACE(p.native ? "native code on" : "native code off");
    RunOptions o;
    o.overlay_cache = work / "cache";
    o.prepare = [](const fs::path& folder) { install_mod(folder, "hooks"); };
    if (!p.native) o.environment = {{"PSX_OVERLAY_NATIVE_OFF", "1"}};
    g_site_hits = g_dispatch_hits = 0;
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
    p.site_hits = g_site_hits;
    p.dispatch_hits = g_dispatch_hits;
    p.native_calls = r.overlay_native_calls;
    p.hook_declines = overlay_loader_counters().hook_declines;
    p.tty = r.tty;
    std::printf("[ demo ] hooks with native code %s: site %llu, dispatch %llu, native calls %llu, declined %llu\n",
                p.native ? "on" : "off", static_cast<unsigned long long>(p.site_hits),
                static_cast<unsigned long long>(p.dispatch_hits), static_cast<unsigned long long>(p.native_calls),
                static_cast<unsigned long long>(p.hook_declines));
  }
  const Pass& off = passes[0];
  const Pass& on = passes[1];
  // Forty calls of call_main in each of A's two loads; forty calls of the entry in each of the three loads (B's
  // sum shares A's entry address, at which the observer sees every call).
  EXPECT_EQ(off.site_hits, 80u);
  EXPECT_EQ(off.dispatch_hits, 120u);
  EXPECT_EQ(on.site_hits, off.site_hits);
  EXPECT_EQ(on.dispatch_hits, off.dispatch_hits);
  EXPECT_EQ(off.native_calls, 0u);
  EXPECT_GT(on.native_calls, 0u) << "fill, and B's functions, run natively";
  EXPECT_GE(on.hook_declines, 200u) << "sum and call_main in both of A's loads, and B's function at sum's entry";
  for (const Pass* p : {&off, &on}) {
    EXPECT_EQ(count_of(p->tty, answer("UNIT_A.OVL", kA)), 2u) << p->tty;
    EXPECT_EQ(count_of(p->tty, answer("UNIT_B.OVL", kB)), 1u) << p->tty;
  }
  fs::remove_all(work);
}
#endif

#endif

#if defined(CV_HAVE_DEMO) && defined(CV_PYTHON) && defined(CV_TRANSLATOR) && defined(CV_DEMO_OVERLAYS) && \
    defined(CV_OVERLAY_TOOLCHAIN)

// The title from no cache, with the build's toolchain folder beside the executable. Overlay A runs in the
// interpreter; B's load, copied over it by the CPU, keeps A's code in a "preserve-outgoing" snapshot; that
// snapshot starts the default compile command line, the host frames adopt the library while B runs, and A's calls
// after B run natively (compared with the interpreter on their first calls), all in the first run. A second run
// in the same folder finds every library in the cache and starts no compile.
TEST(DemoOverlays, TheTitleGoesNativeFromNoCacheThroughTheBundledToolchain) {
  using namespace demo_e2e;
  std::string error;
  const std::vector<Recorded> recorded = read_recorded(fs::path(CV_SOURCE_DIR) / "tests/demo/checkpoints/values.txt",
                                                       &error);
  ASSERT_TRUE(error.empty()) << error;
  auto libraries = [](const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder / "cache", ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      n += it->path().extension() == ".so";
    }
    return n;
  };
  std::string addendum;
  RunOptions o;
  o.real_overlay_toolchain = CV_OVERLAY_TOOLCHAIN;
  o.overlay_diff = true;
  o.keep_folder = true;
  o.inspect = [&](const fs::path& dir) {
    std::ifstream a(dir / "overlay_captures.addendum.jsonl");
    addendum.assign(std::istreambuf_iterator<char>(a), {});
  };
  const char* passes[] = {"from no cache", "again, nothing to compile"};
  fs::path folder;
  size_t built = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(passes[pass]);
    o.reuse_folder = folder;
    const OverlayAutocompileCounters before = overlay_autocompile_counters();  // they count on across launches
    const RunResult r = run_demo(fs::temp_directory_path(), o);
    folder = r.folder;
    ASSERT_FALSE(folder.empty());
    OverlayAutocompileCounters c = overlay_autocompile_counters();
    c.runs -= before.runs;
    c.fails -= before.fails;
    c.published_adopted -= before.published_adopted;
    char status[4096];
    overlay_autocompile_status_json(status, sizeof status);
    std::printf("[ demo ] bundled toolchain, %s: %.1f s, %llu frames, compile runs %u (fails %u, adopted %u), "
                "%zu libraries, %llu loads, %llu native calls, %llu compared\n",
                passes[pass], r.seconds, static_cast<unsigned long long>(r.frames), c.runs, c.fails,
                c.published_adopted, libraries(folder), static_cast<unsigned long long>(r.overlay_loads),
                static_cast<unsigned long long>(r.overlay_native_calls),
                static_cast<unsigned long long>(r.overlay_shadow_calls));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.tty, "demo: all checks passed\n"), 1u) << r.tty;
    EXPECT_EQ(count_of(r.tty, "demo: overlays passed\n"), 1u) << r.tty;
    EXPECT_EQ(c.fails, 0u) << status;
    EXPECT_EQ(r.overlay_divergences, 0u);
    EXPECT_EQ(r.overlay_skipped_device, 0u);
    // A's second load runs natively after its 32 compared calls.
    EXPECT_GT(r.overlay_native_calls, 0u) << status;
    if (pass == 0) {
      EXPECT_NE(addendum.find("\"reason\":\"preserve-outgoing\""), std::string::npos) << addendum.substr(0, 400);
      // A's run, adopted while B ran; B's, started when A came back, wrote its library before the exit.
      EXPECT_GE(c.runs, 2u) << status;
      EXPECT_GE(c.published_adopted, 1u) << status;
      built = libraries(folder);
      EXPECT_EQ(built, 2u);
    } else {
      EXPECT_EQ(c.runs, 0u) << status;
      EXPECT_EQ(libraries(folder), built) << "nothing compiled again";
    }
    ASSERT_EQ(r.checkpoints.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(r.checkpoints[i].vram_sha256, recorded[i].vram_sha256) << "scene " << recorded[i].place.scene;
      EXPECT_EQ(r.checkpoints[i].spu_crc32, recorded[i].spu_crc32) << "scene " << recorded[i].place.scene;
    }
    if (HasFatalFailure()) break;
  }
  std::error_code ec;
  if (!folder.empty() && !HasFailure()) fs::remove_all(folder, ec);
}

#endif
