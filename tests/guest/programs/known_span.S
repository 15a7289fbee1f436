#include "common.inc"
#include "mixed_pass.inc"
# Loops whose loads and stores translated code makes with no test of their own where its entry test proved the
# span they reach plain: the mixed loop's passes in a function of their own (span_pass), whose table register t8
# nothing in the function writes, and a loop over a constant table (span_const, a LUI plus a masked index).
# span_pass runs over a table in RAM outside the program's image, then over spans its entry test must refuse
# (the scratchpad, RAM holding the watched word, the program's own image, whose stores take the bus), then over
# the RAM table again with root counter 2 interrupting it about every 2,000 cycles and the handler moving t8
# between the RAM table and the scratchpad: the loop must test its span again after every interrupt. Writes t2,
# t6 and t7 after each run, the handler's count, then the RAM table's 64 words and the constant table's 128
# halfwords.
        .set macro
# SPAN_RUN: span_pass from the table at t8 for t9 passes, then t2, t6 and t7 at v0 (v0 moves past them).
        .macro  SPAN_RUN
        li      $t6, 0
        li      $t7, 0
        jal     span_pass
        nop
        sw      $t2, 0($v0)
        sw      $t6, 4($v0)
        sw      $t7, 8($v0)
        addiu   $v0, $v0, 12
        .endm
        addiu   $sp, $sp, -8
        sw      $ra, 0($sp)
        INSTALL_VECTOR vector
        la      $t4, count
        sw      $zero, 0($t4)
        MIXED_TABLE fill
        li      $t9, 20000
        SPAN_RUN
        li      $t8, 0x1F800000          # the scratchpad: loads and stores through the bus
        li      $t9, 3000
        SPAN_RUN
        li      $t8, 0x80079D00          # a span holding the watched word
        li      $t9, 3000
        SPAN_RUN
        la      $t8, image_table         # the program's image: its stores take the bus
        li      $t9, 3000
        SPAN_RUN
        # Root counter 2 interrupting the RAM table's passes (as MIXED_IRQ_PASSES sets it up).
        li      $t3, 0x1F801120
        li      $t1, 250
        sh      $t1, 8($t3)              # counter 2 target
        li      $t1, 0x0258
        sh      $t1, 4($t3)              # clock / 8, reset and interrupt at the target, repeated
        li      $t3, 0x1F801070
        li      $t1, 0x40
        sw      $t1, 4($t3)              # I_MASK: counter 2 only
        li      $t8, 0x80184000          # the RAM table (a0 + 0x4000), as the handler names it
        li      $t9, 12000
        li      $t1, 0x401
        mtc0    $t1, $12                 # IEc and IM2
        nop
        SPAN_RUN
        mtc0    $zero, $12
        nop
        la      $t4, count
        lw      $t5, 0($t4)
        nop
        sw      $t5, 0($v0)
        addiu   $v0, $v0, 4
        li      $t9, 5000
        jal     span_const
        nop
        jal     span_moved
        nop
        sw      $t2, 0($v0)
        sw      $t6, 4($v0)
        sw      $t7, 8($v0)
        addiu   $v0, $v0, 12
        addiu   $t8, $a0, 0x4000
        MIXED_TABLE_OUT copy
        li      $t8, 0x801C0000
        li      $t3, 64
copyc:  lw      $t4, 0($t8)
        addiu   $t3, $t3, -1
        sw      $t4, 0($v0)
        addiu   $t8, $t8, 4
        bnez    $t3, copyc
        addiu   $v0, $v0, 4
        lw      $ra, 0($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        subu    $v0, $v0, $a0

handler:
        HANDLER_RING 63, 2
        sw      $k0, 0($k1)              # ring[count % 64] = EPC
        li      $k0, 0x80184000 ^ 0x1F800100
        xor     $t8, $t8, $k0            # the RAM table <-> the scratchpad
        COUNTER2_RETURN

        .end run_tests

# t9 passes of the mixed loop over the table at t8: nothing here writes t8.
        .set nomacro
        .globl span_pass
        .type span_pass, @function
        .ent span_pass
span_pass:
        MIXED_PASSES .Lpass
        jr      $ra
        nop
        .end span_pass

# Four rounds of 300 mixed passes from one loop head, over the RAM table and the scratchpad in turn: t8 is set
# here, outside the loop's fast form, and the block after the loop moves it, then branches straight back to the
# loop's head (a jump to its fast form where the chain allows it, which the move must refuse).
        .globl span_moved
        .type span_moved, @function
        .ent span_moved
span_moved:
        lui     $t8, 0x8018
        ori     $t8, $t8, 0x4000         # the RAM table
        lui     $a3, 0x9F98
        ori     $a3, $a3, 0x4100         # the RAM table ^ 0x1F800100 (the scratchpad)
        addiu   $t9, $zero, 300
        addiu   $a2, $zero, 4
        li      $t6, 0
        li      $t7, 0
        MIXED_PASSES .Lmoved
        xor     $t8, $t8, $a3
        addiu   $t9, $zero, 300
        addiu   $a2, $a2, -1
        bne     $a2, $zero, .Lmoved
        nop
        jr      $ra
        nop
        .end span_moved

# t9 passes over 128 halfwords at 0x801C0000, addressed from a LUI and a masked index.
        .globl span_const
        .type span_const, @function
        .ent span_const
span_const:
.Lconst:
        andi    $t0, $t9, 127
        sll     $t0, $t0, 1
        lui     $t1, 0x801C
        addu    $t1, $t1, $t0
        lhu     $t2, 0($t1)
        addiu   $t3, $t9, 5
        addu    $t2, $t2, $t3
        sh      $t2, 0($t1)
        addiu   $t9, $t9, -1
        bne     $t9, $zero, .Lconst
        nop
        jr      $ra
        nop
        .end span_const

        HANDLER_DATA
        .align 4
image_table:
        .rept   64
        .word   0x01234567
        .endr
