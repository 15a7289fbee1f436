/* Disc boot: the CD-ROM drive driven by polling its interrupt flag register (no interrupt delivery), DMA
 * channel 3 for sector data, and the ISO9660 walk to SYSTEM.CNF and the boot executable. */
#ifndef OPENBIOS_KERNEL_CDROM_H
#define OPENBIOS_KERNEL_CDROM_H

#include "kernel.h"

#define CD_SECTOR 2048u

/* kernel_cdrom.c: 1 when the drive answered Init with a disc in place. */
u32 cd_drive_init(void);
/* Reads `count` 2048-byte sectors from `lba` into RAM at `dst` (word aligned); 1 on success. */
u32 cd_read_sectors(u32 lba, u32 count, u32 dst);

/* kernel_iso9660.c: boots the executable that SYSTEM.CNF names; returns only when there is none. */
void disc_boot(void);

#endif
