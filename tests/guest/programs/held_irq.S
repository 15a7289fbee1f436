#include "common.inc"
#include "mixed_pass.inc"
        .set macro
# LOOP_RESULTS: the handler's count, t2 and t6 at v0 (three words; v0 moves past them; uses t4, t5).
        .macro  LOOP_RESULTS
        la      $t4, count
        lw      $t5, 0($t4)
        nop
        sw      $t5, 0($v0)
        sw      $t2, 4($v0)
        sw      $t6, 8($v0)
        addiu   $v0, $v0, 12
        .endm
# Two loops whose registers translated code keeps in host locals. fall_loop's loop first, root counter 2
# interrupting it about every 2,000 cycles (as in fall_irq): the handler records the loop's counter t9 with the
# resume address and adds one to t2, so a register the loop did not write back before the interrupt check, or
# did not read again after it, shows in the results (a delivery at the first block end feeds t2 into the
# table). Then, interrupts off, a loop that reads the counter each pass (a device read in the middle of the
# loop, out of line) and carries t2 and t6 from pass to pass. Off, because a precise slice takes an interrupt
# that a read's catch-up raises at the next instruction, where the interpreter and translated code take it at
# the pass's end: with it on, the sliced run would rightly end apart from the others. Then, interrupts on again,
# a loop of one block that carries t2 and t6. Then 200 rounds of ten of the mixed loop's passes running straight
# on into ten passes of a loop of one block, both held (in a round after another that the counter did not
# interrupt, the first loop's last pass jumps into the second's fast form), the counter interrupting both: the
# second loop must see the cycles and checks the first loop's passes owe. Writes the count, t2 and t6 after each
# of the last three loops, then the table's 64 words and the handler's 32 records (EPC, t9).
        INSTALL_VECTOR vector
        la      $t4, count
        sw      $zero, 0($t4)
        MIXED_IRQ_PASSES fill, pass, 12000
        .set macro
        li      $t3, 0x1F801120
        li      $t9, 6000
        li      $t2, 0
        li      $t6, 0
poll:   lhu     $t0, 0($t3)              # counter 2's value
        addiu   $t2, $t2, 3
        addu    $t6, $t6, $t0
        xor     $t6, $t6, $t9
        addiu   $t9, $t9, -1
        bne     $t9, $zero, poll
        nop
        LOOP_RESULTS
        li      $t9, 12000
        li      $t2, 0
        li      $t6, 0
        li      $t1, 0x401
        mtc0    $t1, $12                 # IEc and IM2
        .set nomacro
        nop
own:    addiu   $t2, $t2, 3
        xor     $t6, $t6, $t9
        addu    $t6, $t6, $t2
        addiu   $t9, $t9, -1
        bne     $t9, $zero, own
        nop
        mtc0    $zero, $12
        .set macro
        LOOP_RESULTS
        li      $s1, 200
        li      $s2, 10
        li      $t9, 10
        li      $t2, 0
        li      $t6, 0
        li      $t1, 0x401
        mtc0    $t1, $12                 # IEc and IM2
        .set nomacro
        nop
both:   MIXED_PASSES .Lmix
.Lup:   addiu   $t9, $t9, 1
        xor     $t6, $t6, $t9
        addu    $t6, $t6, $t2
        bne     $t9, $s2, .Lup
        nop
        addiu   $s1, $s1, -1
        bne     $s1, $zero, .Lmix
        li      $t9, 10
        mtc0    $zero, $12
        .set macro
        LOOP_RESULTS
        MIXED_TABLE_OUT copy
        la      $t4, ring
        li      $t3, 64
out:    lw      $t5, 0($t4)
        addiu   $t3, $t3, -1
        sw      $t5, 0($v0)
        addiu   $t4, $t4, 4
        bnez    $t3, out
        addiu   $v0, $v0, 4
        jr      $ra
        subu    $v0, $v0, $a0

handler:
        HANDLER_RING 31, 3
        sw      $k0, 0($k1)              # ring[count % 32] = EPC, t9
        sw      $t9, 4($k1)
        addiu   $t2, $t2, 1
        COUNTER2_RETURN

        .end run_tests

        HANDLER_DATA
