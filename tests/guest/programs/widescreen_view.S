#include "common.inc"
        .set macro
# The widened view's interpreter rows: aspect-cone SLTI and SLT sites, a viewport-width LW, a backdrop-X SH and
# a backdrop placement (the scratchpad halfword at 0x1F800176 times 0x66666667, SRA 5, two offsets). The test
# names the sites by their words (each unique in the image).
        # cone: the object in a1, its position x, z, y in a2, a3, t0; the game's cosine 500 against 724
        li      $a1, 0x80020000
        li      $a2, 1200
        li      $a3, 1000
        li      $t0, 0
        li      $t2, 500
        li      $t4, 724
        slti    $t1, $t2, 724           # 0x294902D4
        sw      $t1, 0($v0)
        slt     $t3, $t2, $t4           # 0x014C582A
        sw      $t3, 4($v0)
        # viewport width: the half width 160 loaded by lw t6, 8(v0) (0x8C4E0008)
        li      $t5, 160
        sw      $t5, 8($v0)
        lw      $t6, 8($v0)
        nop
        sw      $t6, 8($v0)
        # backdrop X: sh t7, 12(v0) (0xA44F000C) stores the screen X 0
        sw      $zero, 12($v0)
        li      $t7, 0
        sh      $t7, 12($v0)
        # backdrop placement: 3200 / 80 = 40, then the offsets 10 and 300
        lui     $t1, 0x1F80
        li      $t9, 3200
        sh      $t9, 0x176($t1)
        lh      $t2, 0x176($t1)
        lui     $t3, 0x6666
        ori     $t3, $t3, 0x6667
        mult    $t2, $t3
        mfhi    $t4
        sra     $t5, $t4, 5
        addiu   $t6, $t5, 10            # 0x25AE000A
        addiu   $t7, $t5, 300           # 0x25AF012C
        sw      $t6, 16($v0)
        sw      $t7, 20($v0)
        addiu   $v0, $v0, 24
        jr      $ra
        subu    $v0, $v0, $a0
        .end run_tests
