// Loading: the header checks and their reasons, the refusals of the decode pass (nothing applied), and the
// round trip of a whole machine.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/bus.h"
#include "core/vblank.h"
#include "savestate/state_digest.h"
#include "state_fixture.h"

namespace {

// Rebuilds an image from a header and chunks (tag, flag, payload as stored).
struct Chunk {
  // With flag 1 the payload is the 4-byte inflated length and the zlib stream, with flag 0 the
  // plain bytes. Tests edit it as stored, without packing it again.
  uint32_t tag, flag;
  std::vector<uint8_t> payload;
};
// Copies the payloads, so the chunks can be edited, moved or dropped while the source image stays
// as it was.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& image) {
  std::vector<Chunk> out;
  for (const ChunkView& c : chunk_list(image)) {
    out.push_back({c.tag, c.flag, std::vector<uint8_t>(image.begin() + c.offset, image.begin() + c.offset + c.length)});
  }
  return out;
}
// Takes the header from `image` but writes the chunk count at 28 and each stored length anew. An
// image with a chunk added, removed or resized is thus consistent in itself, and a refusal comes
// from the rule under test instead of a wrong count. Each chunk header is 16 bytes: tag, flag,
// stored length and a zero word.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& image, const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out(image.begin(), image.begin() + SAVESTATE_HEADER_BYTES);
  set_le32(out, 28, static_cast<uint32_t>(chunks.size()));
  for (const Chunk& c : chunks) {
    const size_t at = out.size();
    out.resize(at + 16);
    set_le32(out, at, c.tag);
    set_le32(out, at + 4, c.flag);
    set_le32(out, at + 8, static_cast<uint32_t>(c.payload.size()));
    set_le32(out, at + 12, 0);
    out.insert(out.end(), c.payload.begin(), c.payload.end());
  }
  return out;
}

// The process id keeps test processes running side by side from sharing a file. The stream is a
// temporary that closes at the end of its statement, so the file is complete when the path is
// returned; the caller removes it.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = testing::TempDir() + "/ss_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

class StateLoad : public StateMachine {
 protected:
  // `good` is a file image, so its larger chunks are compressed, and it matches the ids 0xB105 and
  // 0x80010000 that the loads below ask for.
  void SetUp() override {
    StateMachine::SetUp();
    good = state_image(&ctx, true);
    ASSERT_FALSE(good.empty());
  }
  // Loads `image`; expects a refusal that leaves the machine exactly as it was; returns what stderr said.
  std::string refused(const std::vector<uint8_t>& image, bool through_file = false) {
    // State is captured three ways before the load: as an image, as digests and as the raw
    // context. The raw copy also covers context fields that the image may store in another form,
    // such as the ready cycles.
    const std::vector<uint8_t> before = state_image(&ctx, false);
    const std::vector<uint32_t> digests_before = digests();
    const CpuContext ctx_before = ctx;
    testing::internal::CaptureStderr();
    bool ok;
    if (through_file) {
      const std::string path = write_file("refused.pst", image);
      ok = boot_state(path.c_str(), 0xB105, 0x80010000u, &ctx, &refusal);
      // Reads the file back before removing it, since a refused state must stay on disk unchanged.
      std::ifstream in(path, std::ios::binary);
      EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == image) << "the file changed";
      std::remove(path.c_str());
    } else {
      ok = savestate_load(image.data(), image.size(), 0xB105, 0x80010000u, &ctx, &refusal);
    }
    EXPECT_FALSE(refusal.empty()) << "a refusal names its reason";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(savestate_load_left_partial());
    EXPECT_EQ(std::memcmp(&ctx_before, &ctx, sizeof ctx), 0) << "the context changed";
    EXPECT_TRUE(state_image(&ctx, false) == before) << "the machine changed";
    EXPECT_EQ(digests(), digests_before);
    return err;
  }
  // Every part digest of the running machine.
  std::vector<uint32_t> digests() {
    StateCoreDigests core;
    state_digest_core_set(&ctx, &core);
    uint32_t sio[5];
    state_digest_sio_parts(sio);
    // state_digest_sio_parts fills five values, and the first four go into the list. The order
    // matters only in that both calls use the same one.
    return {core.cpu,         core.clk,           core.tim,           core.ram,           core.dirty,
            core.core,        state_digest_av(),  state_digest_aux(), state_digest_cd(),  state_digest_spad(),
            state_digest_dma(), sio[0],           sio[1],             sio[2],             sio[3]};
  }
  std::vector<uint8_t> good;
  std::string refusal;  // the last refusal's text
};

