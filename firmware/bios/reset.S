# The ROM side of our open BIOS: the reset vector, the image header, the boot-time exception vector and the
# copy of the kernel into RAM. Everything else runs from RAM.

        .set    noreorder
        .set    noat

        .section .text.reset, "ax", @progbits
        .globl  _reset
_reset:
        j       reset_main
        nop

        # Image header words, where consoles keep the kernel date and maker string.
        .org    0x100
        .word   0x20261217
        .word   0x00000000
        .asciz  "corvaline-openbios"

        # Exceptions while BEV is set (only before the kernel is in RAM): nothing can be done, so the run ends.
        .org    0x180
        .globl  bev_exception
bev_exception:
        jr      $0
        nop

        .org    0x200
        .globl  reset_main
reset_main:
        lui     $8, 0x4000              # SR: COP2 usable, BEV clear, interrupts off
        mtc0    $8, $12
        mtc0    $0, $13

        # Kernel text and constant data: ROM copy to their RAM home.
        la      $8, __kernel_lma
        la      $9, __kernel_vma
        la      $10, __kernel_vma_end
1:      lw      $11, 0($8)
        addiu   $8, $8, 4
        sw      $11, 0($9)
        addiu   $9, $9, 4
        bne     $9, $10, 1b
        nop

        # Kernel variables start at zero.
        la      $9, __bss_start
        la      $10, __bss_end
        beq     $9, $10, 3f
        nop
2:      sw      $0, 0($9)
        addiu   $9, $9, 4
        bne     $9, $10, 2b
        nop

3:      li      $29, 0x8000FFF0
        la      $8, kernel_main
        jr      $8
        nop
