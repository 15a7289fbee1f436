#include "common.inc"
#include "mixed_pass.inc"
        .set macro
# fall_loop's loop with root counter 2 interrupting it about every 2,000 cycles (clock / 8, target 250, reset
# and interrupt at the target, repeated): interrupts fall pending at both of the loop's block ends, the first
# of which (a branch to its own fall-through) the fast form runs on from. The handler counts them and keeps
# the last 64 resume addresses (EPC) in a ring, so a delivery at another instruction shows in RAM. Writes the
# count, then the table's 64 words.
        INSTALL_VECTOR vector
        la      $t4, count
        sw      $zero, 0($t4)
        MIXED_IRQ_PASSES fill, pass, 20000
        nop
        .set macro
        la      $t4, count
        lw      $t5, 0($t4)
        nop
        sw      $t5, 0($v0)
        addiu   $v0, $v0, 4
        MIXED_TABLE_OUT copy
        jr      $ra
        subu    $v0, $v0, $a0

handler:
        HANDLER_RING 63, 2
        sw      $k0, 0($k1)              # ring[count % 64] = EPC
        COUNTER2_RETURN

        .end run_tests

        HANDLER_DATA