// Takes its bytes by value, so `good` stays intact. Bits count from the lowest: flip(g, 12, 4)
// turns the entry 0x80010000 into 0x80010010. `at` must lie inside the image.
std::vector<uint8_t> flip(std::vector<uint8_t> b, size_t at, int bit = 0) {
  b[at] ^= static_cast<uint8_t>(1u << bit);
  return b;
}

struct RefusalRow {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture; each gets the good image
  // when its test runs, after SetUp has made it.
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
  const char* says;     // the line's text, empty for a silent refusal
  const char* refusal;  // what the refusal text holds
};

// The good image with the chunk of `tag` moved to right after the chunk of `after`, or given a second time there.
std::vector<uint8_t> reordered(const std::vector<uint8_t>& g, uint32_t tag, uint32_t after, bool keep_first) {
  std::vector<Chunk> c = chunks_of(g);
  // Searches anew at each call, because the erase and the insert invalidate earlier iterators.
  // Both tags must be present, as the result is used without a check.
  auto at = [&](uint32_t t) {
    return std::find_if(c.begin(), c.end(), [t](const Chunk& x) { return x.tag == t; });
  };
  // A copy, since the erase below destroys the original.
  const Chunk moving = *at(tag);
  if (!keep_first) c.erase(at(tag));
  // Moving 6 after 9 gives 1, 2, 3, 4, 5, 7, 8, 9, 6, so the misplaced chunk is the ninth. With
  // keep_first and the same tag twice, the copy lands right behind the original, as the seventh.
  c.insert(at(after) + 1, moving);
  return rebuild(g, c);
}

