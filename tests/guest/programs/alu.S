#include "common.inc"
# For every operand pair of the table: ADDU SUBU AND OR XOR NOR SLT SLTU ADDIU SLTI SLTIU ANDI ORI XORI
# and ADD/SUB/ADDI (no overflow in these pairs).
        .set macro
        la      $t8, pairs
        la      $t9, pairs_end
        .set nomacro
1:      lw      $t0, 0($t8)
        lw      $t1, 4($t8)
        nop
        addu    $t2, $t0, $t1
        sw      $t2, 0($v0)
        subu    $t2, $t0, $t1
        sw      $t2, 4($v0)
        and     $t2, $t0, $t1
        sw      $t2, 8($v0)
        or      $t2, $t0, $t1
        sw      $t2, 12($v0)
        xor     $t2, $t0, $t1
        sw      $t2, 16($v0)
        nor     $t2, $t0, $t1
        sw      $t2, 20($v0)
        slt     $t2, $t0, $t1
        sw      $t2, 24($v0)
        sltu    $t2, $t0, $t1
        sw      $t2, 28($v0)
        addiu   $t2, $t0, -32768
        sw      $t2, 32($v0)
        addiu   $t2, $t1, 32767
        sw      $t2, 36($v0)
        slti    $t2, $t0, -1
        sw      $t2, 40($v0)
        sltiu   $t2, $t0, -1
        sw      $t2, 44($v0)
        slti    $t2, $t1, 100
        sw      $t2, 48($v0)
        sltiu   $t2, $t1, 100
        sw      $t2, 52($v0)
        andi    $t2, $t0, 0xF0F0
        sw      $t2, 56($v0)
        ori     $t2, $t0, 0x8001
        sw      $t2, 60($v0)
        xori    $t2, $t1, 0xFFFF
        sw      $t2, 64($v0)
        lui     $t2, 0x8765
        or      $t2, $t2, $t1
        sw      $t2, 68($v0)
        sll     $t3, $t0, 1
        sra     $t3, $t3, 2
        sll     $t4, $t1, 1
        sra     $t4, $t4, 2
        add     $t2, $t3, $t4
        sw      $t2, 72($v0)
        sub     $t2, $t3, $t4
        sw      $t2, 76($v0)
        addi    $t2, $t3, -12345
        sw      $t2, 80($v0)
        addu    $zero, $t0, $t1
        sw      $zero, 84($v0)
        addiu   $t8, $t8, 8
        bne     $t8, $t9, 1b
        addiu   $v0, $v0, 88
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
pairs:  .word 0, 0,  1, 2,  0xFFFFFFFF, 1,  0x7FFFFFFF, 0x80000000,  0x12345678, 0x9ABCDEF0
        .word 0x80000000, 0x7FFFFFFF,  0xDEADBEEF, 0xDEADBEEF,  100, 0xFFFFFF9C,  0x0000FFFF, 0xFFFF0000
        .word 0x55555555, 0xAAAAAAAA,  3, 0xFFFFFFFD,  0x00008000, 0x00007FFF
pairs_end:
