// Data shards over interpreted guest functions: the test calls the entry and the exit around a guest call, as a
// caller of the mechanism would. A replay must leave RAM, the scratchpad, the registers and the clock as the
// recorded run did; ".dss" files are read back by Python's struct, and malformed ones that Python writes are
// skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/machine_fixture.h"
#include "overlay/data_shards.h"
#include "test_library.h"

namespace {

constexpr uint32_t kFunction = 0x80100000u;
constexpr uint32_t kReturn = 0x80001000u;
constexpr uint32_t kSource = 0x80120000u;
constexpr uint32_t kTarget = 0x80130000u;

// v0 = a0 + [a1]; [a2] = v0; scratchpad halfword 0x10 = v0; v1 = v0 + 1; return.
constexpr uint32_t kSumAndStore[] = {
    0x8CA80000u,  // lw    t0, 0(a1)
    0x00000000u,  // nop
    0x01041021u,  // addu  v0, t0, a0
    0xACC20000u,  // sw    v0, 0(a2)
    0x3C091F80u,  // lui   t1, 0x1F80
    0xA5220010u,  // sh    v0, 0x10(t1)
    0x03E00008u,  // jr    ra
    0x24430001u,  // addiu v1, v0, 1
};
// Writes [a1] then reads it back: the byte is written, never read.
constexpr uint32_t kWriteThenRead[] = {
    0xACA40000u,  // sw    a0, 0(a1)
    0x8CA20000u,  // lw    v0, 0(a1)
    0x03E00008u,  // jr    ra
    0x00000000u,  // nop
};

class DataShards : public testing::Test {
 protected:
  void SetUp() override {
    power_on_machine();
    datashard_reset();
    datashard_set_enabled(true);
    cpu_context_init(&ctx_);
    cpu_context_bind(&ctx_);
    ctx_.cop0[COP0_SR] = 0;
    root_ = testing::TempDir() + "/cv_shards_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(make_dirs(root_));
  }
  void TearDown() override {
    datashard_reset();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void place(const uint32_t* words, size_t count) {
    std::memcpy(bus_ram_base() + (kFunction & 0x1FFFFFu), words, count * 4);
    code_dirty_mark(kFunction & 0x1FFFFFu, static_cast<uint32_t>(count * 4));
  }
  void arguments(uint32_t a0, uint32_t a1, uint32_t a2) {
    ctx_.gpr[4] = a0;
    ctx_.gpr[5] = a1;
    ctx_.gpr[6] = a2;
    ctx_.gpr[29] = 0x801FFF00u;
    ctx_.gpr[31] = kReturn;
  }
  // Entry, the call itself when no shard replays, exit. 1 when a shard replayed.
  int call() {
    if (datashard_load(&ctx_, kFunction) != 0) return 1;
    uint32_t pc = kFunction;
    for (int i = 0; i < 100 && pc != kReturn; ++i) {
      if (!dispatch_guest_call(&ctx_, pc, kReturn)) break;
      pc = ctx_.pc;
    }
    EXPECT_EQ(pc, kReturn);
    datashard_store(&ctx_);
    return 0;
  }
  std::string run_python(const std::string& script) {
    const std::string path = root_ + "/check.py";
    if (!write_text(path, script)) return "cannot write the script";
    std::FILE* p = popen((std::string(CV_PYTHON) + " '" + path + "' 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    pclose(p);
    return out;
  }
  CpuContext ctx_;
  std::string root_;
};

struct Snapshot {
  std::vector<uint8_t> ram, scratch;
  uint32_t gpr[32], hi, lo;
  uint64_t cycles;
};

Snapshot snapshot(const CpuContext& ctx, uint64_t start) {
  Snapshot s;
  s.ram.assign(bus_ram_base(), bus_ram_base() + bus_ram_size());
  s.scratch.assign(bus_scratchpad_base(), bus_scratchpad_base() + 1024);
  std::memcpy(s.gpr, ctx.gpr, sizeof s.gpr);
  s.hi = ctx.hi;
  s.lo = ctx.lo;
  s.cycles = timing_now() - start;
  return s;
}

TEST_F(DataShards, AReplayLeavesMemoryRegistersAndCyclesAsTheRecordedRun) {
  place(kSumAndStore, 8);
  bus_write32(kSource, 0x01020304u);
  const std::vector<uint8_t> ram0(bus_ram_base(), bus_ram_base() + bus_ram_size());
  arguments(5, kSource, kTarget);
  const CpuContext entry = ctx_;
  uint64_t start = timing_now();
  ASSERT_EQ(call(), 0);
  const Snapshot recorded = snapshot(ctx_, start);
  EXPECT_EQ(datashard_stats().completed, 1u);
  EXPECT_EQ(recorded.gpr[2], 0x01020309u);
  EXPECT_EQ(bus_read32(kTarget), 0x01020309u);

  // The same entry over the same memory: replayed, with the same effect.
  std::memcpy(bus_ram_base(), ram0.data(), ram0.size());
  std::memset(bus_scratchpad_base(), 0, 1024);
  ctx_ = entry;
  cpu_context_bind(&ctx_);
  code_dirty_clean_image();
  start = timing_now();
  ASSERT_EQ(call(), 1);
  EXPECT_EQ(ctx_.pc, kReturn);
  const Snapshot replayed = snapshot(ctx_, start);
  EXPECT_EQ(replayed.ram, recorded.ram);
  EXPECT_EQ(replayed.scratch, recorded.scratch);
  for (int r : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25}) {
    EXPECT_EQ(replayed.gpr[r], recorded.gpr[r]) << "r" << r;
  }
  EXPECT_EQ(replayed.hi, recorded.hi);
  EXPECT_EQ(replayed.lo, recorded.lo);
  EXPECT_EQ(replayed.cycles, recorded.cycles);
  const DatashardStats st = datashard_stats();
  EXPECT_EQ(st.replays, 1u);
  EXPECT_EQ(st.bytes_replayed, 6u);  // the word and the scratchpad halfword
  EXPECT_EQ(st.cycles_credited, recorded.cycles);
  // The replayed store into RAM hands that page to the interpreter.
  EXPECT_TRUE(code_interp_required(kTarget & 0x1FFFFFu));

  // Other read memory: no replay, a verify failure, a new recording.
  bus_write32(kSource, 7);
  ctx_ = entry;
  cpu_context_bind(&ctx_);
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(datashard_stats().verify_fail, 1u);
}

TEST_F(DataShards, TheShardFileIsTheDocumentedLayout) {
  place(kSumAndStore, 8);
  datashard_set_dir(root_.c_str(), "DEMO-00001");
  bus_write32(kSource, 0x11223344u);
  arguments(1, kSource, kTarget);
  ASSERT_EQ(call(), 0);
  char script[2048];
  std::snprintf(script, sizeof script, R"(import glob, struct, zlib
files = glob.glob("%s/DEMO-00001/datashards/*.dss")
assert len(files) == 1, files
b = open(files[0], "rb").read()
magic, key, cycles, r, w, rb, wb = struct.unpack_from("<4sIQIIII", b, 0)
args = struct.unpack_from("<4I", b, 32)
regs = struct.unpack_from("<19I", b, 48)
at = 124
reads = [struct.unpack_from("<II", b, at + 8 * i) for i in range(r)]
at += 8 * r
read_bytes = b[at:at + rb]; at += rb
writes = [struct.unpack_from("<II", b, at + 8 * i) for i in range(w)]
at += 8 * w
write_bytes = b[at:at + wb]; at += wb
assert at == len(b)
name = "%%08X_%%08X.dss" %% (key, zlib.crc32(read_bytes))
assert files[0].endswith("/" + name), (files[0], name)
print(magic.decode(), hex(key), cycles > 0, args[:3], hex(regs[1]), reads, read_bytes.hex(), writes,
      write_bytes.hex())
)",
                root_.c_str());
  EXPECT_EQ(run_python(script),
            "PDS1 0x80100000 True (1, 2148663296, 2148728832) 0x11223345 [(1179648, 4)] 44332211 "
            "[(1245184, 4), (8388624, 2)] 453322114533\n");
}

TEST_F(DataShards, MalformedFilesWrittenByPythonAreSkipped) {
  place(kSumAndStore, 8);
  datashard_set_dir(root_.c_str(), "DEMO-00001");
  char script[4096];
  // Each file is a well-formed shard for the call below, except for its one fault.
  std::snprintf(script, sizeof script, R"(import struct
d = "%s/DEMO-00001/datashards/"
def shard(magic=b"PDS1", key=0x80100000, reads=[(0x120000, 4)], rbytes=bytes(4), writes=[(0x130000, 4)],
          wbytes=bytes(4), rb=None, wb=None, r=None, w=None, tail=b""):
    b = struct.pack("<4sIQIIII", magic, key, 10, len(reads) if r is None else r, len(writes) if w is None else w,
                    len(rbytes) if rb is None else rb, len(wbytes) if wb is None else wb)
    b += struct.pack("<4I", 0, 0x80120000, 0x80130000, 0) + struct.pack("<19I", *([0x77] * 19))
    b += b"".join(struct.pack("<II", *x) for x in reads) + rbytes
    b += b"".join(struct.pack("<II", *x) for x in writes) + wbytes
    return b + tail
rows = {
    "magic": shard(magic=b"PDS2"),
    "short": shard()[:100],
    "counts": shard(r=1000),
    "outside": shard(writes=[(0x800300, 0x200)], wbytes=bytes(0x200)),
    "overflow": shard(reads=[(0xFFFFFFF0, 0x20)], rbytes=bytes(0x20)),
    "sum": shard(rb=3),
    "tail": shard(tail=b"x"),
}
for i, (name, b) in enumerate(sorted(rows.items())):
    open(d + "80100000_%%08X.dss" %% i, "wb").write(b)
)",
                root_.c_str());
  ASSERT_EQ(run_python(script), "");
  arguments(0, kSource, kTarget);
  EXPECT_EQ(call(), 0);  // nothing loaded: recorded instead
  EXPECT_EQ(datashard_stats().shards, 1u);
  EXPECT_EQ(datashard_stats().replays, 0u);
}

// A 124-byte shard (no ranges) whose cycle count no recording reaches: charged 2048 cycles at a time it would
// never end. It is refused with a message naming it, and the call runs and records instead.
TEST_F(DataShards, AShardClaimingMoreCyclesThanARecordedRunIsRefused) {
  place(kSumAndStore, 8);
  datashard_set_dir(root_.c_str(), "DEMO-00001");
  for (const char* cycles : {"2**64 - 1", "33868801"}) {
    SCOPED_TRACE(cycles);
    char script[1024];
    std::snprintf(script, sizeof script, R"(import struct
b = struct.pack("<4sIQIIII", b"PDS1", 0x80100000, %s, 0, 0, 0, 0)
b += struct.pack("<4I", 0, 0x80120000, 0x80130000, 0) + struct.pack("<19I", *([0x77] * 19))
assert len(b) == 124
open("%s/DEMO-00001/datashards/80100000_00000000.dss", "wb").write(b)
)",
                  cycles, root_.c_str());
    ASSERT_EQ(run_python(script), "");
    arguments(0, kSource, kTarget);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("corvaline: data shard " + root_ + "/DEMO-00001/datashards/80100000_00000000.dss skipped: "
                       "it claims "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("cycles, longer than a recorded run lasts (33868800)\n"), std::string::npos) << err;
    EXPECT_EQ(datashard_stats().replays, 0u);
    EXPECT_EQ(datashard_stats().shards, 1u);  // the call's own recording
    datashard_reset();
    datashard_set_enabled(true);
    datashard_set_dir(root_.c_str(), "DEMO-00001");
    std::system(("rm -f '" + root_ + "/DEMO-00001/datashards/'*.dss").c_str());
  }
  // A recorded run that long is not kept: no file a later run would refuse.
  arguments(0, 0, 0);
  ASSERT_EQ(datashard_load(&ctx_, kFunction), 0);
  cycle_clock.cycle += 33868801;
  datashard_store(&ctx_);
  EXPECT_EQ(datashard_stats().poison_budget, 1u);
  EXPECT_EQ(datashard_stats().shards, 0u);
}

