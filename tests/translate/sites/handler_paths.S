# Exception-handler paths for the translator's handler-exit rule. From `handler`: a call whose callee
# returns (not an exit), a branch, a J into a tail, two ordinary returns (RFE in the delay slot, RFE earlier
# in the block) and two jumps that leave the handler elsewhere (jr t3 after loading a hook, jr t1 in the
# tail). `unrelated` is never reached from the handler, so its jump is no exit.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl handler
handler:
        mfc0    $k0, $14
        beq     $a0, $zero, 2f
        nop
        jal     helper
        nop
        lw      $t0, 0x100($zero)
        nop
        bne     $t0, $zero, 3f
        nop
        j       tail
        nop
2:      jr      $k0
        rfe
3:      lw      $t3, 0x104($zero)
        nop
        jr      $t3
        nop
tail:
        lw      $t1, 0x108($zero)
        bne     $t1, $zero, 4f
        nop
        rfe
        jr      $k0
        nop
4:      jr      $t1
        nop
helper:
        jr      $ra
        nop
unrelated:
        jr      $t2
        nop
