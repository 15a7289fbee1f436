// Host services for mods: guest RAM blocks, VRAM and SPU uploads, sample and texture banks, mod memory regions
// with their packet queries, and budgeted guest calls; each refused while an own-view observer runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/cpu_context.h"
#include "gpu/gpu_recording_backend.h"
#include "mod_runtime_support.h"
#include "mods/mod_memory.h"
#include "mods/mod_texture_banks.h"
#include "mods/runtime/mod_host_services.h"
#include "spu/spu_ports.h"

namespace {

using namespace modrt_test;

// Addresses seen by the store observer, in order. The observer lambda captures nothing, so its
// results need storage outside the test body.
std::vector<uint32_t> g_stores;

class ModHostServices : public ModRuntime {
 protected:
  // An ASSERT that fails in RamWriteBlock returns before the test removes its observer. Removing
  // it here as well keeps it from recording stores made by later tests.
  void TearDown() override {
    bus_set_store_observer(nullptr);
    ModRuntime::TearDown();
  }
  // Sets both parts of the state an own-view observer runs in: the mode flag and a depth of 1.
  // Tests switch it on near their end, after the calls that have to succeed.
  static void refuse_like_an_observer(bool on) {
    mod_own_view_mode = on;
    mod_hook_state.observer_depth = on ? 1 : 0;
  }
};

TEST_F(ModHostServices, RamWriteBlock) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  g_stores.clear();
  bus_set_store_observer([](uint32_t address, uint32_t) { g_stores.push_back(address); });
  ASSERT_TRUE(mod_ram_write_block(0x80000001u, bytes, 7));
  bus_set_store_observer(nullptr);
  // Three byte stores up to the word boundary, then one word.
  EXPECT_EQ(g_stores, (std::vector<uint32_t>{0x80000001u, 0x80000002u, 0x80000003u, 0x80000004u}));
  // Words are little-endian: the byte at offset 0 was not written and is still 0, followed by 1, 2
  // and 3.
  EXPECT_EQ(mod_read32(0x80000000u), 0x03020100u);
  EXPECT_EQ(mod_read32(0x80000004u), 0x07060504u);

  // Taken from the bus so that the boundary rows follow the RAM size in force. A 4-byte write at
  // end - 4 just fits and one at end - 3 does not. Length 0 succeeds even with a null source, and
  // the 0x800000 row has just 8 source bytes behind it, so its length must be refused before the
  // source is read.
  const uint32_t end = 0x80000000u + bus_ram_size();
  struct Row {
    uint32_t address;
    const uint8_t* bytes;
    uint32_t length;
    bool written;
  };
  const Row rows[] = {
      {end - 3, bytes, 4, false}, {end - 4, bytes, 4, true},    {end, bytes, 1, false},
      {end - 1, bytes, 0, true},  {0xBFFFFFFCu, bytes, 4, false}, {0xC0000000u, bytes, 1, false},
      {0x80000000u, nullptr, 4, false}, {0x80000000u, nullptr, 0, true}, {0x80000000u, bytes, 0x800000u, false},
      {0xA0001003u, bytes, 5, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mod_ram_write_block(r.address, r.bytes, r.length), r.written) << std::hex << r.address << " " << r.length;
  }
  refuse_like_an_observer(true);
  EXPECT_FALSE(mod_ram_write_block(0x80000000u, bytes, 4));
}

// Built on the GPU fixture and not on ModRuntime, so it has to reset the own-view flag and the
// hook state itself; otherwise the refusal test at the end of ImagesReachVram would carry over
// into later tests.
class ModGpuUpload : public gpu_test::Gpu {
 protected:
  void TearDown() override {
    gpu_test::Gpu::TearDown();
    mod_own_view_mode = false;
    mod_hook_state = ModHookState{};
  }
};

