# Hook sites for the translator's game-configuration test: run_tests(a0 = output) writes four words. Two
# draw-distance clamp sites read t0: one in the middle of a straight run, one in a branch's delay slot;
# mod instruction sites sit on a plain instruction, on a branch and on a word of data.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl run_tests
run_tests:
        move    $v0, $a0
        li      $t0, 5000
        li      $t2, 0
        nop
1:      addiu   $t4, $t2, 1
        addu    $t5, $t4, $t4
        .globl  clamp_mid
clamp_mid:
        addiu   $t1, $t0, 0
        .globl  mod_plain
mod_plain:
        sw      $t1, 0($v0)
        addiu   $v0, $v0, 4
        li      $t0, -7
        addiu   $t2, $t2, 1
        sltiu   $t3, $t2, 2
        .globl  mod_branch
mod_branch:
        bnez    $t3, 1b
        .globl  clamp_slot
clamp_slot:
        addiu   $t6, $t0, 3
        sw      $t6, 0($v0)
        sw      $t0, 4($v0)
        sw      $t5, 8($v0)
        jr      $ra
        nop
        .globl  mod_data
mod_data:
        .word   0x12345678
