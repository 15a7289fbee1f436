#include "common.inc"
        .set macro
# Interpreter-only behaviour: trapping arithmetic wraps, division by zero, address errors (also in a delay
# slot), SYSCALL, RFE and MTC0 to CAUSE. The program first installs an exception handler at 0x80000080
# that records CAUSE, EPC, BadVaddr and SR at 0x80000200 and continues at the word in 0x80000280 (or, for
# a system call, returns to the caller through address 0).
        move    $a2, $a0                 # output base (a0 carries system call numbers below)
        move    $a1, $ra
        .set macro
        la      $t0, handler
        la      $t1, handler_end
        li      $t2, 0x80000080
        .set nomacro
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t2)
        bne     $t0, $t1, 1b
        addiu   $t2, $t2, 4
        lui     $t9, 0x8000              # kernel variables
        # 0-2: ADD/ADDI/SUB wrap without a trap
        lui     $t0, 0x7FFF
        ori     $t0, $t0, 0xFFFF
        li      $t1, 1
        add     $t2, $t0, $t1
        sw      $t2, 0($v0)
        addi    $t2, $t0, 1
        sw      $t2, 4($v0)
        lui     $t0, 0x8000
        sub     $t2, $t0, $t1
        sw      $t2, 8($v0)
        # 3-10: division by zero and the one overflowing quotient
        li      $t0, 7
        div     $zero, $t0, $zero
        mflo    $t2
        mfhi    $t3
        sw      $t2, 12($v0)
        sw      $t3, 16($v0)
        li      $t0, -7
        div     $zero, $t0, $zero
        mflo    $t2
        mfhi    $t3
        sw      $t2, 20($v0)
        sw      $t3, 24($v0)
        divu    $zero, $t0, $zero
        mflo    $t2
        mfhi    $t3
        sw      $t2, 28($v0)
        sw      $t3, 32($v0)
        lui     $t0, 0x8000
        li      $t1, -1
        div     $zero, $t0, $t1
        mflo    $t2
        mfhi    $t3
        sw      $t2, 36($v0)
        sw      $t3, 40($v0)
        # 11-14: LW from an odd address
        .set macro
        la      $t0, 2f
        .set nomacro
        sw      $t0, 0x280($t9)
        li      $t1, 0x80100001
f1:     lw      $t2, 0($t1)
2:      addiu   $v0, $v0, 44
        la      $a3, f1
        jal     copy_record
        nop
        # 15-18: SW misaligned
        .set macro
        la      $t0, 2f
        .set nomacro
        sw      $t0, 0x280($t9)
        li      $t1, 0x80100002
f2:     sw      $t2, 0($t1)
2:      la      $a3, f2
        jal     copy_record
        nop
        # 19-22: SH odd
        .set macro
        la      $t0, 2f
        .set nomacro
        sw      $t0, 0x280($t9)
        li      $t1, 0x80100003
f3:     sh      $t2, 0($t1)
2:      la      $a3, f3
        jal     copy_record
        nop
        # 23-26: JR to a misaligned target
        .set macro
        la      $t0, 2f
        .set nomacro
        sw      $t0, 0x280($t9)
        li      $t1, 0x80010002
f4:     jr      $t1
        nop
2:      la      $a3, f4
        jal     copy_record
        nop
        # 27-30: LH in a branch delay slot
        .set macro
        la      $t0, 2f
        .set nomacro
        sw      $t0, 0x280($t9)
        li      $t1, 0x80100005
f5:     beq     $zero, $zero, 3f
        lh      $t2, 0($t1)
3:      nop
2:      la      $a3, f5
        jal     copy_record
        nop
        # 31-34: SYSCALL 1 (enter critical section) with SR bit 0 set, then SYSCALL 2
        li      $t0, 0x0401
        mtc0    $t0, $12
        move    $t8, $v0
        li      $a0, 1
        syscall
        move    $t7, $v0
        move    $v0, $t8
        sw      $t7, 0($v0)
        mfc0    $t0, $12
        nop
        sw      $t0, 4($v0)
        li      $a0, 2
        syscall
        mfc0    $t0, $12
        nop
        sw      $t0, 8($v0)
        mtc0    $zero, $12
        nop
        sw      $zero, 12($v0)
        addiu   $v0, $v0, 16
        # 35-38: SYSCALL 5 goes through the vector
        li      $a0, 5
sys5:   syscall
        la      $a3, sys5
        jal     copy_record
        nop
        # 39: RFE pops the mode stack (into user mode: CU0 keeps COP0 usable there)
        lui     $t0, 0x1000
        ori     $t0, $t0, 0x3C
        mtc0    $t0, $12
        nop
        rfe
        mfc0    $t1, $12
        nop
        sw      $t1, 0($v0)
        mtc0    $zero, $12
        # 40: MTC0 to CAUSE writes only the software-interrupt bits
        li      $t0, -1
        mtc0    $t0, $13
        nop
        mfc0    $t1, $13
        nop
        mtc0    $zero, $13
        sw      $t1, 4($v0)
        addiu   $v0, $v0, 8
        move    $ra, $a1
        jr      $ra
        subu    $v0, $v0, $a2
        .end run_tests

        # Appends CAUSE, EPC minus the expected address in a3, BadVaddr and SR of the last exception.
        .ent copy_record
copy_record:
        lui     $t9, 0x8000
        lw      $t0, 0x200($t9)
        lw      $t1, 0x204($t9)
        lw      $t2, 0x208($t9)
        lw      $t3, 0x20C($t9)
        sw      $t0, 0($v0)
        subu    $t1, $t1, $a3
        sw      $t1, 4($v0)
        sw      $t2, 8($v0)
        sw      $t3, 12($v0)
        jr      $ra
        addiu   $v0, $v0, 16
        .end copy_record

        # Copied to 0x80000080. Kernel-area loads deliver their value one instruction late, hence the nops.
handler:
        lui     $k0, 0x8000
        mfc0    $k1, $13
        nop
        sw      $k1, 0x200($k0)
        mfc0    $k1, $14
        nop
        sw      $k1, 0x204($k0)
        mfc0    $k1, $8
        nop
        sw      $k1, 0x208($k0)
        mfc0    $k1, $12
        nop
        sw      $k1, 0x20C($k0)
        mfc0    $k1, $13
        nop
        andi    $k1, $k1, 0x7C
        addiu   $k1, $k1, -0x20
        beq     $k1, $zero, 1f
        nop
        lw      $k1, 0x280($k0)
        nop
        jr      $k1
        rfe
1:      jr      $zero
        rfe
handler_end:
