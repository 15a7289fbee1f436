#include "common.inc"
#include "exception_record.inc"
# The coprocessor 0 condition branches: BC0F raises Coprocessor Unusable (the console has no COP0 condition).
        INSTALL_HANDLER
        ROW     .Lr_bc0f
.Lr_bc0f: .word   0x41000000               # BC0F
        nop
        RECORD  .Lr_bc0f
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        HANDLER
