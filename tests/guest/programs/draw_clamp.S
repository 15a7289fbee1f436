#include "common.inc"
        .set macro
# A draw-distance clamp site: the ADDIU below (word 0x25090000, addiu t1, t0, 0) is run twice, with t0 =
# 5000 and then -7. With a clamp of t0 to 1000 configured at it, the words written are 1000 and -7.
        li      $t2, 0
        li      $t0, 5000
1:
        addiu   $t1, $t0, 0
        sw      $t1, 0($v0)
        addiu   $v0, $v0, 4
        addiu   $t2, $t2, 1
        li      $t0, -7
        sltiu   $t3, $t2, 2
        bnez    $t3, 1b
        nop
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
