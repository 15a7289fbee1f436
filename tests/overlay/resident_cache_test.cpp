// Resident packs over a genisoimage disc in raw Mode 2 sectors, mounted as the mods' stock disc, with the cache
// folder under the test's own XDG_CACHE_HOME. Python is the judge of the file form: the key, the index digest and
// the blob digests by hashlib, the ".pack" layout by struct, the status and event reports by json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "overlay/overlay_host.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime_state.h"
#include "overlay/resident_cache.h"
#include "param_case_name.h"

namespace {

namespace fs = std::filesystem;

// Tally filled by count(), which the tests install as the host's mod_counter_add, so expectations
// can read how each resident_prepare ended. A name never counted reads as 0 through operator[].
// SetUp clears the map, so the numbers in a test cover that test alone.
std::map<std::string, uint32_t> g_counters;
// The mod plan name the host hook reports. It is hashed into the pack's key, so a change renames
// the pack, and while it is empty no pack file is written.
std::string g_plan = "plan-a";

void count(const char* name, uint32_t amount) { g_counters[name] += amount; }
// The pointer goes into g_plan's own storage, so it is good only until g_plan is next assigned or
// cleared.
const char* plan() { return g_plan.c_str(); }

// Returns stdout and stderr together and drops the exit status, so a failing command shows only in
// its text. If popen fails the result is empty.
std::string shell(const std::string& cmd) {
  std::FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[512];
  while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  if (p != nullptr) ::pclose(p);
  return out;
}

// Since 31 * 256 is a multiple of 256, the first term repeats every 256 bytes; i >> 9 shifts it
// every 512, so sectors differ: with seed 1, byte 0 is 1 and byte 2048 is 1 + 4 = 5. The Python
// scripts repeat this formula for seed 1 and must change with it.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + seed + (i >> 9));
  return s;
}

// Gives each test its own folder, cache and disc, keyed by process id and test name, so parallel
// runs do not meet. SetUp installs the host hooks before it mounts a disc; tests then build a
// spec, call resident_prepare and inspect the pack, the counters and the files left in the cache.
class ResidentCache : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "/cv_resident_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(root_ + "/cache");
    ::setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    ::unsetenv("PSX_RESIDENT_CACHE");
    // Works on a copy of the current table, so entries other than these four keep their values.
    OverlayHost ops = overlay_host;
    ops.mod_counter_add = count;
    ops.mod_plan_name = plan;
    ops.mod_disc_file_locate = mod_disc_file_locate;
    ops.mod_disc_file_read = mod_disc_file_read_grow;
    overlay_host = ops;
    g_counters.clear();
    g_plan = "plan-a";
    // Resident state outlives a test within the process. The report test expects exactly two
    // status entries and event numbers from 0, so earlier records must be gone.
    resident_reset();
    mount(make_disc("disc1", false));
  }
  void TearDown() override {
    resident_reset();
    mod_runtime_state().stock_image.clear();
    overlay_host = OverlayHost{};
    ::unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root_);
  }
  // A.BIN and B.BIN hold the same bytes; C.TXT is short. With `moved`, a file sorted first pushes them along.
  std::string make_disc(const std::string& name, bool moved) {
    const std::string src = root_ + "/" + name + "_src";
    fs::create_directories(src);
    // 5000 bytes take three 2048-byte sectors, 6144 in all, with 904 bytes in the last; the stored
    // lengths expected below come from this.
    std::ofstream(src + "/A.BIN", std::ios::binary) << pattern(5000, 1);
    std::ofstream(src + "/B.BIN", std::ios::binary) << pattern(5000, 1);
    std::ofstream(src + "/C.TXT", std::ios::binary) << "resident\n";
    // 9000 bytes fill five sectors, and the name sorts before A.BIN, so the other files keep their
    // bytes but get higher LBAs.
    if (moved) std::ofstream(src + "/0.BIN", std::ios::binary) << pattern(9000, 2);
    const std::string base = root_ + "/" + name;
    // The image has 2048-byte sectors; the next command wraps them into the 2352-byte ones the cue
    // sheet declares. Output of both is dropped, so a failing tool first shows when a pack is
    // prepared.
    shell("genisoimage -quiet -sysid PLAYSTATION -V CORV -o '" + base + ".iso' '" + src + "'");
    shell(std::string("'") + CV_WRAP_SECTORS + "' mode2 '" + base + ".iso' '" + base + ".bin' 0");
    // The cue names the .bin without a folder, so the two must stay side by side.
    std::ofstream(base + ".cue") << "FILE \"" << name
                                 << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return base + ".cue";
  }
  void mount(const std::string& cue) { mod_runtime_state().stock_image = cue; }
  // Runs the script from a file and returns what it printed, tracebacks included. Callers compare
  // the whole text, so an unexpected error fails the comparison.
  std::string python(const std::string& script) {
    const std::string path = root_ + "/check.py";
    std::ofstream(path) << script;
    return shell(std::string(CV_PYTHON) + " '" + path + "'");
  }
  // The spec keeps the caller's `files` pointer, so that array must outlive it. Fields not set
  // here, such as strict, size_limit and derive, start at zero.
  ResidentSpec spec(const ResidentFileSpec* files, uint32_t count) {
    ResidentSpec s{};
    s.size = sizeof(ResidentSpec);
    s.title = "DEMO";
    s.format = "seam-1";
    s.files = files;
    s.file_count = count;
    return s;
  }
  std::string pack_dir() const { return root_ + "/cache/DEMO/seamless"; }
  // With the error_code form a missing folder gives an empty list instead of an exception, which
  // the tests expecting no pack rely on. The order is unspecified.
  std::vector<std::string> packs() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pack_dir(), ec)) out.push_back(e.path().string());
    return out;
  }
  std::string status() {
    char buffer[4096];
    EXPECT_TRUE(resident_status_json(buffer, sizeof buffer));
    return buffer;
  }
  std::string root_;
};

