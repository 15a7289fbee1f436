/* Thread control blocks: 4 entries of 192 bytes at the address in word 0x110; the first one is the thread
 * the booted program runs on. Handles are 0xFF000000 plus the index. TCB edits run inside a critical section
 * so that an interrupt never saves a thread into a half-written block. */
#include "kernel.h"

static u32 tcb_address(u32 index) { return K_TCBS + index * K_TCB_BYTES; }

void threads_init(void) {
  for (u32 i = 0; i < K_TCB_COUNT * K_TCB_BYTES / 4; i++) KWORD(K_TCBS + 4 * i) = 0;
  for (u32 i = 0; i < K_TCB_COUNT; i++) {
    KWORD(tcb_address(i) + TCB_STATUS) = TCB_FREE;
    KWORD(tcb_address(i) + TCB_SR) = SR_THREAD;
  }
  KWORD(tcb_address(0) + TCB_STATUS) = TCB_USED;
  KWORD(tcb_address(0) + TCB_MODE) = TCB_FREE;
  KWORD(K_PCB) = tcb_address(0);
  KWORD(KT_PCB) = K_PCB;
  KWORD(KT_TCB) = K_TCBS;
  KWORD(KT_TCB_SIZE) = K_TCB_COUNT * K_TCB_BYTES;
}

/* A TCB address the kernel may switch to: inside the array, at a block boundary, in use. */
u32 tcb_valid(u32 tcb) {
  u32 offset = tcb - K_TCBS;
  if (offset >= K_TCB_COUNT * K_TCB_BYTES) return 0;
  u32 index = 0;
  while (index * K_TCB_BYTES < offset) index++;
  if (index * K_TCB_BYTES != offset) return 0;
  return KWORD(tcb) == TCB_USED;
}

/* B(0Eh) OpenTh(pc, sp, gp). Unlike the console's kernel the new thread gets a defined SR (COP2 usable,
 * interrupts off until it leaves its first critical section) instead of a closed thread's leftovers. */
u32 open_thread(u32 pc, u32 sp, u32 gp) {
  u32 was_enabled = sys_enter_critical();
  u32 handle = 0xFFFFFFFFu;
  for (u32 i = 0; i < K_TCB_COUNT; i++) {
    u32 t = tcb_address(i);
    if (KWORD(t + TCB_STATUS) != TCB_FREE) continue;
    KWORD(t + TCB_STATUS) = TCB_USED;
    KWORD(t + TCB_MODE) = TCB_FREE;
    KWORD(t + TCB_EPC) = pc;
    KWORD(t + TCB_REG(28)) = gp;
    KWORD(t + TCB_REG(29)) = sp;
    KWORD(t + TCB_REG(30)) = sp;
    KWORD(t + TCB_SR) = SR_THREAD;
    handle = 0xFF000000u | i;
    break;
  }
  if (was_enabled) sys_exit_critical();
  return handle;
}

/* B(0Fh) CloseTh(handle): always 1; a handle outside the table changes nothing. */
u32 close_thread(u32 handle) {
  u32 index = handle & 0xFFFFu;
  if ((handle >> 16) != 0xFF00u || index >= K_TCB_COUNT) return 1;
  u32 was_enabled = sys_enter_critical();
  KWORD(tcb_address(index) + TCB_STATUS) = TCB_FREE;
  if (was_enabled) sys_exit_critical();
  return 1;
}
