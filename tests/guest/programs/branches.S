#include "common.inc"
# Every branch taken and not taken, with the delay slot always executed, the link forms writing r31 either
# way, J, JAL and JALR. Each case stores a word built from what ran.
        .set macro
        .set nomacro
        move    $t9, $ra
        li      $t0, -5
        li      $t1, 5
        li      $t2, 0
        # BEQ taken / not taken
        li      $t3, 0
        beq     $t1, $t1, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      sw      $t3, 0($v0)
        li      $t3, 0
        beq     $t0, $t1, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      sw      $t3, 4($v0)
        li      $t3, 0
        bne     $t0, $t1, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      sw      $t3, 8($v0)
        li      $t3, 0
        bne     $t1, $t1, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      sw      $t3, 12($v0)
        # BLEZ / BGTZ / BLTZ / BGEZ on -5, 0, 5
        li      $t3, 0
        blez    $t0, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      blez    $t2, 1f
        addiu   $t3, $t3, 2
        addiu   $t3, $t3, 32
1:      blez    $t1, 1f
        addiu   $t3, $t3, 4
        addiu   $t3, $t3, 64
1:      sw      $t3, 16($v0)
        li      $t3, 0
        bgtz    $t0, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      bgtz    $t2, 1f
        addiu   $t3, $t3, 2
        addiu   $t3, $t3, 32
1:      bgtz    $t1, 1f
        addiu   $t3, $t3, 4
        addiu   $t3, $t3, 64
1:      sw      $t3, 20($v0)
        li      $t3, 0
        bltz    $t0, 1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      bltz    $t2, 1f
        addiu   $t3, $t3, 2
        addiu   $t3, $t3, 32
1:      bgez    $t0, 1f
        addiu   $t3, $t3, 4
        addiu   $t3, $t3, 64
1:      bgez    $t2, 1f
        addiu   $t3, $t3, 8
        addiu   $t3, $t3, 128
1:      sw      $t3, 24($v0)
        # J over a word; JAL and JALR to a leaf that doubles t4
        li      $t3, 0
        j       1f
        addiu   $t3, $t3, 1
        addiu   $t3, $t3, 16
1:      sw      $t3, 28($v0)
        li      $t4, 21
        jal     leaf
        addiu   $t4, $t4, 1
        sw      $t4, 32($v0)
        .set macro
        la      $t5, leaf
        .set nomacro
        jalr    $t5
        addiu   $t4, $t4, 1
        sw      $t4, 36($v0)
        # BLTZAL / BGEZAL link even when not taken: record ra relative to the branch
        bltzal  $t1, 1f
        nop
2:      .set macro
        la      $t6, 2b
        .set nomacro
        subu    $t3, $ra, $t6
        sw      $t3, 40($v0)
        bgezal  $t1, 1f
        nop
1:      .set macro
        la      $t6, 1b
        .set nomacro
        subu    $t3, $ra, $t6
        sw      $t3, 44($v0)
        # A counted loop whose branch sits on the loop's last word
        li      $t3, 0
        li      $t5, 10
3:      addiu   $t5, $t5, -1
        bgtz    $t5, 3b
        addiu   $t3, $t3, 3
        sw      $t3, 48($v0)
        move    $ra, $t9
        addiu   $v0, $v0, 52
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .ent leaf
leaf:   jr      $ra
        sll     $t4, $t4, 1
        .end leaf