TEST_F(ModGpuUpload, ImagesReachVram) {
  struct Row {
    uint32_t x, y, width, height;
    bool dma_to_gp0;
  };
  // The two shapes end with different DMA directions: 16x1 leaves it at 0, while 8x4 leaves it at
  // 2.
  for (const Row& r : {Row{100, 20, 16, 1, false}, Row{300, 40, 8, 4, true}}) {
    std::vector<uint16_t> image(r.width * r.height);
    // Neighbouring pixels differ by 37 and the start depends on x, so a shifted row, or the first
    // image left in guest RAM, would show up as a mismatch.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint16_t>(0x1000 + i * 37 + r.x);
    const uint32_t at = 0x80020000u;
    ASSERT_TRUE(mod_ram_write_block(at, reinterpret_cast<const uint8_t*>(image.data()),
                                    static_cast<uint32_t>(image.size() * 2)));
    // GP1 command 04h with value 0 turns the DMA direction off, so the direction checked below is
    // the work of this upload and not of the previous row.
    gpu_gp1_write(0x04000000u);
    ASSERT_TRUE(mod_gpu_upload(r.x, r.y, r.width, r.height, at));
    for (uint32_t row = 0; row < r.height; ++row) {
      for (uint32_t col = 0; col < r.width; ++col) {
        EXPECT_EQ(pixel(static_cast<int>(r.x + col), static_cast<int>(r.y + row)), image[row * r.width + col])
            << r.width << "x" << r.height << " at " << col << "," << row;
      }
    }
    EXPECT_EQ(gpu_state.dma_direction, r.dma_to_gp0 ? 2u : 0u) << r.width << "x" << r.height;
  }
  struct Bad {
    uint32_t x, y, width, height, address;
  };
  // One limit is broken at a time: x below 1024, y below 512, width 1 to 1024, height 1 to 512, a
  // word-aligned source, and a source that stays inside RAM. In the last row 4 pixels need 8
  // bytes, but 0x801FFFFC has one word left before the 2 MiB end.
  for (const Bad& b : {Bad{1024, 0, 1, 1, 0x80020000u}, Bad{0, 512, 1, 1, 0x80020000u}, Bad{0, 0, 0, 1, 0x80020000u},
                       Bad{0, 0, 1025, 1, 0x80020000u}, Bad{0, 0, 1, 513, 0x80020000u}, Bad{0, 0, 1, 1, 0x80020002u},
                       Bad{0, 0, 1, 1, 0xC0000000u}, Bad{0, 0, 2, 1, 0x801FFFFCu + 4},
                       Bad{0, 0, 4, 1, 0x801FFFFCu}}) {
    EXPECT_FALSE(mod_gpu_upload(b.x, b.y, b.width, b.height, b.address)) << b.x << " " << b.width << " " << std::hex
                                                                         << b.address;
  }
  EXPECT_TRUE(mod_gpu_upload(0, 0, 2, 1, 0x801FFFFCu));  // one word at the last word of RAM
  mod_own_view_mode = true;
  mod_hook_state.observer_depth = 1;
  EXPECT_FALSE(mod_gpu_upload(0, 0, 2, 1, 0x80020000u));
}

TEST_F(ModHostServices, SpuUpload) {
  std::vector<uint8_t> samples(64);
  // The values wrap at a byte (i = 51 gives 256, stored as 0), but a step of 5 repeats only after
  // 256 entries, so all 64 differ and a misplaced byte is noticed.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 5 + 1);
  ASSERT_TRUE(mod_ram_write_block(0x80030000u, samples.data(), 64));
  ASSERT_TRUE(mod_spu_upload(0x1000u, 0x80030000u, 64, true));
  std::vector<uint8_t> back(64);
  spu_ram_copy(0x1000u, back.data(), 64);
  EXPECT_EQ(back, samples);
  struct Bad {
    uint32_t spu, guest, count;
  };
  // In turn: an SPU address that is a multiple of 4 but not of 8, one just past the 512 KiB of
  // sound RAM, a guest address off a word boundary, a count that is not whole words, a count
  // larger than sound RAM, and a source that runs 8 bytes past the end of guest RAM.
  for (const Bad& b : {Bad{0x1004u, 0x80030000u, 64}, Bad{0x80000u, 0x80030000u, 8}, Bad{0x1000u, 0x80030002u, 8},
                       Bad{0x1000u, 0x80030000u, 6}, Bad{0x1000u, 0x80030000u, 0x80004u},
                       Bad{0x1000u, 0x801FFFF8u, 16}}) {
    EXPECT_FALSE(mod_spu_upload(b.spu, b.guest, b.count, true)) << std::hex << b.spu << " " << b.guest << " " << b.count;
  }
  refuse_like_an_observer(true);
  // The same arguments succeeded at the start of the test, so the refusal comes from the observer
  // state alone.
  EXPECT_FALSE(mod_spu_upload(0x1000u, 0x80030000u, 64, true));
  EXPECT_EQ(mod_spu_stop_banks(1), 1);
  EXPECT_EQ(mod_spu_register_bank(1, samples.data(), 64), 0);
}

