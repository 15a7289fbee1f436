/* Text output: putchar sends each character to the transmit holding register of the expansion-2 DUART's
 * channel A, where a debugging station (or the runtime's TTY capture) picks it up. */
#include "kernel.h"

#define DUART_TX_A (*(volatile u8 *)0x1F802023u)

u32 k_putchar(u32 c) {
  DUART_TX_A = (u8)c;
  return c & 0xFFu;
}
