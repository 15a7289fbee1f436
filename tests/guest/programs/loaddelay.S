#include "common.inc"
# Load-delay states at block entry and across runs of instructions: loads used 0 to 6 instructions after
# they issue, loads back to back and into the register already pending, into r0, loads in branch and jump
# delay slots, blocks entered both right after a load and from a place with nothing pending, MFC0, the
# byte/halfword/word and unaligned loads in chains, stores and multiply/divide between pending loads, the
# scratchpad and device registers in a hot loop, and runs of ALU instructions across cache lines. Each case
# runs in a loop of a few iterations so that its blocks are entered from several states. The parts that only
# the console can run (COP0, scratchpad, device registers) are left out of the Linux twin, which keeps the
# C library's calling convention (abicalls); their results stay in the scratch area below the stack.
# On the console, root counter 0 folded into s0 once per pass of each loop: a fold that charges the right
# cycles at the wrong instruction shows there.
        .macro  clock_mark
#ifndef __mips_abicalls
        lui     $at, 0x1F80
        lw      $at, 0x1100($at)
        sll     $s0, $s0, 1
        addu    $s0, $s0, $at
#endif
        .endm
        .set macro
        la      $t8, buf
        .set nomacro
        # Stores go below the stack pointer, outside the program's image.
        addiu   $a1, $sp, -64
        move    $t9, $ra
        li      $t0, 0
        li      $t1, 0
        li      $t2, 0
        li      $t3, 0
        li      $t4, 0
        li      $t5, 0
        li      $t6, 0
        li      $t7, 0
        li      $a2, 0
        li      $a3, 0
        li      $v1, 0
#ifndef __mips_abicalls
        li      $s0, 0
#endif

        # Each loaded word used at distance 0 to 6: the countdown cleared early, absorbed, or run out.
        li      $t7, 0
10:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        li      $t1, 0
        li      $t2, 0
        .irp d, 0, 1, 2, 3, 4, 5, 6
        lw      $t0, 0($t6)
        .rept \d
        addiu   $t2, $t2, 1
        .endr
        addu    $t1, $t1, $t0
        .endr
        # The same distances with the use a store, a branch and a load's base.
        .irp d, 0, 1, 2, 3
        lw      $t0, 4($t6)
        .rept \d
        xori    $t2, $t2, 0x55
        .endr
        sw      $t0, 0($a1)
        .endr
        .irp d, 0, 1, 3, 5
        lw      $t0, 8($t6)
        .rept \d
        sll     $t2, $t2, 1
        .endr
        beq     $t0, $zero, 11f
        addiu   $t3, $t3, 1
11:
        .endr
        .irp d, 0, 2, 4, 6
        lw      $t4, 64($t8)
        .rept \d
        srl     $t2, $t2, 1
        .endr
        lw      $t5, 0($t4)
        addu    $t1, $t1, $t5
        .endr
        sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        sw      $t3, 8($v0)
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 4
        bne     $t5, $zero, 10b
        addiu   $v0, $v0, 12

        # Back to back, superseded, into r0, read next or never.
        li      $t7, 0
20:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        lw      $t0, 0($t6)
        lw      $t1, 4($t6)
        lw      $t2, 8($t6)
        addu    $t3, $t0, $t1
        addu    $t3, $t3, $t2
        lw      $t4, 0($t6)
        lw      $t4, 4($t6)
        addu    $t3, $t3, $t4
        lw      $t5, 8($t6)
        lw      $t5, 12($t6)
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 2
        addiu   $a2, $a2, 3
        xor     $t3, $t3, $t5
        lw      $zero, 0($t6)
        addiu   $a3, $t7, 3
        addu    $a3, $a3, $zero
        lw      $zero, 4($t6)
        lw      $t0, 8($t6)
        addu    $t3, $t3, $t0
        lw      $zero, 12($t6)
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        addiu   $a2, $a2, 1
        lw      $t1, 0($t6)
        li      $t1, 5
        lw      $v1, 4($t6)
        lw      $t0, 0($t6)
        lw      $t0, 0($t6)
        lw      $t0, 4($t6)
        addu    $t3, $t3, $t0
        sw      $t3, 0($v0)
        sw      $a2, 4($v0)
        sw      $a3, 8($v0)
        sw      $t1, 12($v0)
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 5
        bne     $t5, $zero, 20b
        addiu   $v0, $v0, 16
        sw      $v1, 0($v0)
        addiu   $v0, $v0, 4

        # Loads in delay slots: the target reads at once, late or never; the loop's own back edge carries one.
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
        li      $t3, 0
        lw      $t0, 0($t8)
30:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        andi    $t5, $t7, 1
        beq     $t5, $zero, 31f
        lw      $t4, 4($t6)
        addiu   $t2, $t2, 7
        addiu   $t2, $t2, 3
        beq     $zero, $zero, 32f
        lw      $t4, 8($t6)
31:     addu    $t1, $t1, $t4
32:     andi    $t5, $t7, 2
        bne     $t5, $zero, 33f
        lw      $t4, 12($t6)
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 1
        addu    $t1, $t1, $t4
33:     addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t4
        andi    $t5, $t7, 1
        bne     $t5, $zero, 34f
        lw      $a2, 0($t6)
        addiu   $t3, $t3, 5
34:     addiu   $t3, $t3, 9
        addu    $t1, $t1, $t0
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 6
        bne     $t5, $zero, 30b
        lw      $t0, 16($t6)
        sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        sw      $t3, 8($v0)
        addiu   $v0, $v0, 12

        # One block entered by falling through right after a load and by a branch with nothing pending.
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
40:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        andi    $t5, $t7, 1
        bne     $t5, $zero, 41f
        nop
        lw      $t0, 0($t6)
41:     addu    $t1, $t1, $t0
        addiu   $t2, $t2, 1
        lw      $t3, 4($t6)
42:     addiu   $t2, $t2, 2
        addiu   $t2, $t2, 3
        addu    $t1, $t1, $t3
        clock_mark
        andi    $t5, $t7, 2
        beq     $t5, $zero, 43f
        nop
        lw      $t3, 8($t6)
        beq     $zero, $zero, 44f
        addiu   $t2, $t2, 1
43:     addiu   $t7, $t7, 1
        slti    $t5, $t7, 6
        bne     $t5, $zero, 40b
        nop
        beq     $zero, $zero, 45f
        nop
44:     addiu   $t7, $t7, 1
        slti    $t5, $t7, 6
        bne     $t5, $zero, 40b
        nop
45:     sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        addiu   $v0, $v0, 8

        # Calls: the callee entered with a load pending from the call's delay slot or with none, returning
        # with a load in its JR's delay slot that the caller reads at once or later.
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
50:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        jal     ldleaf
        lw      $t0, 0($t6)
        addu    $t1, $t1, $t3
        jal     ldleaf
        nop
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t3
        jal     ldleaf
        lw      $t0, 4($t6)
        # Through a loaded pointer (JALR at once after the load) into a function that reloads its return
        # address and jumps through it at once.
        lw      $t4, 80($t8)
        jalr    $t4
        lw      $t0, 8($t6)
        addu    $t1, $t1, $t3
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 4
        bne     $t5, $zero, 50b
        addu    $t1, $t1, $t3
        sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        addiu   $v0, $v0, 8

        # A list walk: each node's link loaded and branched on at once, its value used after the branch.
        li      $t7, 0
        li      $t1, 0
55:     lw      $t0, 84($t8)
        nop
56:     lw      $t2, 4($t0)
        lw      $t0, 0($t0)
        bne     $t0, $zero, 56b
        addu    $t1, $t1, $t2
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 3
        bne     $t5, $zero, 55b
        sll     $t1, $t1, 1
        sw      $t1, 0($v0)
        addiu   $v0, $v0, 4

        # Byte, halfword, word and unaligned loads in chains, indexes and pointers taken from loaded values.
        li      $t7, 0
