// BIOS modules: the toolchain search, the cache, the builder run from its argument vector with its progress
// lines, and the checks a module passes before it is registered. The modules here are small C files compiled at
// test time; the build script beside them is a Python stand-in that compiles one, so every path runs without a
// console image (the known-image row of these tests is the seam's, keyed to our open BIOS with one byte changed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/bios_backend.h"
#include "guest/bios_backend_registry.h"
#include "guest/overlay_abi.h"
#include "overlay/bios_modules.h"
#include "test_library.h"

namespace {

// A module: the four exports over a backend record laid out as guest/bios_backend.h's. Macros select its faults.
const char* module_source() {
  // The C text declares the records anew, so a field moved in guest/bios_backend.h must move here
  // too, or the host would read the wrong ones. INCOMPLETE leaves dispatch_until null, NO_BACKEND
  // drops one export, and init accepts when the host's table has the size the module was compiled
  // with.
  return R"(#include "guest/overlay_abi.h"
#define EXPORT __attribute__((visibility("default")))
typedef struct {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size, crc32, wordsum;
  const char* sha256;
  const char* image_id;
  uint32_t bundled;
} Image;
typedef struct {
  const Image* image;
  void (*dispatch_from)(CpuContext*, uint32_t);
  void (*dispatch_until)(CpuContext*, uint32_t, uint32_t);
  const void* spans;
  uint32_t span_count;
  const void* patches;
  uint32_t patch_count;
} Backend;
#ifndef CODEGEN
#define CODEGEN BIOS_MODULE_CODEGEN_HASH
#endif
#ifndef CRC
#define CRC 0u
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 1
#endif
static BiosModuleHostTable table;
static void from(CpuContext* ctx, uint32_t a) { (void)a; ctx->pc = 0; }
static void until(CpuContext* ctx, uint32_t a, uint32_t e) { (void)a; (void)e; ctx->pc = 0; }
static const Image image = {0, 0, 0, 0, 0, 0x80000u, CRC, 0, "", "test-module", 0};
#ifdef INCOMPLETE
static const Backend backend = {&image, from, 0, 0, 0, 0, 0};
#else
static const Backend backend = {&image, from, until, 0, 0, 0, 0};
#endif
EXPORT uint32_t psx_bios_module_abi(void) { return BIOS_MODULE_ABI_TAG; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return CODEGEN; }
EXPORT int psx_bios_module_init(const OverlayHostTable* o, const BiosModuleHostTable* b) {
  (void)o;
  table = *b;
  return table.size == sizeof table ? INIT_RESULT : 0;
}
#ifndef NO_BACKEND
EXPORT const void* psx_bios_module_backend(void) { return &backend; }
#endif
)";
}

// The stand-in build script: records its arguments, prints the builder's progress lines and compiles the module
// for the dump's CRC-32 to --out.
const char* script_source() {
  // The script finds its C source by swapping .py for .c in its own name, and leaves its arguments
  // in a file named after --out plus .args. The opcode line is noise that the progress filter has
  // to drop. Flushing keeps the lines in order as they pass through the pipe.
  return R"(import sys, zlib, subprocess
args = sys.argv[1:]
def arg(name):
    return args[args.index(name) + 1]
with open(arg("--out") + ".args", "w") as f:
    f.write("\n".join(args))
crc = zlib.crc32(open(arg("--dump"), "rb").read())
print("dump: read %s" % arg("--dump"), flush=True)
print("emit: 12 functions", flush=True)
print("   unknown opcode 0x2F at 0xBFC00000", flush=True)
print("compile: cc", flush=True)
src = arg("--out") + ".c"
open(src, "w").write(open(sys.argv[0].replace(".py", ".c")).read())
r = subprocess.run(["cc", "-shared", "-fPIC", "-fvisibility=hidden", "-I" + arg("--include"), "-DCRC=%du" % crc,
                    "-o", arg("--out"), src])
print("self-check: ok", flush=True)
print("PSX_BIOS_MODULE_PUBLISHED " + arg("--out"), flush=True)
sys.exit(r.returncode)
)";
}

