/* Kernel start-up in RAM: the vectors and trampolines, the control blocks, then the boot of the PS-X EXE that
 * the host staged at K_EXE_STAGE (see README.md for the handshake). */
#include "kernel.h"
#include "kernel_cdrom.h"

#define OP_LUI(rt, imm) (0x3C000000u | ((rt) << 16) | ((imm) & 0xFFFFu))
#define OP_ADDIU(rt, rs, imm) (0x24000000u | ((rs) << 21) | ((rt) << 16) | ((imm) & 0xFFFFu))
#define OP_JR(rs) (0x00000008u | ((rs) << 21))
#define REG_T0 8u
#define REG_K0 26u

static u32 hi_half(u32 address) { return (address + 0x8000u) >> 16; }

/* LUI r, hi / ADDIU r, r, lo / JR r / NOP: the form the runtime decodes for the exception vector and steps
 * over for a trampoline. */
static void install_far_jump(u32 slot, u32 reg, u32 target) {
  KWORD(slot + 0) = OP_LUI(reg, hi_half(target));
  KWORD(slot + 4) = OP_ADDIU(reg, reg, target);
  KWORD(slot + 8) = OP_JR(reg);
  KWORD(slot + 12) = 0;
}

/* ADDIU t0, r0, target / JR t0 / NOP / NOP: the short trampoline form, for a target below 0x8000. */
static void install_near_jump(u32 slot, u32 target) {
  KWORD(slot + 0) = OP_ADDIU(REG_T0, 0u, target);
  KWORD(slot + 4) = OP_JR(REG_T0);
  KWORD(slot + 8) = 0;
  KWORD(slot + 12) = 0;
}

static u32 in_range(u32 lo, u32 hi, u32 a, u32 b) { return a >= lo && b <= hi && a <= b; }

static void boot_exe(void) {
  volatile u32 *h = (volatile u32 *)K_EXE_STAGE;
  if (h[0] != 0x582D5350u || h[1] != 0x45584520u) { /* "PS-X EXE" */
    disc_boot(); /* returns only without a bootable disc */
    kernel_status_set(KS_NO_EXE, 0, 0, K_EXE_STAGE);
    kernel_halt();
  }
  u32 pc = h[4], gp = h[5], t_addr = h[6], t_size = h[7];
  u32 b_addr = h[10], b_size = h[11], s_addr = h[12], s_size = h[13];
  u32 dst = (t_addr & 0x1FFFFFFFu) | 0x80000000u;
  u32 bss = (b_addr & 0x1FFFFFFFu) | 0x80000000u;
  u32 entry = (pc & 0x1FFFFFFFu) | 0x80000000u;
  u32 payload = K_EXE_STAGE + 0x800u;
  u32 bad = (t_addr & 3u) || (t_size & 3u) || (pc & 3u) || t_size > K_EXE_STAGE_END - payload ||
            (t_addr & 0x1FFFFFFFu) >= 0x00200000u || !in_range(K_USER_LO, K_RAM_END, dst, dst + t_size) ||
            (dst < payload + t_size && K_EXE_STAGE < dst + t_size) || !in_range(K_USER_LO, K_RAM_END, entry, entry);
  if (b_size != 0) {
    bad |= (b_addr & 0x1FFFFFFFu) >= 0x00200000u || b_size > K_RAM_END - K_USER_LO ||
           !in_range(K_USER_LO, K_RAM_END, bss, bss + b_size);
  }
  if (bad) {
    kernel_status_set(KS_BAD_EXE, 0, 0, K_EXE_STAGE);
    kernel_halt();
  }
  for (u32 i = 0; i < t_size; i += 4) KWORD(dst + i) = KWORD(payload + i);
  for (u32 i = 0; i < b_size; i++) *(volatile u8 *)(bss + i) = 0;
  h[0] = 0; /* consumed: a second reset must not run a stale image */
  u32 sp = s_addr != 0 ? s_addr + s_size : K_DEFAULT_STACK;
  KWORD(K_STATUS + ST_EXE_PC) = pc;
  kernel_status_set(KS_EXE_RUNNING, 0, 0, pc);
  exe_start(pc, gp, sp);
}

void kernel_main(void) {
  KWORD(I_MASK) = 0;
  KWORD(I_STAT) = 0;
  for (u32 a = K_STATUS; a < K_STATUS + 0x20u; a += 4) KWORD(a) = 0;
  install_far_jump(0x80000080u, REG_K0, (u32)exception_handler);
  install_far_jump(0x800000A0u, REG_T0, (u32)a0_dispatch);
  install_near_jump(0x800000B0u, (u32)b0_dispatch);
  install_far_jump(0x800000C0u, REG_T0, (u32)c0_dispatch);
  KWORD(KT_EXCB) = 0;
  KWORD(KT_EXCB + 4) = 0;
  threads_init();
  events_init();
  KWORD(K_STATUS + ST_MAGIC) = STATUS_MAGIC;
  kernel_status_set(KS_KERNEL_READY, 0, 0, 0);
  kernel_bootscreen();
  boot_exe();
}
