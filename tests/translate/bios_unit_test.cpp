// The BIOS unit the translator writes for our open BIOS: its table is sorted with unique keys and lists every
// entry and resume point, resume stubs carry the home address in KSEG1 form, the descriptor carries the
// profile's exports, the drive's waits keep their passes in the fast form, and the test-only miscompile switch
// changes exactly one instruction.
#include "bios_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "elf_symbols.h"

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

bool prepare(BiosUnitInput& u) {
  const fs::path dir = fs::path(CV_BINARY_DIR) / "bios";
  if (!fs::exists(dir / "OpenBIOS.toml")) return false;
  std::string message;
  EXPECT_TRUE(bios_profile_load(dir / "OpenBIOS.toml", u.profile, message)) << message;
  EXPECT_TRUE(image_load_bios(u.profile, u.image, message)) << message;
  DiscoveryInput in;
  EXPECT_TRUE(discovery_read_seeds(u.profile.seeds_path.string(), in.seeds, message)) << message;
  std::vector<ElfCodeSymbol> syms;
  EXPECT_TRUE(elf_code_symbols((dir / "OpenBIOS.elf").string(), syms, message)) << message;
  for (const auto& s : syms) in.symbols[s.address] = s.name;
  for (const BiosVector& v : u.profile.bios_vectors) {
    for (uint32_t e : discovery_vector_entries(u.image, v.table_rom_addr, static_cast<uint32_t>(v.table_count))) {
      in.seeds.push_back(e);
    }
  }
  EXPECT_TRUE(discover_functions(u.image, in, u.discovery, message)) << message;
  return true;
}

class BiosUnitTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::temp_directory_path() / ("cv_bios_unit_" + std::to_string(::getpid())); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BiosUnitTest, TablesAndDescriptor) {
  BiosUnitInput u;
  if (!prepare(u)) GTEST_SKIP() << "open BIOS not built";
  std::string message;
  ASSERT_TRUE(bios_unit_write(u, dir_.string(), message)) << message;
  const std::string src = slurp_text(dir_ / "OpenBIOS_functions.cpp");
  ASSERT_FALSE(slurp_text(dir_ / "OpenBIOS_dispatch.cpp").empty());
  EXPECT_FALSE(fs::exists(dir_ / "OpenBIOS_functions.cpp.tmp"));

  size_t expected_rows = 0;
  for (const auto& [entry, f] : u.discovery.functions) expected_rows += 1 + f.resume_points.size();
  const std::regex row_re(R"(\n  \{0x([0-9A-F]{8})u, 0, (guest_\w+)\},)");
  std::vector<uint32_t> keys;
  for (std::sregex_iterator it(src.begin(), src.end(), row_re), end; it != end; ++it) {
    keys.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  }
  EXPECT_EQ(keys.size(), expected_rows);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);

  // The kernel is keyed by RAM address; its resume stubs store the ROM home in KSEG1 form.
  EXPECT_NE(src.find("{0x00000500u, 0, guest_fn_00000500}"), std::string::npos);
  EXPECT_NE(src.find("{0x1FC00000u, 0, guest_fn_1FC00000}"), std::string::npos);
  const uint32_t kernel_rom = u.profile.copies[0].rom_lo;
  const GuestFunction* main_fn = nullptr;
  for (const auto& [entry, f] : u.discovery.functions) {
    if (f.name == "kernel_main") main_fn = &f;
  }
  ASSERT_NE(main_fn, nullptr);
  ASSERT_FALSE(main_fn->resume_points.empty());
  const uint32_t r = *main_fn->resume_points.begin();
  char stub[160];
  std::snprintf(stub, sizeof stub, "static void guest_rs_%08X(CpuContext* ctx) {\n  ctx->pc = 0x%08Xu;", r,
                (kernel_rom + (r - 0x500)) | 0xA0000000u);
  EXPECT_NE(src.find(stub), std::string::npos) << stub;

  char exports[96];
  std::snprintf(exports, sizeof exports, "  0x%08Xu,  // DeliverEvent return address", u.profile.deliver_event_ret);
  EXPECT_NE(src.find(exports), std::string::npos);
  EXPECT_NE(src.find("  0x00000000u,  // shell entry"), std::string::npos);
  EXPECT_NE(src.find("\"OPENBIOS\""), std::string::npos);
  EXPECT_NE(src.find("UnitInit() {\n    cps_mode = 1;\n    bios_backend_register(&kBackend);\n  }"), std::string::npos);
  // The exception return (JR with RFE in its delay slot) leaves with pc = EPC, so the host frame that
  // delivered the interrupt resumes the interrupted code; it is not a handler exit that re-dispatches.
  EXPECT_NE(src.find("gen::rfe(ctx); }\n      gen::end_block(ctx, tgt); ctx->pc = tgt; goto L_exit;"),
            std::string::npos);
  EXPECT_EQ(src.find("irq_handler_exit();"), std::string::npos);
}

// The drive's waits (loops of two blocks: a timeout test, then the drive's register read with its device way) chain
// their blocks, so each block end repeats the quiet check it was entered from, and run the read's block on from the
// timeout test's fast form with both checks made at the pass's end.
TEST_F(BiosUnitTest, DriveWaitsMakeTheirPassesChecksAtItsEnd) {
  BiosUnitInput u;
  if (!prepare(u)) GTEST_SKIP() << "open BIOS not built";
  std::string message;
  ASSERT_TRUE(bios_unit_write(u, dir_.string(), message)) << message;
  const std::string src = slurp_text(dir_ / "OpenBIOS_functions.cpp");
  const size_t from = src.find("void guest_fn_00001660(CpuContext* ctx) {");
  ASSERT_NE(from, std::string::npos);
  const std::string fn = src.substr(from, src.find("\n}\n", from) - from);
  const size_t test = fn.find("if (!tk && f && gen::repeat_pair_at(md, ");
  ASSERT_NE(test, std::string::npos) << fn;
  const size_t end = fn.find("gen::end_pair_branch(ctx, tk, ", test);
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(fn.substr(test, end - test).find("gen::device_value<1>(addr, "), std::string::npos);
  // The wait's blocks jump straight to each other's fast form where the pass does not run on.
  const std::regex chain(R"(if \(f && !gen::fresh\(md\) && \(vf & 0x[0-9A-F]+u\)\) \{ goto L_[0-9A-F]{8}_f; \})");
  EXPECT_TRUE(std::regex_search(fn, chain));
}

TEST_F(BiosUnitTest, MiscompileSwitchChangesOneInstruction) {
  BiosUnitInput u;
  if (!prepare(u)) GTEST_SKIP() << "open BIOS not built";
  std::string message;
  ASSERT_TRUE(bios_unit_write(u, (dir_ / "good").string(), message)) << message;
  u.miscompile_at = 0x504;  // exception_handler: the second word
  ASSERT_TRUE(bios_unit_write(u, (dir_ / "bad").string(), message)) << message;
  std::istringstream good(slurp_text(dir_ / "good" / "OpenBIOS_functions.cpp"));
  std::istringstream bad(slurp_text(dir_ / "bad" / "OpenBIOS_functions.cpp"));
  std::string a, b;
  int differing = 0;
  while (std::getline(good, a) && std::getline(bad, b)) differing += a != b;
  EXPECT_EQ(differing, 1);
}

}  // namespace