// Texel i is seed + i, so an expected value can be worked out by hand: image(2, 2, 40) ends in 43.
std::vector<uint16_t> image(uint32_t w, uint32_t h, uint16_t seed) {
  std::vector<uint16_t> texels(w * h);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint16_t>(seed + i);
  return texels;
}

uint32_t g_provider_calls = 0;

TEST_F(ModHostServices, TextureBanks) {
  // The banks are global, so sizes are compared with this starting value and not with 0.
  const uint64_t before = texture_bank_total_bytes();
  const std::vector<uint16_t> a = image(4, 2, 1), b = image(4, 2, 9);
  EXPECT_TRUE(texture_bank_register(5, 4, 2, a.data()));
  EXPECT_TRUE(texture_bank_register(5, 4, 2, a.data()));  // the same image again
  EXPECT_FALSE(texture_bank_register(5, 4, 2, b.data()));
  // The same data with width and height swapped has as many texels, yet it counts as a different
  // image and is refused for the taken slot.
  EXPECT_FALSE(texture_bank_register(5, 2, 4, a.data()));
  // 4 x 2 texels of 2 bytes make 16, counted once although the image was registered twice.
  EXPECT_EQ(texture_bank_total_bytes() - before, 16u);
  uint32_t w = 0, h = 0;
  // Lookup uses the low 16 bits of the index, so 0x10005 reaches slot 5. Registration is stricter:
  // it refuses 0x10000 and slot 0 in the rows below.
  const uint16_t* texels = texture_bank_lookup(0x10005u, &w, &h);  // slot 5
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(texels[7], a[7]);
  struct Bad {
    uint32_t index, width, height;
    const uint16_t* texels;
  };
  for (const Bad& r : {Bad{0, 4, 2, a.data()}, Bad{0x10000u, 4, 2, a.data()}, Bad{6, 0, 2, a.data()},
                       Bad{6, 1025, 2, a.data()}, Bad{6, 4, 0, a.data()}, Bad{6, 4, 513, a.data()},
                       Bad{6, 4, 2, nullptr}}) {
    EXPECT_FALSE(texture_bank_register(r.index, r.width, r.height, r.texels)) << r.index << " " << r.width;
  }
  // Slot 5 is filled, so the null result is due to the missing width pointer.
  EXPECT_EQ(texture_bank_lookup(5, nullptr, &h), nullptr);
  EXPECT_EQ(texture_bank_lookup(0x20000u, &w, &h), nullptr);

  // A provider fills an empty slot on first lookup; one that looks up another empty bank is not called again.
  g_provider_calls = 0;
  // Each call looks up the next slot, which is empty too. If nested lookups also called the
  // provider, 7 would lead to 8, then 9, and so on without end; the call counts below show that
  // they do not.
  texture_bank_set_provider([](uint64_t index, uint32_t*, uint32_t*) {
    ++g_provider_calls;
    uint32_t pw = 0, ph = 0;
    EXPECT_EQ(texture_bank_lookup(index + 1, &pw, &ph), nullptr);
    if ((index & 0xFFFF) == 7) {
      const std::vector<uint16_t> texels = image(2, 2, 40);
      texture_bank_register(static_cast<uint32_t>(index), 2, 2, texels.data());
    }
  });
  texels = texture_bank_lookup(7, &w, &h);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[3], 43);
  EXPECT_EQ(g_provider_calls, 1u);
  // The provider's own lookup of slot 8 found nothing a moment ago, but that miss is not
  // remembered: asking from outside calls the provider again, which brings the count to 2.
  EXPECT_EQ(texture_bank_lookup(8, &w, &h), nullptr);
  // The width was 2 after the lookup of slot 7, so a failed lookup must write 0 and not leave the
  // old value.
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(g_provider_calls, 2u);
  texture_bank_set_provider(nullptr);

  // The cap: a full-size bank is 1 MiB; 256 MiB in all.
  const std::vector<uint16_t> big(1024 * 512, 1);
  // Starts well above the slots used earlier, so each registration in the loop gets a free one.
  uint32_t index = 100;
  // The small images registered above already take a few bytes of the cap, so at most 255
  // full-size banks fit and the loop stops short of a whole 1 MiB.
  while (texture_bank_total_bytes() + 1024 * 512 * 2 <= TEXTURE_BANK_BYTE_CAP) {
    ASSERT_TRUE(texture_bank_register(index++, 1024, 512, big.data()));
  }
  // The slot at index is still free, so this refusal can come only from the cap.
  EXPECT_FALSE(texture_bank_register(index, 1024, 512, big.data()));
  EXPECT_LE(texture_bank_total_bytes(), TEXTURE_BANK_BYTE_CAP);

  struct Mode {
    bool flag, enabled;
    int32_t selector;
    uint32_t mode;
    bool allowed;
  };
  // The fields are flag, enabled, selector and mode. A mode is allowed when both switches are on,
  // the selector is 0 and the mode is 0, 1 or 3; every refused row breaks one of these conditions.
  for (const Mode& m : {Mode{true, true, 0, 0, true}, Mode{true, true, 0, 1, true}, Mode{true, true, 0, 3, true},
                        Mode{true, true, 0, 2, false}, Mode{true, true, 1, 0, false}, Mode{false, true, 0, 0, false},
                        Mode{true, false, 0, 0, false}}) {
    texture_bank_set_enabled(m.enabled);
    EXPECT_EQ(texture_bank_allows_mode(m.flag, m.selector, m.mode), m.allowed) << m.mode << m.selector;
  }
  // The switch is global, so it is turned off again for the tests that follow.
  texture_bank_set_enabled(false);
}

