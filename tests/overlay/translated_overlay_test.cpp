// The translator's overlay form end to end: a region of guest code translated to C, compiled by cc and by tcc
// into the cache, loaded, and run under the shadow diff, which must find the library equal to the interpreter
// on every compared call (registers, HI/LO, load-delay state, cycles, stores) before it trusts it.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/bios_backend_dispatch.h"
#include "core/load_delay.h"
#include "gte/pgxp.h"
#include "overlay_fixture.h"

namespace {

// Assembled by mipsel-linux-gnu-as -mips1 (noreorder): a loop over five words at a0 that multiplies each by a1,
// adds the products into v0, stores the sum and the product's low half at a2 and reads the half back as a
// signed byte and an unsigned half; then v1 = (v0 >> 3 arithmetic) << 1, and back to ra.
constexpr uint32_t kRegion[] = {0x00001025u, 0x24080005u, 0x8c890000u, 0x24840004u, 0x01250018u, 0x00005012u,
                                0x004a1021u, 0xacc20000u, 0xa4ca0004u, 0x80cb0004u, 0x94cc0004u, 0x004b1026u,
                                0x004c1021u, 0x2508ffffu, 0x1500fff3u, 0x24c60008u, 0x000218c3u, 0x03e00008u,
                                0x00031840u, 0x00000000u};
constexpr uint32_t kData[] = {3u, 0x12345u, 0xFFFFFF80u, 77u, 0x7FFFu};

// Calls by linking branches (mipsel-linux-gnu-as -mips1, noreorder): v0 = 0; bgezal a1 to sub (v0 += 1 in its
// slot); bltzal a1 to sub (v0 += 2); v0 += a0 at the return. sub doubles a0 and adds 16 to v0. Only one of the
// two branches is taken; both set ra.
constexpr uint32_t kLinkRegion[] = {0x27bdfff8u, 0xafbf0004u, 0x00001025u, 0x04b10007u, 0x24420001u, 0x04b00005u,
                                    0x24420002u, 0x8fbf0004u, 0x27bd0008u, 0x03e00008u, 0x00441021u, 0x00042040u,
                                    0x03e00008u, 0x24420010u, 0x00000000u};
// Calls within one library, nested twice (mipsel-linux-gnu-as -mips1, noreorder). main: v0 = 0; jal mid (v0 += 1
// in its slot); t9 = mid, jalr t9 (v0 += 2); bgezal a1 to mid (v0 += 4); bltzal a1 to mid (v0 += 8); v0 += a0 at
// the return. mid at 0x80100048: bal leaf (v0 += 16), jal leaf (a0 <<= 1 in its slot), back. leaf at 0x80100070:
// v0 += 0x100 + a0. Each call of mid adds 0x210 + 3 * a0 and doubles a0; main calls it three times.
constexpr uint32_t kCallRegion[] = {
    0x27bdfff8u, 0xafbf0004u, 0x00001025u, 0x0c040012u, 0x24420001u, 0x3c198010u, 0x37390048u, 0x0320f809u,
    0x24420002u, 0x04b10008u, 0x24420004u, 0x04b00006u, 0x24420008u, 0x8fbf0004u, 0x27bd0008u, 0x03e00008u,
    0x00441021u, 0x00000000u, 0x27bdfff8u, 0xafbf0004u, 0x04110007u, 0x24420010u, 0x0c04001cu, 0x00042040u,
    0x8fbf0004u, 0x27bd0008u, 0x03e00008u, 0x00000000u, 0x24420100u, 0x03e00008u, 0x00441021u, 0x00000000u};
// A call out of the library (mipsel-linux-gnu-as -mips1, noreorder): jal 0x80001000 between saving and restoring ra.
constexpr uint32_t kCallOutRegion[] = {0x27bdfff8u, 0xafbf0004u, 0x0c000400u, 0x00000000u,
                                       0x8fbf0004u, 0x27bd0008u, 0x03e00008u, 0x00000000u};
constexpr uint32_t kDataAt = 0x120000u, kOutAt = 0x121000u;

// What the loop leaves in v0 and v1 for a multiplier.
void expected(uint32_t a1, uint32_t& v0, uint32_t& v1) {
  v0 = 0;
  for (uint32_t w : kData) {
    const uint32_t t2 = static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(w)) * static_cast<int32_t>(a1));
    v0 += t2;
    v0 ^= static_cast<uint32_t>(static_cast<int8_t>(t2 & 0xFF));
    v0 += t2 & 0xFFFFu;
  }
  v1 = static_cast<uint32_t>(static_cast<int32_t>(v0) >> 3) << 1;
}

