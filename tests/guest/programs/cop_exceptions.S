#include "common.inc"
#include "exception_record.inc"
# Words the CPU traps on, in kernel mode: the coprocessor 0 loads and stores, coprocessors 1 and 3 with their
# SR enable bit clear and set, unassigned primary opcodes and SPECIAL functions, a TLB operation, reads of
# unused COP0 registers, and a trapping word in a branch delay slot. One RECORD per row.
        INSTALL_HANDLER
        ROW     .Lr_lwc0
.Lr_lwc0: .word   0xC0000000               # LWC0 $0, 0($zero)
        RECORD  .Lr_lwc0
        ROW     .Lr_swc0
.Lr_swc0: .word   0xE0000000               # SWC0 $0, 0($zero)
        RECORD  .Lr_swc0
        ROW     .Lr_cop1
.Lr_cop1: .word   0x44000000               # MFC1 $zero, $0 with CU1 clear
        RECORD  .Lr_cop1
        li      $t0, 0x20000000          # CU1
        mtc0    $t0, $12
        ROW     .Lr_cop1e
.Lr_cop1e: .word  0x44000000               # the same with CU1 set: no effect
        mtc0    $zero, $12
        RECORD  .Lr_cop1e
        ROW     .Lr_lwc3
.Lr_lwc3: .word   0xCC000000               # LWC3 with CU3 clear
        RECORD  .Lr_lwc3
        li      $t0, 0x80000000          # CU3
        mtc0    $t0, $12
        ROW     .Lr_lwc3e
.Lr_lwc3e: .word  0xCC000000               # the same with CU3 set: no effect
        mtc0    $zero, $12
        RECORD  .Lr_lwc3e
        ROW     .Lr_swc1
.Lr_swc1: .word   0xE4000000               # SWC1 with CU1 clear
        RECORD  .Lr_swc1
        ROW     .Lr_prim
.Lr_prim: .word   0xFC000000               # primary opcode 3Fh
        RECORD  .Lr_prim
        ROW     .Lr_spec
.Lr_spec: .word   0x0000003F               # SPECIAL function 3Fh
        RECORD  .Lr_spec
        ROW     .Lr_tlbr
.Lr_tlbr: .word   0x42000001               # TLBR
        RECORD  .Lr_tlbr
        ROW     .Lr_cfc0
.Lr_cfc0: .word   0x40480000               # CFC0 $t0, $0
        RECORD  .Lr_cfc0
        ROW     .Lr_mfc0
.Lr_mfc0: .word   0x40080000               # MFC0 $t0, $0 (Index)
        RECORD  .Lr_mfc0
        la      $t0, .Lr_dsto
        sw      $t0, 0x280($t9)
        ROW     .Lr_ds
.Lr_ds:   beq     $zero, $zero, .Lr_dsto
        .word   0xE0000000               # SWC0 in the delay slot
.Lr_dsto: RECORD  .Lr_ds
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        HANDLER
