/* The sound processor: a looping tone uploaded by DMA 4 and a one-shot drum written through the data port,
 * voices with ADSR envelopes, a noise voice, reverb (the Room preset) and an IRQ address inside the tone's
 * loop. */
#include "demo.h"

extern const unsigned char spu_tone[], spu_drum[];
extern const unsigned int spu_tone_size, spu_drum_size;

#define TONE_ADDR 0x1000u
#define DRUM_ADDR 0x2000u
#define REVERB_SIZE 0x26C0u

static const u16 room_preset[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};

static u32 dma_buf[1024];

static void spu_wait(void) {
    u32 spin = 0;
    while ((SPU_STAT & 0x0400) && ++spin < 2000000u) {
    }
}

static void spu_mode(u16 mode) {
    u32 spin = 0;
    SPU_CNT = (u16)((SPU_CNT & ~0x30) | (mode << 4));
    while ((SPU_STAT & 0x30) != (mode << 4) && ++spin < 2000000u) {
    }
}

/* Writes through the data port, 32 halfwords at a time. */
static void spu_write_port(u32 addr, const u8 *data, u32 size) {
    u32 at = 0;
    spu_mode(0);
    SPU_XFER_ADDR = (u16)(addr / 8);
    while (at < size) {
        u32 i;
        for (i = 0; i < 32 && at < size; ++i, at += 2) SPU_XFER_FIFO = (u16)(data[at] | (at + 1 < size ? data[at + 1] << 8 : 0));
        spu_mode(1);
        spu_wait();
        spu_mode(0);
    }
}

/* Writes by DMA 4 in blocks of 16 words (the data padded with zeros to whole blocks). */
static void spu_write_dma(u32 addr, const u8 *data, u32 size) {
    u32 i, spin = 0, words = (size + 3) / 4;
    u8 *b = (u8 *)dma_buf;
    if (words > 1024) words = 1024;
    words = (words + 15) & ~15u;
    for (i = 0; i < words * 4; ++i) b[i] = data ? (i < size ? data[i] : 0) : 0;
    spu_mode(0);
    SPU_XFER_ADDR = (u16)(addr / 8);
    spu_mode(2);
    DMA_MADR(DMA_SPU) = (u32)dma_buf;
    DMA_BCR(DMA_SPU) = ((words / 16) << 16) | 16;
    DMA_CHCR(DMA_SPU) = 0x01000201;
    while ((DMA_CHCR(DMA_SPU) & 0x01000000u) && ++spin < 2000000u) {
    }
    spu_wait();
    spu_mode(0);
}

void spu_init(void) {
    u32 a;
    int v;
    SPU_CNT = 0;
    SPU_XFER_CTRL = 0x0004;
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_REVERB_VOL_L = 0;
    SPU_REVERB_VOL_R = 0;
    SPU_CNT = 0xC000; /* on, unmuted */
    for (v = 0; v < 24; ++v) {
        SPU_VOICE(v, 0) = 0;
        SPU_VOICE(v, 2) = 0;
    }
    spu_write_dma(TONE_ADDR, spu_tone, spu_tone_size);
    spu_write_port(DRUM_ADDR, spu_drum, spu_drum_size);
    /* Reverb: its work area at the top of sound RAM, zeroed, with the Room preset. */
    for (a = 0x80000u - REVERB_SIZE; a < 0x80000u; a += 4096) spu_write_dma(a, 0, 4096);
    SPU_REVERB_BASE = (u16)((0x80000u - REVERB_SIZE) / 8);
    for (v = 0; v < 32; ++v) SPU_REG(0x1C0 + 2 * v) = room_preset[v];
    /* The interrupt fires when a voice reads the tone's second block. */
    SPU_IRQ_ADDR = (u16)((TONE_ADDR + 16) / 8);
    SPU_CNT = (u16)(SPU_CNT | 0x0040);
}

static void voice(int v, u32 addr, u16 pitch, u16 vol, u16 adsr1, u16 adsr2) {
    SPU_VOICE(v, 0) = vol;
    SPU_VOICE(v, 2) = vol;
    SPU_VOICE(v, 4) = pitch;
    SPU_VOICE(v, 6) = (u16)(addr / 8);
    SPU_VOICE(v, 8) = adsr1;
    SPU_VOICE(v, 10) = adsr2;
}

void spu_play_scene(int step) {
    if (step == 0) {
        /* The looping tone at its own rate and the drum. */
        voice(0, TONE_ADDR, 0x0800, 0x2000, 0x286A, 0xCF0C);
        voice(1, DRUM_ADDR, 0x0400, 0x3000, 0x00FF, 0x0000);
        SPU_KON_LO = 0x0003;
    } else if (step == 1) {
        /* A noise voice with a slow attack. */
        SPU_CNT = (u16)((SPU_CNT & ~0x3F00) | (10u << 10) | (1u << 8));
        SPU_NON_LO = 0x0004;
        voice(2, DRUM_ADDR, 0x1000, 0x1800, 0x4C4F, 0xDF08);
        SPU_KON_LO = 0x0004;
    } else {
        /* Two tones a fifth apart through the reverb. */
        SPU_KOFF_LO = 0x0007;
        SPU_NON_LO = 0;
        voice(3, TONE_ADDR, 0x0600, 0x1800, 0x286A, 0xCF0C);
        voice(4, TONE_ADDR, 0x0900, 0x1800, 0x286A, 0xCF0C);
        SPU_EON_LO = 0x0018;
        SPU_REVERB_VOL_L = 0x2000;
        SPU_REVERB_VOL_R = 0x2000;
        SPU_CNT = (u16)(SPU_CNT | 0x0080);
        SPU_KON_LO = 0x0018;
    }
}

void spu_quiet(void) {
    SPU_KOFF_LO = 0xFFFF;
    SPU_KOFF_HI = 0x00FF;
}
