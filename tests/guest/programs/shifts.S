#include "common.inc"
# Fixed and variable shifts of each value, variable amounts taken from the table (only the low 5 bits count).
        .set macro
        la      $t8, values
        la      $t9, values_end
        .set nomacro
1:      lw      $t0, 0($t8)
        lw      $t1, 4($t8)
        nop
        sll     $t2, $t0, 0
        sw      $t2, 0($v0)
        sll     $t2, $t0, 7
        sw      $t2, 4($v0)
        sll     $t2, $t0, 31
        sw      $t2, 8($v0)
        srl     $t2, $t0, 1
        sw      $t2, 12($v0)
        srl     $t2, $t0, 31
        sw      $t2, 16($v0)
        sra     $t2, $t0, 4
        sw      $t2, 20($v0)
        sra     $t2, $t0, 31
        sw      $t2, 24($v0)
        sllv    $t2, $t0, $t1
        sw      $t2, 28($v0)
        srlv    $t2, $t0, $t1
        sw      $t2, 32($v0)
        srav    $t2, $t0, $t1
        sw      $t2, 36($v0)
        addiu   $t8, $t8, 8
        bne     $t8, $t9, 1b
        addiu   $v0, $v0, 40
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
values: .word 0x80000001, 0,  0x12345678, 4,  0xF0F0F0F0, 31,  0x7FFFFFFF, 32,  0xFFFFFFFF, 33
        .word 0x00000001, 0xFFFFFFE1,  0x89ABCDEF, 16,  0, 5
values_end:
