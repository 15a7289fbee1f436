/* Our open BIOS: reset code in ROM at 0xBFC00000, the kernel copied from ROM to RAM 0x500 and run there. */
OUTPUT_ARCH(mips)
ENTRY(_reset)

SECTIONS
{
  .rom 0xBFC00000 : { KEEP(*(.text.reset)) }

  __kernel_lma = ALIGN(ADDR(.rom) + SIZEOF(.rom), 16);
  .kernel 0x00000500 : AT(__kernel_lma)
  {
    __kernel_vma = .;
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
    __kernel_vma_end = .;
  }
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note.*) }
}

ASSERT(__bss_end <= 0xE000, "kernel reaches kernel memory at 0xE000")
ASSERT(b0_dispatch < 0x8000, "the short B0 trampoline needs a target below 0x8000")