void write_float(uint32_t address, float f) {
  uint32_t bits;
  // Copies the bit pattern. Converting the value instead would turn 0.5 into 0.
  std::memcpy(&bits, &f, 4);
  bus_host_write32(address, bits);
}

// A 0x34 packet with texture-tag bytes in its colour words, followed by an HD parameter header.
void write_packet(uint32_t at, uint32_t command) {
  // The tag sits in the top bytes of words 3 and 6: 0x12 is its low byte and 0x34 its high byte,
  // giving 0x3412. The 0x34 in word 6 is therefore tag data and stays the same whatever command is
  // passed in. The header starts at byte 36 with the magic, then three depths from 40 and six
  // positions from 52, so everything ends at byte 76.
  const uint32_t words[9] = {command << 24 | 0x808080u, 0x00100010u, 0x00000000u, 0x12808080u, 0x00100030u,
                             0x00000010u, 0x34808080u, 0x00300010u, 0x00001000u};
  for (uint32_t i = 0; i < 9; ++i) bus_host_write32(at + 4 * i, words[i]);
  bus_host_write32(at + 36, MOD_REGION_HD_MAGIC);
  for (uint32_t i = 0; i < 3; ++i) write_float(at + 40 + 4 * i, 0.5f);
  for (uint32_t i = 0; i < 6; ++i) write_float(at + 52 + 4 * i, 10.0f * static_cast<float>(i));
}