struct EdgeRow {
  const char* what;
  int kind;
};
enum EdgeKind { kWriteRead, kBudget, kOtherA2, kReentry, kMmio, kDma, kAfter256Keys };

class DataShardEdges : public DataShards, public testing::WithParamInterface<EdgeRow> {};

TEST_P(DataShardEdges, Row) {
  switch (GetParam().kind) {
    case kWriteRead: {
      place(kWriteThenRead, 4);
      datashard_set_dir(root_.c_str(), "G");
      arguments(0xAABBCCDDu, kSource, 0);
      ASSERT_EQ(call(), 0);
      char script[512];
      std::snprintf(script, sizeof script, R"(import glob, struct
b = open(glob.glob("%s/G/datashards/*.dss")[0], "rb").read()
print(struct.unpack_from("<IIII", b, 16))
)",
                    root_.c_str());
      EXPECT_EQ(run_python(script), "(0, 1, 0, 4)\n");  // no read range, one written word
      break;
    }
    case kBudget:
      power_on_machine(true);
      arguments(0, 0, 0);
      ASSERT_EQ(datashard_load(&ctx_, kFunction), 0);
      datashard_note_read(0x80000000u, 0x400001u);
      datashard_store(&ctx_);
      EXPECT_EQ(datashard_stats().poison_budget, 1u);
      EXPECT_EQ(datashard_stats().shards, 0u);
      break;
    case kOtherA2:
      place(kSumAndStore, 8);
      arguments(0, kSource, kTarget);
      ASSERT_EQ(call(), 0);
      arguments(0, kSource, kTarget + 4);
      EXPECT_EQ(call(), 0);
      EXPECT_EQ(datashard_stats().shards, 2u);
      break;
    case kReentry:
      arguments(0, 0, 0);
      ASSERT_EQ(datashard_load(&ctx_, kFunction), 0);
      EXPECT_EQ(datashard_load(&ctx_, kFunction + 0x100), 0);  // a nested call: nothing
      EXPECT_EQ(datashard_stats().poison_stale, 0u);
      EXPECT_EQ(datashard_load(&ctx_, kFunction), 0);
      datashard_store(&ctx_);
      EXPECT_EQ(datashard_stats().poison_stale, 1u);
      EXPECT_EQ(datashard_stats().last_poison_key, kFunction);
      EXPECT_EQ(datashard_stats().shards, 0u);
      break;
    case kMmio:
    case kDma:
      arguments(0, 0, 0);
      ASSERT_EQ(datashard_load(&ctx_, kFunction), 0);
      datashard_note_read(0xBFC00000u, 4);  // ROM: ignored
      if (GetParam().kind == kMmio) {
        datashard_note_read(0x1F801070u, 4);
      } else {
        datashard_poison_dma();
      }
      datashard_poison_thread();  // counted once per recording only
      datashard_store(&ctx_);
      EXPECT_EQ(datashard_stats().poisoned, 1u);
      EXPECT_EQ(GetParam().kind == kMmio ? datashard_stats().poison_mmio : datashard_stats().poison_dma, 1u);
      EXPECT_EQ(datashard_stats().poison_thread, 0u);
      EXPECT_EQ(datashard_stats().shards, 0u);
      break;
    case kAfter256Keys: {
      place(kSumAndStore, 8);
      datashard_set_dir(root_.c_str(), "G");
      arguments(0, kSource, kTarget);
      ASSERT_EQ(call(), 0);  // one shard file for kFunction
      const uint32_t recorded = datashard_stats().shards;
      datashard_reset();
      datashard_set_enabled(true);
      datashard_set_dir(root_.c_str(), "G");
      for (uint32_t k = 0; k < 256; ++k) {
        arguments(0, 0, 0);
        ASSERT_EQ(datashard_load(&ctx_, 0x80200000u + 4 * k), 0);
        datashard_store(&ctx_);
      }
      arguments(0, kSource, kTarget);
      EXPECT_EQ(call(), 0);  // the file is not read, the call records
      EXPECT_EQ(datashard_stats().replays, 0u);
      EXPECT_EQ(datashard_stats().shards, 256u + recorded);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DataShardEdges,
                         testing::Values(EdgeRow{"read after write is a write", kWriteRead},
                                         EdgeRow{"over 4 MiB touched gives no shard", kBudget},
                                         EdgeRow{"another a2 does not replay", kOtherA2},
                                         EdgeRow{"re-entry poisons as stale", kReentry},
                                         EdgeRow{"MMIO read poisons", kMmio}, EdgeRow{"device load poisons", kDma},
                                         EdgeRow{"keys after 256 read no files", kAfter256Keys}),
                         case_name<EdgeRow>);

TEST_F(DataShards, StatisticsAreJsonMembers) {
  char buffer[1024];
  const size_t n = datashard_stats_json(buffer, sizeof buffer);
  const std::string json = "{" + std::string(buffer, n) + "}";
  EXPECT_EQ(
      run_python("import json\nd = json.loads('" + json + "')\nprint(list(d)[:3], d['last_key'], d['enabled'])\n"),
      "['enabled', 'enters', 'replays'] 0x00000000 1\n");
}

}  // namespace
