#include "common.inc"
# Byte, halfword and word loads with sign and zero extension, the unaligned LWL/LWR/SWL/SWR forms at every
# offset, and SB/SH/SW into a scratch buffer that is read back.
        .set macro
        la      $t8, src
        la      $t9, dst
        .set nomacro
        li      $t7, 0
1:      addu    $t6, $t8, $t7
        lb      $t0, 0($t6)
        lbu     $t1, 0($t6)
        sw      $t0, 0($v0)
        sw      $t1, 4($v0)
        andi    $t5, $t7, 1
        bne     $t5, $zero, 2f
        nop
        lh      $t0, 0($t6)
        lhu     $t1, 0($t6)
        sw      $t0, 8($v0)
        sw      $t1, 12($v0)
2:      lui     $t0, 0x1122
        ori     $t0, $t0, 0x3344
        move    $t1, $t0
        lwl     $t0, 3($t6)
        lwr     $t1, 0($t6)
        sw      $t0, 16($v0)
        sw      $t1, 20($v0)
        lw      $t0, 0($t8)
        nop
        lwr     $t0, 1($t6)
        nop
        lwl     $t0, 4($t6)
        sw      $t0, 24($v0)
        # SWL/SWR into a fresh copy of the pattern word.
        lui     $t2, 0xA1B2
        ori     $t2, $t2, 0xC3D4
        sw      $t2, 0($t9)
        sw      $t2, 4($t9)
        addu    $t3, $t9, $t7
        andi    $t3, $t3, 0xFFFF
        lui     $t4, 0x5566
        ori     $t4, $t4, 0x7788
        andi    $t5, $t7, 3
        addu    $t3, $t9, $t5
        swl     $t4, 0($t3)
        swr     $t4, 4($t3)
        lw      $t0, 0($t9)
        lw      $t1, 4($t9)
        sw      $t0, 28($v0)
        sw      $t1, 32($v0)
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 12
        bne     $t5, $zero, 1b
        addiu   $v0, $v0, 36
        # Stores of each width.
        li      $t0, -2
        sw      $zero, 0($t9)
        sw      $zero, 4($t9)
        sb      $t0, 1($t9)
        sh      $t0, 2($t9)
        sb      $t0, 4($t9)
        sh      $t0, 6($t9)
        lw      $t1, 0($t9)
        lw      $t2, 4($t9)
        sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        addiu   $v0, $v0, 8
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
        .align 4
src:    .byte 0x80, 0x7F, 0xFF, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0
        .byte 0x00, 0x81, 0xC0, 0x3F, 0xAA, 0x55
        .align 4
dst:    .word 0, 0, 0, 0
