#include "common.inc"
# A guest waiting on a root counter: counter 2 at the system clock / 8, target 10, reset at target, read
# 10,000 times in a tight loop. Writes a histogram of the values read: words 0..15 count values 0..15, word 16
# counts anything larger.
        li      $t0, 0x1F801120
        li      $t1, 10
        sh      $t1, 8($t0)              # target 10
        li      $t1, 0x0208
        sh      $t1, 4($t0)              # reset at target, clock / 8
        move    $t2, $v0
        li      $t3, 17
clear:
        sw      $zero, 0($t2)
        addiu   $t3, $t3, -1
        bnez    $t3, clear
        addiu   $t2, $t2, 4
        li      $t3, 10000
poll:
        lhu     $t4, 0($t0)
        nop
        sltiu   $t5, $t4, 16
        bnez    $t5, bucket
        sll     $t6, $t4, 2
        li      $t6, 64
bucket:
        addu    $t6, $t6, $v0
        lw      $t7, 0($t6)
        addiu   $t3, $t3, -1
        addiu   $t7, $t7, 1
        bnez    $t3, poll
        sw      $t7, 0($t6)
        addiu   $v0, $v0, 68
        jr      $ra
        subu    $v0, $v0, $a0
