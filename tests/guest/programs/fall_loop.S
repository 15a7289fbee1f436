#include "common.inc"
#include "mixed_pass.inc"
# A loop whose first block ends with a branch to its own fall-through, a load in its delay slot, so that both
# ways of the branch reach the loop's second block (which the fast form runs on into): 20,000 passes over a
# 256-byte table in RAM outside the program's image (the text guard covers the image, whose stores take
# the bus), long enough for event steps and the interrupt check's service cadence to fall at both
# block ends. Writes the table's 64 words, then t2, t6 and t7 as the last pass left them.
        .set macro
        MIXED_TABLE fill
        .set nomacro
        li      $t9, 20000
        li      $t6, 0
        li      $t7, 0
        MIXED_PASSES pass
        MIXED_TABLE_OUT copy
        sw      $t2, 0($v0)
        sw      $t6, 4($v0)
        sw      $t7, 8($v0)
        addiu   $v0, $v0, 12
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
