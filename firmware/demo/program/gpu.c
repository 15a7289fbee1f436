/* GPU access: the display, drawing environment, VRAM transfers (DMA block mode and GP0 words), the
 * ordering table cleared by DMA 6 and drawn as a linked list by DMA 2. */
#include "demo.h"

static void dma_wait(int ch) {
    u32 spin = 0;
    while ((DMA_CHCR(ch) & 0x01000000u) && ++spin < 4000000u) {
    }
}

void gpu_wait_idle(void) {
    u32 spin = 0;
    dma_wait(DMA_GPU);
    /* Ready for a command word and idle. */
    while ((GPUSTAT & 0x04000000u) == 0 && ++spin < 4000000u) {
    }
}

static void gp0_ready(void) {
    u32 spin = 0;
    while ((GPUSTAT & 0x04000000u) == 0 && ++spin < 4000000u) {
    }
}

void gpu_init(void) {
    GP1 = 0x00000000;                          /* reset */
    GP1 = 0x08000001;                          /* 320x240, NTSC, 15-bit */
    GP1 = 0x06000000u | 0x260u | (0xC60u << 12); /* horizontal display range */
    GP1 = 0x07000000u | 16u | (256u << 10);    /* vertical display range */
    GP1 = 0x05000000;                          /* display start 0,0 */
    GP1 = 0x03000000;                          /* display on */
    DMA_DPCR |= 0x08000000u | 0x00000800u | 0x00080000u | 0x00008000u | 0x00000008u | 0x00000080u;
    gpu_fill(0, 0, 1024, 511, 0);
    gpu_wait_idle();
}

void gpu_display(int x, int y, int depth24) {
    gpu_wait_idle();
    GP1 = 0x08000001u | (depth24 ? 0x10u : 0u);
    GP1 = 0x05000000u | (u32)x | ((u32)y << 10);
}

void gpu_draw_env(int x, int y, int w, int h) {
    const u32 words[] = {
        0xE1000000u | 0x200u | 0x400u,                                    /* dither, draw to display area */
        0xE3000000u | (u32)x | ((u32)y << 10),                            /* area top-left */
        0xE4000000u | (u32)(x + w - 1) | ((u32)(y + h - 1) << 10),        /* area bottom-right */
        0xE5000000u | (u32)x | ((u32)y << 11),                            /* offset */
        0xE2000000u,                                                      /* no texture window */
        0xE6000000u,                                                      /* mask bit off */
    };
    gpu_direct(words, 6);
}

void gpu_direct(const u32 *words, int count) {
    int i;
    gp0_ready();
    for (i = 0; i < count; ++i) GP0 = words[i];
}

void gpu_fill(int x, int y, int w, int h, u32 rgb) {
    const u32 words[] = {0x02000000u | (rgb & 0xFFFFFFu), (u32)x | ((u32)y << 16), (u32)w | ((u32)h << 16)};
    gpu_direct(words, 3);
}

static void image_command(u32 cmd, int x, int y, int w, int h) {
    const u32 words[] = {0x01000000u, cmd, (u32)x | ((u32)y << 16), (u32)w | ((u32)h << 16)};
    gpu_direct(words, 4);
}

void gpu_upload(int x, int y, int w, int h, const void *data) {
    const u32 words = ((u32)w * (u32)h + 1) / 2;
    gpu_wait_idle();
    image_command(0xA0000000u, x, y, w, h);
    GP1 = 0x04000002;  /* DMA: CPU to GP0 */
    if (words >= 16 && words % 16 == 0) {
        DMA_MADR(DMA_GPU) = (u32)data;
        DMA_BCR(DMA_GPU) = (words / 16) << 16 | 16;
        DMA_CHCR(DMA_GPU) = 0x01000201;
        dma_wait(DMA_GPU);
    } else {
        const u32 *p = (const u32 *)data;
        u32 i;
        for (i = 0; i < words; ++i) GP0 = p[i];
    }
}

void gpu_upload_io(int x, int y, int w, int h, const u16 *data) {
    const u32 count = (u32)w * (u32)h;
    u32 i;
    gpu_wait_idle();
    image_command(0xA0000000u, x, y, w, h);
    for (i = 0; i < count; i += 2) GP0 = (u32)data[i] | (i + 1 < count ? (u32)data[i + 1] << 16 : 0);
}

void gpu_read(int x, int y, int w, int h, u16 *out) {
    const u32 count = (u32)w * (u32)h;
    u32 i, spin = 0;
    gpu_wait_idle();
    image_command(0xC0000000u, x, y, w, h);
    /* Ready to send VRAM to the CPU. */
    while ((GPUSTAT & 0x08000000u) == 0 && ++spin < 4000000u) {
    }
    for (i = 0; i < count; i += 2) {
        const u32 v = GPUREAD;
        out[i] = (u16)v;
        if (i + 1 < count) out[i + 1] = (u16)(v >> 16);
    }
}

void gpu_copy(int sx, int sy, int dx, int dy, int w, int h) {
    const u32 words[] = {0x01000000u, 0x80000000u, (u32)sx | ((u32)sy << 16), (u32)dx | ((u32)dy << 16),
                         (u32)w | ((u32)h << 16)};
    gpu_direct(words, 5);
}

void list_begin(DrawList *l) {
    dma_wait(DMA_OTC);
    /* DMA 6 writes the empty ordering table backwards: each entry links to the one before it. */
    DMA_MADR(DMA_OTC) = (u32)&l->ot[OT_LEN - 1];
    DMA_BCR(DMA_OTC) = OT_LEN;
    DMA_CHCR(DMA_OTC) = 0x11000002;
    dma_wait(DMA_OTC);
    l->used = 0;
    l->seq = OT_LEN - 1;
}

/* A packet of `words` command words linked in at `depth` (0 nearest, drawn last). */
u32 *list_add(DrawList *l, int depth, int words) {
    u32 *p;
    if (depth < 0) depth = 0;
    if (depth >= OT_LEN) depth = OT_LEN - 1;
    if (l->used + (u32)words + 1 > sizeof(l->pool) / 4) return 0;
    p = &l->pool[l->used];
    l->used += (u32)words + 1;
    p[0] = ((u32)words << 24) | (l->ot[depth] & 0xFFFFFFu);
    l->ot[depth] = (u32)p & 0xFFFFFFu;
    return p + 1;
}

void list_send(DrawList *l) {
    gpu_wait_idle();
    GP1 = 0x04000002;
    DMA_MADR(DMA_GPU) = (u32)&l->ot[OT_LEN - 1];
    DMA_BCR(DMA_GPU) = 0;
    DMA_CHCR(DMA_GPU) = 0x01000401;
    dma_wait(DMA_GPU);
}
