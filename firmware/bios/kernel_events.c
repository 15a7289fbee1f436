/* Event control blocks: 16 entries of 28 bytes at the address in word 0x120. Handles are 0xF1000000 plus the
 * entry's index; a handle whose index lies outside the table touches nothing. */
#include "kernel.h"

static volatile u32 *evcb(u32 index) { return (volatile u32 *)(K_EVCBS + index * K_EVCB_BYTES); }

static s32 event_index(u32 event) {
  u32 index = event & 0xFFFFu;
  return index < K_EVCB_COUNT ? (s32)index : -1;
}

void events_init(void) {
  for (u32 i = 0; i < K_EVCB_COUNT * K_EVCB_BYTES / 4; i++) KWORD(K_EVCBS + 4 * i) = 0;
  KWORD(KT_EVCB) = K_EVCBS;
  KWORD(KT_EVCB_SIZE) = K_EVCB_COUNT * K_EVCB_BYTES;
}

/* B(07h): every enabled entry of this class and spec either has its handler run (mode 1000h) or becomes
 * ready (mode 2000h). */
u32 deliver_event(u32 cls, u32 spec) {
  for (u32 i = 0; i < K_EVCB_COUNT; i++) {
    volatile u32 *e = evcb(i);
    if (e[EV_STATUS / 4] != EV_ENABLED || e[EV_CLASS / 4] != cls || e[EV_SPEC / 4] != spec) continue;
    if (e[EV_MODE / 4] == EV_MODE_CALL) {
      u32 func = e[EV_FUNC / 4];
      if (func != 0) event_call_handler(func);
    } else if (e[EV_MODE / 4] == EV_MODE_READY) {
      e[EV_STATUS / 4] = EV_READY;
    }
  }
  return 0;
}

/* B(20h): ready entries of mode 2000h go back to busy. */
u32 undeliver_event(u32 cls, u32 spec) {
  for (u32 i = 0; i < K_EVCB_COUNT; i++) {
    volatile u32 *e = evcb(i);
    if (e[EV_STATUS / 4] == EV_READY && e[EV_MODE / 4] == EV_MODE_READY && e[EV_CLASS / 4] == cls &&
        e[EV_SPEC / 4] == spec)
      e[EV_STATUS / 4] = EV_ENABLED;
  }
  return 0;
}

/* B(08h): the first free entry, disabled until enabled. */
u32 open_event(u32 cls, u32 spec, u32 mode, u32 func) {
  for (u32 i = 0; i < K_EVCB_COUNT; i++) {
    volatile u32 *e = evcb(i);
    if (e[EV_STATUS / 4] != EV_FREE) continue;
    e[EV_CLASS / 4] = cls;
    e[EV_SPEC / 4] = spec;
    e[EV_MODE / 4] = mode;
    e[EV_FUNC / 4] = func;
    e[EV_STATUS / 4] = EV_DISABLED;
    return 0xF1000000u | i;
  }
  return 0xFFFFFFFFu;
}

/* B(09h): always 1, even for a handle that names nothing. */
u32 close_event(u32 event) {
  s32 i = event_index(event);
  if (i >= 0) evcb((u32)i)[EV_STATUS / 4] = EV_FREE;
  return 1;
}

/* B(0Bh): 1 once when ready (and back to busy), else 0. */
u32 test_event(u32 event) {
  s32 i = event_index(event);
  if (i < 0) return 0;
  volatile u32 *e = evcb((u32)i);
  if (e[EV_STATUS / 4] != EV_READY) return 0;
  e[EV_STATUS / 4] = EV_ENABLED;
  return 1;
}

/* B(0Ah): 0 for a disabled (or free, or invalid) event; otherwise waits for it to become ready. */
u32 wait_event(u32 event) {
  s32 i = event_index(event);
  if (i < 0) return 0;
  volatile u32 *e = evcb((u32)i);
  for (;;) {
    u32 status = e[EV_STATUS / 4];
    if (status == EV_READY) break;
    if (status != EV_ENABLED) return 0;
  }
  e[EV_STATUS / 4] = EV_ENABLED;
  return 1;
}

/* B(0Ch), B(0Dh): an entry in use becomes enabled or disabled; always 1. */
u32 enable_event(u32 event) {
  s32 i = event_index(event);
  if (i >= 0 && evcb((u32)i)[EV_STATUS / 4] != EV_FREE) evcb((u32)i)[EV_STATUS / 4] = EV_ENABLED;
  return 1;
}

u32 disable_event(u32 event) {
  s32 i = event_index(event);
  if (i >= 0 && evcb((u32)i)[EV_STATUS / 4] != EV_FREE) evcb((u32)i)[EV_STATUS / 4] = EV_DISABLED;
  return 1;
}