struct Row {
  const char* name;
  bool tcc;
  const char* miscompile;  // an instruction compiled wrongly on purpose, or empty
  const uint32_t* region = kRegion;
  size_t words = sizeof kRegion / 4;
  const char* poll_proof = nullptr;  // PSX_POLL_PROOF for the row: extra cycles a RAM load pays
};

}  // namespace

class TranslatedOverlay : public NativeOverlay {
 protected:
  // Translates the region and compiles its C into the tier's cache folder; the error text on failure.
  std::string build(const Row& row) {
#if defined(CV_TRANSLATOR) && defined(CV_CC)
    std::string dir = dir_;
    if (row.tcc) {
      dir = overlay_cache_compiler_dir("tcc");
      make_dirs(dir);
    }
    put_code(0x100000u, row.region, static_cast<uint32_t>(row.words));
    const std::string stem = dir + "/00100000_" + emit_key(row);
    const std::string bytes = root_ + "/region.bin", seeds = root_ + "/seeds.txt";
    if (!write_text(bytes, std::string(reinterpret_cast<const char*>(row.region), row.words * 4)) ||
        !write_text(seeds, "80100000\n")) {
      return "cannot write the region";
    }
    std::string cmd = std::string(CV_TRANSLATOR) + " --overlay '" + bytes + "' --load-addr 80100000 --seeds '" + seeds +
                      "' --out-c '" + stem + ".c' --ranges '" + stem + ".ranges'";
    if (row.miscompile[0] != 0) cmd += std::string(" --miscompile ") + row.miscompile;
    if (std::system((cmd + " 2>&1").c_str()) != 0) return "translation failed: " + cmd;
    return compile_c_library(stem + ".c", stem + ".so", "", row.tcc);
#else
    (void)row;
    return "no translator or C compiler";
#endif
  }
  // A fresh cache with the row's library in it, and the loader started over it; the error text on failure.
  std::string start_with(const Row& row) {
    std::system(("rm -rf '" + root_ + "/DEMO-00001'").c_str());
    if (!make_dirs(dir_)) return "cannot make " + dir_;
    const std::string err = build(row);
    overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
    return err;
  }
  // The first divergence the shadow diff recorded, in words; empty when there is none.
  static std::string first_divergence() {
    const OverlayDivergence* d = overlay_shadow_record(0);
    if (d == nullptr) return "";
    char text[160];
    std::snprintf(text, sizeof text, "kind %d at 0x%08X, native %llu against interpreted %llu cycles", d->kind,
                  d->addr, static_cast<unsigned long long>(d->cycle_native),
                  static_cast<unsigned long long>(d->cycle_interp));
    return text;
  }
  std::string emit_key(const Row& row) const {
    char key[16];
    std::snprintf(key, sizeof key, "%08x", ram_crc(0x100000u, static_cast<uint32_t>(row.words * 4)));
    return key;
  }
  void call(uint32_t a1) {
    ctx_.gpr[4] = 0x80000000u | kDataAt;
    ctx_.gpr[5] = a1;
    ctx_.gpr[6] = 0x80000000u | kOutAt;
    ctx_.gpr[31] = 0x80100400u;
  }
};

