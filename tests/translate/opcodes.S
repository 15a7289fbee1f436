# Every instruction of the R3000A at least once, for checking the translator's decoder against objdump.
        .set    noreorder
        .set    noat
        .text
        .globl  start
start:
        sll     $1, $2, 31
        srl     $3, $4, 1
        sra     $5, $6, 16
        sllv    $7, $8, $9
        srlv    $10, $11, $12
        srav    $13, $14, $15
        jr      $31
        jalr    $4
        jalr    $5, $4
        syscall
        syscall 0x12345
        break
        break   7
        break   0x3ff, 5
        mfhi    $3
        mthi    $3
        mflo    $16
        mtlo    $17
        mult    $1, $2
        multu   $3, $4
        div     $0, $5, $6
        divu    $0, $7, $8
        add     $1, $2, $3
        addu    $4, $5, $6
        sub     $7, $8, $9
        subu    $10, $11, $12
        and     $13, $14, $15
        or      $16, $17, $18
        xor     $19, $20, $21
        nor     $22, $23, $24
        slt     $25, $26, $27
        sltu    $28, $29, $30
        bltz    $3, start
        bgez    $4, 1f
        bltzal  $5, start
        bgezal  $6, 1f
1:      j       start
        jal     start
        beq     $1, $2, start
        bne     $3, $4, 1b
        blez    $5, 1b
        bgtz    $6, 2f
        addi    $1, $2, -5
        addiu   $3, $4, 32767
        slti    $5, $6, -32768
        sltiu   $7, $8, -1
        andi    $9, $10, 0xffff
        ori     $11, $12, 0x1234
        xori    $13, $14, 0x8000
        lui     $15, 0xbfc0
2:      lb      $1, -4($2)
        lh      $3, 2($4)
        lwl     $5, 3($6)
        lw      $7, 0x7ff0($8)
        lbu     $9, -1($10)
        lhu     $11, 0($12)
        lwr     $13, 0($14)
        sb      $15, 1($16)
        sh      $17, -2($18)
        swl     $19, 3($20)
        sw      $21, -32768($22)
        swr     $23, 0($24)
        mfc0    $1, $12
        mtc0    $2, $14
        mfc0    $3, $13
        mtc0    $4, $3
        rfe
        mfc2    $1, $3
        cfc2    $2, $31
        mtc2    $3, $0
        ctc2    $4, $30
        lwc2    $5, 8($29)
        swc2    $6, -8($29)
        # GTE commands: RTPS, NCLIP, OP, DPCS, INTPL, MVMVA, NCDS, CDP, NCDT, NCCS, CC, NCS, NCT, SQR, DCPL,
        # DPCT, AVSZ3, AVSZ4, RTPT, GPF, GPL, NCCT
        .word   0x4a180001, 0x4b400006, 0x4b70000c, 0x4a780010, 0x4a980011, 0x4a4b6012, 0x4ae80013
        .word   0x4b280014, 0x4bf80016, 0x4b10001b, 0x4b58001c, 0x4ac8041e, 0x4bd80420, 0x4aa00428
        .word   0x4a680029, 0x4bf8002a, 0x4b58002d, 0x4b68002e, 0x4a280030, 0x4b98003d, 0x4ba8003e
        .word   0x4bf8003f
        # TLB operations (present in the encoding, absent from the console)
        tlbr
        tlbwi
        tlbwr
        tlbp
        # Reserved primary opcodes, SPECIAL functions and coprocessor forms.
        .word   0x40000000 | (1 << 21), 0x00000001, 0x00000005, 0x0000000e, 0x00000014, 0x0000003f
        .word   0x50000000, 0x60000000, 0x70000000, 0x9c000000, 0xb0000000, 0xbc000000, 0xd0000000
        .word   0xf0000000, 0xfc000000
        # Words with fields the CPU ignores (a disassembler shows them as data).
        .word   0x03e00808, 0x00200010, 0x00220818, 0x3c410000, 0x04420000
        nop