TEST(ResidentSpecLayout, IsTheDocumentedRecord) {
  // Checked at compile time, so a layout change breaks the build. The 24 bytes of a file record
  // are a pointer, a 4-byte size with 4 of padding, and a pointer.
  static_assert(sizeof(ResidentSpec) == 72);
  static_assert(sizeof(ResidentFileSpec) == 24);
  static_assert(offsetof(ResidentSpec, files) == 24 && offsetof(ResidentSpec, derive) == 48 &&
                offsetof(ResidentSpec, keep) == 64);
}

// Builds a pack, has a child process accept it from the cache, then mounts a disc with moved files
// and expects a rebuild. The order matters: the child needs disc1 and the pack as first written.
TEST_F(ResidentCache, PreparedThenVerifiedInAFreshProcessThenRebuiltWhenAFileMoves) {
  const std::string digest_a = python(
      "import hashlib\nb = bytes((i * 31 + 1 + (i >> 9)) & 255 for i in range(5000))\n"
      "print(hashlib.sha256(b).hexdigest(), end='')\n");
  ASSERT_EQ(digest_a.size(), 64u);
  // Only A.BIN states a size and a digest; 0 and nullptr state no expectation.
  const ResidentFileSpec files[] = {{"A.BIN", 5000, digest_a.c_str()}, {"B.BIN", 0, nullptr}, {"C.TXT", 0, nullptr}};
  const ResidentSpec s = spec(files, 3);
  const ResidentPack* pack = resident_prepare(&s);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_EQ(g_counters["resident.prepared"], 1u);
  EXPECT_EQ(resident_pack_file_count(pack), 3u);
  EXPECT_EQ(resident_pack_file_verified(pack, 0), 1u);
  // B and C have no digest to match, so both count as modified although nothing altered them.
  EXPECT_EQ(resident_pack_modified_count(pack), 2u);
  EXPECT_EQ(resident_pack_blob_count(pack), 2u);  // A and B share one blob
  uint32_t size = 0, stored = 0;
  const uint8_t* a = resident_pack_file(pack, 0, &size, &stored);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(stored, 6144u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a), 5000), pattern(5000, 1));
  // Reads: one inside A's sectors, one from its last sector reaching past its stored length.
  const uint32_t lba = resident_pack_file_lba(pack, 0);
  int32_t file = -1;
  // Offset 2048 plus 2048 bytes ends at 4096, inside the 6144 stored, so the result points
  // straight into A's bytes.
  EXPECT_EQ(resident_pack_read(pack, lba + 1, 2048, &file), a + 2048);
  EXPECT_EQ(file, 0);
  // Offset 4096 plus 2049 is 6145, one byte past the stored length, so the read is refused whole
  // rather than cut short.
  EXPECT_EQ(resident_pack_read(pack, lba + 2, 2049, &file), nullptr);
  const std::vector<std::string> written = packs();
  ASSERT_EQ(written.size(), 1u);

  // The file, judged by Python: name from the key, layout, index digest, blob digests.
  char script[4096];
  // Layout checked: a 64-byte header with the key at 24 and the payload size at 56, then records
  // of 20 bytes a file, 28 a derived entry and 48 a blob, then a digest over all of that, then the
  // payload. With 3 files, no derived entries and 2 blobs the index ends at 64 + 60 + 96 = 220 and
  // the payload starts at 252. The file name carries the first 16 key bytes in hex. "%%" is there
  // for snprintf.
  std::snprintf(script, sizeof script, R"(import hashlib, struct
texts = ["CRVLES01", "plan-a", "DEMO", "seam-1", "0/0", "A.BIN", "5000", "%s", "B.BIN", "0", "", "C.TXT", "0", ""]
key = hashlib.sha256(b"".join(t.encode() + b"\0" for t in texts)).digest()
path = "%s"
assert path.endswith("/seam-1-" + key[:16].hex() + ".pack"), path
b = open(path, "rb").read()
magic, version, f, d, nb = struct.unpack_from("<8sIIII", b, 0)
assert magic == b"CRVLES01" and version == 1 and b[24:56] == key
p, = struct.unpack_from("<Q", b, 56)
end = 64 + 20 * f + 28 * d + 48 * nb
assert hashlib.sha256(b[:end]).digest() == b[end:end + 32]
payload = b[end + 32:]
assert len(payload) == p
blobs = [struct.unpack_from("<QII32s", b, 64 + 20 * f + 28 * d + 48 * i) for i in range(nb)]
for off, length, zero, digest in blobs:
    assert off %% 16 == 0 and zero == 0 and hashlib.sha256(payload[off:off + length]).digest() == digest
files = [struct.unpack_from("<5I", b, 64 + 20 * i) for i in range(f)]
print(f, d, nb, [(size, stored, verified, blob) for lba, size, stored, verified, blob in files])
)",
                digest_a.c_str(), written[0].c_str());
  // A and B both point at blob 0. C's 9 bytes are stored as one full sector. The LBAs are left out
  // because the image tool chooses them.
  EXPECT_EQ(python(script), "3 0 2 [(5000, 6144, 1, 0), (5000, 6144, 0, 0), (9, 2048, 0, 1)]\n");

  // A fresh process verifies the cached file.
  const std::string child =
      shell("CV_RESIDENT_CHILD='" + root_ + "' '/proc/" + std::to_string(getpid()) +
            "/exe' --gtest_also_run_disabled_tests --gtest_filter=ResidentCacheChild.DISABLED_VerifiesTheCachedPack");
  // The count matters: a filter that matched nothing would report 0 tests passed. The child is
  // started through this process's id because "self" would name the shell.
  EXPECT_NE(child.find("[  PASSED  ] 1 test"), std::string::npos) << child;

  // The same files at other LBAs: the cached pack is rejected and rebuilt.
  mount(make_disc("disc2", true));
  // The key holds no LBA, so the same spec leads to the same file name and the old pack is found;
  // its recorded positions no longer fit the disc.
  pack = resident_prepare(&s);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_EQ(g_counters["resident.cache_rejected"], 1u);
  EXPECT_EQ(g_counters["resident.prepared"], 2u);
  EXPECT_NE(resident_pack_file_lba(pack, 0), lba);
  EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos);
}

