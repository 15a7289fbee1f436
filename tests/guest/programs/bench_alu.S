#include "common.inc"
# An ALU-only loop of a0 iterations.
        move    $t9, $a0
        li      $t0, 1
        li      $t1, 3
1:      addu    $t0, $t0, $t1
        xor     $t1, $t1, $t0
        sll     $t2, $t0, 3
        srl     $t3, $t1, 2
        or      $t4, $t2, $t3
        subu    $t0, $t4, $t1
        and     $t5, $t0, $t2
        slt     $t6, $t5, $t4
        addu    $t1, $t1, $t6
        addiu   $t9, $t9, -1
        bne     $t9, $zero, 1b
        nop
        jr      $ra
        move    $v0, $zero
        .end run_tests