// Header rows expect a line on stderr as well as a refusal text; rows that fail in the decode pass
// have an empty `says` and only the text. Chunk numbers in the texts count from 1, while the
// indices into chunk_list count from 0.
const RefusalRow kRefusals[] = {
    {"thirty_five_bytes", [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin(), g.begin() + 35); },
     "boot_state: reject — bad size 35 for", "the file is 35 bytes, too short for a state"},
    {"cut_inside_a_chunk",
     [](const std::vector<uint8_t>& g) {
       const auto l = chunk_list(g);
       // The fourth chunk's header is whole, but just 5 bytes of its payload remain.
       return std::vector<uint8_t>(g.begin(), g.begin() + l[3].offset + 5);
     },
     "", "is cut off"},
    {"cut_right_after_a_chunk",
     [](const std::vector<uint8_t>& g) {
       const auto l = chunk_list(g);
       // Four chunks are complete and the cut falls on a boundary, so only the header's count of
       // 19 shows that a fifth is missing.
       return std::vector<uint8_t>(g.begin(), g.begin() + l[3].offset + l[3].length);
     },
     "", "chunk 5 of 19 is cut off"},
    {"magic_bit", [](const std::vector<uint8_t>& g) { return flip(g, 0); },
     "boot_state: reject — magic=50535843(want 50535842)\n", "magic=50535843(want 50535842)"},
    {"bios_bit", [](const std::vector<uint8_t>& g) { return flip(g, 8); },
     "boot_state: reject — bios=0000B104(want 0000B105)\n", "bios=0000B104(want 0000B105)"},
    {"entry_bit", [](const std::vector<uint8_t>& g) { return flip(g, 12, 4); },
     "boot_state: reject — entry=80010010(want 80010000)\n", "entry=80010010(want 80010000)"},
    {"codegen_hash_bit", [](const std::vector<uint8_t>& g) { return flip(g, 16); }, "codegen_hash=", "codegen_hash="},
    {"memory_profile_bit", [](const std::vector<uint8_t>& g) { return flip(g, 32, 3); },
     "boot_state: reject — enhancement_memory_layout_or_execution_profile\n",
     "enhancement_memory_layout_or_execution_profile"},
    {"compressed_payload_bit",
     [](const std::vector<uint8_t>& g) {
       const auto l = chunk_list(g);
       return flip(g, l[1].offset + l[1].length / 2, 5);  // inside main RAM's zlib stream
     },
     "", "chunk 2 (tag 2) does not inflate"},
    {"flag_two",
     [](const std::vector<uint8_t>& g) {
       auto b = g;
       // The flag is the second word of the 16-byte chunk header, which puts it 12 bytes before
       // the payload.
       set_le32(b, chunk_list(g)[2].offset - 12, 2);
       return b;
     },
     "", "chunk 3 (tag 3) has an unknown flag 2"},
    {"version_six",
     [](const std::vector<uint8_t>& g) {
       auto b = g;
       set_le32(b, 4, 6);
       return b;
     },
     "boot_state: reject — version=6(want 7..9)\n", "version=6(want 7..9)"},
    {"version_ten",
     [](const std::vector<uint8_t>& g) {
       auto b = g;
       set_le32(b, 4, 10);
       return b;
     },
     "boot_state: reject — version=10(want 7..9)\n", "version=10(want 7..9)"},
    {"magic_and_version",
     [](const std::vector<uint8_t>& g) {
       // Bit 1 of the fourth byte turns 0x50 into 0x52. With the version wrong too, both reasons
       // must be listed, joined by a comma: the header check goes on after its first mismatch.
       auto b = flip(g, 3, 1);
       set_le32(b, 4, 10);
       return b;
     },
     "boot_state: reject — magic=52535842(want 50535842),version=10(want 7..9)\n",
     "magic=52535842(want 50535842),version=10(want 7..9)"},
    // The clock restored after the SPU (or twice) would have the SPU mix the whole jump at once.
    {"clock_after_spu", [](const std::vector<uint8_t>& g) { return reordered(g, 6, 9, false); }, "",
     "chunk 9: tag 6 comes after tag 9, an order no state is written in"},
    {"clock_twice", [](const std::vector<uint8_t>& g) { return reordered(g, 6, 6, true); }, "",
     "chunk 7: tag 6 is given twice"},
    {"clock_twice_after_spu", [](const std::vector<uint8_t>& g) { return reordered(g, 6, 9, true); }, "",
     "chunk 10: tag 6 is given twice"},
    {"timing_tail_before_cycle", [](const std::vector<uint8_t>& g) { return reordered(g, 20, 3, false); }, "",
     "chunk 5: tag 4 comes after tag 20, an order no state is written in"},
    {"required_chunk_missing",
     [](const std::vector<uint8_t>& g) {
       std::vector<Chunk> c = chunks_of(g);
       // rebuild lowers the count to 18, so the image is whole and the refusal can only name the
       // tag.
       std::erase_if(c, [](const Chunk& x) { return x.tag == 11; });
       return rebuild(g, c);
     },
     "", "tag 11 is missing"},
};

class Refusal : public StateLoad, public testing::WithParamInterface<RefusalRow> {};

TEST_P(Refusal, LeavesTheMachineAsItWas) {
  const RefusalRow& r = GetParam();
  const std::vector<uint8_t> image = r.make(good);
  // Goes through a file and boot_state, which also checks that the file itself survives the
  // refusal.
  const std::string err = refused(image, true);
  EXPECT_NE(refusal.find(r.refusal), std::string::npos) << refusal;
  if (*r.says == '\0') {
    EXPECT_EQ(err, "") << "a decode failure is silent";
  } else {
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
  }
  if (std::string(r.what) == "codegen_hash_bit") {
    char want[64];
    // The hash belongs to the running program, so the expected text is built here and not in the
    // table. Flipping bit 0 of byte 16 is the same as XOR 1 on the little-endian word.
    std::snprintf(want, sizeof want, "codegen_hash=%08X(want %08X)", savestate_codegen_hash() ^ 1u,
                  savestate_codegen_hash());
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalRow>& i) { return std::string(i.param.what); });

