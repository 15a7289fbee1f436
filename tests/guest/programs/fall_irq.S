#include "common.inc"
#include "mixed_pass.inc"
        .set macro
# fall_loop's loop with root counter 2 interrupting it about every 2,000 cycles (clock / 8, target 250, reset
# and interrupt at the target, repeated): interrupts fall pending at both of the loop's block ends, the first
# of which (a branch to its own fall-through) the fast form runs on from. The handler counts them and keeps
# the last 64 resume addresses (EPC) in a ring, so a delivery at another instruction shows in RAM. Writes the
# count, then the table's 64 words.
        INSTALL_VECTOR vector
        la      $t4, count
        sw      $zero, 0($t4)
        li      $t3, 0x1F801120
        li      $t1, 250
        sh      $t1, 8($t3)              # counter 2 target
        li      $t1, 0x0258
        sh      $t1, 4($t3)              # clock / 8, reset and interrupt at the target, repeated
        li      $t3, 0x1F801070
        li      $t1, 0x40
        sw      $t1, 4($t3)              # I_MASK: counter 2 only
        MIXED_TABLE fill
        li      $t9, 20000
        li      $t6, 0
        li      $t7, 0
        li      $t1, 0x401
        mtc0    $t1, $12                 # IEc and IM2
        .set nomacro
        nop
        MIXED_PASSES pass
        mtc0    $zero, $12
        nop
        .set macro
        la      $t4, count
        lw      $t5, 0($t4)
        nop
        sw      $t5, 0($v0)
        addiu   $v0, $v0, 4
        MIXED_TABLE_OUT copy
        jr      $ra
        subu    $v0, $v0, $a0

handler:
        la      $k1, count
        lw      $k0, 0($k1)
        nop
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        andi    $k0, $k0, 63
        sll     $k0, $k0, 2
        la      $k1, ring
        addu    $k1, $k1, $k0
        mfc0    $k0, $14
        nop
        sw      $k0, 0($k1)              # ring[count % 64] = EPC
        li      $k1, 0x1F801070
        li      $k0, -0x41
        sw      $k0, 0($k1)              # acknowledge counter 2
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

        .end run_tests

        .data
        .align 4
vector:                                  # copied to 0x80000080; data here, so that nothing translates it
        lui     $k0, %hi(handler)
        addiu   $k0, $k0, %lo(handler)
count:  .word 0
ring:
        .rept   64
        .word   0
        .endr