// Run only as the child of the test above, in a process of its own (hence disabled in the usual run).
TEST(ResidentCacheChild, DISABLED_VerifiesTheCachedPack) {
  // The parent passes its folder here. The fixture is not used, since its SetUp would make a new
  // folder and disc instead of opening the parent's.
  const char* root = std::getenv("CV_RESIDENT_CHILD");
  ASSERT_NE(root, nullptr);
  OverlayHost ops;
  ops.mod_counter_add = count;
  ops.mod_plan_name = plan;
  ops.mod_disc_file_locate = mod_disc_file_locate;
  ops.mod_disc_file_read = mod_disc_file_read_grow;
  overlay_host = ops;
  ::setenv("XDG_CACHE_HOME", (std::string(root) + "/cache").c_str(), 1);
  mod_runtime_state().stock_image = std::string(root) + "/disc1.cue";
  const std::string digest_a = [] {
    std::FILE* p = ::popen(CV_PYTHON
                           " -c \"import hashlib; print(hashlib.sha256(bytes((i * 31 + 1 + (i >> 9)) & 255 "
                           "for i in range(5000))).hexdigest(), end='')\"",
                           "r");
    // Holds the 64 hex digits and the terminator; the script prints no newline, which would
    // otherwise become part of the digest.
    char buffer[80] = {};
    std::fgets(buffer, sizeof buffer, p);
    ::pclose(p);
    return std::string(buffer);
  }();
  // Files, title and format must equal the parent's, as must the plan name: any difference changes
  // the key, and the pack would be prepared anew instead of verified.
  const ResidentFileSpec files[] = {{"A.BIN", 5000, digest_a.c_str()}, {"B.BIN", 0, nullptr}, {"C.TXT", 0, nullptr}};
  ResidentSpec s{};
  s.size = sizeof s;
  s.title = "DEMO";
  s.format = "seam-1";
  s.files = files;
  s.file_count = 3;
  ASSERT_NE(resident_prepare(&s), nullptr);
  EXPECT_EQ(g_counters["resident.verified"], 1u);
  char buffer[2048];
  ASSERT_TRUE(resident_status_json(buffer, sizeof buffer));
  EXPECT_NE(std::string(buffer).find("\"state\":\"verified\""), std::string::npos) << buffer;
}

