/* The CD-ROM drive: commands with their acknowledge and completion interrupts, sectors read by DMA 3 from
 * the data-ready interrupt, a tiny ISO9660 lookup in the root directory, streaming with ReadS, and CD-DA
 * playback with position reports. Every wait gives up after a while so the run always ends. */
#include "demo.h"

/* Counts loop passes, not time, so how long a wait lasts depends on the CPU speed and on the loop
   body. */
#define SPIN_LIMIT 20000000u

/* The first three only ever grow. Waiters snapshot them and look for a change, so nothing has to
   be reset between commands. */
static volatile u32 ack_count, complete_count, error_count, report_count, audio_end;
static volatile u8 last_response[16];
static volatile int streaming, playing;
static volatile u32 read_remaining;
/* The pointer itself is volatile, since cd_on_interrupt advances it while cd_read waits. */
static u32 *volatile read_target;
static u32 sector_buf[512];
volatile u32 cd_stream_sectors;
void (*cd_sector_handler)(const u32 *sector);

/* Packs two decimal digits into nibbles, so 59 becomes 0x59; holds for 0 to 99. */
static u8 bcd(u32 v) { return (u8)((v / 10) << 4 | (v % 10)); }

static void dma3_read(u32 *dst) {
    u32 spin = 0;
    DMA_MADR(DMA_CDROM) = (u32)dst;
    /* One block of 0x200 words, which is 512 * 4 = 2048 bytes, exactly one sector_buf. */
    DMA_BCR(DMA_CDROM) = 0x00010200;
    DMA_CHCR(DMA_CDROM) = 0x11000000;
    while ((DMA_CHCR(DMA_CDROM) & 0x01000000u) && ++spin < SPIN_LIMIT) {
    }
}

void cd_on_interrupt(void) {
    u32 flags, n = 0;
    CD_INDEX = 1;
    flags = CD_REG3 & 7;
    while ((CD_INDEX & 0x20) && n < 16) last_response[n++] = CD_REG1;
    if (flags == 1) {
        /* Data-ready serves two purposes: a sector during a read or stream, otherwise a position
           report during CD-DA playback. */
        if (streaming || read_remaining) {
            CD_INDEX = 0;
            CD_REG3 = 0x80; /* want data */
            dma3_read(sector_buf);
            CD_INDEX = 0;
            CD_REG3 = 0x00;
            /* A pending cd_read takes the sector ahead of a stream. */
            if (read_remaining && read_target) {
                u32 i;
                for (i = 0; i < 512; ++i) read_target[i] = sector_buf[i];
                read_target += 512;
                /* Decremented only after the copy, so cd_read sees zero only once the last sector
                   is complete in memory. */
                read_remaining--;
            } else if (streaming) {
                cd_stream_sectors++;
                if (cd_sector_handler) cd_sector_handler(sector_buf);
            }
        } else if (playing) {
            report_count++;
        }
    } else if (flags == 2) {
        complete_count++;
    } else if (flags == 3) {
        ack_count++;
    } else if (flags == 4) {
        audio_end = 1;
    } else if (flags == 5) {
        error_count++;
        /* An error also counts as an acknowledge, which releases cd_command at once; it then tells
           the two apart by error_count. */
        ack_count++;
    }
    /* The sector path leaves index 0 selected, and the flags are acknowledged through index 1. */
    CD_INDEX = 1;
    CD_REG3 = 0x07; /* acknowledge */
    cd_irq_count++;
}

/* Sends a command and waits for its first response; with `second`, also for its completion. */
static int cd_command(u8 cmd, const u8 *params, int count, int second) {
    /* Taken before the command byte is written, so even an immediate interrupt registers as a
       change. The counts move only in cd_on_interrupt, so CD-ROM interrupts must be getting
       through. */
    const u32 acks = ack_count, completes = complete_count, errors = error_count;
    u32 spin = 0;
    int i;
    while ((CD_INDEX & 0x80) && ++spin < SPIN_LIMIT) {
    }
    CD_INDEX = 0;
    for (i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_INDEX = 0;
    CD_REG1 = cmd;
    for (spin = 0; ack_count == acks && ++spin < SPIN_LIMIT;) {
    }
    if (error_count != errors || ack_count == acks) return 0;
    if (second)
        for (spin = 0; complete_count == completes && error_count == errors && ++spin < SPIN_LIMIT;) {
        }
    return error_count == errors;
}

static void cd_setloc(u32 lba) {
    /* Disc time starts 150 sectors (2 seconds) before LBA 0. LBA 16 gives t = 166, sent as
       00:02:16. */
    const u32 t = lba + 150;
    const u8 msf[3] = {bcd(t / 4500), bcd(t / 75 % 60), bcd(t % 75)};
    cd_command(0x02, msf, 3, 0);
}

static void cd_setmode(u8 mode) { cd_command(0x0E, &mode, 1, 0); }

void cd_init(void) {
    /* All five interrupt kinds enabled, flags cleared. */
    CD_INDEX = 1;
    CD_REG2 = 0x1F;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    /* The drive's volume matrix: left to left, right to right, applied. */
    CD_INDEX = 2;
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_INDEX = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20;
    check("CD-ROM Init", cd_command(0x0A, 0, 0, 1));
    cd_command(0x0C, 0, 0, 0); /* Demute */
}

static int cd_read(u32 lba, u32 count, u32 *dst) {
    u32 spin = 0;
    /* Both are set before ReadN because the handler discards or redirects sectors without them. */
    read_target = dst;
    read_remaining = count;
    cd_setmode(0x80);
    cd_setloc(lba);
    cd_command(0x06, 0, 0, 0); /* ReadN */
    while (read_remaining && ++spin < SPIN_LIMIT) {
    }
    /* Sent after a timeout too, since ReadN keeps delivering sectors until paused. */
    cd_command(0x09, 0, 0, 1); /* Pause */
    read_target = 0;
    if (read_remaining) {
        read_remaining = 0;
        return 0;
    }
    return 1;
}

static u32 le32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

int cd_find(const char *name, DiscFile *out) {
    static u32 buf[512 * 2];
    const u8 *b = (const u8 *)buf;
    u32 root_lba, root_size, at;
    if (!cd_read(16, 1, buf) || b[0] != 1 || b[1] != 'C') return 0;
    root_lba = le32(b + 158);
    root_size = le32(b + 166);
    /* Only the first sector of the root directory is searched. */
    if (root_size > 2048) root_size = 2048;
    if (!cd_read(root_lba, 1, buf)) return 0;
    for (at = 0; at < root_size && b[at] != 0; at += b[at]) {
        const u8 *rec = b + at;
        const u32 len = rec[32];
        u32 i = 0;
        while (name[i] && i < len && rec[33 + i] == (u8)name[i]) ++i;
        /* The name must end right at the version separator: "A.STR" finds "A.STR;1", while "A.ST"
           or a name including ";1" does not. Case matters. */
        if (!name[i] && i < len && rec[33 + i] == ';') {
            out->lba = le32(rec + 2);
            out->size = le32(rec + 10);
            return 1;
        }
    }
    return 0;
}

void cd_stream_start(u32 lba, u32 mode) {
    static const u8 filter[2] = {1, 0};
    cd_command(0x0D, filter, 2, 0); /* Setfilter: file 1, channel 0 */
    cd_setmode((u8)mode);
    cd_setloc(lba);
    cd_stream_sectors = 0;
    /* Set before ReadS so that the first sector already reaches the handler. */
    streaming = 1;
    cd_command(0x1B, 0, 0, 0); /* ReadS */
}

void cd_stream_stop(void) {
    cd_command(0x09, 0, 0, 1);
    /* Cleared after Pause finishes, so cd_sector_handler can still be called during that wait. */
    streaming = 0;
}

void cd_play_track(int track) {
    const u8 t = bcd((u32)track);
    report_count = 0;
    audio_end = 0;
    playing = 1;
    /* Report and auto-pause. */
    cd_setmode(0x06);
    cd_command(0x03, &t, 1, 0);
}

void cd_stop(void) {
    cd_command(0x09, 0, 0, 1);
    playing = 0;
}

/* Stays true after the track ends until the next cd_play_track clears it. */
int cd_audio_done(void) { return audio_end != 0; }
u32 cd_reports(void) { return report_count; }
