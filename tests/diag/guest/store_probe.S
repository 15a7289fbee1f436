# Two leaf functions that store t1 at t0: a word and a byte. Translated into the diagnostics tests' game unit,
# so the trace hooks see stores made by translated code.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl store_word
store_word:
        sw      $t1, 0($t0)
        jr      $ra
        nop
        .globl store_byte
store_byte:
        sb      $t1, 0($t0)
        jr      $ra
        nop
