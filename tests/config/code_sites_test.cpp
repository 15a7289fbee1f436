// Instruction-shape tests of the code-site tables, on words from the cross-assembler.
#include "config/code_sites.h"

#include "config/config_fixture.h"
#include "config/mips_asm.h"

namespace cvtest {
namespace {

using CodeSitesTest = ConfigTest;

// One instruction with the answers expected for it. Rows are filled by position, so the booleans
// must keep this order: swapping two fields would still compile and pair verdicts with the wrong
// predicate. The register list covers only what reads_register_alu reports: the mult, jr and lw
// rows leave it empty although those instructions do read registers, and $0 is not listed even for
// slt $0, $0, $0.
struct Shape {
  const char* line;
  bool slt_family, slt_or_sltu, small_addi, bne_reg_zero, signed_slt, screen_edge;
  std::vector<uint32_t> reads;  // registers for which reads_register_alu holds
};

// Neighbouring rows pin the limits: for addiu from $0, 1023 still counts as a small immediate
// while 1024 and -1 do not, and addiu $4, $4, 512 fails because its source is not $0.
TEST_F(CodeSitesTest, Predicates) {
  const std::vector<Shape> rows = {
      {"slt $2, $4, $5", true, true, false, false, true, false, {4, 5}},
      {"sltu $2, $4, $5", true, true, false, false, false, false, {4, 5}},
      {"slt $0, $0, $0", true, true, false, false, true, false, {}},
      {".word 0x0000006A", true, true, false, false, false, false, {}},  // SLT with shift field 1
      {"slti $5, $4, 100", true, false, false, false, true, false, {4}},
      {"sltiu $4, $4, 16", true, false, false, false, false, false, {4}},
      {"slti $3, $2, -1", true, false, false, false, true, false, {2}},
      {"addiu $4, $0, 512", false, false, true, false, false, true, {}},
      {"addi $4, $0, 1", false, false, true, false, false, false, {}},
      {"addiu $4, $0, 1023", false, false, true, false, false, true, {}},
      {"addiu $4, $0, 1024", false, false, false, false, false, true, {}},
      {"addiu $4, $0, -1", false, false, false, false, false, true, {}},
      {"addiu $4, $0, 0", false, false, false, false, false, false, {}},
      {"addiu $4, $4, 512", false, false, false, false, false, false, {4}},
      {"addiu $0, $0, 160", false, false, true, false, false, false, {}},
      {"ori $2, $0, 0", false, false, false, false, false, false, {}},
      {"ori $2, $0, 0xFF60", false, false, false, false, false, true, {}},
      {"lui $0, 0", false, false, false, false, false, true, {}},
      {"lui $2, 0xFFFF", false, false, false, false, false, true, {}},
      {"bne $5, $0, 12", false, false, false, true, false, false, {}},
      {".word 0x1400000F", false, false, false, false, false, false, {}},  // BNE $zero,$zero
      {"bne $5, $6, 12", false, false, false, false, false, false, {}},
      {"beq $5, $0, 12", false, false, false, false, false, false, {}},
      {"sll $2, $4, 2", false, false, false, false, false, false, {4}},
      {"sra $2, $7, 31", false, false, false, false, false, false, {7}},
      {"sllv $2, $4, $5", false, false, false, false, false, false, {4, 5}},
      {"addu $2, $4, $5", false, false, false, false, false, false, {4, 5}},
      {"nor $2, $4, $5", false, false, false, false, false, false, {4, 5}},
      {"andi $3, $9, 0xFF", false, false, false, false, false, false, {9}},
      {"xori $3, $9, 1", false, false, false, false, false, false, {9}},
      {"mult $4, $5", false, false, false, false, false, false, {}},
      {"jr $4", false, false, false, false, false, false, {}},
      {"lw $2, 0($4)", false, false, false, false, false, false, {}},
      {"nop", false, false, false, false, false, false, {}},
  };
  std::vector<std::string> lines;
  for (const Shape& s : rows) lines.push_back(s.line);
  const std::vector<uint32_t> words = mips_assemble(lines, dir_);
  // Words are matched to rows by index, so a line that assembles to more or fewer than one word
  // has to stop the test before the loop.
  ASSERT_EQ(words.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Shape& s = rows[i];
    const uint32_t w = words[i];
    EXPECT_EQ(is_slt_family(w), s.slt_family) << s.line;
    EXPECT_EQ(is_slt_or_sltu(w), s.slt_or_sltu) << s.line;
    EXPECT_EQ(is_small_addi(w), s.small_addi) << s.line;
    EXPECT_EQ(is_bne_reg_zero(w), s.bne_reg_zero) << s.line;
    EXPECT_EQ(is_signed_slt(w), s.signed_slt) << s.line;
    EXPECT_EQ(is_screen_edge_constant(w), s.screen_edge) << s.line;
    // Runs past register 31, so that 32 and 33, which a five-bit register field cannot hold, must
    // come back false too.
    for (uint32_t reg = 0; reg < 34; ++reg) {
      const bool want = std::find(s.reads.begin(), s.reads.end(), reg) != s.reads.end();
      EXPECT_EQ(reads_register_alu(w, reg), want) << s.line << " reg " << reg;
    }
  }
  // The words the tables below quote.
  EXPECT_EQ(words[4], 0x28850064u);
  // Row 23 is sll $2, $4, 2: rt 4 gives 0x00040000, rd 2 gives 0x1000 and shift 2 gives 0x80. The
  // index is fixed, so a row inserted above it would move this check to another instruction.
  EXPECT_EQ(words[23], 0x00041080u);
}

TEST(CodeSiteKey, AliasesAreOneSite) {
  EXPECT_EQ(code_site_key(0x80012340, true), code_site_key(0xA0012340, true));
  EXPECT_EQ(code_site_key(0x00012340, false), code_site_key(0xA0012340, false));
  // Without the flag only the segment bits go and the low bits stay.
  EXPECT_EQ(code_site_key(0x80012342, false), 0x00012342u);
  // With the flag the two low bits are cleared as well, giving the address of the containing word.
  EXPECT_EQ(code_site_key(0x80012342, true), 0x00012340u);
  CodeSiteSet set;
  EXPECT_TRUE(set.add(1));
  EXPECT_FALSE(set.add(1));
}

}  // namespace
}  // namespace cvtest
