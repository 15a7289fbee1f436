# The interpreter benchmark's two loops (bench_interpreter.cpp encodes the same words), as a guest program
# that the translator turns into the translated benchmark's game unit. mixed_loop sits at the link address.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl mixed_loop
mixed_loop:
        andi    $t0, $t9, 63
        sll     $t0, $t0, 2
        addu    $t1, $t8, $t0
        lw      $t2, 0($t1)
        addiu   $t3, $t9, 7
        xor     $t2, $t2, $t3
        srl     $t4, $t2, 3
        addu    $t2, $t2, $t4
        sw      $t2, 0($t1)
        slt     $t5, $t2, $zero
        beq     $t5, $zero, 1f
        lhu     $t6, 2($t1)
1:      subu    $t2, $zero, $t2
        or      $t7, $t6, $t2
        sb      $t7, 1($t1)
        addiu   $t9, $t9, -1
        bne     $t9, $zero, mixed_loop
        nop
        jr      $ra
        nop

        .text
        .globl alu_loop
alu_loop:
        addu    $t0, $t0, $t1
        xor     $t1, $t1, $t0
        sll     $t2, $t0, 3
        srl     $t3, $t1, 2
        or      $t4, $t2, $t3
        subu    $t0, $t4, $t1
        and     $t5, $t0, $t2
        slt     $t6, $t5, $t4
        addu    $t1, $t1, $t6
        addiu   $t9, $t9, -1
        bne     $t9, $zero, alu_loop
        nop
        jr      $ra
        nop