TEST_F(StateLoad, HeaderReasonsFollowTheCheckOrder) {
  char reason[256];
  struct Row {
    uint64_t size;
    uint32_t bios, entry;
    // A size of 0 in a row stands for the good image's own size. The ids in a row are the ones
    // asked for, so the third row reports the image's 0xB105 as found and 0xB106 as wanted.
    const char* reasons;
  } rows[] = {
      {35, 0xB105, 0x80010000u, "missing_or_truncated"},
      {(64ull << 20) + 1, 0xB105, 0x80010000u, "too_large"},
      {0, 0xB106, 0x80020000u, "bios=0000B105(want 0000B106),entry=80010000(want 80020000)"},
      {0, 0xB105, 0x80010000u, ""},
  };
  // One byte over the 64 MiB limit, and real memory, so the size passed is never larger than the
  // data behind it. It is all zeros, yet the one reason expected is the size: the magic must not
  // be looked at first.
  std::vector<uint8_t> big(64ull << 20 | 1);
  for (const Row& r : rows) {
    const uint8_t* data = r.size > good.size() ? big.data() : good.data();
    const uint64_t size = r.size == 0 ? good.size() : r.size;
    EXPECT_EQ(savestate_validate(data, size, r.bios, r.entry, reason, sizeof reason), *r.reasons == '\0');
    EXPECT_STREQ(reason, r.reasons);
  }
}

TEST_F(StateLoad, StateOfTheOtherRamSizeNamesBoth) {
  // The running machine now has 8 MB, while `good` was saved from one with 2 MB.
  power_on_all_devices(true);
  char reason[256];
  EXPECT_FALSE(savestate_validate(good.data(), good.size(), 0xB105, 0x80010000u, reason, sizeof reason));
  EXPECT_STREQ(reason, "main_ram=2MiB(want 8MiB)");
  power_on_all_devices(false);
}

TEST_F(StateLoad, TagRulesOfTheDecodePass) {
  // Returns the chunks and not an image, so that rebuild can set the count to match.
  auto without = [&](uint32_t tag) {
    std::vector<Chunk> c = chunks_of(good);
    std::erase_if(c, [tag](const Chunk& x) { return x.tag == tag; });
    return c;
  };
  auto with_version = [](std::vector<uint8_t> b, uint32_t v) {
    set_le32(b, 4, v);
    return b;
  };
  // Version 8 without the milestone loads; version 9 without it, or with two, does not.
  EXPECT_TRUE(savestate_load(with_version(rebuild(good, without(18)), 8).data(), rebuild(good, without(18)).size(),
                             0xB105, 0x80010000u, &ctx));
  { SCOPED_TRACE("case 1"); refused(rebuild(good, without(18))); }
  std::vector<Chunk> twice = chunks_of(good);
  // Index 16 is tag 18, as the assertion below confirms. The copy goes to the end, and push_back
  // may take an element of its own vector.
  twice.push_back(twice[16]);
  ASSERT_EQ(twice[16].tag, 18u);
  { SCOPED_TRACE("case 2"); refused(rebuild(good, twice)); }
  // A missing required chunk, and a wrong length for a tag.
  { SCOPED_TRACE("case 3"); refused(rebuild(good, without(11))); }
  std::vector<Chunk> short_cpu = chunks_of(good);
  // One word short of the 524 bytes of the CPU record.
  short_cpu[0] = {1, 0, std::vector<uint8_t>(520)};
  { SCOPED_TRACE("case 4"); refused(rebuild(good, short_cpu)); }
  // A milestone byte above 1, and a timing register byte past the countdowns.
  std::vector<Chunk> bad_entry = chunks_of(good);
  // Tag 18 is stored raw even in a file image, so its first stored byte can be changed directly.
  bad_entry[16].payload[0] = 2;
  { SCOPED_TRACE("case 5"); refused(rebuild(good, bad_entry)); }
  std::vector<Chunk> bad_timing = chunks_of(good);
  ASSERT_EQ(bad_timing[18].tag, 20u);
  // Byte 43 is the pending load register: 8 bytes of cycles and 33 countdowns, then the tick and
  // last load registers at 41 and 42. The countdowns have indices 0 to 32, so 0x21, which is 33,
  // is the first value out of range.
  bad_timing[18].payload[43] = 0x21;
  { SCOPED_TRACE("case 6"); refused(rebuild(good, bad_timing)); }
  // A stream that inflates to one byte less than its stated length.
  std::vector<Chunk> short_stream = chunks_of(good);
  ASSERT_EQ(short_stream[2].flag, 1u);
  // The stream still inflates to the scratchpad's 1024 bytes; only the length in front of it is
  // raised.
  set_le32(short_stream[2].payload, 0, 1025);
  { SCOPED_TRACE("case 7"); refused(rebuild(good, short_stream)); }
  // An unknown tag is decoded and skipped.
  std::vector<Chunk> extra = chunks_of(good);
  extra.push_back({30, 0, std::vector<uint8_t>(10, 1)});
  EXPECT_TRUE(savestate_load(rebuild(good, extra).data(), rebuild(good, extra).size(), 0xB105, 0x80010000u, &ctx));
}

