#include "common.inc"
        .set macro
# Mod hooks met by a running program. The instruction site: the ADDIU below (word 0x25090123, addiu t1, t0,
# 0x123) runs twice, with t0 = 5 and then 7, each result written. The dispatch: a call to `helper`, which
# sets v1 = 1; v1 is written after the call.
        li      $t2, 0
        li      $t0, 5
1:
        addiu   $t1, $t0, 0x123
        sw      $t1, 0($v0)
        addiu   $v0, $v0, 4
        addiu   $t2, $t2, 1
        li      $t0, 7
        sltiu   $t3, $t2, 2
        bnez    $t3, 1b
        nop
        move    $t4, $ra
        li      $v1, 0
        jal     helper
        nop
        sw      $v1, 0($v0)
        addiu   $v0, $v0, 4
        move    $ra, $t4
        jr      $ra
        subu    $v0, $v0, $a0
helper:
        jr      $ra
        li      $v1, 1
        .end run_tests
