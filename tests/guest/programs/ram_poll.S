#include "common.inc"
# A guest waiting on a word in RAM, as a wait for the vertical blank does: the loop's head lies in the middle
# of a cache line whose earlier words never run (a jump enters the line there), so the line is filled from
# the head on and its first words stay absent. Counts the word down from 3000, one pass a step; writes the
# passes made and the word left.
        .set macro
        la      $t8, word
        .set nomacro
        li      $t0, 3000
        sw      $t0, 0($t8)
        li      $t2, 0
        j       poll
        nop
        .balign 16
        nop                              # never run: the jump enters this line at poll
        nop
poll:
        lw      $t1, 0($t8)
        addiu   $t2, $t2, 1
        addiu   $t1, $t1, -1
        bnez    $t1, poll
        sw      $t1, 0($t8)
        sw      $t2, 0($v0)
        lw      $t1, 0($t8)
        nop
        sw      $t1, 4($v0)
        addiu   $v0, $v0, 8
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
        .align 2
word:
        .word   0
