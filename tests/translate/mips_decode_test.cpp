// The translator's decoder against binutils' disassembler (every opcode, then a sweep of random words), and
// the facts the translator takes from a decoded word.
#include "mips_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef CV_TRANSLATE_FIXTURES
struct DisLine {
  uint32_t address;
  uint32_t word;
  std::string text;
};

std::vector<DisLine> read_dis(const std::string& path) {
  std::ifstream in(path);
  std::vector<DisLine> out;
  const std::regex line_re(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(.*)$)");
  const std::regex symbol_re(R"( <[^>]*>$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) continue;
    std::string text = std::regex_replace(m[3].str(), symbol_re, "");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back({static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16)),
                   static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16)), text});
  }
  return out;
}

std::vector<uint32_t> read_words(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint32_t> out;
  unsigned char b[4];
  while (in.read(reinterpret_cast<char*>(b), 4)) out.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
  return out;
}

void compare_with_objdump(const char* name, size_t minimum) {
  const std::string base = std::string(CV_TRANSLATE_FIXTURES) + "/" + name;
  const auto lines = read_dis(base + ".dis");
  const auto words = read_words(base + ".bin");
  ASSERT_GE(lines.size(), minimum);
  ASSERT_EQ(lines.size(), words.size());
  int mismatches = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].word, words[i]);
    const std::string ours = mips_format(mips_decode(words[i]), lines[i].address);
    if (ours != lines[i].text && ++mismatches <= 20) {
      ADD_FAILURE() << std::hex << "at 0x" << lines[i].address << " word 0x" << words[i] << ": objdump '"
                    << lines[i].text << "', ours '" << ours << "'";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(MipsDecode, EveryOpcodeMatchesObjdump) { compare_with_objdump("opcodes", 120); }
TEST(MipsDecode, RandomWordsMatchObjdump) { compare_with_objdump("sweep", 3000); }
#endif

TEST(MipsDecode, ControlFlowFacts) {
  struct Case {
    uint32_t word;
    MipsOp op;
    bool branch, jump, link;
    uint32_t mask;
  } cases[] = {
      {0x03e00008, MipsOp::JR, false, true, false, 1u << 31},
      {0x0080f809, MipsOp::JALR, false, true, true, (1u << 4) | (1u << 31)},
      {0x0c000040, MipsOp::JAL, false, true, true, 1u << 31},
      {0x1022fffe, MipsOp::BEQ, true, false, false, (1u << 1) | (1u << 2)},
      {0x0471fffe, MipsOp::BGEZAL, true, false, true, (1u << 3) | (1u << 31)},
      {0x8c410000, MipsOp::LW, false, false, false, 1u << 2},
      {0xac410000, MipsOp::SW, false, false, false, (1u << 1) | (1u << 2)},
      {0x40016000, MipsOp::MFC0, false, false, false, 0},
      {0xcba50008, MipsOp::LWC2, false, false, false, 0},
      {0x4a180001, MipsOp::GTE_CMD, false, false, false, 0},
      {0x3c01bfc0, MipsOp::LUI, false, false, false, 1u << 1},
  };
  for (const Case& c : cases) {
    const MipsInsn d = mips_decode(c.word);
    SCOPED_TRACE(mips_format(d, 0));
    EXPECT_EQ(d.op, c.op);
    EXPECT_EQ(mips_is_branch(d.op), c.branch);
    EXPECT_EQ(mips_is_jump(d.op), c.jump);
    EXPECT_EQ(mips_is_link(d.op), c.link);
    EXPECT_EQ(mips_has_delay_slot(d.op), c.branch || c.jump);
    EXPECT_EQ(mips_reg_mask(d), c.mask);
  }
  EXPECT_EQ(mips_branch_target(mips_decode(0x1000ffff), 0x80010010), 0x80010010u);
  EXPECT_EQ(mips_jump_target(mips_decode(0x08000040), 0xBFC00000), 0xB0000100u);
}

TEST(MipsDecode, TheCpuIgnoresUnusedFields) {
  // REGIMM decodes rt bit 0 and its link bits; a JR with rd set still jumps; both are non-canonical.
  const MipsInsn odd_regimm = mips_decode(0x04430004);  // rt = 3
  EXPECT_EQ(odd_regimm.op, MipsOp::BGEZ);
  EXPECT_FALSE(odd_regimm.canonical);
  EXPECT_EQ(mips_decode(0x04520004).op, MipsOp::BLTZ);  // rt = 18: no link
  const MipsInsn jr = mips_decode(0x03e00808);
  EXPECT_EQ(jr.op, MipsOp::JR);
  EXPECT_FALSE(jr.canonical);
  EXPECT_TRUE(mips_is_unsupported(mips_decode(0xfc000000).op));
  EXPECT_TRUE(mips_is_unsupported(mips_decode(0x42000001).op));  // TLBR
  EXPECT_FALSE(mips_is_unsupported(mips_decode(0x42000010).op)); // RFE
}

}  // namespace
