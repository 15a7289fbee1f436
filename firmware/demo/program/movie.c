/* The movie player: sectors streamed by ReadS (with the XA music decoded by the drive on the same file and
 * channel) are gathered into frames; each frame goes through the MDEC by DMA 0 and comes back by DMA 1 as
 * 15-bit or 24-bit macroblocks, which DMA 2 uploads to VRAM. */
#include "demo.h"

extern const unsigned char movie_mdec_tables[];

#define MOVIE_W 160
#define MOVIE_H 112
#define FRAME_WORDS 4096 /* the encoder keeps a frame within 8 sectors (4032 words), padded to 32 */
#define MB_COUNT ((MOVIE_W / 16) * (MOVIE_H / 16))

static u32 frame_buf[2][FRAME_WORDS];
static volatile u32 frame_ready_words[2];
static volatile u32 assembling_frame, assembling_got, assembling_slot;
static volatile int movie_ended, frames_seen;
static u32 out_buf[MB_COUNT * 192];
static int movie_depth24;
static u32 frames_shown;

static void dma_wait_timeout(int ch) {
    u32 spin = 0;
    while ((DMA_CHCR(ch) & 0x01000000u) && ++spin < 20000000u) {
    }
}

void mdec_init(void) {
    const u32 *t = (const u32 *)movie_mdec_tables;
    int i;
    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* data-in and data-out requests for DMA */
    MDEC_CMD = 0x40000001u;  /* quant tables: luminance and colour */
    for (i = 0; i < 32; ++i) MDEC_CMD = t[i];
    MDEC_CMD = 0x60000000u; /* IDCT scale table */
    for (i = 0; i < 32; ++i) MDEC_CMD = t[32 + i];
}

/* Sector callback: 32-byte header, then 2016 bytes of the frame. */
static void movie_sector(const u32 *sector) {
    const u16 *h = (const u16 *)sector;
    const u32 frame = sector[2], bytes = sector[3];
    const u32 index = h[2], count = h[3];
    u32 i, *dst;
    if (h[0] != 0x0160) return;
    if (frame == 0) {
        if (frames_seen) movie_ended = 1;
        return;
    }
    frames_seen = 1;
    if (frame != assembling_frame) {
        assembling_frame = frame;
        assembling_got = 0;
        /* Take a slot the player is not holding. */
        assembling_slot = frame_ready_words[0] ? 1 : 0;
    }
    if (index >= count || (index + 1) * 504 > FRAME_WORDS || bytes > FRAME_WORDS * 4) return;
    dst = frame_buf[assembling_slot] + index * 504;
    for (i = 0; i < 504; ++i) dst[i] = sector[8 + i];
    if (++assembling_got == count && !frame_ready_words[assembling_slot]) {
        u32 words = (bytes + 3) / 4;
        u32 *f = frame_buf[assembling_slot];
        while (words % 32) f[words++] = 0xFE00FE00u;
        frame_ready_words[assembling_slot] = words;
    }
}

static void decode_and_show(u32 *codes, u32 words) {
    const u32 mb_words = movie_depth24 ? 192 : 128;
    u32 i;
    MDEC_CTRL = 0x60000000u;
    MDEC_CMD = (movie_depth24 ? 0x30000000u : 0x3A000000u) | words; /* 24-bit, or 15-bit with bit 15 set */
    DMA_MADR(DMA_MDEC_OUT) = (u32)out_buf;
    DMA_BCR(DMA_MDEC_OUT) = ((MB_COUNT * mb_words / 32) << 16) | 32;
    DMA_CHCR(DMA_MDEC_OUT) = 0x01000200;
    DMA_MADR(DMA_MDEC_IN) = (u32)codes;
    DMA_BCR(DMA_MDEC_IN) = ((words / 32) << 16) | 32;
    DMA_CHCR(DMA_MDEC_IN) = 0x01000201;
    dma_wait_timeout(DMA_MDEC_IN);
    dma_wait_timeout(DMA_MDEC_OUT);
    /* Macroblocks come column by column. */
    for (i = 0; i < MB_COUNT; ++i) {
        const int mx = (int)(i / (MOVIE_H / 16)), my = (int)(i % (MOVIE_H / 16));
        if (movie_depth24) gpu_upload(mx * 24, 8 + my * 16, 24, 16, out_buf + i * mb_words);
        else gpu_upload(80 + mx * 16, 64 + my * 16, 16, 16, out_buf + i * mb_words);
    }
    frames_shown++;
}

void movie_start(u32 lba, int depth24) {
    movie_depth24 = depth24;
    frame_ready_words[0] = frame_ready_words[1] = 0;
    assembling_frame = 0;
    movie_ended = 0;
    frames_seen = 0;
    frames_shown = 0;
    gpu_display(0, 0, depth24);
    gpu_fill(0, 0, 640, 256, 0);
    gpu_wait_idle();
    /* The SPU plays the drive's audio. */
    SPU_CD_VOL_L = 0x7FFF;
    SPU_CD_VOL_R = 0x7FFF;
    SPU_CNT = (u16)(SPU_CNT | 1);
    cd_sector_handler = movie_sector;
    /* Double speed, XA-ADPCM on, XA filter. */
    cd_stream_start(lba, 0xC8);
}

int movie_step(void) {
    int s;
    for (s = 0; s < 2; ++s) {
        const u32 words = frame_ready_words[s];
        if (words) {
            decode_and_show(frame_buf[s], words);
            frame_ready_words[s] = 0;
            return 1;
        }
    }
    return !movie_ended;
}

void movie_stop(void) {
    cd_stream_stop();
    cd_sector_handler = 0;
    tty_puts("movie frames shown: ");
    tty_dec(frames_shown);
    tty_puts(movie_depth24 ? " (24-bit)\n" : " (15-bit)\n");
}