// The native half's own loads pay what the recorded run's pay, the extra cycles of PSX_POLL_PROOF included.
TEST_F(TranslatedOverlay, CompiledByCcAndTccEqualsTheInterpreter) {
  const Row rows[] = {{"cc", false, ""},
                      {"tcc", true, ""},
                      {"cc, 2 more cycles a RAM load", false, "", kRegion, sizeof kRegion / 4, "2"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.poll_proof != nullptr) setenv("PSX_POLL_PROOF", row.poll_proof, 1);
    else unsetenv("PSX_POLL_PROOF");
    load_delay_reread_env();
    ASSERT_EQ(start_with(row), "");
    put_code(kDataAt, kData, sizeof kData / 4);
    overlay_diff_set_enabled(true);
    ctx_.gpr[29] = 0x801FFF00u;
    for (uint32_t n = 1; n <= 33; ++n) {
      call(n * 0x01010101u);
      ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << n;
      ASSERT_EQ(first_divergence(), "") << n;
      uint32_t v0 = 0, v1 = 0;
      expected(n * 0x01010101u, v0, v1);
      EXPECT_EQ(ctx_.gpr[2], v0) << n;
      EXPECT_EQ(ctx_.gpr[3], v1) << n;
      EXPECT_EQ(ctx_.pc, 0x80100400u) << n;
    }
    expect_compared_then_trusted();
  }
  unsetenv("PSX_POLL_PROOF");
  load_delay_reread_env();
}

