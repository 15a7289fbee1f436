#include "common.inc"
        .set macro
# Vertical-blank interrupts taken at block boundaries: the program installs a handler through the RAM
# exception vector (a LUI/ADDIU pair naming it), unmasks VBlank, enables interrupts and spins until the
# handler has counted three of them. Writes: the count, a register the handler must not disturb, and
# CAUSE's exception code as the handler saw it.
        INSTALL_VECTOR vector
        la      $t4, count
        sw      $zero, 0($t4)
        li      $t3, 0x1F801070
        li      $t1, 1
        sw      $t1, 4($t3)              # I_MASK: VBlank only
        li      $t5, 0x1234
        li      $t1, 0x401
        mtc0    $t1, $12                 # IEc and IM2
        nop
spin:
        lw      $t6, 0($t4)
        nop
        sltiu   $t7, $t6, 3
        bnez    $t7, spin
        nop
        mtc0    $zero, $12
        nop
        sw      $t6, 0($v0)
        sw      $t5, 4($v0)
        la      $t0, seen_cause
        lw      $t1, 0($t0)
        nop
        sw      $t1, 8($v0)
        addiu   $v0, $v0, 12
        jr      $ra
        subu    $v0, $v0, $a0

handler:
        la      $k1, count
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        mfc0    $k0, $13
        la      $k1, seen_cause
        andi    $k0, $k0, 0x7C
        sw      $k0, 0($k1)
        li      $k1, 0x1F801070
        li      $k0, -2
        sw      $k0, 0($k1)              # acknowledge VBlank
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

vector:                                  # copied to 0x80000080; never run here
        lui     $k0, %hi(handler)
        addiu   $k0, $k0, %lo(handler)
        .end run_tests
        .data
        .align 4
count:  .word 0
seen_cause: .word 0xFFFFFFFF
