#include "common.inc"
# MULT, MULTU, DIV, DIVU over the pairs (no zero divisors here: the console's answers for those are checked
# by the interpreter alone).
        .set macro
        la      $t8, pairs
        la      $t9, pairs_end
        .set nomacro
1:      lw      $t0, 0($t8)
        lw      $t1, 4($t8)
        nop
        mult    $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, 0($v0)
        sw      $t3, 4($v0)
        multu   $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, 8($v0)
        sw      $t3, 12($v0)
        div     $zero, $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, 16($v0)
        sw      $t3, 20($v0)
        divu    $zero, $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, 24($v0)
        sw      $t3, 28($v0)
        mthi    $t0
        mtlo    $t1
        mfhi    $t2
        mflo    $t3
        sw      $t2, 32($v0)
        sw      $t3, 36($v0)
        addiu   $t8, $t8, 8
        bne     $t8, $t9, 1b
        addiu   $v0, $v0, 40
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
pairs:  .word 7, 3,  0xFFFFFFF9, 3,  7, 0xFFFFFFFD,  0xFFFFFFF9, 0xFFFFFFFD,  0x7FFFFFFF, 0x7FFFFFFF
        .word 0x80000000, 0x7FFFFFFF,  0xFFFFFFFF, 0xFFFFFFFF,  0x12345678, 0x9ABCDEF0,  100000, 1
        .word 0x80000001, 2,  0x000007FF, 0x00100000
pairs_end:
