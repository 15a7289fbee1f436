// A few MIPS encoders for tests and benchmarks that write guest code straight into RAM.
#pragma once

#include <cstdint>

namespace mips {

// The enum is unscoped, so a name converts silently to the uint32_t the encoders take and also
// indexes a register array. Numbers left out, such as 18 to 23, can still be passed as plain
// integers.
enum Reg : uint32_t {
  zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12,
  t5 = 13, t6 = 14, t7 = 15, s0 = 16, s1 = 17, t8 = 24, t9 = 25, k0 = 26, k1 = 27, sp = 29, ra = 31,
};

// Fields are not masked: a register or shift above 31 spills into its neighbour. Destination comes
// first, as in assembly: addu(t0, t1, t2) gives 0x012A4021.
constexpr uint32_t r(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask stops a negative immediate from overwriting the register and opcode fields: addiu(t0,
// t0, -1) gives 0x2508FFFF. Values wider than 16 bits are cut without notice.
constexpr uint32_t i(uint32_t op, uint32_t rt, uint32_t rs, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFFu);
}
constexpr uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return r(0x21, d, s, t); }
constexpr uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return r(0x23, d, s, t); }
// The trailing underscore is needed because `and`, `or` and `xor` are operator tokens in C++.
constexpr uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return r(0x24, d, s, t); }
constexpr uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return r(0x25, d, s, t); }
constexpr uint32_t xor_(uint32_t d, uint32_t s, uint32_t t) { return r(0x26, d, s, t); }
constexpr uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return r(0x2A, d, s, t); }
constexpr uint32_t sll(uint32_t d, uint32_t t, uint32_t sa) { return r(0x00, d, 0, t, sa); }
constexpr uint32_t srl(uint32_t d, uint32_t t, uint32_t sa) { return r(0x02, d, 0, t, sa); }
// Jumps and branches encode one word only; the caller must place the delay slot instruction after
// them.
constexpr uint32_t jr(uint32_t s) { return r(0x08, 0, s, 0); }
constexpr uint32_t jalr(uint32_t d, uint32_t s) { return r(0x09, d, s, 0); }
constexpr uint32_t syscall_() { return 0x0000000Cu; }
constexpr uint32_t break_(uint32_t code) { return (code << 6) | 0x0Du; }
constexpr uint32_t mult(uint32_t s, uint32_t t) { return r(0x18, 0, s, t); }
constexpr uint32_t multu(uint32_t s, uint32_t t) { return r(0x19, 0, s, t); }
constexpr uint32_t div(uint32_t s, uint32_t t) { return r(0x1A, 0, s, t); }
constexpr uint32_t mfhi(uint32_t d) { return r(0x10, d, 0, 0); }
constexpr uint32_t mflo(uint32_t d) { return r(0x12, d, 0, 0); }
constexpr uint32_t addiu(uint32_t t, uint32_t s, int32_t imm) { return i(0x09, t, s, imm); }
constexpr uint32_t andi(uint32_t t, uint32_t s, int32_t imm) { return i(0x0C, t, s, imm); }
// The CPU zero-extends logical immediates, so -1 here means 0xFFFF, while addiu sign-extends it.
constexpr uint32_t ori(uint32_t t, uint32_t s, int32_t imm) { return i(0x0D, t, s, imm); }
constexpr uint32_t lui(uint32_t t, int32_t imm) { return i(0x0F, t, 0, imm); }
constexpr uint32_t lw(uint32_t t, int32_t off, uint32_t s) { return i(0x23, t, s, off); }
constexpr uint32_t lhu(uint32_t t, int32_t off, uint32_t s) { return i(0x25, t, s, off); }
constexpr uint32_t lb(uint32_t t, int32_t off, uint32_t s) { return i(0x20, t, s, off); }
constexpr uint32_t sw(uint32_t t, int32_t off, uint32_t s) { return i(0x2B, t, s, off); }
constexpr uint32_t sb(uint32_t t, int32_t off, uint32_t s) { return i(0x28, t, s, off); }
// The offset counts instructions from the delay slot, not bytes: -1 branches to itself, 0 to the
// delay slot.
constexpr uint32_t beq(uint32_t s, uint32_t t, int32_t off) { return i(0x04, t, s, off); }
constexpr uint32_t bne(uint32_t s, uint32_t t, int32_t off) { return i(0x05, t, s, off); }
// Takes a full address but keeps only bits 2 to 27, so 0x80020040 gives 0x08008010. The upper four
// bits come from the delay slot's address at run time.
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x3FFFFFFu); }
// The source register comes first and the COP0 register second, so the destination is last here.
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | (rt << 16) | (rd << 11); }
constexpr uint32_t nop() { return 0; }

}  // namespace mips