// `what` labels the case and `change` selects the branch of the switch in the test below.
struct KeyRow {
  const char* what;
  int change;
};

class ResidentKey : public ResidentCache, public testing::WithParamInterface<KeyRow> {};

TEST_P(ResidentKey, ChangesThePackName) {
  const ResidentFileSpec plain[] = {{"C.TXT", 0, nullptr}};
  ResidentSpec s = spec(plain, 1);
  // Leaves a baseline pack. The second prepare differs in one input, so a second file appears only
  // if that input is part of the key.
  ASSERT_NE(resident_prepare(&s), nullptr);
  const std::string digest(64, 'a');
  // Well formed but not the digest of C.TXT. Outside strict mode a mismatch does not fail the
  // preparation, so a pack is still written.
  const ResidentFileSpec with_digest[] = {{"C.TXT", 0, digest.c_str()}};
  switch (GetParam().change) {
    case 0: s.files = with_digest; break;
    case 1: s.strict = 1; break;
    case 2: s.size_limit = 4096; break;
    // This input reaches the key through the host hook, not the spec; SetUp puts "plan-a" back for
    // the next test.
    case 3: g_plan = "plan-b"; break;
  }
  ASSERT_NE(resident_prepare(&s), nullptr) << status();
  EXPECT_EQ(packs().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResidentKey,
                         testing::Values(KeyRow{"expected digest", 0}, KeyRow{"strict mode", 1},
                                         KeyRow{"size limit", 2}, KeyRow{"mod plan name", 3}),
                         case_name<KeyRow>);

struct CorruptRow {
  const char* what;
  const char* python;  // rewrites bytes `b` of the cached pack
};

class ResidentCorruptPack : public ResidentCache, public testing::WithParamInterface<CorruptRow> {};

// Damages the pack on disk between two prepares of one spec. The second must read the file again,
// reject it and build a new one, so `prepared` reaches 2 and `verified` stays 0.
TEST_P(ResidentCorruptPack, IsRejectedAndRebuilt) {
  const ResidentFileSpec files[] = {{"A.BIN", 0, nullptr}, {"C.TXT", 0, nullptr}};
  const ResidentSpec s = spec(files, 2);
  ASSERT_NE(resident_prepare(&s), nullptr);
  const std::vector<std::string> written = packs();
  ASSERT_EQ(written.size(), 1u);
  // The row's Python runs between reading and writing the pack and edits `b` in place or rebinds
  // it. Empty output shows that it raised nothing.
  EXPECT_EQ(python("import struct, hashlib\np = '" + written[0] + "'\nb = bytearray(open(p, 'rb').read())\n" +
                   GetParam().python + "\nopen(p, 'wb').write(b)\n"),
            "");
  ASSERT_NE(resident_prepare(&s), nullptr) << status();
  EXPECT_EQ(g_counters["resident.cache_rejected"], 1u);
  EXPECT_EQ(g_counters["resident.verified"], 0u);
  EXPECT_EQ(g_counters["resident.prepared"], 2u);
}

// After a change to the index, the rows that test a later check write a matching index digest again.
#define REDIGEST "end = 64 + 20 * 2 + 48 * 2\nb[end:end + 32] = hashlib.sha256(bytes(b[:end])).digest()"
// With two files and two blobs the index ends at 64 + 40 + 96 = 200. Byte 20 starts the blob count
// and byte 64 the first file record; 64 + 40 + 48 = 152 is the second blob's offset, and 64 + 8 is
// A.BIN's stored length, where 4096 cannot hold 5000 bytes. Without REDIGEST the edits to those
// last two would already fail on the index digest.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResidentCorruptPack,
    testing::Values(CorruptRow{"short", "b = b[:40]"}, CorruptRow{"wrong magic", "b[0:8] = b'CRVLES02'"},
                    CorruptRow{"counts past the size", "b[20:24] = struct.pack('<I', 1000)"},
                    CorruptRow{"bad index digest", "b[64] ^= 1"},
                    CorruptRow{"blob outside the payload",
                               "struct.pack_into('<Q', b, 64 + 20 * 2 + 48, 1 << 20)\n" REDIGEST},
                    CorruptRow{"blob digest", "b[-1] ^= 1"},
                    CorruptRow{"file record length", "struct.pack_into('<I', b, 64 + 8, 4096)\n" REDIGEST}),
    case_name<CorruptRow>);