// Collects what the progress callback receives. The user pointer is the object itself, and each
// text is copied, so the list does not depend on the caller's buffer.
struct Progress {
  std::vector<std::pair<float, std::string>> lines;
  static void take(void* user, float fraction, const char* text) {
    static_cast<Progress*>(user)->lines.emplace_back(fraction, text);
  }
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A fake bundled backend, so that modules can be built (the tests link no BIOS unit).
const BiosImageDescriptor kBundledImage = {0, 0, 0, 0, 0, 0x80000u, 0x12345678u, 0, "", "bundled-test", 1};
void no_dispatch(CpuContext*, uint32_t) {}
void no_dispatch_until(CpuContext*, uint32_t, uint32_t) {}
const BiosBackend kBundled = {&kBundledImage, no_dispatch, no_dispatch_until, nullptr, 0, nullptr, 0};

// Each test gets a temporary executable folder with a toolchain and a known dump, plus the
// registry as it found it. The registry, the known image and the progress callback are shared by
// the process, so TearDown has to undo all three.
class BiosModules : public testing::Test {
 protected:
  void SetUp() override {
    // Counted before the fake bundled backend goes in, so that the truncation in TearDown removes
    // that one as well.
    base_ = bios_backend_count();
    if (bios_backend_find_bundled() == nullptr) {
      ASSERT_EQ(bios_backend_register(&kBundled), 1);
    }
    // The process id and test name keep tests that run in parallel apart. For a parameterised test
    // the name contains a slash, so root_ then lies one folder deeper.
    root_ = testing::TempDir() + "/cv_biosmod_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    exe_ = root_ + "/exe";
    tools_ = exe_ + "/overlay_toolchain";
    ASSERT_TRUE(make_dirs(tools_ + "/python"));
    ASSERT_EQ(::symlink(CV_PYTHON, (tools_ + "/python/python3").c_str()), 0);
    ASSERT_TRUE(write_text(tools_ + "/corvaline-bios", ""));
    // The script adds the include folder it compiles against; the runtime passes only the documented arguments.
    std::string script = script_source();
    // 19 is the length of the replaced text. The extra arguments go at the end of args, so they
    // also show up in the recorded list, after the ones the runtime passed.
    script.replace(script.find("args = sys.argv[1:]"), 19,
                   "args = sys.argv[1:] + [\"--include\", \"" CV_SOURCE_DIR "/src\"]");
    ASSERT_TRUE(write_text(tools_ + "/bios_module_build.py", script));
    ASSERT_TRUE(write_text(tools_ + "/bios_module_build.c", module_source()));
    // Our open BIOS with one padding byte changed (so the bundled backend does not match it), its profile
    // beside it, made the seam's known image; its CRC-32 by Python's zlib.
    dump_ = root_ + "/own.bin";
    std::FILE* in = std::fopen(CV_OPENBIOS_IMAGE, "rb");
    ASSERT_NE(in, nullptr);
    // One byte more than 512 KiB, so a longer image would read as 0x80001 bytes and fail the size
    // check instead of passing as a cut-off copy.
    std::string image(0x80001, '\0');
    image.resize(std::fread(image.data(), 1, image.size(), in));
    std::fclose(in);
    ASSERT_EQ(image.size(), 0x80000u);
    ASSERT_EQ(static_cast<uint8_t>(image[0x7FFFF]), 0xFFu);  // the image's padding
    image[0x7FFFF] = 0x00;
    ASSERT_TRUE(write_text(dump_, image));
    ASSERT_EQ(std::system(("cp '" CV_OPENBIOS_PROFILE "' '" + root_ + "/own.toml'").c_str()), 0);
    // Python prints the CRC in decimal, hence %lu. Taking it from zlib keeps the expected value
    // independent of the code under test.
    std::FILE* p = ::popen(
        (std::string(CV_PYTHON) + " -c \"import zlib; print(zlib.crc32(open('" + dump_ + "', 'rb').read()))\"").c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    unsigned long crc = 0;
    ASSERT_EQ(std::fscanf(p, "%lu", &crc), 1);
    ::pclose(p);
    crc_ = static_cast<uint32_t>(crc);
    // From here on the dump counts as a known image named TEST-0001, the stem used in the module's
    // file name and in --stem.
    bios_module_test_known_image(crc_, "TEST-0001");
    char path[1400];
    // The path comes from the code under test, so tests can plant a module where the cache will
    // look; the first test compares it with a spelled-out path.
    ASSERT_TRUE(bios_module_cache_path(exe_.c_str(), "TEST-0001", crc_, path, sizeof path));
    module_ = path;
    bios_module_set_progress(Progress::take, &progress_);
  }
  void TearDown() override {
    // The callback goes first, since it points at progress_, which dies with the fixture.
    bios_module_set_progress(nullptr, nullptr);
    bios_module_test_known_image(0, nullptr);
    bios_backend_registry_truncate(base_);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // Returns an empty string on success and an error text otherwise. The library is made in root_,
  // not in the cache; callers rename it into place.
  std::string build_module(const std::string& name, const std::string& defines) {
    const std::string c = root_ + "/" + name + ".c";
    if (!write_text(c, module_source())) return "cannot write " + c;
    return compile_c_library(c, root_ + "/" + name, defines);
  }
  uint32_t base_ = 0;
  std::string root_, exe_, tools_, dump_, module_;
  uint32_t crc_ = 0;
  Progress progress_;
};

TEST_F(BiosModules, BuildsLoadsAndRegistersThenReturnsTheRegisteredBackend) {
  char message[256] = {};
  const uint32_t before = bios_backend_count();
  // The third argument allows a build. With 0 the call makes do with what is registered or cached.
  const BiosBackend* b = bios_module_ensure(dump_.c_str(), exe_.c_str(), 1, message, sizeof message);
  ASSERT_NE(b, nullptr) << message;
  EXPECT_EQ(b->image->crc32, crc_);
  EXPECT_EQ(bios_backend_count(), before + 1);
  char expect[64];
  // The folder name carries the code generator's hash, 0bea7895, the same value the stale-module
  // test sees as the host's. The file name ends in the dump's CRC as eight upper-case hex digits.
  std::snprintf(expect, sizeof expect, "/cache/bios/linux-x64/bm2_0bea7895_f2/TEST-0001_%08X.so", crc_);
  EXPECT_EQ(module_, exe_ + expect);
  EXPECT_TRUE(exists(module_));
  EXPECT_TRUE(bios_module_cached(dump_.c_str(), exe_.c_str()));
  EXPECT_NE(std::string(bios_module_last_message()).find("loaded " + module_), std::string::npos);
  // The progress lines, in order; the opcode note is dropped, unknown lines change no fraction.
  std::vector<std::pair<float, std::string>> want = {
      {0.02f, "Starting the BIOS build\xE2\x80\xA6"},
      {0.05f, "dump: read " + dump_},
      {0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {0.90f, "Checking the built backend\xE2\x80\xA6"},
      {1.0f, "BIOS backend ready."}};
  EXPECT_EQ(progress_.lines, want);
  // The documented arguments, each one vector element.
  std::string args;
  ASSERT_TRUE(exists(module_ + ".args"));
  {
    std::FILE* f = std::fopen((module_ + ".args").c_str(), "rb");
    char buffer[4096];
    args.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
  }
  // The comparison stops before --flavor, leaving that argument and what follows open. One line
  // per argument shows that each path travelled whole.
  EXPECT_EQ(args.substr(0, args.find("\n--flavor")),
            "--dump\n" + dump_ + "\n--toolchain\n" + tools_ + "\n--stem\nTEST-0001\n--out\n" + module_);
  // A second call: the registered backend, nothing loaded.
  const uint32_t count = bios_backend_count();
  ::unlink(module_.c_str());
  // The file is gone and building is not allowed, so the same pointer can come from nowhere but
  // the registry.
  EXPECT_EQ(bios_module_ensure(dump_.c_str(), exe_.c_str(), 0, message, sizeof message), b);
  EXPECT_EQ(bios_backend_count(), count);
}

TEST_F(BiosModules, ACachedModuleOfAnotherCodeGeneratorIsDeletedAndRebuilt) {
  // Nothing has been built yet, so the cache folder must be made before a file can be renamed into
  // it.
  ASSERT_TRUE(make_dirs(module_.substr(0, module_.rfind('/'))));
  char crc_define[48];
  // The CRC is right and the hash is one higher than the host's, which leaves the hash as the
  // reason for the refusal. The leading blank separates the defines from whatever precedes them on
  // the command line.
  std::snprintf(crc_define, sizeof crc_define, " -DCRC=0x%08Xu -DCODEGEN=0x0BEA7896u", crc_);
  ASSERT_EQ(build_module("stale.so", crc_define), "");
  ASSERT_EQ(std::rename((root_ + "/stale.so").c_str(), module_.c_str()), 0);
  char message[256] = {};
  // Without leave to build, the stale file is deleted and the caller just hears "not built yet";
  // why it was rejected is kept in the last message.
  EXPECT_EQ(bios_module_ensure(dump_.c_str(), exe_.c_str(), 0, message, sizeof message), nullptr);
  EXPECT_STREQ(message, "not built yet");
  EXPECT_FALSE(exists(module_));
  EXPECT_EQ(std::string(bios_module_last_message()),
            "cached module " + module_ + " rejected: codegen hash 0bea7896 != host 0bea7895 (rebuilding)");
  ASSERT_NE(bios_module_ensure(dump_.c_str(), exe_.c_str(), 1, message, sizeof message), nullptr) << message;
}

// A null expect means that the call must succeed; any other value is the exact message of the
// refusal.
struct EnsureRow {
  const char* what;
  const char* expect;
  int setup;  // what the row changes before the call
};

class BiosModuleEnsure : public BiosModules, public testing::WithParamInterface<EnsureRow> {};

enum Setup {
  kUnknownCrc,
  kEmptyFile,
  kLargeFile,
  kFolder,
  kNoBuilder,
  kRegistryFull,
  kNoExports,
  kIncomplete,
  kInitRefuses,
  kQuotedPath
};

TEST_P(BiosModuleEnsure, RefusesWithItsText) {
  const EnsureRow& row = GetParam();
  std::string dump = dump_;
  // The registry is given the addresses of these elements, so both vectors are sized once and
  // never grown while they are in use.
  std::vector<BiosBackend> fillers(8);
  std::vector<BiosImageDescriptor> filler_images(8);
  char crc_define[32];
  std::snprintf(crc_define, sizeof crc_define, " -DCRC=0x%08Xu", crc_);
  switch (row.setup) {
    // Clearing the known image leaves the dump's CRC without a match, though the file itself is
    // unchanged.
    case kUnknownCrc: bios_module_test_known_image(0, nullptr); break;
    case kEmptyFile:
      dump = root_ + "/empty.bin";
      ASSERT_TRUE(write_text(dump, ""));
      break;
    case kLargeFile:
      dump = root_ + "/large.bin";
      // 8 MiB is 8388608 bytes; this file has one more.
      ASSERT_TRUE(write_text(dump, std::string((8u << 20) + 1, '\0')));
      break;
    case kFolder: dump = root_; break;
    case kNoBuilder: ::unlink((tools_ + "/corvaline-bios").c_str()); break;
    case kRegistryFull:
      // The fillers carry the fake image's CRC, not the dump's, so the lookup finds none of them
      // and a build does take place. The refusal comes when the finished module is to be
      // registered.
      for (uint32_t i = 0; bios_backend_count() < BIOS_BACKEND_MAX; ++i) {
        filler_images[i] = kBundledImage;
        filler_images[i].bundled = 0;
        fillers[i] = kBundled;
        fillers[i].image = &filler_images[i];
        ASSERT_EQ(bios_backend_register(&fillers[i]), 1);
      }
      break;
    case kNoExports:
    case kIncomplete:
    case kInitRefuses: {
      // The CRC stays correct in all three cases, so the single fault chosen here is what the load
      // reports.
      const std::string defines = std::string(crc_define) + (row.setup == kNoExports    ? " -DNO_BACKEND"
                                                             : row.setup == kIncomplete ? " -DINCOMPLETE"
                                                                                        : " -DINIT_RESULT=0");
      ASSERT_TRUE(make_dirs(module_.substr(0, module_.rfind('/'))));
      ASSERT_EQ(build_module("bad.so", defines), "");
      ASSERT_EQ(std::rename((root_ + "/bad.so").c_str(), module_.c_str()), 0);
      ::unlink((tools_ + "/corvaline-bios").c_str());  // no rebuild: the load's own text
      char message[256] = {};
      // The loader is called directly, as bios_module_ensure may replace the loader's text with
      // one of its own. The case returns here, since the checks after the switch are about ensure.
      EXPECT_EQ(bios_module_load(module_.c_str(), message, sizeof message), nullptr);
      EXPECT_STREQ(message, row.expect);
      return;
    }
    case kQuotedPath:
      dump = root_ + "/a\"$(touch x)\".bin";
      // The rename leaves the content alone, so the CRC still matches the known image and the
      // build goes ahead. The check on the next line matters because an x left in the current
      // folder would spoil the later one.
      ASSERT_EQ(std::rename(dump_.c_str(), dump.c_str()), 0);
      ASSERT_FALSE(exists("x"));
      break;
  }
  char message[256] = {};
  const BiosBackend* b = bios_module_ensure(dump.c_str(), exe_.c_str(), 1, message, sizeof message);
  if (row.expect == nullptr) {
    EXPECT_NE(b, nullptr) << message;
  } else {
    EXPECT_EQ(b, nullptr);
    EXPECT_STREQ(message, row.expect);
  }
  if (row.setup == kQuotedPath) {
    // A shell would have created x in the folder it ran in, so both the current folder and the
    // dump's are checked.
    EXPECT_FALSE(exists("x"));
    EXPECT_FALSE(exists(root_ + "/x"));
  }
  // The two excepted rows do reach the builder; the others must stop before it starts. The call to
  // front() is harmless on an empty list, because the streamed message is evaluated only when the
  // check fails.
  if (row.setup != kRegistryFull && row.setup != kQuotedPath) {
    EXPECT_TRUE(progress_.lines.empty()) << "a builder ran: " << progress_.lines.front().second;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BiosModuleEnsure,
    testing::Values(EnsureRow{"unknown CRC starts no process", "no shipped profile matches this image (size/CRC)",
                              kUnknownCrc},
                    EnsureRow{"empty BIOS file", "cannot read the BIOS file", kEmptyFile},
                    EnsureRow{"BIOS file over 8 MiB", "cannot read the BIOS file", kLargeFile},
                    EnsureRow{"BIOS path is a folder", "cannot read the BIOS file", kFolder},
                    EnsureRow{"toolchain without the builder",
                              "no overlay toolchain beside the executable (or no compiler)", kNoBuilder},
                    EnsureRow{"ninth backend", "freshly built module rejected: backend registry full", kRegistryFull},
                    EnsureRow{"module without its backend export", "not a BIOS module (exports missing)", kNoExports},
                    EnsureRow{"module with an incomplete record", "module descriptor incomplete", kIncomplete},
                    EnsureRow{"module init refuses", "module init refused the callback tables", kInitRefuses},
                    EnsureRow{"dump path with shell text", nullptr, kQuotedPath}),
    [](const testing::TestParamInfo<EnsureRow>& info) {
      // GoogleTest names may hold letters, digits and underscores, so "empty BIOS file" becomes
      // empty_BIOS_file.
      std::string s = info.param.what;
      for (char& c : s) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return s;
    });

TEST_F(BiosModules, TheProjectsBuildScriptStopsWithoutAProfileBesideTheDump) {
  // The setup has put a profile beside the dump; removing it is what makes the project's script
  // stop.
  ASSERT_EQ(::unlink((root_ + "/own.toml").c_str()), 0);
  std::FILE* in = std::fopen(CV_SOURCE_DIR "/tools/translate/bios_module_build.py", "rb");
  ASSERT_NE(in, nullptr);
  // Room for 64 KiB; the string is then cut to the number of bytes read.
  std::string script(1 << 16, '\0');
  script.resize(std::fread(script.data(), 1, script.size(), in));
  std::fclose(in);
  ASSERT_TRUE(write_text(tools_ + "/bios_module_build.py", script));
  char message[256] = {};
  EXPECT_EQ(bios_module_ensure(dump_.c_str(), exe_.c_str(), 1, message, sizeof message), nullptr);
  // The returned message gives just the script's name and exit code; the reason arrived earlier as
  // the third progress line.
  EXPECT_STREQ(message, "bios_module_build.py exited 1 (see log above)");
  ASSERT_EQ(progress_.lines.size(), 3u);
  // Progress texts are cut to 199 characters, so the expected sentence is shortened the same way.
  EXPECT_EQ(progress_.lines[2].second, std::string("dump: no BIOS profile beside the dump (" + root_ +
                                                   "/own.toml): modules for console BIOS "
                                                   "dumps need a BIOS profile that the project does not ship")
                                           .substr(0, 199));
  EXPECT_FALSE(exists(module_));
}

TEST_F(BiosModules, ToolchainNeedsTheBuilderAndIgnoresACompilerListThatNamesNoFile) {
  BiosModuleToolchain t;
  // The trailing blanks and the CR LF have to be trimmed before the path is looked up. It names no
  // file, so the compiler field stays empty and the search falls back to the PATH.
  ASSERT_TRUE(write_text(tools_ + "/compiler.txt", root_ + "/no-such-cc  \r\n"));
  ASSERT_TRUE(bios_module_find_toolchain(exe_.c_str(), &t));  // cc is on the PATH
  EXPECT_STREQ(t.compiler, "");
  EXPECT_TRUE(t.use_gcc);
  // This time the file names a real compiler, which is taken without its trailing blank.
  ASSERT_TRUE(write_text(tools_ + "/compiler.txt", std::string(CV_CC) + " \n"));
  ASSERT_TRUE(bios_module_find_toolchain(exe_.c_str(), &t));
  EXPECT_STREQ(t.compiler, CV_CC);
  ::unlink((tools_ + "/corvaline-bios").c_str());
  // A compiler alone does not make a toolchain: with the builder removed the search fails, and an
  // empty executable folder fails as well.
  EXPECT_FALSE(bios_module_find_toolchain(exe_.c_str(), &t));
  EXPECT_FALSE(bios_module_find_toolchain("", &t));
}

TEST_F(BiosModules, KnownImagesAreTheFourModelsAt512KiB) {
  EXPECT_STREQ(bios_known_image_name(0x37157331u, 0x80000), "SCPH-1001");
  EXPECT_STREQ(bios_known_image_name(0xFF3EEB8Cu, 0x80000), "SCPH-5500");
  EXPECT_STREQ(bios_known_image_name(0x8D8CB7E4u, 0x80000), "SCPH-5501");
  EXPECT_STREQ(bios_known_image_name(0xD786F0B9u, 0x80000), "SCPH-5552");
  // The size is part of the key, so a known CRC with one byte too many matches nothing.
  EXPECT_EQ(bios_known_image_name(0x37157331u, 0x80001), nullptr);
  EXPECT_EQ(bios_known_image_name(0xAFF00F2Fu, 0x80000), nullptr);  // the earlier 1001 image
}

// The dispatch's 23 slots (192 bytes with the header), then the 15 the recompiled code calls through.
TEST_F(BiosModules, TheHostTableHoldsItsSizeAndEverySlotSet) {
  // With 8-byte pointers this is 8 + 38 * 8 = 312 bytes, and 23 slots after the header end at 8 +
  // 23 * 8 = 192. Modules are compiled against this layout, so a slot added or moved changes the
  // contract with them.
  static_assert(sizeof(BiosModuleHostTable) == 8 + 38 * sizeof(void*));
  static_assert(offsetof(BiosModuleHostTable, slot[BIOS_SLOT_DISPATCH_LOOP]) == 192);
  BiosModuleHostTable t;
  bios_module_host_table_init(&t);
  EXPECT_EQ(t.size, sizeof t);
  EXPECT_EQ(t.reserved, 0u);
  // Recompiled code calls through these slots, so a null one would crash when it is first used.
  for (int i = 0; i < BIOS_MODULE_HOST_SLOTS; ++i) EXPECT_NE(t.slot[i], nullptr) << "slot " << i;
}

TEST(BiosModuleProgress, LinesByPrefix) {
  Progress p;
  bios_module_set_progress(Progress::take, &p);
  // Blanks and line ends are trimmed before the prefix is compared. Of the ten lines sent, the two
  // blank ones and the opcode warning are dropped. Text with no known prefix is passed on with -1,
  // meaning that the fraction stays as it was.
  for (const char* line : {"", "   ", "  dump: x\r", "emit: 3", "compile: cc", "self-check: ok",
                           "PSX_BIOS_MODULE_PUBLISHED /x.so", "warning: opcode 0x2F unknown", "plain text\r\n"}) {
    bios_module_progress_line(line);
  }
  // 300 characters go in and 199 come out.
  const std::string long_line(300, 'a');
  bios_module_progress_line(long_line.c_str());
  bios_module_set_progress(nullptr, nullptr);
  // With no callback set the line must go nowhere; it is absent from the expected list.
  bios_module_progress_line("dump: unseen");
  const std::vector<std::pair<float, std::string>> want = {
      {0.05f, "dump: x"},
      {0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {0.90f, "Checking the built backend\xE2\x80\xA6"},
      {1.0f, "BIOS backend ready."},
      {-1.0f, "plain text"},
      {-1.0f, std::string(199, 'a')}};
  EXPECT_EQ(p.lines, want);
}

TEST(BiosModuleBuilder, ReportsAProgramThatCannotStart) {
  // The vector ends with a null pointer, as the exec functions require. The result -1 lies outside
  // the exit codes 0 to 255, so a failed start cannot be taken for a program's own failure.
  const char* argv[] = {"/no/such/program", nullptr};
  EXPECT_EQ(bios_module_run_builder(argv), -1);
}

}  // namespace
