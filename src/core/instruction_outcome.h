// What the CPU does with the words it does not simply run: the reserved encodings, the coprocessors the
// console lacks (1 and 3), the load/store and branch forms of coprocessor 0, and coprocessor 0 itself in user
// mode. One table serves the interpreter (which asks for every such word as it meets it) and the translator
// (which compiles a call to cpu_word_outcome where the answer depends on SR at run time, and refuses the
// words that end the run).
//
// The rows follow the CPU: coprocessor loads, stores and condition branches of coprocessor 0 raise
// Coprocessor Unusable; coprocessors 1 and 3 raise it while SR's CU1/CU3 bit is clear and do nothing while it
// is set; unassigned primary opcodes and SPECIAL functions, the TLB operations and reads of the COP0
// registers that control virtual memory (0, 1, 2, 4, 10) or of the control registers (CFC0/CTC0) raise
// Reserved Instruction; in user mode with CU0 clear every COP0 access but a read of the garbage registers
// 16-31 raises Coprocessor Unusable first. Coprocessor 2 keeps its own rules (the GTE).
#pragma once

#include <cstdint>

struct CpuContext;

enum class WordRule : uint8_t {
  Runs,          // an instruction both engines run
  Cop0,          // a COP0 access that runs, unless user mode with CU0 clear makes it Coprocessor Unusable
  Cop0Reserved,  // Reserved Instruction, after the same user-mode check
  CopUnusable,   // always Coprocessor Unusable, CE = cop
  CopGated,      // Coprocessor Unusable with CE = cop while SR's CU bit of cop is clear; no effect while set
  Reserved,      // Reserved Instruction
  Stop,          // nothing the CPU is known to do: the run ends
};

// A word matches the row when (word & mask) == match; the first matching row holds.
struct WordRow {
  const char* name;
  uint32_t mask;
  uint32_t match;
  WordRule rule;
  uint8_t cop;
};

inline constexpr WordRow kWordRows[] = {
    // Coprocessor 0: moves, condition branches, commands.
    {"MFC0 $16-$31 (garbage registers)", 0xFFE08000u, 0x40008000u, WordRule::Runs, 0},
    {"MFC0 $0 (Index)", 0xFFE0F800u, 0x40000000u, WordRule::Cop0Reserved, 0},
    {"MFC0 $1 (Random)", 0xFFE0F800u, 0x40000800u, WordRule::Cop0Reserved, 0},
    {"MFC0 $2 (EntryLo)", 0xFFE0F800u, 0x40001000u, WordRule::Cop0Reserved, 0},
    {"MFC0 $4 (Context)", 0xFFE0F800u, 0x40002000u, WordRule::Cop0Reserved, 0},
    {"MFC0 $10 (EntryHi)", 0xFFE0F800u, 0x40005000u, WordRule::Cop0Reserved, 0},
    {"MFC0", 0xFFE00000u, 0x40000000u, WordRule::Cop0, 0},
    {"CFC0", 0xFFE00000u, 0x40400000u, WordRule::Cop0Reserved, 0},
    {"MTC0", 0xFFE00000u, 0x40800000u, WordRule::Cop0, 0},
    {"CTC0", 0xFFE00000u, 0x40C00000u, WordRule::Cop0Reserved, 0},
    {"BC0F", 0xFFFF0000u, 0x41000000u, WordRule::CopUnusable, 0},
    {"BC0T", 0xFFFF0000u, 0x41010000u, WordRule::CopUnusable, 0},
    {"TLBR", 0xFE00003Fu, 0x42000001u, WordRule::Cop0Reserved, 0},
    {"TLBWI", 0xFE00003Fu, 0x42000002u, WordRule::Cop0Reserved, 0},
    {"TLBWR", 0xFE00003Fu, 0x42000006u, WordRule::Cop0Reserved, 0},
    {"TLBP", 0xFE00003Fu, 0x42000008u, WordRule::Cop0Reserved, 0},
    {"RFE", 0xFE00003Fu, 0x42000010u, WordRule::Cop0, 0},
    {"COP0 (other forms)", 0xFC000000u, 0x40000000u, WordRule::Stop, 0},
    // Coprocessors 1 and 3: every operation.
    {"COP1", 0xFC000000u, 0x44000000u, WordRule::CopGated, 1},
    {"COP3", 0xFC000000u, 0x4C000000u, WordRule::CopGated, 3},
    // Coprocessor 2 (the GTE): moves and commands run; its condition branches and other forms end the run.
    {"MFC2", 0xFFE00000u, 0x48000000u, WordRule::Runs, 2},
    {"CFC2", 0xFFE00000u, 0x48400000u, WordRule::Runs, 2},
    {"MTC2", 0xFFE00000u, 0x48800000u, WordRule::Runs, 2},
    {"CTC2", 0xFFE00000u, 0x48C00000u, WordRule::Runs, 2},
    {"COP2 command", 0xFE000000u, 0x4A000000u, WordRule::Runs, 2},
    {"COP2 (BC2F, BC2T, other forms)", 0xFC000000u, 0x48000000u, WordRule::Stop, 2},
    // Coprocessor loads and stores.
    {"LWC0", 0xFC000000u, 0xC0000000u, WordRule::CopUnusable, 0},
    {"LWC1", 0xFC000000u, 0xC4000000u, WordRule::CopGated, 1},
    {"LWC3", 0xFC000000u, 0xCC000000u, WordRule::CopGated, 3},
    {"SWC0", 0xFC000000u, 0xE0000000u, WordRule::CopUnusable, 0},
    {"SWC1", 0xFC000000u, 0xE4000000u, WordRule::CopGated, 1},
    {"SWC3", 0xFC000000u, 0xEC000000u, WordRule::CopGated, 3},
    // Unassigned primary opcodes.
    {"primary 14h-17h", 0xF0000000u, 0x50000000u, WordRule::Reserved, 0},
    {"primary 18h-1Fh", 0xE0000000u, 0x60000000u, WordRule::Reserved, 0},
    {"primary 27h", 0xFC000000u, 0x9C000000u, WordRule::Reserved, 0},
    {"primary 2Ch-2Dh", 0xF8000000u, 0xB0000000u, WordRule::Reserved, 0},
    {"primary 2Fh", 0xFC000000u, 0xBC000000u, WordRule::Reserved, 0},
    {"primary 34h-37h", 0xF0000000u, 0xD0000000u, WordRule::Reserved, 0},
    {"primary 3Ch-3Fh", 0xF0000000u, 0xF0000000u, WordRule::Reserved, 0},
    // Unassigned SPECIAL functions.
    {"SPECIAL 01h", 0xFC00003Fu, 0x00000001u, WordRule::Reserved, 0},
    {"SPECIAL 05h", 0xFC00003Fu, 0x00000005u, WordRule::Reserved, 0},
    {"SPECIAL 0Ah-0Bh", 0xFC00003Eu, 0x0000000Au, WordRule::Reserved, 0},
    {"SPECIAL 0Eh-0Fh", 0xFC00003Eu, 0x0000000Eu, WordRule::Reserved, 0},
    {"SPECIAL 14h-17h", 0xFC00003Cu, 0x00000014u, WordRule::Reserved, 0},
    {"SPECIAL 1Ch-1Fh", 0xFC00003Cu, 0x0000001Cu, WordRule::Reserved, 0},
    {"SPECIAL 28h-29h", 0xFC00003Eu, 0x00000028u, WordRule::Reserved, 0},
    {"SPECIAL 2Ch-2Fh", 0xFC00003Cu, 0x0000002Cu, WordRule::Reserved, 0},
    {"SPECIAL 30h-3Fh", 0xFC000030u, 0x00000030u, WordRule::Reserved, 0},
};

