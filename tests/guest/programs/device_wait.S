#include "common.inc"
# A guest waiting on a device register in loops of one block that do nothing else, as the boot screen's wait on
# I_STAT does, in a function long enough to be compiled in pieces (translated code then keeps the loops'
# registers in the context, as it does in the BIOS): root counter 0 at the system clock, reset and raising its
# interrupt at its target, sets its bit in I_STAT (masked: nothing is delivered); the loop reads I_STAT until the
# bit shows, counting its passes, then acknowledges it, 30 rounds with a target that grows from round to round.
# Then the drive's status byte read 12,000 times, summed: the interrupt checks' service cadence passes more than
# once, and a precisely sliced run stays within its slices. Writes the passes of each round, their sum and the
# bytes' sum.
        .set macro
        .rept   140
        addiu   $t8, $t8, 1              # straight-line work: the function's first piece
        .endr
        li      $t0, 0x1F801100          # counter 0
        li      $t1, 0x1F801070          # I_STAT
        li      $t4, 30
        li      $t6, 0
        li      $t7, 0x1000
        .set nomacro
.Lround:
        sh      $t7, 8($t0)              # the target
        li      $t5, 0x58
        sh      $t5, 4($t0)              # reset at target, interrupt at target, repeated (the counter starts at 0)
        li      $t2, 0
.Lwait:
        lw      $t3, 0($t1)
        addiu   $t2, $t2, 1
        andi    $t3, $t3, 0x10
        beq     $t3, $zero, .Lwait
        nop
        li      $t5, -17
        sw      $t5, 0($t1)              # acknowledge counter 0's bit
        sw      $t2, 0($v0)
        addiu   $v0, $v0, 4
        addu    $t6, $t6, $t2
        addiu   $t7, $t7, 0x100
        addiu   $t4, $t4, -1
        bne     $t4, $zero, .Lround
        nop
        sh      $zero, 4($t0)
        sw      $t6, 0($v0)
        .set macro
        li      $t1, 0x1F801800          # the drive's status register
        li      $t2, 12000
        li      $t6, 0
        .set nomacro
.Ldrive:
        lbu     $t3, 0($t1)
        addiu   $t2, $t2, -1
        bne     $t2, $zero, .Ldrive
        addu    $t6, $t6, $t3
        sw      $t6, 4($v0)
        addiu   $v0, $v0, 8
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
