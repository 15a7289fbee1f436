// Function discovery on our open BIOS (seeds, ELF symbols, call-vector tables, reachable code) and on a small
// guest program with a jump table; the error that names an address the translator cannot decode.
#include "discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/bios_profile.h"
#include "elf_symbols.h"
#include "mips_decode.h"

namespace fs = std::filesystem;

namespace {

// The two maps are inverse views of the same ELF symbols: symbols goes from address to name and
// feeds discovery, by_name goes from name to address and lets the tests look functions up.
struct Bios {
  BiosProfile profile;
  GuestImage image;
  std::map<uint32_t, std::string> symbols;
  std::map<std::string, uint32_t> by_name;
};

// Returns false only when the profile file is absent, which callers turn into a skip. A later
// failure is recorded by EXPECT_TRUE and still returns true, so the test goes on and is reported
// as failed, not skipped.
bool load_bios(Bios& b) {
  const fs::path dir = fs::path(CV_BINARY_DIR) / "bios";
  std::string message;
  if (!fs::exists(dir / "OpenBIOS.toml")) return false;
  EXPECT_TRUE(bios_profile_load(dir / "OpenBIOS.toml", b.profile, message)) << message;
  EXPECT_TRUE(image_load_bios(b.profile, b.image, message)) << message;
  std::vector<ElfCodeSymbol> syms;
  EXPECT_TRUE(elf_code_symbols((dir / "OpenBIOS.elf").string(), syms, message)) << message;
  for (const ElfCodeSymbol& s : syms) {
    // When two names share an address the last one stays in symbols, while by_name keeps both.
    b.symbols[s.address] = s.name;
    b.by_name[s.name] = s.address;
  }
  return true;
}

// The vector tables are read from b.image at the time of the call, so a test that patches the
// image must do so first.
DiscoveryInput bios_input(const Bios& b) {
  DiscoveryInput in;
  std::string message;
  EXPECT_TRUE(discovery_read_seeds(b.profile.seeds_path.string(), in.seeds, message)) << message;
  in.symbols = b.symbols;
  for (const BiosVector& v : b.profile.bios_vectors) {
    for (uint32_t e : discovery_vector_entries(b.image, v.table_rom_addr, static_cast<uint32_t>(v.table_count))) {
      in.seeds.push_back(e);
    }
  }
  return in;
}

TEST(Discovery, OpenBiosIsFoundWhole) {
  Bios b;
  if (!load_bios(b)) GTEST_SKIP() << "open BIOS not built";
  DiscoveryResult r;
  std::string message;
  ASSERT_TRUE(discover_functions(b.image, bios_input(b), r, message)) << message;
  EXPECT_TRUE(r.warnings.empty());
  for (const char* name : {"_reset", "reset_main", "exception_handler", "exception_return", "a0_dispatch",
                           "b0_dispatch", "deliver_event_ret", "kernel_main", "open_event", "deliver_event",
                           "b0_change_thread", "k_memcpy"}) {
    SCOPED_TRACE(name);
    // Checked before the lookup below because operator[] would insert a missing name with address
    // 0.
    ASSERT_EQ(b.by_name.count(name), 1u);
    EXPECT_EQ(r.functions.count(b.by_name[name]), 1u);
  }
  // The kernel runs in RAM from 0x500 and is keyed by its RAM address; ROM code by its physical address.
  const uint32_t handler = b.by_name["exception_handler"];
  EXPECT_EQ(handler, 0x500u);
  const ImageSegment* kernel = image_segment_of(b.image, handler);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(image_key_of(*kernel, handler), 0x500u);
  // The handler is the first word of the first ROM-to-RAM copy, so its home address equals the
  // start of that copy's ROM range.
  EXPECT_EQ(image_home_of(*kernel, handler), b.profile.copies[0].rom_lo);
  EXPECT_EQ(image_key_of(*image_segment_of(b.image, 0xBFC00000u), 0xBFC00000u), 0x1FC00000u);
  // A call's return address is a resume point of its caller.
  const GuestFunction& main_fn = r.functions.at(b.by_name["kernel_main"]);
  bool saw_return_point = false;
  for (uint32_t a = main_fn.entry; a < main_fn.end; a += 4) {
    uint32_t w = 0;
    ASSERT_TRUE(image_word_at(b.image, a, w));
    // The word after a JAL is its delay slot, so a call at 0x1000 returns to 0x1008. One matching
    // call in kernel_main is enough to pass.
    if (mips_decode(w).op == MipsOp::JAL) saw_return_point |= main_fn.resume_points.count(a + 8) == 1;
  }
  EXPECT_TRUE(saw_return_point);
  // The call dispatchers index their tables: those are found as jump tables of the dispatcher.
  const GuestFunction& b0 = r.functions.at(b.by_name["b0_dispatch"]);
  ASSERT_EQ(b0.jump_tables.size(), 1u);
  EXPECT_EQ(b0.jump_tables[0].count, 0x60u);
  EXPECT_EQ(b0.jump_tables[0].table, b.profile.bios_vectors[1].table_ram_addr);
}

TEST(Discovery, UndecodableWordIsNamed) {
  Bios b;
  if (!load_bios(b)) GTEST_SKIP() << "open BIOS not built";
  const uint32_t target = b.by_name["open_event"];
  const ImageSegment* seg = image_segment_of(b.image, target);
  ASSERT_NE(seg, nullptr);
  // Both addresses are reduced to physical form before subtracting, so their segment bits cannot
  // skew the offset. A function 0x100 bytes into its segment gives file_offset + 0x108.
  const size_t at = seg->file_offset + (guest_phys(target) - guest_phys(seg->run)) + 8;
  // Words are little-endian, so the bytes 00 00 20 48 read back as 0x48200000, the value in the
  // expected message.
  b.image.bytes[at + 3] = 0x48;  // a coprocessor 2 form the CPU does not define, in open_event's third word
  b.image.bytes[at + 2] = 0x20;
  b.image.bytes[at + 1] = b.image.bytes[at] = 0;
  DiscoveryResult r;
  std::string message;
  EXPECT_FALSE(discover_functions(b.image, bios_input(b), r, message));
  char expected[80];
  std::snprintf(expected, sizeof expected, "cannot decode the instruction at 0x%08X (word 0x48200000)", target + 8);
  EXPECT_EQ(message, expected);

  DiscoveryInput lenient = bios_input(b);
  // With strict off, the same damaged image succeeds: the function holding the bad word is dropped
  // whole and a single warning replaces the error.
  lenient.strict = false;
  ASSERT_TRUE(discover_functions(b.image, lenient, r, message)) << message;
  EXPECT_EQ(r.functions.count(target), 0u);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("left to the interpreter"), std::string::npos);
}