60:     addu    $t6, $t8, $t7
        li      $t5, 0x1234
        li      $t4, -1
        lb      $t0, 1($t6)
        lbu     $t1, 2($t6)
        lb      $t2, 3($t6)
        lbu     $t3, 0($t6)
        addu    $a2, $t0, $t1
        addu    $a2, $a2, $t2
        addu    $a2, $a2, $t3
        andi    $t0, $t7, 6
        addu    $t0, $t0, $t8
        lh      $t1, 0($t0)
        lhu     $t2, 2($t0)
        lh      $t3, 4($t0)
        lhu     $t3, 6($t0)
        lwl     $t5, 3($t6)
        lwr     $t5, 0($t6)
        lwr     $t4, 5($t6)
        lwl     $t4, 8($t6)
        lwl     $a3, 2($t6)
        nop
        lwr     $a3, 1($t6)
        xor     $a2, $a2, $t1
        xor     $a2, $a2, $t2
        andi    $t0, $t2, 12
        addu    $t0, $t0, $t8
        lw      $t0, 0($t0)
        lbu     $t2, 0($t6)
        andi    $t2, $t2, 12
        addu    $t2, $t2, $t8
        lw      $t1, 0($t2)
        lw      $t2, 68($t8)
        lw      $t2, 0($t2)
        lw      $t2, 0($t2)
        lw      $t2, 0($t2)
        sw      $a2, 0($v0)
        sw      $t3, 4($v0)
        sw      $t5, 8($v0)
        sw      $t4, 12($v0)
        sw      $a3, 16($v0)
        sw      $t0, 20($v0)
        sw      $t1, 24($v0)
        sw      $t2, 28($v0)
        clock_mark
        addiu   $t7, $t7, 1
        slti    $a2, $t7, 5
        bne     $a2, $zero, 60b
        addiu   $v0, $v0, 32

        # Stores between pending loads, of the loaded register itself and of others, read back.
        li      $t7, 0
70:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        sw      $zero, 0($a1)
        sw      $zero, 4($a1)
        sw      $zero, 8($a1)
        lw      $t0, 0($t6)
        sw      $t0, 0($a1)
        lw      $t1, 4($t6)
        sb      $t1, 5($a1)
        sh      $t0, 6($a1)
        lhu     $t2, 8($t6)
        sh      $t2, 4($a1)
        lw      $t3, 12($t6)
        swl     $t3, 9($a1)
        swr     $t3, 10($a1)
        lw      $t4, 16($t6)
        sb      $t0, 11($a1)
        addu    $t4, $t4, $t0
        lw      $t5, 0($a1)
        lw      $a2, 4($a1)
        lw      $a3, 8($a1)
        sw      $t5, 0($v0)
        sw      $a2, 4($v0)
        sw      $a3, 8($v0)
        sw      $t4, 12($v0)
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 4
        bne     $t5, $zero, 70b
        addiu   $v0, $v0, 16

        # Multiply and divide between loads: MFLO/MFHI stalls with a load pending.
        li      $t7, 0
80:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        lw      $t0, 0($t6)
        mult    $t0, $t7
        lw      $t1, 4($t6)
        mflo    $t2
        lw      $t3, 8($t6)
        div     $zero, $t3, $t1
        lw      $t4, 12($t6)
        mfhi    $t5
        addu    $t5, $t5, $t4
        mflo    $a2
        multu   $t4, $t0
        lw      $a3, 0($t6)
        nop
        nop
        mflo    $v1
        mfhi    $t1
        divu    $zero, $t0, $t3
        addiu   $t2, $t2, 1
        lw      $t4, 4($t6)
        addiu   $t2, $t2, 1
        mfhi    $t0
        addu    $t4, $t4, $t0
        mtlo    $t4
        lw      $t0, 8($t6)
        mflo    $t3
        sw      $t2, 0($v0)
        sw      $t5, 4($v0)
        sw      $a2, 8($v0)
        sw      $v1, 12($v0)
        sw      $t1, 16($v0)
        sw      $t3, 20($v0)
        sw      $a3, 24($v0)
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 4
        bne     $t5, $zero, 80b
        addiu   $v0, $v0, 28

        # Runs of ALU instructions over several cache lines with a load pending at their start, in a loop
        # whose body spans several lines (missing the cache on the first pass only) and whose back edge
        # carries a load.
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
        li      $t3, 0
        .align  4
