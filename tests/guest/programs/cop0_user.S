#include "common.inc"
#include "exception_record.inc"
# Coprocessor 0 in user mode (entered by RFE with KUp set): every COP0 access but a read of the garbage registers
# 16-31 raises Coprocessor Unusable while CU0 is clear, before the Reserved Instruction a TLB operation raises in
# kernel mode; with CU0 set COP0 runs. The handler returns in kernel mode. The translator compiles all of it.
        INSTALL_HANDLER
        ROW     .Lr_sr
        li      $t0, 8                   # KUp: RFE enters user mode
        mtc0    $t0, $12
        rfe
.Lr_sr:   mfc0    $t0, $12
        RECORD  .Lr_sr
        ROW     .Lr_tlbr
        li      $t0, 8
        mtc0    $t0, $12
        rfe
.Lr_tlbr: .word   0x42000001               # TLBR: unusable, not reserved
        RECORD  .Lr_tlbr
        ROW     .Lr_rfe
        li      $t0, 8
        mtc0    $t0, $12
        rfe
.Lr_rfe:  rfe
        RECORD  .Lr_rfe
        ROW     .Lr_junk
        li      $t0, 8
        mtc0    $t0, $12
        rfe
.Lr_junk: mfc0    $t0, $16                 # a garbage register: no exception...
        mfc0    $t0, $12                 # ...so this one traps, 4 bytes on
        RECORD  .Lr_junk
        ROW     .Lr_cu0
        li      $t0, 0x10000008          # CU0 and KUp
        mtc0    $t0, $12
        rfe
.Lr_cu0:  mfc0    $t0, $12                 # CU0 set: runs
        mtc0    $zero, $12               # back to kernel mode
        RECORD  .Lr_cu0
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        HANDLER
