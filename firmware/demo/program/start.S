# Entry of the default title and the kernel-call stubs it uses.
        .set noreorder
        .section .text.start, "ax"
        .globl _start
# The loader has zeroed the BSS (the header's b_addr/b_size) and set the stack from the header.
_start:
        jal     main
        nop
        # Then the last scene (overlays.c), which ends the run by jumping to address 0.
        j       demo_overlays_then_exit
        nop

        .text
        .macro kernel name, table, number
        .globl \name
\name:
        li      $t2, \table
        jr      $t2
        li      $t1, \number
        .endm

        kernel bios_putchar, 0xA0, 0x3C
        kernel bios_open_event, 0xB0, 0x08
        kernel bios_enable_event, 0xB0, 0x0C

        .globl bios_enter_critical
bios_enter_critical:
        li      $a0, 1
        syscall
        jr      $ra
        nop

        .globl bios_exit_critical
bios_exit_critical:
        li      $a0, 2
        syscall
        jr      $ra
        nop
