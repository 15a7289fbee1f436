#include "common.inc"
        .set macro
# One instruction of each widescreen culling-site kind, each run once on a value near the 4:3 screen edges and
# its result stored. The test names the sites by their words (each unique in the image): on a widened frame
# the stored words are the widened results, otherwise the console's.
        # clip-edge X load: the words 0, 320 and 319 loaded by one LW (0x8CA60000, lw a2, 0(a1))
        li      $t4, 0
        li      $t5, 320
        li      $t6, 319
        li      $t7, 3
1:      sw      $t4, 0($v0)
        move    $a1, $v0
        lw      $a2, 0($a1)
        nop
        sw      $a2, 0($v0)
        addiu   $v0, $v0, 4
        move    $t4, $t5
        move    $t5, $t6
        addiu   $t7, $t7, -1
        bnez    $t7, 1b
        nop
        # bias: addiu a3, t0, 10 (0x2507000A) with t0 = 300
        li      $t0, 300
        addiu   $a3, $t0, 10
        sw      $a3, 0($v0)
        # slti: slti t1, t0, 320 (0x29090140) with t0 = 330
        li      $t0, 330
        slti    $t1, $t0, 320
        sw      $t1, 4($v0)
        # range: sltiu t2, t0, 320 (0x2D0A0140) with t0 = 350
        li      $t0, 350
        sltiu   $t2, $t0, 320
        sw      $t2, 8($v0)
        # negated subtract: subu t3, zero, t0 (0x00085823) with t0 = 5
        li      $t0, 5
        subu    $t3, $zero, $t0
        sw      $t3, 12($v0)
        # bltz t8 (0x07000002) with t8 = -20: 1 when taken
        li      $t8, -20
        li      $t1, 1
        bltz    $t8, 2f
        nop
        li      $t1, 0
2:      sw      $t1, 16($v0)
        # bgez t9 (0x07210002) with t9 = -20: 1 when taken
        li      $t9, -20
        li      $t1, 1
        bgez    $t9, 3f
        nop
        li      $t1, 0
3:      sw      $t1, 20($v0)
        # branch keep: beq v1, v1 (0x10630002): 1 when taken
        li      $t1, 1
        beq     $v1, $v1, 4f
        nop
        li      $t1, 0
4:      sw      $t1, 24($v0)
        # angle: addiu a2, zero, 512 (0x24060200)
        addiu   $a2, $zero, 512
        sw      $a2, 28($v0)
        # signed X bounds: ori a3, zero, 100 (0x34070064) and lui t3, 1 (0x3C0B0001)
        ori     $a3, $zero, 100
        sw      $a3, 32($v0)
        lui     $t3, 1
        sw      $t3, 36($v0)
        # depth: slti t4, t0, 300 (0x290C012C) with t0 = 350
        li      $t0, 350
        slti    $t4, $t0, 300
        sw      $t4, 40($v0)
        addiu   $v0, $v0, 44
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