#ifdef CV_TRANSLATE_FIXTURES
GuestImage program_image(std::map<std::string, uint32_t>& names) {
  const std::string base = std::string(CV_TRANSLATE_FIXTURES) + "/jumptable";
  std::ifstream in(base + ".bin", std::ios::binary);
  GuestImage img;
  img.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ImageSegment s;
  s.name = "text";
  // The flat binary is one segment that is never copied, so run and home are equal. Keying by run
  // address lets the ELF symbol addresses index the results directly.
  s.run = s.home = 0x80010000u;
  s.size = static_cast<uint32_t>(img.bytes.size());
  s.key = KeyForm::Run;
  img.segments.push_back(s);
  std::vector<ElfCodeSymbol> syms;
  std::string message;
  EXPECT_TRUE(elf_code_symbols(base + ".elf", syms, message)) << message;
  for (const auto& sym : syms) names[sym.name] = sym.address;
  return img;
}

TEST(Discovery, JumpTableTargetsAreResumePoints) {
  std::map<std::string, uint32_t> names;
  const GuestImage img = program_image(names);
  DiscoveryInput in;
  // The sole seed is _start and no symbols are passed, so dispatch has to be found by following
  // code.
  in.seeds = {names.at("_start")};
  DiscoveryResult r;
  std::string message;
  ASSERT_TRUE(discover_functions(img, in, r, message)) << message;
  ASSERT_EQ(r.functions.count(names.at("dispatch")), 1u);
  const GuestFunction& f = r.functions.at(names.at("dispatch"));
  ASSERT_EQ(f.jump_tables.size(), 1u);
  EXPECT_EQ(f.jump_tables[0].count, 7u);
  for (uint32_t t : f.jump_tables[0].targets) EXPECT_EQ(f.resume_points.count(t), 1u) << std::hex << t;
  // Nothing calls orphan: reachable discovery leaves it out, whole-image discovery finds it.
  EXPECT_EQ(r.functions.count(names.at("orphan")), 0u);
  in.mode = DiscoveryMode::WholeImage;
  // The range ends 25 instruction words past _start.
  in.code_ranges = {{0x80010000u, names.at("_start") + 0x64}};
  ASSERT_TRUE(discover_functions(img, in, r, message)) << message;
  EXPECT_EQ(r.functions.count(names.at("orphan")), 1u);
}
#endif

TEST(Discovery, SeedListErrors) {
  const fs::path p = fs::temp_directory_path() / "cv_seeds_test.txt";
  std::ofstream(p) << "# comment\nBFC00000 reset\n\n  0x500\n80010000x\n";
  std::vector<uint32_t> seeds;
  std::string message;
  EXPECT_FALSE(discovery_read_seeds(p.string(), seeds, message));
  EXPECT_EQ(message, p.string() + ":5: expected a hexadecimal address, got '80010000x'");
  // Addresses read before the bad line remain in the vector despite the failure.
  EXPECT_EQ(seeds, (std::vector<uint32_t>{0xBFC00000u, 0x500u}));
  fs::remove(p);
}

}  // namespace
