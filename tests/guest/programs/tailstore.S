#include "common.inc"
# Stores to the data placed right after the program's last function, between calls of that function: the
# data changing must not keep the function's compiled code from running. The results (what the function
# read on each call and what it left in the data) go to the output words.
        .set macro
        la      $t8, tail_data
        .set nomacro
        move    $t9, $ra
        jal     tailfn
        li      $t0, 5
        sw      $t1, 0($v0)
        # The stores land in the data after tailfn, on the page that holds its code.
        lw      $t2, 0($t8)
        nop
        addiu   $t2, $t2, 7
        sw      $t2, 0($t8)
        sb      $t2, 9($t8)
        sh      $t2, 10($t8)
        jal     tailfn
        li      $t0, 9
        sw      $t1, 4($v0)
        jal     tailfn
        li      $t0, 1
        sw      $t1, 8($v0)
        lw      $t3, 4($t8)
        lw      $t4, 8($t8)
        sw      $t3, 12($v0)
        sw      $t4, 16($v0)
        addiu   $v0, $v0, 20
        move    $ra, $t9
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

# The last function of the text: reads the data after it and stores into it as well.
        .ent tailfn
tailfn: lw      $t1, 0($t8)
        lw      $t3, 4($t8)
        addu    $t1, $t1, $t0
        addu    $t3, $t3, $t1
        jr      $ra
        sw      $t3, 4($t8)
        .end tailfn

        .data
        .align 2
tail_data:
        .word   0x100, 0x20, 0
