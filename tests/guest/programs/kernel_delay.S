#include "common.inc"
        .set macro
# Linked into the kernel area, where loaded values arrive one instruction late.
        .set macro
        la      $t1, words
        .set nomacro
        li      $t0, 1
        lw      $t0, 0($t1)
        addu    $t2, $t0, $zero          # still the old value
        addu    $t3, $t0, $zero          # the loaded value
        sw      $t2, 0($v0)
        sw      $t3, 4($v0)
        lui     $t0, 0x1122
        ori     $t0, $t0, 0x3344
        lw      $t0, 0($t1)
        lwl     $t0, 5($t1)              # merges with the value just loaded
        nop
        sw      $t0, 8($v0)
        li      $t4, 9
        lb      $t4, 8($t1)
        sw      $t4, 12($v0)             # old value
        sw      $t4, 16($v0)             # sign-extended byte
        addiu   $v0, $v0, 20
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
        .data
        .align 4
words:  .word 0x12345678, 0xAABBCCDD, 0x00000080
