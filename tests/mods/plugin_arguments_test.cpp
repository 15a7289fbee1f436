// Hostile plugin arguments into every host service and registration: addresses at and past the ends of guest
// memory, lengths 0 and past RAM, null buffers and outputs, bank sizes 0 and over the cap, counter names null
// and empty. Each is refused or harmless; none may crash (the sanitizer leg runs this too).
#include <gtest/gtest.h>

#include <vector>

#include "mod_runtime_support.h"
#include "mods/mod_memory.h"
#include "mods/mod_texture_banks.h"
#include "mods/runtime/mod_assets.h"
#include "mods/runtime/mod_host_services.h"
#include "spu/spu_ports.h"

namespace {

using namespace modrt_test;

using PluginArguments = ModRuntime;

TEST_F(PluginArguments, AddressesAndLengths) {
  const uint32_t ram_end = 0x80000000u + bus_ram_size();
  // Just 64 bytes back the rows that claim 0x200004 or 0xFFFFFFFC, so the block write has to
  // refuse such a length before it reads from data.
  const std::vector<uint8_t> bytes(64, 0x5A);
  struct Row {
    uint32_t address;
    uint32_t length;
    const uint8_t* data;
    bool block, spu, gpu;  // the VRAM upload is 2 x 1 pixels (0 x 1 for length 0)
  };
  // Guest RAM starts at 0x80000000; ram_end - 4 with length 4 is the last range that fits.
  // 0x80000000 plus 0xFFFFFFFC wraps to 0x7FFFFFFC in 32 bits, so an end computed that way would
  // look harmless. The null row fails for the block write alone, as the two uploads take a guest
  // address and no host pointer. Oversized lengths still pass the VRAM upload, which is given a
  // width and height instead.
  const Row rows[] = {
      {0xBFFFFFFCu, 4, bytes.data(), false, false, false}, {0xC0000000u, 4, bytes.data(), false, false, false},
      {ram_end, 4, bytes.data(), false, false, false},      {ram_end - 4, 4, bytes.data(), true, true, true},
      {0x80000000u, 0, bytes.data(), true, true, false},    {0x80000000u, 0x200004u, bytes.data(), false, false, true},
      {0x80000000u, 0xFFFFFFFCu, bytes.data(), false, false, true},
      {0x80000000u, 4, nullptr, false, true, true},          {0xFFFFFFFCu, 4, bytes.data(), false, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mod_ram_write_block(r.address, r.data, r.length), r.block) << std::hex << r.address << " " << r.length;
    EXPECT_EQ(mod_spu_upload(0, r.address, r.length, true), r.spu) << std::hex << r.address << " " << r.length;
    EXPECT_EQ(mod_gpu_upload(0, 0, r.length == 0 ? 0 : 2, 1, r.address), r.gpu) << std::hex << r.address;
    // The results go unchecked: these accesses only have to return, also for addresses outside
    // RAM.
    mod_write32(r.address, 1);
    mod_read8(r.address);
    mod_read16(r.address);
    mod_read32(r.address);
  }
}

TEST_F(PluginArguments, NullOutputsAndNames) {
  char buffer[8];
  EXPECT_FALSE(mod_feature_option_text("p", "f", "k", nullptr, 8));
  EXPECT_FALSE(mod_feature_option_text("p", "f", "k", buffer, 0));
  EXPECT_FALSE(mod_option_text(nullptr, buffer, sizeof buffer));
  EXPECT_FALSE(mod_resource_path(nullptr, nullptr, 0));
  EXPECT_FALSE(mod_resource_bytes(nullptr, nullptr, nullptr));
  EXPECT_FALSE(mod_hd_textures_set_dump(true));
  mod_counter_add(nullptr, 1);
  mod_counter_add("", 1);
  // Starts at 1 so that the 0 expected below shows the call wrote it, even with the pointers
  // before it null.
  uint64_t overflow = 1;
  EXPECT_EQ(mod_counters_read(nullptr, nullptr, nullptr, 4, &overflow), 0);
  EXPECT_EQ(overflow, 0u);
  EXPECT_EQ(mod_region_texture_tag(0x80000000u, nullptr, 9), 0u);
  EXPECT_FALSE(mod_region_hd_params(0x80000000u, nullptr, nullptr));
  EXPECT_EQ(mod_guest_call(nullptr, 0x80010000u, 0x80010100u, 0, 0, 0, 0), 0u);
  EXPECT_EQ(mod_guest_call_timed(nullptr, 0x80010000u, 0x80010100u, 0, 0, 0, 0, 10, nullptr, nullptr), 0u);
  EXPECT_EQ(mod_hook_function_entry_run(nullptr, 0x8F000000u), 0);
  mod_hook_instruction_site_run(nullptr, 0x80000000u, 0);
  EXPECT_EQ(mod_hook_dispatch_run(nullptr, 0x80000000u), 0);
  EXPECT_FALSE(mod_hook_add_entry("p.a", 0x8F000000u, nullptr));
  EXPECT_FALSE(mod_hook_add_site(nullptr, 0x80000000u, 0, [](CpuContext*, uint32_t) {}));
}

TEST_F(PluginArguments, BankSizes) {
  const std::vector<uint16_t> texels(4, 1);
  struct Row {
    uint32_t width, height;
  };
  // 1025 and 513 are one past 1024 and 512, each with a valid other side. 0xFFFFFFFF squared is 1
  // modulo 2^32, so a 32-bit product alone would pass for a single texel.
  for (const Row& r : {Row{0, 1}, Row{1, 0}, Row{0, 0}, Row{1025, 1}, Row{1, 513}, Row{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    EXPECT_FALSE(texture_bank_register(9, r.width, r.height, texels.data())) << r.width << "x" << r.height;
  }
  // Non-zero start values show that a failed lookup clears the width.
  uint32_t w = 7, h = 7;
  EXPECT_EQ(texture_bank_lookup(9, &w, &h), nullptr);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(texture_bank_lookup(9, nullptr, nullptr), nullptr);
  // Compares the host service with the SPU function it should match for an empty bank, without
  // fixing the result here.
  EXPECT_EQ(mod_spu_register_bank(0, nullptr, 0), spu_register_sample_bank(0, nullptr, 0));
}

}  // namespace