// Every other word runs.
inline constexpr WordRow kWordRunsRow = {"runs", 0u, 0u, WordRule::Runs, 0};

constexpr const WordRow& word_row(uint32_t word) {
  for (const WordRow& r : kWordRows) {
    if ((word & r.mask) == r.match) return r;
  }
  return kWordRunsRow;
}

// Whether the outcome of the row's words depends on SR at run time or always raises: translated code asks
// cpu_word_outcome there.
constexpr bool word_decided_at_run_time(const WordRow& r) {
  return r.rule == WordRule::Cop0Reserved || r.rule == WordRule::CopUnusable || r.rule == WordRule::CopGated ||
         r.rule == WordRule::Reserved;
}

// Whether translated code can hold the word: not the words that end the run, nor BC0F/BC0T (the decoder
// takes them for branches; the interpreter raises their exception).
constexpr bool word_translatable(uint32_t word) {
  const WordRow& r = word_row(word);
  return r.rule != WordRule::Stop && (word & 0xFFE00000u) != 0x41000000u;
}

// Exception codes (CAUSE bits 2-6).
constexpr uint32_t EXC_RESERVED_INSTRUCTION = 0x0Au;
constexpr uint32_t EXC_COP_UNUSABLE = 0x0Bu;

enum class WordAction : uint8_t {
  Run,    // the instruction runs as usual
  Skip,   // no effect (a coprocessor the console lacks, enabled in SR)
  Raise,  // the exception `code` with CAUSE.CE = `ce`
  Stop,   // the run ends
};
struct WordOutcome {
  WordAction action;
  uint8_t code;
  uint8_t ce;
};

// SR's user-mode bit (KUc) and COP0 enable (CU0): in user mode with CU0 clear, COP0 is out of reach.
constexpr uint32_t SR_KUC = 0x2u, SR_CU0 = 0x10000000u;
constexpr bool sr_cop0_locked(uint32_t sr) { return (sr & SR_KUC) != 0 && (sr & SR_CU0) == 0; }

// The row's outcome under the status register `sr`.
constexpr WordOutcome word_outcome(const WordRow& r, uint32_t sr) {
  const bool cop0_locked = sr_cop0_locked(sr);
  switch (r.rule) {
    case WordRule::Runs: return {WordAction::Run, 0, 0};
    case WordRule::Cop0:
      return cop0_locked ? WordOutcome{WordAction::Raise, EXC_COP_UNUSABLE, 0} : WordOutcome{WordAction::Run, 0, 0};
    case WordRule::Cop0Reserved:
      return {WordAction::Raise, static_cast<uint8_t>(cop0_locked ? EXC_COP_UNUSABLE : EXC_RESERVED_INSTRUCTION), 0};
    case WordRule::CopUnusable: return {WordAction::Raise, EXC_COP_UNUSABLE, r.cop};
    case WordRule::CopGated:
      if ((sr >> (28 + r.cop)) & 1u) return {WordAction::Skip, 0, 0};
      return {WordAction::Raise, EXC_COP_UNUSABLE, r.cop};
    case WordRule::Reserved: return {WordAction::Raise, EXC_RESERVED_INSTRUCTION, 0};
    case WordRule::Stop: break;
  }
  return {WordAction::Stop, 0, 0};
}

// Run time, for translated code at a word whose row is decided at run time: raises the exception the word
// causes under the current SR (EPC and CAUSE.BD name the branch when `delay_slot` is set; ctx->pc becomes the
// vector) and returns 1, or returns 0 when the word has no effect.
int cpu_word_outcome(CpuContext* ctx, uint32_t pc, uint32_t word, uint32_t delay_slot);