// A taken BGEZAL or BLTZAL is a nested guest call (host table slot 0) that comes back to the branch's return
// address inside the function, as JAL does: the function runs whole and returns to its caller.
TEST_F(TranslatedOverlay, LinkingBranchesCallThroughTheHostTable) {
  const Row rows[] = {{"cc", false, "", kLinkRegion, sizeof kLinkRegion / 4},
                      {"tcc", true, "", kLinkRegion, sizeof kLinkRegion / 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(start_with(row), "");
    ctx_.gpr[29] = 0x801FFF00u;
    const uint64_t native_before = overlay_loader_counters().dispatch_native;
    for (uint32_t n = 1; n <= 33; ++n) {
      const uint32_t a0 = n * 3u, a1 = (n & 1) != 0 ? n : 0u - n;
      ctx_.gpr[4] = a0;
      ctx_.gpr[5] = a1;
      ctx_.gpr[31] = 0x80100400u;
      ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << n;
      EXPECT_EQ(ctx_.gpr[2], 1u + 16u + 2u + 2u * a0) << n;
      EXPECT_EQ(ctx_.pc, 0x80100400u) << n;
    }
    EXPECT_GE(overlay_loader_counters().dispatch_native - native_before, 33u);
  }
}

// Under the shadow diff a library's calls into its own functions run in the interpreter during the native half
// (native execution is off there), replaying the recorded memory operations; they charge the cycles they charge
// in the recorded run, so the native half's elapsed cycles equal the interpreter's. A function compared 32 times
// runs natively from then on, and its calls are compared in turn: every function of the library ends trusted,
// and every call leaves the guest the interpreter's result.
TEST_F(TranslatedOverlay, CallsWithinTheLibraryChargeAsTheInterpreterUnderTheShadowDiff) {
  const Row rows[] = {{"cc", false, "", kCallRegion, sizeof kCallRegion / 4},
                      {"tcc", true, "", kCallRegion, sizeof kCallRegion / 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(start_with(row), "");
    overlay_diff_set_enabled(true);
    for (uint32_t n = 1; n <= 64; ++n) {
      const uint32_t a0 = n * 5u, a1 = (n & 1) != 0 ? n : 0u - n;  // BGEZAL and BLTZAL taken in turn
      ctx_.gpr[4] = a0;
      ctx_.gpr[5] = a1;
      ctx_.gpr[29] = 0x801FFF00u;
      ctx_.gpr[31] = 0x80100400u;
      ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << n;
      ASSERT_EQ(first_divergence(), "") << n;
      EXPECT_EQ(ctx_.gpr[2], 15u + 3u * 0x210u + 29u * a0) << n;
      EXPECT_EQ(ctx_.gpr[29], 0x801FFF00u) << n;
      EXPECT_EQ(ctx_.pc, 0x80100400u) << n;
    }
    const OverlayShadowStats st = overlay_shadow_stats();
    EXPECT_EQ(st.divergences, 0u);
    EXPECT_EQ(st.skipped_device, 0u);
    for (const uint32_t fn : {0x100000u, 0x100048u, 0x100070u}) {
      uint32_t passes = 0, touch = 0, state = 0;
      ASSERT_TRUE(overlay_candidate_diff_state(fn, &passes, &touch, &state)) << std::hex << fn;
      EXPECT_EQ(passes, 32u) << std::hex << fn;
      EXPECT_EQ(touch, 0u) << std::hex << fn;
    }
    EXPECT_GT(overlay_loader_counters().dispatch_native, 0u);
    overlay_diff_set_enabled(false);
  }
}

namespace {

// The callee at 0x80001000 as the BIOS backend runs it: for the interpreter it sets v0 = 42 and returns; during a
// shadow run's native half it switches guest threads, which asks that run to escape (as the core's switch does).
void switching_callee(CpuContext* ctx, uint32_t, uint32_t) {
  if (overlay_shadow_request_escape()) return;
  ctx->gpr[2] = 42;
  ctx->pc = 0;
}

// The callee installed as the backend's dispatcher for a scope.
struct SwitchingBackend {
  SwitchingBackend() { bios_backend_set_dispatch({nullptr, switching_callee}); }
  ~SwitchingBackend() { bios_backend_set_dispatch({}); }
};

}  // namespace

// A native run that asks to escape is a divergence that blacklists its candidate; the guest keeps the
// interpreter's result, and the next candidate for the entry is compared in turn. Seventeen copies of one
// library give the entry seventeen such divergences: all are counted, the first sixteen recorded.
TEST_F(TranslatedOverlay, AnEscapingNativeRunBlacklistsItsCandidate) {
  const Row row{"cc", false, "", kCallOutRegion, sizeof kCallOutRegion / 4};
  ASSERT_EQ(start_with(row), "");
  const std::string stem = dir_ + "/00100000_" + emit_key(row);
  for (int copy = 1; copy <= 16; ++copy) {
    char name[40];
    std::snprintf(name, sizeof name, "/00100000_%08x", copy);
    const std::string to = dir_ + name;
    ASSERT_EQ(std::system(("cp '" + stem + ".so' '" + to + ".so' && cp '" + stem + ".ranges' '" + to + ".ranges'")
                              .c_str()),
              0);
    ASSERT_EQ(overlay_library_load((to + ".so").c_str(), nullptr), 1) << overlay_loader_last_message();
  }
  ASSERT_EQ(overlay_library_load((stem + ".so").c_str(), nullptr), 1) << overlay_loader_last_message();
  const SwitchingBackend backend;
  overlay_diff_set_enabled(true);
  for (uint64_t k = 1; k <= 17; ++k) {
    ctx_.gpr[2] = 0;
    ctx_.gpr[29] = 0x801FFF00u;
    ctx_.gpr[31] = 0x80100400u;
    ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1) << k;
    EXPECT_EQ(ctx_.gpr[2], 42u) << k;
    EXPECT_EQ(ctx_.pc, 0x80100400u) << k;
    EXPECT_EQ(overlay_shadow_stats().divergences, k);
    EXPECT_EQ(std::string(overlay_loader_last_message()), "blacklist shadow scheduler divergence 0x00100000") << k;
  }
  EXPECT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 0) << "every candidate is blacklisted";
  EXPECT_EQ(overlay_shadow_record_count(), 16);
  EXPECT_EQ(overlay_native_registered_count(), 0);
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 0u);
  overlay_diff_set_enabled(false);
}

TEST_F(TranslatedOverlay, AMiscompiledWordIsCaughtAndTheGuestKeepsTheInterpretersResult) {
  ASSERT_EQ(build({"cc", false, "80100040"}), "");  // sra v1, v0, 3 one too high
  put_code(kDataAt, kData, sizeof kData / 4);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  overlay_diff_set_enabled(true);
  ctx_.gpr[29] = 0x801FFF00u;
  for (uint32_t n = 1; n <= 40; ++n) {
    call(7);
    overlay_native_dispatch(&ctx_, 0x80100000u);
    uint32_t v0 = 0, v1 = 0;
    expected(7, v0, v1);
    EXPECT_EQ(ctx_.gpr[2], v0) << n;
    EXPECT_EQ(ctx_.gpr[3], v1) << n;
  }
  const OverlayShadowStats st = overlay_shadow_stats();
  EXPECT_EQ(st.divergences, 1u) << "never compared again";
  ASSERT_EQ(overlay_shadow_record_count(), 1);
  EXPECT_EQ(overlay_shadow_record(0)->addr, 0x100000u);
  EXPECT_EQ(overlay_shadow_record(0)->kind, DIVERGE_GPR);
  EXPECT_EQ(overlay_shadow_record(0)->reg, 3) << "v1, the miscompiled SRA's destination";
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 0u) << "never native";
  overlay_diff_set_enabled(false);
}