// One bad request and its expected trace: the counter that must read 1 and, unless null, a text
// the status report must contain.
struct SpecRow {
  const char* what;
  const char* title;
  const char* format;
  uint32_t strict;
  const char* file;
  const char* digest;
  const char* counter;
  const char* error;
};

class ResidentSpecRows : public ResidentCache, public testing::WithParamInterface<SpecRow> {};

TEST_P(ResidentSpecRows, Outcome) {
  const SpecRow& r = GetParam();
  const ResidentFileSpec files[] = {{r.file, 0, r.digest}};
  ResidentSpec s = spec(files, 1);
  s.title = r.title;
  s.format = r.format;
  s.strict = r.strict;
  EXPECT_EQ(resident_prepare(&s), nullptr);
  EXPECT_EQ(g_counters[r.counter], 1u);
  EXPECT_TRUE(packs().empty());
  // The guard is needed because std::string::find must not be given a null pointer.
  if (r.error != nullptr) {
    EXPECT_NE(status().find(r.error), std::string::npos) << status();
  }
}

// Has the full 64 hex digits, so unlike "abc" it passes the spec check and fails only when
// compared with the file.
const char kZeroDigest[] = "0000000000000000000000000000000000000000000000000000000000000000";
// The first five rows are refused as specs. The last two are valid specs that fail against the
// disc, so they count as prepare_failed.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResidentSpecRows,
    testing::Values(SpecRow{"title with a colon", "DE:MO", "f", 0, "A.BIN", nullptr, "resident.invalid_spec", nullptr},
                    SpecRow{"format with a slash", "DEMO", "f/g", 0, "A.BIN", nullptr, "resident.invalid_spec",
                            nullptr},
                    SpecRow{"strict mode 2", "DEMO", "f", 2, "A.BIN", nullptr, "resident.invalid_spec", nullptr},
                    SpecRow{"short digest", "DEMO", "f", 0, "A.BIN", "abc", "resident.invalid_spec", nullptr},
                    SpecRow{"empty file name", "DEMO", "f", 0, "", nullptr, "resident.invalid_spec", nullptr},
                    SpecRow{"strict and different", "DEMO", "f", 1, "A.BIN", kZeroDigest, "resident.prepare_failed",
                            "A.BIN: differs from the original disc"},
                    SpecRow{"missing file", "DEMO", "f", 0, "NONE.BIN", nullptr, "resident.prepare_failed",
                            "\"state\":\"failed\""}),
    case_name<SpecRow>);

