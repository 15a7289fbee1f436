# A Linux user program around the translated benchmark's loops, for timing the same words under qemu-mipsel:
# REPEATS calls of each loop over 100000 passes, then exit(0). Built twice, with REPEATS 0 and REPEATS N, so
# the difference is the loops alone, without qemu's start-up.
        .set noreorder
        .set noat
        .text
        .globl __start
__start:
        li      $s0, REPEATS
        la      $s1, table
1:      beq     $s0, $zero, 2f
        nop
        move    $t8, $s1
        li      $t9, 100000
        jal     LOOP
        nop
        addiu   $s0, $s0, -1
        b       1b
        nop
2:      li      $a0, 0
        li      $v0, 4001       # exit
        syscall
        nop

        .bss
        .align  4
table:  .space  512