// With precision tracking on, the library's loads, stores and ALU steps go through the runtime's hooks as the
// executable's own code does: the shadow of the last word the loop loads reaches the register it was loaded into.
TEST_F(TranslatedOverlay, TheLibraryFeedsThePrecisionHooks) {
  ASSERT_EQ(build({"cc", false, ""}), "");
  put_code(kDataAt, kData, sizeof kData / 4);
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  ctx_.gpr[29] = 0x801FFF00u;
  ASSERT_TRUE(pgxp_set_enabled(true));
  const uint32_t last = 0x80000000u | (kDataAt + 16);
  PgxpShadow* m = pgxp_shadow_for_address(last);
  ASSERT_NE(m, nullptr);
  pgxp_reset(*m, kData[4]);
  m->x16 = static_cast<int32_t>(kData[4] << 16) + 0x8000;
  m->y16 = 0;
  m->flags = PGXP_X | PGXP_Y;
  pgxp_stats_reset();
  call(3);
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  EXPECT_GT(overlay_loader_counters().dispatch_native, 0u);
  const PgxpShadow& t1 = pgxp.cpu[9];
  EXPECT_TRUE(pgxp_live(t1)) << "the load hook did not run";
  EXPECT_EQ(t1.value, kData[4]);
  EXPECT_EQ(t1.x16, m->x16);
  pgxp_set_enabled(false);
}

