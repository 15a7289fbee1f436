#include "common.inc"
# Coprocessor 2 traffic: control and data moves both ways, vertices through LWC2 and MTC2, RTPT, NCLIP and
# AVSZ3, results back through MFC2, CFC2 and SWC2. Two triangles, one facing each way.
        .set macro
        la      $t8, control
        la      $t9, triangles
        .set nomacro
        lw      $t0, 0($t8)
        lw      $t1, 4($t8)
        ctc2    $t0, $0                 # RT11 RT12
        ctc2    $t1, $1                 # RT13 RT21
        lw      $t0, 8($t8)
        lw      $t1, 12($t8)
        ctc2    $t0, $2                 # RT22 RT23
        ctc2    $t1, $3                 # RT31 RT32
        lw      $t0, 16($t8)
        lw      $t1, 20($t8)
        ctc2    $t0, $4                 # RT33
        ctc2    $t1, $5                 # TRX
        lw      $t0, 24($t8)
        lw      $t1, 28($t8)
        ctc2    $t0, $6                 # TRY
        ctc2    $t1, $7                 # TRZ
        lw      $t0, 32($t8)
        lw      $t1, 36($t8)
        ctc2    $t0, $24                # OFX
        ctc2    $t1, $25                # OFY
        lw      $t0, 40($t8)
        lw      $t1, 44($t8)
        ctc2    $t0, $26                # H
        ctc2    $t1, $29                # ZSF3
        cfc2    $t2, $26                # H reads back sign-extended from 16 bits
        cfc2    $t3, $4
        sw      $t2, 0($v0)
        sw      $t3, 4($v0)
        addiu   $v0, $v0, 8
        addiu   $t7, $zero, 2
1:      lwc2    $0, 0($t9)              # VXY0, VZ0 from memory
        lwc2    $1, 4($t9)
        lwc2    $2, 8($t9)              # VXY1, VZ1
        lwc2    $3, 12($t9)
        lw      $t0, 16($t9)            # VXY2, VZ2 through general registers
        lw      $t1, 20($t9)
        mtc2    $t0, $4
        mtc2    $t1, $5
        .word   0x4A280030              # RTPT
        .word   0x4B400006              # NCLIP
        mfc2    $t2, $24                # MAC0: the winding
        nop
        sw      $t2, 0($v0)
        .word   0x4B58002D              # AVSZ3
        mfc2    $t3, $7                 # OTZ
        cfc2    $t4, $31                # FLAG
        sw      $t3, 4($v0)
        sw      $t4, 8($v0)
        swc2    $12, 12($v0)            # SXY0..2
        swc2    $13, 16($v0)
        swc2    $14, 20($v0)
        swc2    $17, 24($v0)            # SZ1..3
        swc2    $18, 28($v0)
        swc2    $19, 32($v0)
        mfc2    $t5, $9                 # IR1
        addiu   $t7, $t7, -1
        sw      $t5, 36($v0)
        addiu   $t9, $t9, 24
        bne     $t7, $zero, 1b
        addiu   $v0, $v0, 40
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests

        .data
control:
        .word 0x00000800, 0x00000000, 0x00000800, 0x00000000, 0x00000800   # identity, 1.0 = 0x1000 >> 1
        .word 0x00000010, 0xFFFFFFF0, 0x00000400                           # TRX, TRY, TRZ
        .word 0x00A00000, 0x00780000, 0x0000F000, 0x00000155                # OFX, OFY (16.16), H, ZSF3
triangles:
        .word 0xFF9C0000, 0x00000064, 0x00640000, 0x000000C8, 0x0064FF9C, 0x0000012C
        .word 0x0064FF9C, 0x00000200, 0x00640000, 0x00000180, 0xFF9C0000, 0x00000100