90:     sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        lw      $t0, 0($t6)
        addiu   $t1, $t1, 1
        xori    $t2, $t2, 0x33
        sll     $t4, $t1, 3
        srl     $t5, $t2, 1
        or      $t4, $t4, $t5
        nor     $t5, $t4, $t1
        subu    $t2, $t2, $t5
        sltu    $t5, $t2, $t4
        addu    $t1, $t1, $t5
        addu    $t1, $t1, $t0
        addiu   $t2, $t2, 9
        sra     $t5, $t2, 2
        xor     $t1, $t1, $t5
        lw      $t0, 4($t6)
        nop
        nop
        nop
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 2
        addiu   $t2, $t2, 3
        addiu   $t2, $t2, 4
        addiu   $t2, $t2, 5
        addiu   $t2, $t2, 6
        addiu   $t2, $t2, 7
        addiu   $t2, $t2, 8
        addu    $t3, $t3, $t0
        addu    $t3, $t3, $t4
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 5
        bne     $t5, $zero, 90b
        lw      $t4, 8($t6)
        sw      $t1, 0($v0)
        sw      $t2, 4($v0)
        sw      $t3, 8($v0)
        sw      $t4, 12($v0)
        addiu   $v0, $v0, 16

        # A leaf that only loads a byte and returns, entered with nothing pending and with a word load
        # pending: the byte load is priced like any RAM load (with the polling charge when one is set).
        jal     byteleaf
        nop
        sw      $t0, 0($v0)
        lw      $t1, 4($t8)
        jal     byteleaf
        nop
        sw      $t0, 4($v0)
        addu    $t1, $t1, $a2
        sw      $t1, 8($v0)
        addiu   $v0, $v0, 12

#ifndef __mips_abicalls
        # MFC0 and its register used next or later, behind a pending load, superseded by a load, into r0.
        # Root counter 0, read after the cases whose cycles a wrong fold would only shift in time.
        lui     $v1, 0x1F80
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
100:    sll     $t6, $t7, 2
        addu    $t6, $t6, $t8
        mfc0    $t0, $12
        addu    $t1, $t1, $t0
        mfc0    $t2, $15
        nop
        addu    $t1, $t1, $t2
        lw      $t3, 0($t6)
        mfc0    $t4, $12
        addu    $t1, $t1, $t3
        addu    $t1, $t1, $t4
        mfc0    $t5, $12
        lw      $t5, 4($t6)
        addu    $t1, $t1, $t5
        lw      $t0, 8($t6)
        nop
        mfc0    $a3, $12
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $a3
        mfc0    $zero, $12
        addiu   $t2, $t2, 1
        lw      $t4, 12($t6)
        mfc0    $t4, $12
        addu    $t1, $t1, $t4
        # The block right after a load, entered on odd passes from an MFC0 in a delay slot while an
        # earlier load's register still selects the tick (that register and the MFC0's then select it).
        andi    $t5, $t7, 1
        lw      $t0, 0($t6)
        addu    $t1, $t1, $t0
        bne     $t5, $zero, 101f
        mfc0    $a3, $12
        lw      $t4, 4($t6)
101:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $a3
        addu    $t1, $t1, $t4
        # A load into r0 whose countdown still runs when a load follows an MFC0: the run after that load
        # starts with r0's countdown left.
        lw      $zero, 8($t6)
        nop
        mfc0    $t5, $12
        lw      $t0, 12($t6)
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t0
        # The same with the load in a branch's delay slot and r0's countdown at 2, 1 and 0 when the
        # target (not after a load in the code) is entered.
        .irp k, 0, 1, 2
        lw      $zero, 8($t6)
        nop
        .rept \k
        addiu   $t2, $t2, 1
        .endr
        mfc0    $t5, $12
        beq     $zero, $zero, 102f
        lw      $t0, 12($t6)
        addiu   $t2, $t2, 5
102:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t0
        lw      $a2, 0x1100($v1)
        addu    $t1, $t1, $a2
        .endr
        # A block entered with nothing pending and the tick register's countdown run out, but r0's still
        # running (from a load into r0 behind an MFC0): a load in the block makes r0's tick.
        lw      $zero, 8($t6)
        nop
        mfc0    $t0, $12
        beq     $zero, $zero, 104f
        nop
        addiu   $t2, $t2, 9
104:    lw      $t4, 0($t6)
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t4
        # The block right after a load into t0, entered on odd passes by a jump whose delay slot loaded t0
        # from the scratchpad (countdown 0) or a device register (countdown 3) instead.
        andi    $t5, $t7, 1
        bne     $t5, $zero, 105f
        lw      $t0, 0($v1)
        lw      $t0, 0($t6)
105:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t0
        bne     $t5, $zero, 106f
        lw      $t0, 0x1074($v1)
        lw      $t0, 4($t6)
106:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t0
        # The block right after a load, entered with that load pending but r0's countdown still running.
        lw      $zero, 8($t6)
        nop
        mfc0    $a3, $12
        beq     $zero, $zero, 107f
        lw      $t0, 12($t6)
107:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t0
        lw      $a2, 0x1100($v1)
        addu    $t1, $t1, $a2
        # A countdown left on t5 (its commit's tick register, or'ed with an MFC0's register by a load,
        # stops ticking elsewhere), then selected again as the or of t4's and at's: inside a block entered
        # quietly with the tick register t4, and inside a block entered quietly that loads t4 itself.
        lw      $t5, 0($t6)
        nop
        mfc0    $s1, $12
        lw      $t4, 4($t6)
        addu    $t1, $t1, $t4
        addu    $t1, $t1, $t4
        beq     $zero, $zero, 108f
        nop
        addiu   $t2, $t2, 9
108:    mfc0    $at, $12
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t2
        lw      $t5, 0($t6)
        nop
        mfc0    $s1, $12
        lw      $t0, 4($t6)
        addu    $t1, $t1, $t0
        addu    $t1, $t1, $t0
        beq     $zero, $zero, 109f
        nop
        addiu   $t2, $t2, 9
109:    lw      $t4, 8($t6)
        addiu   $t2, $t2, 1
        mfc0    $at, $12
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        addu    $t1, $t1, $t4
        # LWC2 is priced 2 cycles more when no load has committed since the last one: after a load and
        # one instruction, after a longer run, right after a load or an MFC0, and after a scratchpad load
        # (no countdown) in a delay slot whose target starts a run.
        lw      $t0, 0($t6)
        addu    $t1, $t1, $t0
        lwc2    $0, 0($t8)
        lw      $t0, 4($t6)
        addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        lwc2    $1, 4($t8)
        lw      $t0, 8($t6)
        lwc2    $2, 8($t8)
        mfc0    $t4, $12
        lwc2    $3, 12($t8)
        beq     $zero, $zero, 103f
        lw      $t0, 0($v1)
        addiu   $t2, $t2, 5
