/* A guest program for the boot test: event and thread calls through the B0 trampoline, results written to
 * 0x80100000, then a return to ra = 0, which ends the run. */
typedef unsigned int u32;
#define CALL_VECTOR(name, vector)                                                                          \
  static inline u32 name(u32 fn, u32 a0, u32 a1, u32 a2, u32 a3) {                                       \
    register u32 r4 asm("$4") = a0;                                                                      \
    register u32 r5 asm("$5") = a1;                                                                      \
    register u32 r6 asm("$6") = a2;                                                                      \
    register u32 r7 asm("$7") = a3;                                                                      \
    register u32 r9 asm("$9") = fn;                                                                      \
    register u32 r2 asm("$2");                                                                           \
    asm volatile("jal " #vector "\n\tnop"                                                                \
                 : "=r"(r2), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r9)                            \
                 :                                                                                       \
                 : "$1", "$3", "$8", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "$31", "memory"); \
    return r2;                                                                                           \
  }
CALL_VECTOR(acall, 0xA0)
static inline u32 bcall(u32 fn, u32 a0, u32 a1, u32 a2, u32 a3) {
  register u32 r4 asm("$4") = a0;
  register u32 r5 asm("$5") = a1;
  register u32 r6 asm("$6") = a2;
  register u32 r7 asm("$7") = a3;
  register u32 r9 asm("$9") = fn;
  register u32 r2 asm("$2");
  asm volatile("jal 0xB0\n\tnop" : "=r"(r2), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r9)
               : : "$1", "$3", "$8", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "$31", "memory");
  return r2;
}
volatile u32 *const out = (volatile u32 *)0x80100000;
volatile u32 handler_calls;
void handler(void) { handler_calls++; }
volatile u32 thread_runs;
void thread_body(void) {
  for (;;) {
    thread_runs++;
    bcall(0x10, 0xFF000000, 0, 0, 0); /* ChangeTh back to the boot thread */
  }
}
int main(void) {
  u32 e1 = bcall(0x08, 0xF3000001, 0x10, 0x2000, 0);           /* OpenEvent mode ready */
  u32 e2 = bcall(0x08, 0xF3000001, 0x20, 0x1000, (u32)handler); /* OpenEvent mode call */
  out[0] = e1;
  out[1] = e2;
  out[2] = bcall(0x0C, e1, 0, 0, 0);  /* EnableEvent */
  bcall(0x0C, e2, 0, 0, 0);
  out[3] = bcall(0x0B, e1, 0, 0, 0);  /* TestEvent: not ready */
  out[4] = bcall(0x07, 0xF3000001, 0x10, 0, 0);  /* DeliverEvent */
  out[5] = bcall(0x0B, e1, 0, 0, 0);  /* TestEvent: ready -> 1 */
  out[6] = bcall(0x0B, e1, 0, 0, 0);  /* again: 0 */
  bcall(0x07, 0xF3000001, 0x20, 0, 0);
  out[7] = handler_calls;
  out[8] = bcall(0x09, 0xF100FFFF, 0, 0, 0);  /* CloseEvent, bad handle: 1, no write */
  out[9] = bcall(0x0E, (u32)thread_body, 0x801F0000, 0, 0); /* OpenTh */
  out[10] = bcall(0x10, 0xFF000009, 0, 0, 0);  /* ChangeTh bad handle */
  if (out[62] != 0) goto strings; /* the host asks to leave out thread switches and interrupts */
  out[12] = bcall(0x10, out[9], 0, 0, 0);      /* ChangeTh to the new thread and back: 1 */
  out[13] = bcall(0x10, out[9], 0, 0, 0);
  out[14] = thread_runs;
  out[15] = bcall(0x0F, out[9], 0, 0, 0);      /* CloseTh */
  /* A VBlank interrupt taken by the BIOS's handler marks a ready-mode event. */
  u32 vblank = bcall(0x08, 0xF2000003, 0x0002, 0x2000, 0);
  bcall(0x0C, vblank, 0, 0, 0);
  *(volatile u32 *)0x1F801074 = 1; /* I_MASK: VBlank */
  u32 spins = 0;
  while (bcall(0x0B, vblank, 0, 0, 0) == 0 && spins < 100000) spins++;
  out[16] = spins < 100000;
  out[17] = *(volatile u32 *)0x1F801070; /* I_STAT after the handler acknowledged */
strings:
  out[18] = acall(0x1B, (u32) "corvaline", 0, 0, 0); /* strlen through the long A0 trampoline */
  if (out[63] == 0) {
    out[19] = acall(0x3C, 'h', 0, 0, 0); /* putchar through A0 and B0 */
    out[20] = bcall(0x3D, 'i', 0, 0, 0);
    acall(0x3C, '\n', 0, 0, 0);
  }
  if (out[63] != 0) acall(0x99, 1, 2, 3, 4);           /* a call this BIOS does not offer ends the run */
  out[11] = 0xC0DE;
  return 0;
}
void _start(void) {
  main();
}
