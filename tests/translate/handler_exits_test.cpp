// The handler-exit rule: along the exception handler's own path, a JR that is not an exception return
// (RFE in its delay slot or earlier in its block) leaves the handler elsewhere; callees and code the
// handler never reaches are not its path. Our open BIOS's handler always returns through JR with RFE.
#include "handler_exits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bios_unit.h"
#include "elf_symbols.h"
#include "mips_decode.h"

namespace fs = std::filesystem;

namespace {

// Run addresses of the instructions with this word in the image's text.
std::vector<uint32_t> words_at(const GuestImage& image, uint32_t word) {
  std::vector<uint32_t> out;
  const ImageSegment& text = image.segments[0];
  for (uint32_t a = text.run; a < text.run + text.size; a += 4) {
    uint32_t w = 0;
    if (image_word_at(image, a, w) && w == word) out.push_back(a);
  }
  return out;
}

TEST(HandlerExits, JumpsThatLeaveTheHandlerElsewhere) {
  GuestImage image;
  uint32_t entry = 0;
  std::string message;
  ASSERT_TRUE(image_load_exe(std::string(CV_SITES_DIR) + "/handler_paths.exe", image, entry, message)) << message;
  DiscoveryInput in;
  in.mode = DiscoveryMode::WholeImage;
  in.code_ranges = {{image.segments[0].run, image.segments[0].run + image.segments[0].size}};
  in.seeds.push_back(entry);
  DiscoveryResult found;
  ASSERT_TRUE(discover_functions(image, in, found, message)) << message;

  const std::vector<uint32_t> exits = find_handler_exits(image, found, entry);
  const std::vector<uint32_t> jr_t3 = words_at(image, 0x01600008u), jr_t1 = words_at(image, 0x01200008u);
  ASSERT_EQ(jr_t3.size(), 1u);
  ASSERT_EQ(jr_t1.size(), 1u);
  EXPECT_EQ(exits, (std::vector<uint32_t>{jr_t3[0], jr_t1[0]}));
  // Not exits: the exception returns (jr k0), the callee's return (jr ra), the unreached jump (jr t2).
  for (uint32_t word : {0x03400008u, 0x03E00008u, 0x01400008u}) {
    for (uint32_t a : words_at(image, word)) EXPECT_EQ(std::count(exits.begin(), exits.end(), a), 0) << std::hex << a;
  }
}

TEST(HandlerExits, OpenBiosHandlerOnlyReturnsFromTheException) {
  const fs::path dir = fs::path(CV_BINARY_DIR) / "bios";
  if (!fs::exists(dir / "OpenBIOS.toml")) GTEST_SKIP() << "open BIOS not built";
  BiosUnitInput u;
  std::string message;
  ASSERT_TRUE(bios_profile_load(dir / "OpenBIOS.toml", u.profile, message)) << message;
  ASSERT_TRUE(image_load_bios(u.profile, u.image, message)) << message;
  DiscoveryInput in;
  ASSERT_TRUE(discovery_read_seeds(u.profile.seeds_path.string(), in.seeds, message)) << message;
  std::vector<ElfCodeSymbol> syms;
  ASSERT_TRUE(elf_code_symbols((dir / "OpenBIOS.elf").string(), syms, message)) << message;
  uint32_t handler_symbol = 0;
  for (const auto& s : syms) {
    in.symbols[s.address] = s.name;
    if (s.name == "exception_handler") handler_symbol = s.address;
  }
  for (const BiosVector& v : u.profile.bios_vectors) {
    for (uint32_t e : discovery_vector_entries(u.image, v.table_rom_addr, static_cast<uint32_t>(v.table_count))) {
      in.seeds.push_back(e);
    }
  }
  ASSERT_TRUE(discover_functions(u.image, in, u.discovery, message)) << message;
  const uint32_t handler = handler_entry_from_vectors(u.image, u.profile);
  ASSERT_NE(handler, 0u);
  uint32_t expected = 0;
  ASSERT_TRUE(image_canonical(u.image, handler_symbol, expected));
  EXPECT_EQ(handler, expected);
  EXPECT_TRUE(find_handler_exits(u.image, u.discovery, handler).empty());
}

}  // namespace
