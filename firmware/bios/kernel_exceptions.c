/* The C half of the exception handler: interrupts are acknowledged one source at a time and turned into
 * events; system calls 1 to 3 are the critical sections and the thread switch. */
#include "kernel.h"

/* Event (class, spec) delivered for each interrupt source 0..10. */
static const u32 irq_event[11][2] = {
    {0xF2000003u, 0x0002u}, /* VBLANK: root counter 3 */
    {0xF0000002u, 0x1000u}, /* GPU */
    {0xF0000003u, 0x1000u}, /* CD-ROM */
    {0xF0000004u, 0x1000u}, /* DMA */
    {0xF2000000u, 0x0002u}, /* timer 0 */
    {0xF2000001u, 0x0002u}, /* timer 1 */
    {0xF2000002u, 0x0002u}, /* timer 2 */
    {0xF0000008u, 0x1000u}, /* controller and memory card */
    {0xF000000Bu, 0x1000u}, /* serial port */
    {0xF0000009u, 0x1000u}, /* SPU */
    {0xF000000Au, 0x1000u}, /* lightpen / PIO */
};

static void irq_service(void) {
  u32 pending = KWORD(I_STAT) & KWORD(I_MASK) & 0x7FFu;
  for (u32 n = 0; n < 11; n++) {
    u32 bit = 1u << n;
    if ((pending & bit) == 0) continue;
    KWORD(I_STAT) = ~bit;
    deliver_event(irq_event[n][0], irq_event[n][1]);
  }
}

static void syscall_service(u32 tcb) {
  u32 a0 = KWORD(tcb + TCB_REG(4));
  KWORD(tcb + TCB_EPC) = KWORD(tcb + TCB_EPC) + 4;
  u32 sr = KWORD(tcb + TCB_SR);
  switch (a0) {
    case 0:
      break;
    case 1: /* EnterCriticalSection: 1 when interrupts were on */
      KWORD(tcb + TCB_REG(2)) = (sr & 0x404u) == 0x404u;
      KWORD(tcb + TCB_SR) = sr & ~0x404u;
      break;
    case 2: /* ExitCriticalSection */
      KWORD(tcb + TCB_SR) = sr | 0x404u;
      break;
    case 3: { /* ChangeThread to the TCB in a1; anything but a TCB in use is ignored */
      u32 target = KWORD(tcb + TCB_REG(5));
      if (tcb_valid(target)) KWORD(KWORD(KT_PCB)) = target;
      break;
    }
    default:
      deliver_event(0xF0000010u, 0x4000u);
      break;
  }
}

void exception_dispatch(u32 tcb) {
  u32 code = (KWORD(tcb + TCB_CAUSE) >> 2) & 0x1Fu;
  if (code == 0) {
    irq_service();
  } else if (code == 8) {
    syscall_service(tcb);
  } else {
    /* Break, overflow, bus and address errors: nothing here can repair the program, so the run ends. */
    kernel_status_set(KS_BAD_EXCEPTION, 0x80u, code, KWORD(tcb + TCB_EPC));
    kernel_halt();
  }
}
