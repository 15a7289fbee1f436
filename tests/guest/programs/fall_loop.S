#include "common.inc"
# A loop whose first block ends with a branch to its own fall-through, a load in its delay slot, so that both
# ways of the branch reach the loop's second block (which the fast form runs on into): 20,000 passes over a
# 256-byte table in RAM outside the program's image (the text guard covers the image, whose stores take
# the bus), long enough for event steps and the interrupt check's service cadence to fall at both
# block ends. Writes the table's 64 words, then t2, t6 and t7 as the last pass left them.
        .set macro
        addiu   $t8, $a0, 0x4000         # the table: past the output words, outside the program's image
        li      $t0, 0x9E3779B9
        li      $t3, 64
fill:
        sw      $t0, 0($t8)
        addiu   $t3, $t3, -1
        bnez    $t3, fill
        addiu   $t8, $t8, 4
        addiu   $t8, $a0, 0x4000
        .set nomacro
        li      $t9, 20000
        li      $t6, 0
        li      $t7, 0
pass:
        andi    $t0, $t9, 63
        sll     $t0, $t0, 2
        addu    $t1, $t8, $t0
        lw      $t2, 0($t1)
        addiu   $t3, $t9, 7
        xor     $t2, $t2, $t3
        srl     $t4, $t2, 3
        addu    $t2, $t2, $t4
        sw      $t2, 0($t1)
        slt     $t5, $t2, $zero
        beq     $t5, $zero, 1f
        lhu     $t6, 2($t1)
1:      subu    $t2, $zero, $t2
        or      $t7, $t6, $t2
        sb      $t7, 1($t1)
        addiu   $t9, $t9, -1
        bne     $t9, $zero, pass
        nop
        li      $t3, 64
copy:
        lw      $t4, 0($t8)
        addiu   $t3, $t3, -1
        sw      $t4, 0($v0)
        addiu   $t8, $t8, 4
        bnez    $t3, copy
        addiu   $v0, $v0, 4
        sw      $t2, 0($v0)
        sw      $t6, 4($v0)
        sw      $t7, 8($v0)
        addiu   $v0, $v0, 12
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
