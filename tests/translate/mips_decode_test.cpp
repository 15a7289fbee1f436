// The core's decoder, which the translator and the interpreter share, against binutils' disassembler (every
// opcode, then a sweep of random words); the facts taken from a decoded word; and the load-delay register
// mask over the encodings where a hand-written rule is easy to get wrong.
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

// The registers whose load-delay countdowns an instruction's issue clears. r0 never holds a load, so it is
// never in the mask; REGIMM links (and so names r31) only when rt AND 0x1E is 0x10, its condition being rt
// bit 0; the reserved primary opcodes (among them the store-shaped 0x2C, 0x2D and 0x2F) name nothing.
TEST(MipsDecode, LoadDelayMaskTable) {
  constexpr uint32_t kR4 = 1u << 4, kR5 = 1u << 5, kRa = 1u << 31;
  struct Case {
    uint32_t word;
    MipsOp op;
    uint32_t mask;
    uint32_t reads;
    uint32_t dest;
  } cases[] = {
      // r0 named as operand or destination.
      {0x00000021, MipsOp::ADDU, 0, 1, 0},              // addu $0,$0,$0
      {0x00a00021, MipsOp::ADDU, kR5, kR5 | 1, 0},      // addu $0,$5,$0
      {0x24050007, MipsOp::ADDIU, kR5, 1, 5},           // addiu $5,$0,7
      {0xac000010, MipsOp::SW, 0, 1, 0},                // sw $0,16($0)
      {0x8c050010, MipsOp::LW, 0, 1, 5},                // lw $5,16($0): a load names only its base
      {0x3c000001, MipsOp::LUI, 0, 0, 0},               // lui $0,1
      {0x00000000, MipsOp::SLL, 0, 1, 0},               // nop
      // REGIMM: every rt is a branch; bit 0 the condition, 0x10/0x11 (rt AND 0x1E = 0x10) the links.
      {0x04800004, MipsOp::BLTZ, kR4, kR4, 0},          // rt 0x00
      {0x04810004, MipsOp::BGEZ, kR4, kR4, 0},          // rt 0x01
      {0x04820004, MipsOp::BLTZ, kR4, kR4, 0},          // rt 0x02
      {0x048f0004, MipsOp::BGEZ, kR4, kR4, 0},          // rt 0x0F
      {0x04900004, MipsOp::BLTZAL, kR4 | kRa, kR4, 31}, // rt 0x10
      {0x04910004, MipsOp::BGEZAL, kR4 | kRa, kR4, 31}, // rt 0x11
      {0x04920004, MipsOp::BLTZ, kR4, kR4, 0},          // rt 0x12: bit 4 set, no link
      {0x04930004, MipsOp::BGEZ, kR4, kR4, 0},          // rt 0x13
      {0x04980004, MipsOp::BLTZ, kR4, kR4, 0},          // rt 0x18
      {0x049f0004, MipsOp::BGEZ, kR4, kR4, 0},          // rt 0x1F
      {0x04100004, MipsOp::BLTZAL, kRa, 1, 31},         // bltzal $0: r31 only
      // Reserved primary opcodes with store and load shapes.
      {0xb0a50010, MipsOp::Reserved, 0, 0, 0},          // 0x2C
      {0xb4a50010, MipsOp::Reserved, 0, 0, 0},          // 0x2D
      {0xbca50010, MipsOp::Reserved, 0, 0, 0},          // 0x2F
      {0x9ca50010, MipsOp::Reserved, 0, 0, 0},          // 0x27
      // The real stores beside them.
      {0xaca50010, MipsOp::SW, kR5, kR5, 0},            // sw $5,16($5)
      {0xb8a40010, MipsOp::SWR, kR4 | kR5, kR4 | kR5, 0},  // swr $4,16($5)
  };
  for (const Case& c : cases) {
    const MipsInsn d = mips_decode(c.word);
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
    EXPECT_EQ(d.op, c.op);
    EXPECT_EQ(mips_reg_mask(d), c.mask);
    EXPECT_EQ(mips_read_mask(d), c.reads);
    EXPECT_EQ(mips_dest_reg(d), c.dest);
    EXPECT_EQ(mips_reg_mask(d) & 1u, 0u);
  }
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
