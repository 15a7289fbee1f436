/* The boot screen: before it looks for a program to boot, the kernel turns the display on and shows a fixed test
 * pattern, drawn through GP0, for BOOT_SCREEN_FRAMES vertical blanks. The pattern is documented in README.md;
 * host tests compare the presented window against it. */
#include "kernel.h"

#define GP0 0xBF801810u
#define GP1 0xBF801814u
#define BOOT_SCREEN_FRAMES 60u

static void gp0(u32 word) { KWORD(GP0) = word; }
static void gp1(u32 word) { KWORD(GP1) = word; }

/* Monochrome rectangle of any size (GP0 0x60): 24-bit colour, top-left corner, size. */
static void rect(u32 rgb, u32 x, u32 y, u32 w, u32 h) {
  gp0(0x60000000u | rgb);
  gp0((y << 16) | x);
  gp0((h << 16) | w);
}

/* Bar i of white, yellow, cyan, green, magenta, red, blue, black as 0xBBGGRR, every channel 0 or 0xF8 so it
 * survives the reduction to 15 bits. Computed rather than tabled: the kernel keeps no constant data here. */
static u32 bar_colour(u32 i) {
  u32 r = (i & 2u) == 0 ? 0xF8u : 0u;
  u32 g = i < 4u ? 0xF8u : 0u;
  u32 b = (i & 1u) == 0 ? 0xF8u : 0u;
  return (b << 16) | (g << 8) | r;
}

static void wait_vblank(void) {
  while ((KWORD(I_STAT) & 1u) == 0) {
  }
  KWORD(I_STAT) = ~1u; /* acknowledge: writes clear the bits written as 0 */
}

void kernel_bootscreen(void) {
  gp1(0x00000000u); /* reset */
  gp1(0x03000001u); /* display off while drawing */
  gp1(0x08000001u); /* 320 x 240, NTSC, 15-bit, not interlaced */
  gp1(0x05000000u); /* display start at VRAM (0, 0) */
  gp1(0x06C60260u); /* horizontal range 608..3168 */
  gp1(0x07040010u); /* vertical range 16..256 */
  gp0(0xE1000400u); /* draw mode: drawing to the displayed area allowed */
  gp0(0xE3000000u); /* drawing area 0,0 .. 319,239 */
  gp0(0xE4000000u | (239u << 10) | 319u);
  gp0(0xE5000000u); /* no drawing offset */
  gp0(0x02400000u); /* fill the frame with dark blue (0x40 blue) */
  gp0(0x00000000u);
  gp0((240u << 16) | 320u);
  for (u32 i = 0; i < 8; i++) rect(bar_colour(i), 40u * i, 0u, 40u, 160u);
  rect(0x808080u, 32u, 176u, 256u, 48u); /* grey band */
  rect(0x0000F8u, 152u, 192u, 16u, 16u); /* red square inside it */
  gp1(0x03000000u); /* display on */
  KWORD(I_STAT) = ~1u;
  for (u32 frame = 0; frame < BOOT_SCREEN_FRAMES; frame++) wait_vblank();
}