TEST_F(ResidentCache, WithoutAModPlanThePackStaysInMemory) {
  // The pack is still built and returned; only the cache file is left out, and the state text says
  // why.
  g_plan.clear();
  const ResidentFileSpec files[] = {{"C.TXT", 0, nullptr}};
  const ResidentSpec s = spec(files, 1);
  ASSERT_NE(resident_prepare(&s), nullptr);
  EXPECT_TRUE(packs().empty());
  EXPECT_NE(status().find("prepared (uncached: no mod plan)"), std::string::npos);
}

// Called during resident_prepare for a file's stored bytes, sector padding included, so `length`
// is at least 2048 here and the subtraction stays in range. A context value of 0 means "use this
// file's own index"; another value names that file instead. The result of the add is passed back,
// so a refusal fails the preparation.
bool derive_tail(ResidentPack* b, uint32_t file, const uint8_t* bytes, uint32_t length, uint32_t, void* context) {
  const uint8_t tag[16] = {'t', 'a', 'i', 'l'};
  const uint32_t other = *static_cast<uint32_t*>(context);
  return resident_pack_add_derived(b, other == 0 ? file : other, length, tag, bytes + length - 16, 16);
}

TEST_F(ResidentCache, DerivedBlobsAndTheReportsReadByPython) {
  uint32_t other = 0;
  const ResidentFileSpec files[] = {{"A.BIN", 0, nullptr}, {"C.TXT", 0, nullptr}};
  ResidentSpec s = spec(files, 2);
  s.derive = derive_tail;
  s.context = &other;
  const ResidentPack* pack = resident_prepare(&s);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_EQ(resident_pack_derived_count(pack), 2u);
  uint32_t file = 9, value = 0, length = 0;
  uint8_t tag[16];
  ASSERT_NE(resident_pack_derived(pack, 1, &file, &value, tag, &length), nullptr);
  EXPECT_EQ(file, 1u);
  // The value is the length the callback saw: C.TXT's stored 2048, not its 9 bytes.
  EXPECT_EQ(value, 2048u);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(resident_pack_derived(pack, 2, &file, &value, tag, &length), nullptr);
  // A derived record that names another file fails the preparation.
  other = 1;
  // The format is part of the key, so a new one avoids a match with the pack already cached and
  // gives the report a second entry.
  s.format = "seam-2";
  EXPECT_EQ(resident_prepare(&s), nullptr);
  EXPECT_NE(status().find("A.BIN: derive failed"), std::string::npos) << status();

  // The result repeats the last argument, the served flag. The empty operation name in the next
  // call is reported as "?".
  EXPECT_TRUE(resident_event_record("read", 0, 100, 2048, true));
  EXPECT_FALSE(resident_event_record("", -1, 7, 4, false));
  char events[2048];
  ASSERT_TRUE(resident_events_json(events, sizeof events, 0, ~0ull, 10));
  char check[6000];
  // Raw triple-quoted strings keep the backslashes of the JSON as they are until json.loads reads
  // them.
  std::snprintf(check, sizeof check, R"(import json
s = json.loads(r'''%s''')
e = json.loads(r'''%s''')
print([(x["format"], x["state"], x["files"], x["derived"]) for x in s])
print(e["total"], e["capacity"], [(x["seq"], x["op"], x["file"], x["served"]) for x in e["entries"]])
)",
                status().c_str(), events);
  EXPECT_EQ(
      python(check),
      "[('seam-1', 'prepared', 2, 2), ('seam-2', 'failed', 0, 0)]\n2 8192 [(0, 'read', 0, 1), (1, '?', -1, 0)]\n");
  // A report that does not fit makes the call return false.
  char small[16];
  EXPECT_FALSE(resident_status_json(small, sizeof small));
}

