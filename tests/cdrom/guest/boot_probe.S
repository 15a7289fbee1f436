# A guest program booted from a test disc: it leaves a marker and its stack pointer at 0x80100000 and returns
# to ra = 0, which ends the run. Its data span several sectors.
  .set noreorder
  .section .text.start, "ax"
  .globl _start
_start:
  lui $t0, 0x8010
  li $t1, 0xC0DE
  sw $t1, 0($t0)
  sw $sp, 4($t0)
  la $t2, pattern
  lw $t3, 4000($t2)
  sw $t3, 8($t0)
  jr $ra
  nop

  .data
  .globl pattern
pattern:
  .set n, 0
  .rept 1700
  .word n ^ 0x5A5A0000
  .set n, n + 1
  .endr
