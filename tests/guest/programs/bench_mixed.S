#include "common.inc"
# A mixed ALU, load, store and branch loop of a0 iterations over a 64-word table (a1 = the table).
        move    $t9, $a0
        move    $t8, $a1
1:      andi    $t0, $t9, 63
        sll     $t0, $t0, 2
        addu    $t1, $t8, $t0
        lw      $t2, 0($t1)
        addiu   $t3, $t9, 7
        xor     $t2, $t2, $t3
        srl     $t4, $t2, 3
        addu    $t2, $t2, $t4
        sw      $t2, 0($t1)
        slt     $t5, $t2, $zero
        beq     $t5, $zero, 2f
        lhu     $t6, 2($t1)
        subu    $t2, $zero, $t2
2:      or      $t7, $t6, $t2
        sb      $t7, 1($t1)
        addiu   $t9, $t9, -1
        bne     $t9, $zero, 1b
        nop
        jr      $ra
        move    $v0, $zero
        .end run_tests