TEST_F(StateLoad, EightByteInterruptChunkClearsTheFrameCycles) {
  std::vector<Chunk> c = chunks_of(good);
  ASSERT_EQ(c[3].tag, 4u);
  // Tag 4 is stored raw, so cutting the payload keeps its first 8 bytes as they were.
  c[3].payload.resize(8);
  // A non-zero value from before the load, so that the 0 below can only come from the load.
  vblank_set_frame_cycles(1234);
  const std::vector<uint8_t> image = rebuild(good, c);
  ASSERT_TRUE(savestate_load(image.data(), image.size(), 0xB105, 0x80010000u, &ctx));
  EXPECT_EQ(vblank_frame_cycles(), 0u);
}

uint64_t g_alloc_total = 0, g_alloc_largest = 0;
// Counts buffers for tag 2 whose size is not that of main RAM. The hook is a plain function, so
// its results are kept in globals, and the test clears them before each round.
uint32_t g_alloc_over_tag = 0;
void note_alloc(uint32_t tag, uint64_t bytes) {
  g_alloc_total += bytes;
  if (bytes > g_alloc_largest) g_alloc_largest = bytes;
  if (tag == 2 && bytes != bus_ram_size()) ++g_alloc_over_tag;
}

TEST_F(StateLoad, ManyChunksClaimingSixtyFourMebibytesAreRefusedBeforeAllocating) {
  // Tag 2 has a known length that the claim can be checked against. Tag 30 is unknown and has
  // none, so there only a limit on the total can stop the allocations.
  for (uint32_t tag : {2u, 30u}) {
    std::vector<Chunk> c;
    for (int i = 0; i < 256; ++i) {
      std::vector<uint8_t> p(4 + 16, 0);
      // 256 chunks of 64 MiB each claim 16 GiB in an image of a few kilobytes of these chunks; the
      // 16 bytes behind the length are zeros.
      set_le32(p, 0, 64u << 20);
      c.push_back({tag, 1, p});
    }
    g_alloc_total = g_alloc_largest = 0;
    g_alloc_over_tag = 0;
    savestate_set_alloc_hook(note_alloc);
    refused(rebuild(good, c));
    // Removed before the checks, so no later load calls into this test's counters.
    savestate_set_alloc_hook(nullptr);
    EXPECT_EQ(g_alloc_over_tag, 0u);
    // The bound covers the whole load, not one chunk: the sum of all reported buffers has to stay
    // within 64 MiB.
    EXPECT_LE(g_alloc_total, 64ull << 20);
  }
}

TEST_F(StateLoad, RoundTripRestoresEveryByte) {
  const std::vector<uint8_t> before = state_image(&ctx, false);
  const CpuContext saved = ctx;
  // RAM, scratchpad and a register are changed first, since otherwise a load that did nothing
  // would pass.
  bus_ram_base()[0x1234] ^= 0xFF;
  bus_scratchpad_base()[5] ^= 0xFF;
  ctx.gpr[4] = 0xABCDEF;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(savestate_load(good.data(), good.size(), 0xB105, 0x80010000u, &ctx));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: load_timing read=0.0 inflate="), std::string::npos) << err;
  EXPECT_EQ(std::memcmp(saved.gpr, ctx.gpr, sizeof ctx.gpr), 0);
  // `before` is an uncompressed snapshot while the load used the compressed `good`, so equality
  // also shows that packing and inflating lose nothing.
  EXPECT_TRUE(state_image(&ctx, false) == before);
}

}  // namespace