103:    addiu   $t2, $t2, 1
        addiu   $t2, $t2, 1
        lwc2    $4, 16($t8)
        addu    $t1, $t1, $t0
        mfc2    $t4, $1
        addu    $t1, $t1, $t4
        clock_mark
        addiu   $t7, $t7, 1
        slti    $t5, $t7, 4
        bne     $t5, $zero, 100b
        mfc0    $t3, $12
        sw      $t1, 16($a1)
        sw      $t2, 20($a1)
        sw      $t3, 24($a1)

        # The scratchpad and device registers (interrupt status and mask, a root counter) in a hot loop.
        lui     $t6, 0x1F80
        li      $t0, 0x1357
        sw      $t0, 0($t6)
        sw      $t7, 4($t6)
        sw      $t8, 8($t6)
        li      $t7, 0
        li      $t1, 0
        li      $t2, 0
110:    lw      $t0, 0($t6)
        addu    $t1, $t1, $t0
        lw      $t3, 4($t6)
        lw      $t4, 0x1074($t6)
        addu    $t1, $t1, $t3
        lhu     $t5, 0x1070($t6)
        addu    $t1, $t1, $t4
        lw      $t0, 8($t6)
        lw      $t0, 0($t0)
        lw      $t3, 0x1100($t6)
        addu    $t1, $t1, $t5
        addu    $t1, $t1, $t0
        lbu     $t4, 1($t6)
        lw      $t5, 0x1110($t6)
        nop
        nop
        addu    $t2, $t2, $t3
        sw      $t1, 12($t6)
        lw      $a3, 12($t6)
        addu    $t2, $t2, $t4
        addu    $t2, $t2, $t5
        lwl     $t4, 5($t6)
        lwr     $t4, 2($t6)
        lb      $t5, 0x1074($t6)
        swl     $t4, 17($t6)
        swr     $t5, 18($t6)
        lw      $t0, 16($t6)
        addu    $t2, $t2, $t4
        addu    $t2, $t2, $t0
        clock_mark
        addiu   $t7, $t7, 1
        slti    $a2, $t7, 8
        bne     $a2, $zero, 110b
        lw      $a2, 0x1074($t6)
        sw      $t1, 28($a1)
        sw      $t2, 32($a1)
        sw      $a2, 36($a1)
        sw      $a3, 40($a1)
        sw      $s0, 44($a1)
        # A GTE command still running when LWC2 writes one of its data registers: the write does not wait.
        jal     gteleaf
        nop
#endif

        move    $ra, $t9
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

# Loads a byte and returns.
        .ent byteleaf
byteleaf:
        lbu     $t0, 0($t8)
        jr      $ra
        move    $a2, $zero
        .end byteleaf

# Reads the register loaded in its caller's delay slot at once and returns with a load in its own.
        .ent ldleaf
ldleaf: addu    $t2, $t2, $t0
        addiu   $t2, $t2, 3
        jr      $ra
        lw      $t3, 8($t6)
        .end ldleaf

# A frame: the return address saved and reloaded, a call with a load in its delay slot, JR at once after
# the return address's load.
        .ent ldframe
ldframe:
        addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        sw      $t0, 8($sp)
        jal     ldleaf
        lw      $t0, 8($sp)
        lw      $ra, 12($sp)
        jr      $ra
        addiu   $sp, $sp, 16
        .end ldframe

#ifndef __mips_abicalls
        .ent gteleaf
gteleaf:
        .word   0x4A180001      # RTPS
        lwc2    $0, 0($t8)
        jr      $ra
        move    $a2, $zero
        .end gteleaf
#endif

        .data
        .align 4
buf:    .word 0x80017F01, 0x12345678, 0x9ABCDEF0, 0x00C0FF3F, 0xAA55AA55, 0x7FFFFFFF, 0x80000000, 0x00000003
        .word 0xDEADBEEF, 0x01020304, 0xF0E0D0C0, 0x0000FFFF, 0x00000007, 0xFFFFFFF9, 0x00010001, 0x55AA55AA
        .word buf + 12, ptrs
ptrs:   .word ptrs + 4, buf + 20
fnptr:  .word ldframe
head:   .word node0
node0:  .word node1, 11
node1:  .word node2, 0x22
node2:  .word node3, -3
node3:  .word 0, 0x4000
