# Kernel routines that C cannot express: the exception handler that saves the running thread into its
# control block, the A0/B0/C0 call dispatchers, ChangeTh, the event-handler call with its fixed return
# address, and the jump into a booted program.

        .set    noreorder
        .set    noat

#define PCB_WORD 0x108
#define TCB_EPC 0x88
#define TCB_HI 0x8C
#define TCB_LO 0x90
#define TCB_SR 0x94
#define TCB_CAUSE 0x98
#define R(n) (8 + 4 * (n))

        .text

# Entered from the RAM vector at 0x80000080 with k0 holding this address. The running thread's registers go
# into the current TCB (word 0x108 names the process control block, whose first word is that TCB).
        .globl  exception_handler
        .type   exception_handler, @function
exception_handler:
        lw      $26, PCB_WORD($0)
        nop
        lw      $26, 0($26)
        nop
        sw      $1, R(1)($26)
        sw      $2, R(2)($26)
        sw      $3, R(3)($26)
        sw      $4, R(4)($26)
        sw      $5, R(5)($26)
        sw      $6, R(6)($26)
        sw      $7, R(7)($26)
        sw      $8, R(8)($26)
        sw      $9, R(9)($26)
        sw      $10, R(10)($26)
        sw      $11, R(11)($26)
        sw      $12, R(12)($26)
        sw      $13, R(13)($26)
        sw      $14, R(14)($26)
        sw      $15, R(15)($26)
        sw      $16, R(16)($26)
        sw      $17, R(17)($26)
        sw      $18, R(18)($26)
        sw      $19, R(19)($26)
        sw      $20, R(20)($26)
        sw      $21, R(21)($26)
        sw      $22, R(22)($26)
        sw      $23, R(23)($26)
        sw      $24, R(24)($26)
        sw      $25, R(25)($26)
        sw      $27, R(27)($26)
        sw      $28, R(28)($26)
        sw      $29, R(29)($26)
        sw      $30, R(30)($26)
        sw      $31, R(31)($26)
        mfhi    $1
        sw      $1, TCB_HI($26)
        mflo    $1
        sw      $1, TCB_LO($26)
        mfc0    $1, $14
        nop
        sw      $1, TCB_EPC($26)
        mfc0    $1, $12
        nop
        sw      $1, TCB_SR($26)
        mfc0    $1, $13
        nop
        sw      $1, TCB_CAUSE($26)
        li      $29, 0x8000FFF0
        jal     exception_dispatch
        move    $4, $26

# Leaves the exception into whichever thread is current now (a ChangeThread may have named another one).
        .globl  exception_return
        .type   exception_return, @function
exception_return:
        lw      $26, PCB_WORD($0)
        nop
        lw      $26, 0($26)
        nop
        lw      $1, TCB_HI($26)
        nop
        mthi    $1
        lw      $1, TCB_LO($26)
        nop
        mtlo    $1
        lw      $1, TCB_SR($26)
        nop
        mtc0    $1, $12
        lw      $1, R(1)($26)
        lw      $2, R(2)($26)
        lw      $3, R(3)($26)
        lw      $4, R(4)($26)
        lw      $5, R(5)($26)
        lw      $6, R(6)($26)
        lw      $7, R(7)($26)
        lw      $8, R(8)($26)
        lw      $9, R(9)($26)
        lw      $10, R(10)($26)
        lw      $11, R(11)($26)
        lw      $12, R(12)($26)
        lw      $13, R(13)($26)
        lw      $14, R(14)($26)
        lw      $15, R(15)($26)
        lw      $16, R(16)($26)
        lw      $17, R(17)($26)
        lw      $18, R(18)($26)
        lw      $19, R(19)($26)
        lw      $20, R(20)($26)
        lw      $21, R(21)($26)
        lw      $22, R(22)($26)
        lw      $23, R(23)($26)
        lw      $24, R(24)($26)
        lw      $25, R(25)($26)
        lw      $27, R(27)($26)
        lw      $28, R(28)($26)
        lw      $29, R(29)($26)
        lw      $30, R(30)($26)
        lw      $31, R(31)($26)
        lw      $26, TCB_EPC($26)
        nop
        jr      $26
        rfe

# Call dispatchers behind the trampolines at 0xA0, 0xB0 and 0xC0: t1 (r9) holds the function number. A number
# past the table or with no entry is recorded and ends the run.
        .macro  CALL_DISPATCH name, table, count, vector
        .globl  \name
        .type   \name, @function
\name:
        sltiu   $10, $9, \count
        beq     $10, $0, 1f
        sll     $10, $9, 2
        lui     $11, %hi(\table)
        addu    $11, $11, $10
        lw      $11, %lo(\table)($11)
        nop
        beq     $11, $0, 1f
        nop
        jr      $11
        nop
1:      li      $4, \vector
        move    $5, $9
        j       kernel_unimplemented
        move    $6, $31
        .endm

        CALL_DISPATCH a0_dispatch, a0_table, 0xB0, 0xA0
        CALL_DISPATCH b0_dispatch, b0_table, 0x60, 0xB0
        CALL_DISPATCH c0_dispatch, c0_table, 0x20, 0xC0

# B(10h) ChangeTh(handle). A leaf that keeps the stack pointer as it found it: a scheduler may resume the
# old thread at its return address, so nothing may be left to undo after the system call. The old thread sees
# v0 = 1 when it runs again; a handle that names no thread in use returns 0xFFFFFFFF and switches nothing.
        .globl  b0_change_thread
        .type   b0_change_thread, @function
b0_change_thread:
        srl     $10, $4, 16
        li      $11, 0xFF00
        bne     $10, $11, 1f
        andi    $10, $4, 0xFFFF
        sll     $11, $10, 7
        sll     $10, $10, 6
        addu    $10, $10, $11            # index * 192
        lw      $11, 0x114($0)
        nop
        sltu    $11, $10, $11
        beq     $11, $0, 1f
        nop
        lw      $11, 0x110($0)
        nop
        addu    $5, $11, $10
        lw      $11, 0($5)
        li      $10, 0x4000
        bne     $11, $10, 1f
        nop
        li      $2, 1
        li      $4, 3
        syscall 0
        jr      $31
        nop
1:      jr      $31
        li      $2, -1

# Runs an event handler with ra at deliver_event_ret, the fixed return address the BIOS profile exports.
        .globl  event_call_handler
        .type   event_call_handler, @function
event_call_handler:
        addiu   $29, $29, -8
        sw      $31, 4($29)
        la      $31, deliver_event_ret
        jr      $4
        nop
        .globl  deliver_event_ret
        .type   deliver_event_ret, @function
deliver_event_ret:
        lw      $31, 4($29)
        addiu   $29, $29, 8
        jr      $31
        nop

# Ends the run: the runtime stops when guest control reaches address 0.
        .globl  kernel_halt
        .type   kernel_halt, @function
kernel_halt:
        jr      $0
        nop

# exe_start(pc, gp, sp): enters a booted program with interrupts on; its return to ra = 0 ends the run.
        .globl  exe_start
        .type   exe_start, @function
exe_start:
        move    $28, $5
        move    $29, $6
        move    $30, $6
        li      $1, 0x40000401
        mtc0    $1, $12
        move    $31, $0
        jr      $4
        nop

        .globl  sys_enter_critical
        .type   sys_enter_critical, @function
sys_enter_critical:
        li      $4, 1
        syscall 0
        jr      $31
        nop

        .globl  sys_exit_critical
        .type   sys_exit_critical, @function
sys_exit_critical:
        li      $4, 2
        syscall 0
        jr      $31
        nop