#if defined(CV_TRANSLATOR) && defined(CV_PYTHON) && defined(CV_CC)
namespace {

// Runs a command; its standard output, and its exit status in `status`.
std::string run_output(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  status = pclose(p);
  return out;
}

constexpr const char* kGame = CV_SOURCE_DIR "/firmware/demo/game.toml";

// Writes the region's bytes to `stem`.bin and, by Python's json and base64, a capture of them to `stem`.json with
// the dispatch entry 0x80100000 and the segment planes `planes` (a Python dict). The capture's path, or empty.
std::string write_capture(const std::string& stem, const std::string& planes) {
  const std::string bytes = stem + ".bin", captures = stem + ".json";
  const std::string writer =
      "import json, base64, sys\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "o = {'schema': 'corvaline overlay capture v3', 'load_addr': '0x80100000', 'size': len(raw), 'guard_bytes': 4,\n"
      "     'bytes_b64': base64.b64encode(raw).decode(), 'executed_pcs': ['0x80100000'],\n"
      "     'dispatch_entry_pcs': ['0x80100000'], 'dispatch_entry_segments': " + planes + ",\n"
      "     'function_entry_pcs': [], 'seeds': ['0x80100000']}\n"
      "open(sys.argv[2], 'w').write(json.dumps([o], indent=2))\n";
  if (!write_text(bytes, std::string(reinterpret_cast<const char*>(kRegion), sizeof kRegion)) ||
      !write_text(stem + ".py", writer)) {
    return "";
  }
  const std::string write = std::string(CV_PYTHON) + " '" + stem + ".py' '" + bytes + "' '" + captures + "'";
  return std::system(write.c_str()) == 0 ? captures : "";
}

// The compile step's command line over a capture store, into the cache root `out`.
std::string compile_step(const std::string& captures, const std::string& out) {
  return std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tools/translate/compile_overlays.py --captures '" + captures +
         "' --game-toml '" + kGame + "' --recompiler " CV_TRANSLATOR " --runtime-include " CV_SOURCE_DIR
         "/src --out-dir '" + out + "' --compiler gcc --gcc " CV_CC;
}

// game.toml's identifier and configuration identity as the translator prints them; false when it cannot.
bool game_identity(char (&id)[64], unsigned& hash) {
  int status = 0;
  const std::string identity = run_output(std::string(CV_TRANSLATOR) + " --game-identity '" + kGame + "'", status);
  return status == 0 && std::sscanf(identity.c_str(), "%63s %x", id, &hash) == 2;
}

}  // namespace

// The compile step over a capture that Python's json and base64 write: the library lands in the folder the
// runtime scans for the game of game.toml, and its function runs natively from the first call; an unchanged
// capture compiles to the same name and is skipped; a capture that is not JSON fails the run.
TEST_F(TranslatedOverlay, CompileStepBuildsACaptureIntoTheScannedFolder) {
  const std::string captures =
      write_capture(root_ + "/overlay_captures", "{'kuseg': [], 'kseg0': ['0x80100000'], 'kseg1': []}");
  ASSERT_FALSE(captures.empty());
  char id[64] = {};
  unsigned hash = 0;
  ASSERT_TRUE(game_identity(id, hash));
  const std::string compile = compile_step(captures, root_);
  int status = 0;
  const std::string first = run_output(compile, status);
  EXPECT_EQ(status, 0) << first;
  overlay_native_startup(root_.c_str(), id, hash);
  const std::string library = overlay_cache_compiler_dir("gcc") + "/00100000_";
  ASSERT_EQ(first.rfind("PSX_SHARD_PUBLISHED " + library, 0), 0u) << first;
  EXPECT_EQ(first.substr(first.find('\n') + 1), "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n");

  put_code(0x100000u, kRegion, sizeof kRegion / 4);
  put_code(kDataAt, kData, sizeof kData / 4);
  call(3);
  ASSERT_EQ(overlay_native_dispatch(&ctx_, 0x80100000u), 1);
  uint32_t v0 = 0, v1 = 0;
  expected(3, v0, v1);
  EXPECT_EQ(ctx_.gpr[2], v0);
  EXPECT_EQ(overlay_loader_counters().dispatch_native, 1u);

  EXPECT_EQ(run_output(compile, status), "PSX_SHARD_RESULT ok=0 failed=0 skipped=1\n");
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(write_text(captures, "[{\"schema\": \"corvaline overlay capture v3\", \"load_addr\": 7"));
  EXPECT_EQ(run_output(compile + " 2>/dev/null", status), "PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
  EXPECT_NE(status, 0);
}

// A capture in the history nested far deeper than any capture (Python's decoder would raise out of its
// recursion limit) is refused with a message naming it; the store's other capture still compiles.
TEST_F(TranslatedOverlay, ADeeplyNestedCaptureIsRefusedAndTheOthersCompile) {
  const std::string captures =
      write_capture(root_ + "/overlay_captures", "{'kuseg': [], 'kseg0': ['0x80100000'], 'kseg1': []}");
  ASSERT_FALSE(captures.empty());
  ASSERT_EQ(std::system(("mkdir -p '" + captures + ".d'").c_str()), 0);
  for (int depth : {1000, 100000}) {
    SCOPED_TRACE(depth);
    const std::string deep = captures + ".d/deep.json";
    ASSERT_TRUE(write_text(deep, std::string(depth, '[') + std::string(depth, ']')));
    int status = 0;
    const std::string out = run_output(compile_step(captures, root_) + " 2>&1", status);
    EXPECT_NE(out.find("compile_overlays: " + deep + ": nested too deeply to be a capture file\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
    EXPECT_NE(out.find(depth == 1000 ? "PSX_SHARD_RESULT ok=1 failed=1 skipped=0\n"
                                     : "PSX_SHARD_RESULT ok=0 failed=1 skipped=1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(status, 0);
  }
}

// Code the game calls through KUSEG or KSEG1 addresses: the capture's segment planes give the compile step one
// library per segment, in the folder the runtime scans for that segment, and the calls run natively.
TEST_F(TranslatedOverlay, CompileStepBuildsKusegAndKseg1Libraries) {
  struct Row {
    const char* plane;
    uint32_t entry;
    const char* folder;
  };
  const Row rows[] = {{"kuseg", 0x00100000u, "/seg-kuseg/00100000_"}, {"kseg1", 0xA0100000u, "/seg-kseg1/00100000_"}};
  char id[64] = {};
  unsigned hash = 0;
  ASSERT_TRUE(game_identity(id, hash));
  int status = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plane);
    const std::string out = root_ + "/" + row.plane;
    char planes[96];
    std::snprintf(planes, sizeof planes, "{'kuseg': [], 'kseg0': [], 'kseg1': [], '%s': ['0x%08X']}", row.plane,
                  row.entry);
    const std::string captures = write_capture(out, planes);
    ASSERT_FALSE(captures.empty());
    const std::string compile = compile_step(captures, out);
    const std::string text = run_output(compile, status);
    EXPECT_EQ(status, 0) << text;
    overlay_native_startup(out.c_str(), id, hash);
    // The region's KSEG0 library and the segment's own.
    EXPECT_NE(text.find("PSX_SHARD_PUBLISHED " + overlay_cache_compiler_dir("gcc") + row.folder), std::string::npos)
        << text;
    EXPECT_NE(text.find("PSX_SHARD_RESULT ok=2 failed=0 skipped=0\n"), std::string::npos) << text;
    put_code(0x100000u, kRegion, sizeof kRegion / 4);
    put_code(kDataAt, kData, sizeof kData / 4);
    call(5);
    const uint64_t native = overlay_loader_counters().dispatch_native;
    ASSERT_EQ(overlay_native_dispatch(&ctx_, row.entry), 1);
    uint32_t v0 = 0, v1 = 0;
    expected(5, v0, v1);
    EXPECT_EQ(ctx_.gpr[2], v0);
    EXPECT_EQ(overlay_loader_counters().dispatch_native, native + 1) << "the segment's library ran it";
  }
}
#endif

#ifdef CV_TRANSLATOR
// The overlay form's inputs, each refused with its message and status 1.
TEST_F(TranslatedOverlay, BadRegionsAreRefusedWithAMessage) {
  const std::string good = root_ + "/good.bin", seeds = root_ + "/seeds.txt", odd = root_ + "/odd.bin";
  const std::string empty = root_ + "/empty.bin", data = root_ + "/data.bin", far = root_ + "/far.txt";
  ASSERT_TRUE(write_text(good, std::string(reinterpret_cast<const char*>(kRegion), sizeof kRegion)));
  ASSERT_TRUE(write_text(odd, "abcdef"));
  ASSERT_TRUE(write_text(empty, ""));
  ASSERT_TRUE(write_text(data, std::string(64, '\xFF')));  // no instruction decodes
  ASSERT_TRUE(write_text(seeds, "80100000\n"));
  ASSERT_TRUE(write_text(far, "80200000\n"));
  struct Case {
    std::string bytes, load, seeds, message;
  };
  const Case cases[] = {
      {good, "8010000G", seeds, "--load-addr takes a word-aligned hexadecimal address"},
      {good, "80100002", seeds, "--load-addr takes a word-aligned hexadecimal address"},
      {root_ + "/missing.bin", "80100000", seeds, "cannot read " + root_ + "/missing.bin"},
      {odd, "80100000", seeds, odd + ": a region is a whole number of words, at most 8 MB"},
      {empty, "80100000", seeds, empty + ": a region is a whole number of words, at most 8 MB"},
      {good, "80100000", far, good + ": no dispatch entry lies in the region at 0x80100000"},
      {data, "80100000", seeds, data + ": no function of the region at 0x80100000 could be compiled"},
  };
  for (const Case& c : cases) {
    const std::string cmd = std::string(CV_TRANSLATOR) + " --overlay '" + c.bytes + "' --load-addr " + c.load +
                            " --seeds '" + c.seeds + "' --out-c '" + root_ + "/out.c' --ranges '" + root_ +
                            "/out.ranges' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.message;
    EXPECT_NE(out.find("corvaline_translate: " + c.message + "\n"), std::string::npos) << out;
  }
}
#endif