TEST_F(ResidentCache, EvictionKeepsTheNewestPacksOfTheFormat) {
  const std::string dir = root_ + "/evict";
  fs::create_directories(dir);
  // Sets the ages outright, since files written moments apart might not differ in time: pack 0 is
  // 10 hours old and pack 4 is 6, so 3 and 4 are the newest two. The write comes first because it
  // would reset the time.
  for (int i = 0; i < 5; ++i) {
    const std::string p = dir + "/seam-1-" + std::to_string(i) + ".pack";
    std::ofstream(p) << i;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  // Newer than the rest but of another format, so it neither uses up one of the two places nor is
  // deleted.
  std::ofstream(dir + "/other-1.pack") << "x";
  resident_cache_evict(dir.c_str(), "seam-1", 2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other-1.pack", "seam-1-3.pack", "seam-1-4.pack"}));
}

TEST_F(ResidentCache, GuestRangesMatchADigestThroughTheModReads) {
  OverlayHost ops = overlay_host;
  // Each guest byte reads as the low byte of its address, so the expected data can be written down
  // from the ranges alone.
  ops.mod_read8 = [](uint32_t address) -> uint32_t { return address & 0xFF; };
  overlay_host = ops;
  const std::string want = python(
      "import hashlib\nprint(hashlib.sha256(bytes(range(16, 48)) + bytes(range(0, 255)) + "
      "bytes([255])).hexdigest(), end='')\n");
  // Ends are exclusive and the ranges are hashed as one stream in order: 0x10 to 0x2F gives the 32
  // bytes 16 to 47, then 0x100 to 0x1FF gives 0 to 255.
  const ResidentRange ranges[] = {{0x80000010u, 0x80000030u}, {0x80000100u, 0x80000200u}};
  EXPECT_TRUE(resident_ranges_match_sha256(ranges, 2, want.c_str()));
  EXPECT_FALSE(resident_ranges_match_sha256(ranges, 1, want.c_str()));
  // The end lies below the start, so the range is refused; an empty list of ranges, tried last,
  // does not match either.
  const ResidentRange backwards[] = {{0x80000010u, 0x8000000Fu}};
  EXPECT_FALSE(resident_ranges_match_sha256(backwards, 1, want.c_str()));
  EXPECT_FALSE(resident_ranges_match_sha256(ranges, 0, want.c_str()));
}

}  // namespace
