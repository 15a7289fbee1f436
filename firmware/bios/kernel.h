/* Our open BIOS: the fixed kernel layout in the first 64 KB of guest RAM and the kernel's own routines.
 * Every address here is a guest address; the runtime and the test programs rely on the ones documented in
 * README.md, so they only ever move together with it. */
#ifndef OPENBIOS_KERNEL_H
#define OPENBIOS_KERNEL_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

#define KWORD(addr) (*(volatile u32 *)(addr))

/* Table of tables: the words the runtime and games read to find the kernel's control blocks. */
#define KT_EXCB 0x100u
#define KT_PCB 0x108u
#define KT_TCB 0x110u
#define KT_TCB_SIZE 0x114u
#define KT_EVCB 0x120u
#define KT_EVCB_SIZE 0x124u

/* Kernel memory (KSEG0). */
#define K_PCB 0x8000E000u
#define K_TCBS 0x8000E010u
#define K_TCB_COUNT 4u
#define K_TCB_BYTES 192u
#define K_EVCBS 0x8000E400u
#define K_EVCB_COUNT 16u
#define K_EVCB_BYTES 28u
#define K_STATUS 0x8000E600u
#define K_EXC_STACK_TOP 0x8000FFF0u

/* The boot handshake: a PS-X EXE image (header and payload) staged in RAM before reset. */
#define K_EXE_STAGE 0x80180000u
#define K_EXE_STAGE_END 0x801E0000u
#define K_USER_LO 0x80010000u
#define K_RAM_END 0x80200000u
#define K_DEFAULT_STACK 0x801FFF00u

/* Status block words (K_STATUS + offset). */
#define ST_MAGIC 0x00u  /* "CVBS" once the kernel is up */
#define ST_STATE 0x04u
#define ST_VECTOR 0x08u
#define ST_NUMBER 0x0Cu
#define ST_ADDRESS 0x10u
#define ST_EXE_PC 0x14u
#define STATUS_MAGIC 0x53425643u

enum kernel_state {
  KS_RESET = 0,
  KS_KERNEL_READY = 1,
  KS_EXE_RUNNING = 2,
  KS_UNIMPLEMENTED = 3,
  KS_NO_EXE = 4,
  KS_BAD_EXE = 5,
  KS_BAD_EXCEPTION = 6,
};

/* Thread control block words (byte offsets). */
#define TCB_STATUS 0x00u
#define TCB_MODE 0x04u
#define TCB_REG(n) (0x08u + 4u * (n))
#define TCB_EPC 0x88u
#define TCB_HI 0x8Cu
#define TCB_LO 0x90u
#define TCB_SR 0x94u
#define TCB_CAUSE 0x98u
#define TCB_FREE 0x1000u
#define TCB_USED 0x4000u

/* Event control block words. */
#define EV_CLASS 0x00u
#define EV_STATUS 0x04u
#define EV_SPEC 0x08u
#define EV_MODE 0x0Cu
#define EV_FUNC 0x10u
#define EV_FREE 0x0000u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_READY 0x2000u

/* Interrupt controller. */
#define I_STAT 0xBF801070u
#define I_MASK 0xBF801074u

/* SR as a fresh thread and the booted program start with: COP2 usable, interrupt line 2 unmasked. */
#define SR_THREAD 0x40000400u

/* kernel_entry.S */
void exception_handler(void);
void exception_return(void);
void a0_dispatch(void);
void b0_dispatch(void);
void c0_dispatch(void);
void b0_change_thread(void);
void event_call_handler(u32 func);
void deliver_event_ret(void);
void kernel_halt(void) __attribute__((noreturn));
void exe_start(u32 pc, u32 gp, u32 sp) __attribute__((noreturn));
u32 sys_enter_critical(void);
void sys_exit_critical(void);

/* kernel_status.c */
void kernel_status_set(u32 state, u32 vector, u32 number, u32 address);
void kernel_unimplemented(u32 vector, u32 number, u32 ra) __attribute__((noreturn));

/* kernel_events.c */
void events_init(void);
u32 deliver_event(u32 cls, u32 spec);
u32 open_event(u32 cls, u32 spec, u32 mode, u32 func);
u32 close_event(u32 event);
u32 wait_event(u32 event);
u32 test_event(u32 event);
u32 enable_event(u32 event);
u32 disable_event(u32 event);
u32 undeliver_event(u32 cls, u32 spec);

/* kernel_threads.c */
void threads_init(void);
u32 open_thread(u32 pc, u32 sp, u32 gp);
u32 close_thread(u32 handle);
u32 tcb_valid(u32 tcb);

/* kernel_exceptions.c */
void exception_dispatch(u32 tcb);

/* kernel_tty.c */
u32 k_putchar(u32 c);

/* kernel_bootscreen.c */
void kernel_bootscreen(void);

/* kernel_calls.c */
extern const u32 a0_table[];
extern const u32 b0_table[];
extern const u32 c0_table[];

#endif
