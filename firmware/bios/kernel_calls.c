/* The call tables behind the A0, B0 and C0 trampolines, and the few library routines of the A0 table. An
 * entry of 0 is a call this BIOS does not offer (the dispatcher records it and ends the run). */
#include "kernel.h"

static u32 k_memcpy(u32 dst, u32 src, u32 n) {
  u8 *d = (u8 *)dst;
  const u8 *s = (const u8 *)src;
  for (u32 i = 0; i < n; i++) d[i] = s[i];
  return dst;
}

static u32 k_memset(u32 dst, u32 value, u32 n) {
  u8 *d = (u8 *)dst;
  for (u32 i = 0; i < n; i++) d[i] = (u8)value;
  return dst;
}

static u32 k_bzero(u32 dst, u32 n) { return k_memset(dst, 0, n); }

static u32 k_strlen(u32 s) {
  const u8 *p = (const u8 *)s;
  u32 n = 0;
  if (s == 0) return 0;
  while (p[n] != 0) n++;
  return n;
}

static u32 k_strcmp(u32 a, u32 b) {
  const u8 *p = (const u8 *)a;
  const u8 *q = (const u8 *)b;
  while (*p != 0 && *p == *q) {
    p++;
    q++;
  }
  return (u32)((s32)*p - (s32)*q);
}

/* Nothing to flush: the kernel writes no code after boot. */
static u32 k_flush_cache(void) { return 0; }

static u32 k_get_c0_table(void) { return (u32)c0_table; }
static u32 k_get_b0_table(void) { return (u32)b0_table; }

#define FN(f) ((u32)(f))

const u32 a0_table[0xB0] = {
    [0x17] = FN(k_strcmp),
    [0x1B] = FN(k_strlen),
    [0x28] = FN(k_bzero),
    [0x2A] = FN(k_memcpy),
    [0x2B] = FN(k_memset),
    [0x3C] = FN(k_putchar),
    [0x44] = FN(k_flush_cache),
};

const u32 b0_table[0x60] = {
    [0x07] = FN(deliver_event),
    [0x08] = FN(open_event),
    [0x09] = FN(close_event),
    [0x0A] = FN(wait_event),
    [0x0B] = FN(test_event),
    [0x0C] = FN(enable_event),
    [0x0D] = FN(disable_event),
    [0x0E] = FN(open_thread),
    [0x0F] = FN(close_thread),
    [0x10] = FN(b0_change_thread),
    [0x17] = FN(exception_return),
    [0x20] = FN(undeliver_event),
    [0x3D] = FN(k_putchar),
    [0x56] = FN(k_get_c0_table),
    [0x57] = FN(k_get_b0_table),
};

const u32 c0_table[0x20] = {
    [0x06] = FN(exception_handler),
};
