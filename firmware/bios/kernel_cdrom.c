/* The CD-ROM drive as the boot code uses it: commands through the four byte registers, each answer awaited by
 * polling the interrupt flag register, sectors moved by DMA channel 3. Every wait is bounded, so a drive that
 * never answers ends in "no disc" rather than a hang. */
#include "kernel_cdrom.h"

#define CD_REG(n) (*(volatile u8 *)(0xBF801800u + (n)))
#define DMA3_MADR 0xBF8010B0u
#define DMA3_BCR 0xBF8010B4u
#define DMA3_CHCR 0xBF8010B8u
#define DMA_DPCR 0xBF8010F0u
#define CHCR_BUSY 0x01000000u

#define INT_DATA 1u
#define INT_COMPLETE 2u
#define INT_ACK 3u
/* Polls of the flag register before giving up: far beyond the slowest answer used here (a first sector at
 * single speed, under a million cycles). */
#define WAIT_LIMIT 0x00400000u

static void cd_index(u32 i) { CD_REG(0) = (u8)i; }

static u32 cd_wait(void) {
  cd_index(1);
  for (u32 n = 0; n < WAIT_LIMIT; n++) {
    u32 f = CD_REG(3) & 7u;
    if (f) return f;
  }
  return 0;
}

static u32 cd_first_response(void) {
  u32 first = 0, n = 0;
  while ((CD_REG(0) & 0x20u) && n < 16) {
    u32 b = CD_REG(1);
    if (n == 0) first = b;
    n++;
  }
  return first;
}

static void cd_ack(void) {
  cd_index(1);
  CD_REG(3) = 0x1F;
  KWORD(I_STAT) = ~4u; /* the drive's line in the interrupt controller */
}

static void cd_send(u32 cmd, const u8 *params, u32 count) {
  cd_index(0);
  for (u32 i = 0; i < count; i++) CD_REG(2) = params[i];
  CD_REG(1) = (u8)cmd;
}

/* One command with its first answer (and, when asked, its second); returns the status byte or 0x100 + the
 * interrupt type on an error. */
static u32 cd_command(u32 cmd, const u8 *params, u32 count, u32 second) {
  cd_send(cmd, params, count);
  u32 f = cd_wait();
  u32 stat = cd_first_response();
  cd_ack();
  if (f != INT_ACK) return 0x100u + f;
  if (second) {
    f = cd_wait();
    stat = cd_first_response();
    cd_ack();
    if (f != INT_COMPLETE) return 0x100u + f;
  }
  return stat;
}

static u8 bcd(u32 v) { return (u8)(((v / 10u) << 4) | (v % 10u)); }

u32 cd_drive_init(void) {
  cd_index(1);
  CD_REG(2) = 0x1F; /* all five interrupt types */
  CD_REG(3) = 0x5F; /* clear any old flag and the parameter FIFO */
  KWORD(I_STAT) = ~4u;
  u32 stat = cd_command(0x0A, 0, 0, 1); /* Init */
  if (stat & 0x100u) return 0;
  stat = cd_command(0x01, 0, 0, 0); /* GetStat */
  if ((stat & 0x100u) || (stat & 0x10u) || !(stat & 0x02u)) return 0;
  u8 mode = 0x80; /* double speed, 2048-byte sectors */
  return (cd_command(0x0E, &mode, 1, 0) & 0x100u) ? 0 : 1;
}

static void dma_sector(u32 dst) {
  KWORD(DMA_DPCR) = KWORD(DMA_DPCR) | 0x8000u; /* channel 3 on */
  KWORD(DMA3_MADR) = dst & 0x1FFFFCu;
  KWORD(DMA3_BCR) = CD_SECTOR / 4u;
  KWORD(DMA3_CHCR) = 0x11000000u; /* start, to RAM */
  for (u32 n = 0; n < WAIT_LIMIT && (KWORD(DMA3_CHCR) & CHCR_BUSY); n++) {
  }
}

u32 cd_read_sectors(u32 lba, u32 count, u32 dst) {
  u32 a = lba + 150u;
  u8 loc[3] = {bcd(a / 4500u), bcd((a / 75u) % 60u), bcd(a % 75u)};
  if (cd_command(0x02, loc, 3, 0) & 0x100u) return 0; /* Setloc */
  if (cd_command(0x06, 0, 0, 0) & 0x100u) return 0;   /* ReadN */
  u32 ok = 1;
  for (u32 i = 0; i < count; i++) {
    u32 f = cd_wait();
    cd_first_response();
    if (f != INT_DATA) {
      cd_ack();
      ok = 0;
      break;
    }
    cd_index(0);
    CD_REG(3) = 0x80; /* want data */
    dma_sector(dst + i * CD_SECTOR);
    cd_index(0);
    CD_REG(3) = 0x00;
    cd_ack();
  }
  cd_command(0x09, 0, 0, 1); /* Pause */
  return ok;
}
