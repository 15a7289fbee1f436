#include "common.inc"
# A guest polling device words with LW in loops, as the boot screen's wait on I_STAT, the pad transfer's spin on
# JOY_STAT and the movie's wait on a DMA channel do: the loaded word read right after the load, a few steps
# after it, and a loop whose address moves between a RAM word and a device register from pass to pass; and the
# drive's byte registers with LBU and LB, as a wait on the drive's answer polls them; and waits of two blocks, a
# timeout test and then the device word (whose passes outnumber the interrupt check's service cadence) or the
# drive's status byte. Writes what each loop saw.
        li      $t0, 0x1F801100
        li      $t1, 50
        sw      $t1, 8($t0)              # counter 0: target 50
        li      $t1, 0x0008
        sw      $t1, 4($t0)              # reset at target
        li      $t3, 3000
        li      $t2, 0
.Lcount:
        lw      $t4, 0($t0)              # the counter's value, read at once
        nop
        andi    $t5, $t4, 1
        addu    $t2, $t2, $t5
        addiu   $t3, $t3, -1
        bnez    $t3, .Lcount
        nop
        sw      $t2, 0($v0)
        li      $t0, 0x1F801814
        li      $t3, 2000
        li      $t2, 0
.Lgpu:
        lw      $t4, 0($t0)              # GPUSTAT, read two steps after the load
        addiu   $t3, $t3, -1
        xor     $t2, $t2, $t4
        bnez    $t3, .Lgpu
        nop
        sw      $t2, 4($v0)
        li      $t0, 0x1F801070
        li      $t3, 2000
        li      $t2, 0
.Listat:
        lw      $t4, 0($t0)              # I_STAT, read four steps after the load
        addiu   $t3, $t3, -1
        addiu   $t6, $t3, 3
        addiu   $t6, $t6, 5
        addu    $t2, $t2, $t4
        bnez    $t3, .Listat
        nop
        sw      $t2, 8($v0)
        .set macro
        la      $t7, word
        .set nomacro
        li      $t0, 0x1F8010A8          # DMA channel 2's control word
        xor     $t8, $t0, $t7
        li      $t3, 1000
        li      $t2, 0
.Lmixed:
        lw      $t4, 0($t0)              # a RAM word and the device word in turn
        xor     $t0, $t0, $t8
        addu    $t2, $t2, $t4
        addiu   $t3, $t3, -1
        bnez    $t3, .Lmixed
        nop
        sw      $t2, 12($v0)
        li      $t0, 0x1F801800          # the drive's status register (index 0)
        li      $t3, 2000
        li      $t2, 0
.Lcdstat:
        lbu     $t4, 0($t0)              # the status byte, read right after the load
        nop
        addu    $t2, $t2, $t4
        addiu   $t3, $t3, -1
        bnez    $t3, .Lcdstat
        nop
        sw      $t2, 16($v0)
        li      $t1, 1
        sb      $t1, 0($t0)              # index 1: the next register reads the interrupt flags, high bits set
        li      $t3, 2000
        li      $t2, 0
.Lcdflags:
        lb      $t4, 3($t0)              # the interrupt flags, negative as a signed byte, read two steps after
        addiu   $t3, $t3, -1
        xor     $t2, $t2, $t4
        bnez    $t3, .Lcdflags
        nop
        sw      $t2, 20($v0)
        li      $t0, 0x1F8010A8          # DMA channel 2's control word, idle: its low bit stays clear
        li      $t3, 12000
.Lwait:
        beqz    $t3, .Lwaited            # a pass of two blocks, as the pad transfer's wait: the timeout first,
        nop
        lw      $t4, 0($t0)              # then the device word, its bit tested at the pass's end
        nop
        andi    $t4, $t4, 1
        beqz    $t4, .Lwait
        addiu   $t3, $t3, -1
.Lwaited:
        sw      $t3, 24($v0)
        li      $t0, 0x1F801800          # the drive's status byte, as the BIOS's drive waits poll it: its busy
        li      $t3, 3000                # bit stays clear
.Lwaitcd:
        beqz    $t3, .Lwaitedcd
        nop
        lbu     $t4, 0($t0)
        nop
        andi    $t4, $t4, 0x80
        beqz    $t4, .Lwaitcd
        addiu   $t3, $t3, -1
.Lwaitedcd:
        sw      $t4, 28($v0)
        addiu   $v0, $v0, 32
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
        .align 2
word:
        .word   0x1234