TEST_F(ModHostServices, RegionsTagAndHeader) {
  // One byte below the 40 that the loop further down allocates successfully.
  EXPECT_EQ(mod_region_alloc(39, 4), 0u);
  const uint32_t region = mod_region_alloc(80, 4);
  ASSERT_NE(region, 0u);
  EXPECT_EQ(mod_region_count, 1u);
  write_packet(region, 0x34);
  uint32_t packet[9];
  for (uint32_t i = 0; i < 9; ++i) packet[i] = mod_read32(region + 4 * i);
  EXPECT_EQ(mod_region_texture_tag(region, packet, 9), 0x3412u);
  EXPECT_EQ(mod_region_texture_tag(region & 0x1FFFFFFFu, packet, 9), 0x3412u);
  EXPECT_EQ(mod_region_texture_tag(region, packet, 8), 0u);
  EXPECT_EQ(mod_region_texture_tag(region + 44, packet, 9), 0x3412u);  // the last 36 bytes of the region
  EXPECT_EQ(mod_region_texture_tag(region + 48, packet, 9), 0u);       // the last 4 bytes lie outside
  // Changes the copied word and not guest RAM, which shows that the command is taken from the
  // packet argument while the address just decides whether the packet lies in a region. Command
  // 0x38 gives no tag; 0x37, which is 0x34 with its two low bits set, does.
  packet[0] = 0x38808080u;
  EXPECT_EQ(mod_region_texture_tag(region, packet, 9), 0u);
  packet[0] = 0x37808080u;
  EXPECT_EQ(mod_region_texture_tag(region, packet, 9), 0x3412u);
  EXPECT_EQ(mod_region_texture_tag(0x80010000u, packet, 9), 0u);  // outside any region

  float depths[3] = {}, positions[6] = {};
  ASSERT_TRUE(mod_region_hd_params(region, depths, positions));
  EXPECT_EQ(depths[2], 0.5f);
  // The sixth position is 10 x 5, read from byte 72, the last word of the header.
  EXPECT_EQ(positions[5], 50.0f);
  struct Row {
    uint32_t offset;
    float value;
    bool valid;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Offsets 40 to 48 are depths, which must be above 0 and at most 1. Offsets from 52 are
  // positions: -2048 is still accepted, while 2048.5, 4096 and NaN are not. One bad value is
  // enough to refuse the whole header.
  for (const Row& r : {Row{40, 0.0f, false}, Row{44, 1.5f, false}, Row{48, 1.0f, true}, Row{52, 4096.0f, false},
                       Row{72, nan, false}, Row{56, -2048.0f, true}, Row{60, 2048.5f, false}}) {
    // Writes a good packet again for each row, so the value under test is the only one that can be
    // wrong.
    write_packet(region, 0x34);
    write_float(region + r.offset, r.value);
    EXPECT_EQ(mod_region_hd_params(region, depths, positions), r.valid) << r.offset << " " << r.value;
  }
  write_packet(region, 0x34);
  bus_host_write32(region + 36, 0x31505448u);  // the magic's bytes the other way round
  EXPECT_FALSE(mod_region_hd_params(region, depths, positions));
  EXPECT_FALSE(mod_region_hd_params(region + 8, depths, positions));  // header past the region's end

  // Starts at 1 because the 80-byte region from above is still allocated; fifteen more make 16.
  for (int i = 1; i < 16; ++i) EXPECT_NE(mod_region_alloc(40, 0), 0u) << i;
  EXPECT_EQ(mod_region_alloc(40, 0), 0u);  // 16 in use
  // Frees the full table first. Otherwise the last allocation would fail for lack of a slot and
  // prove nothing about the observer state.
  mod_regions_clear();
  refuse_like_an_observer(true);
  EXPECT_EQ(mod_region_alloc(40, 0), 0u);
}

TEST_F(ModHostServices, GuestCallsAreRefusedToObservers) {
  CpuContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  refuse_like_an_observer(true);
  // The outputs start as true and 9, so the checks below show that a refused call still writes
  // false and 0 to them.
  bool exhausted = true;
  uint64_t cycles = 9;
  // The test puts no guest code at this address: the refusal has to come before anything is run.
  EXPECT_EQ(mod_guest_call_timed(&ctx, 0x80010000u, 0x80010100u, 1, 2, 3, 4, 100, &exhausted, &cycles), 0u);
  EXPECT_FALSE(exhausted);
  EXPECT_EQ(cycles, 0u);
  EXPECT_EQ(mod_guest_call(&ctx, 0x80010000u, 0x80010100u, 1, 2, 3, 4), 0u);
}

}  // namespace
