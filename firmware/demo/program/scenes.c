/* The 2D scenes: every primitive kind, textures of each depth with their CLUTs, the texture window, the four
 * semi-transparency modes, the mask bit and clipping, plus the VRAM read-back check. */
#include "demo.h"

extern const unsigned char tex4_blob[], tex8_blob[], tex15_blob[];

/* Where the textures live in VRAM (halfword x), their CLUT rows, and their texture pages. */
#define TEX4_X 640
#define TEX8_X 704
#define TEX15_X 768
#define CLUT_Y 480
#define TPAGE(x, depth, semi) ((u32)((x) / 64) | ((u32)(semi) << 5) | ((u32)(depth) << 7))
#define CLUT(x, y) ((u32)((x) / 16) | ((u32)(y) << 6))
#define XY(x, y) ((u32)(u16)(x) | ((u32)(u16)(y) << 16))
#define UV(u, v) ((u32)(u) | ((u32)(v) << 8))

/* 2D scenes draw in the order of their code: each packet takes the next nearer ordering-table entry. */
static int next_depth(DrawList *l) { return l->seq > 0 ? l->seq-- : 0; }

static u16 rd16(const unsigned char *p) { return (u16)(p[0] | p[1] << 8); }

/* Uploads one texture blob ("CTEX" header, CLUT, pixels); the CLUT goes to (clut_x, clut_y). */
static void texture_upload(const unsigned char *blob, int x, int clut_x, int clut_y) {
    const int colours = rd16(blob + 6);
    const int vram_w = rd16(blob + 12), h = rd16(blob + 10);
    const unsigned char *pixels = blob + 16 + colours * 2;
    if (colours) gpu_upload_io(clut_x, clut_y, colours, 1, (const u16 *)(blob + 16));
    if (((u32)pixels & 3) == 0) gpu_upload(x, 0, vram_w, h, pixels);
    else gpu_upload_io(x, 0, vram_w, h, (const u16 *)pixels);
}

void textures_load(void) {
    texture_upload(tex4_blob, TEX4_X, 640, CLUT_Y);
    texture_upload(tex8_blob, TEX8_X, 640, CLUT_Y + 1);
    texture_upload(tex15_blob, TEX15_X, 0, 0);
    gpu_wait_idle();
}

static void textured_quad(DrawList *l, int x, int y, int size, u32 tpage, u32 clut, int semi, u32 tint) {
    u32 *p = list_add(l, next_depth(l), 9);
    if (!p) return;
    p[0] = (semi ? 0x2E000000u : 0x2C000000u) | tint;
    p[1] = XY(x, y);
    p[2] = UV(0, 0) | clut << 16;
    p[3] = XY(x + size, y);
    p[4] = UV(63, 0) | tpage << 16;
    p[5] = XY(x, y + size);
    p[6] = UV(0, 63);
    p[7] = XY(x + size, y + size);
    p[8] = UV(63, 63);
}

static void flat_quad(DrawList *l, int x, int y, int w, int h, u32 rgb, int semi) {
    u32 *p = list_add(l, next_depth(l), 5);
    if (!p) return;
    p[0] = (semi ? 0x2A000000u : 0x28000000u) | rgb;
    p[1] = XY(x, y);
    p[2] = XY(x + w, y);
    p[3] = XY(x, y + h);
    p[4] = XY(x + w, y + h);
}

static void draw_mode(DrawList *l, u32 tpage) {
    u32 *p = list_add(l, next_depth(l), 1);
    if (p) p[0] = 0xE1000000u | 0x600u | tpage;
}

static void env_word(DrawList *l, u32 word) {
    u32 *p = list_add(l, next_depth(l), 1);
    if (p) p[0] = word;
}

void scene_primitives(DrawList *l, int variant) {
    u32 *p;
    int i;
    /* Background: a Gouraud quad over the whole screen (drawn first: deepest entry). */
    p = list_add(l, next_depth(l), 8);
    if (p) {
        p[0] = 0x38000000u | (variant ? 0x300010u : 0x102030u);
        p[1] = XY(0, 0);
        p[2] = 0x203040u;
        p[3] = XY(320, 0);
        p[4] = 0x401020u;
        p[5] = XY(0, 240);
        p[6] = 0x104020u;
        p[7] = XY(320, 240);
    }
    /* Textures of each depth with their CLUTs. */
    textured_quad(l, 16, 16, 64, TPAGE(TEX4_X, 0, 0), CLUT(640, CLUT_Y), 0, 0x808080);
    textured_quad(l, 96, 16, 64, TPAGE(TEX8_X, 1, 0), CLUT(640, CLUT_Y + 1), 0, 0x808080);
    textured_quad(l, 176, 16, 64, TPAGE(TEX15_X, 2, 0), 0, 0, 0x806040);
    /* The texture window: the 4-bit texture repeated every 16 texels across a larger quad. */
    env_word(l, 0xE2000000u | 0x1Eu | (0x1Eu << 5));
    textured_quad(l, 256, 16, 56, TPAGE(TEX4_X, 0, 0), CLUT(640, CLUT_Y), 0, 0x808080);
    env_word(l, 0xE2000000u);
    /* Sprites: textured (through the draw mode's page), and the fixed-size plain ones. */
    draw_mode(l, TPAGE(TEX8_X, 1, 0));
    p = list_add(l, next_depth(l), 4);
    if (p) {
        p[0] = 0x64808080u;
        p[1] = XY(16, 96);
        p[2] = UV(8, 8) | CLUT(640, CLUT_Y + 1) << 16;
        p[3] = XY(48, 40);
    }
    for (i = 0; i < 4; ++i) {
        p = list_add(l, next_depth(l), 2);
        if (p) {
            p[0] = (i & 1 ? 0x78000000u : 0x70000000u) | (0x2040F0u + (u32)i * 0x301000u);
            p[1] = XY(72 + i * 20, 100);
        }
        p = list_add(l, next_depth(l), 2);
        if (p) {
            p[0] = 0x68FFFFFFu;
            p[1] = XY(72 + i * 20, 124);
        }
    }
    p = list_add(l, next_depth(l), 3);
    if (p) {
        p[0] = 0x60C0C020u;
        p[1] = XY(160, 96);
        p[2] = XY(40, 30);
    }
    /* Flat and Gouraud triangles and quads. */
    p = list_add(l, next_depth(l), 4);
    if (p) {
        p[0] = 0x20E04040u;
        p[1] = XY(220, 96);
        p[2] = XY(300, 110);
        p[3] = XY(240, 150);
    }
    p = list_add(l, next_depth(l), 6);
    if (p) {
        p[0] = 0x30FF0000u;
        p[1] = XY(16, 150);
        p[2] = 0x00FF00u;
        p[3] = XY(96, 150);
        p[4] = 0x0000FFu;
        p[5] = XY(56, 220);
    }
    flat_quad(l, 110, 160, 40, 50, 0x40C0C0, 0);
    /* Lines: flat, Gouraud, and poly-lines of each kind. */
    p = list_add(l, next_depth(l), 3);
    if (p) {
        p[0] = 0x40FFFF00u;
        p[1] = XY(160, 150);
        p[2] = XY(310, 230);
    }
    p = list_add(l, next_depth(l), 4);
    if (p) {
        p[0] = 0x50FF00FFu;
        p[1] = XY(160, 230);
        p[2] = 0x00FFFFu;
        p[3] = XY(310, 150);
    }
    p = list_add(l, next_depth(l), 6);
    if (p) {
        p[0] = 0x4880FF80u;
        p[1] = XY(170, 160);
        p[2] = XY(200, 200);
        p[3] = XY(230, 160);
        p[4] = XY(260, 200);
        p[5] = 0x55555555u;
    }
    p = list_add(l, next_depth(l), 7);
    if (p) {
        p[0] = 0x58FF8000u;
        p[1] = XY(170, 220);
        p[2] = 0x0080FFu;
        p[3] = XY(220, 180);
        p[4] = 0xFFFFFFu;
        p[5] = XY(300, 220);
        p[6] = 0x55555555u;
    }
}

void scene_blending(DrawList *l, int variant) {
    int mode;
    u32 *p;
    /* Background stripes. */
    for (mode = 0; mode < 8; ++mode) flat_quad(l, 0, mode * 30, 320, 30, (mode & 1) ? 0x604020u : (variant ? 0x206020u : 0x204060u), 0);
    /* Each semi-transparency mode on a flat quad and on a textured one (texels with bit 15 set blend). */
    for (mode = 0; mode < 4; ++mode) {
        draw_mode(l, (u32)mode << 5);
        flat_quad(l, 10 + mode * 76, 20, 60, 50, 0x8080F0, 1);
        textured_quad(l, 10 + mode * 76, 80, 60, TPAGE(TEX15_X, 2, mode), 0, 1, 0x808080);
    }
    /* The mask bit: a quad drawn with "set mask", then one drawn over it with "check mask" leaves it whole. */
    env_word(l, 0xE6000001u);
    flat_quad(l, 20, 150, 80, 60, 0xF0F000, 0);
    env_word(l, 0xE6000002u);
    flat_quad(l, 50, 170, 100, 60, 0x0000F0, 0);
    env_word(l, 0xE6000000u);
    /* Clipping: a drawing area narrower than the screen cuts a large triangle. */
    env_word(l, 0xE3000000u | 180u | (150u << 10));
    env_word(l, 0xE4000000u | 300u | (230u << 10));
    p = list_add(l, next_depth(l), 4);
    if (p) {
        p[0] = 0x20F08020u;
        p[1] = XY(160, 120);
        p[2] = XY(360, 180);
        p[3] = XY(200, 300);
    }
}

void gpu_selfcheck(void) {
    static const u16 pattern[16] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x1234, 0x4321, 0x0001,
                                    0xFFFF, 0x0F0F, 0xF0F0, 0x5555, 0xAAAA, 0x7BDE, 0x0421, 0x8421};
    u16 back[16];
    int i, ok = 1;
    /* A fill of (248, 128, 8) stores 15-bit 0x061F. */
    gpu_fill(896, 300, 16, 4, 0x0880F8);
    gpu_read(896, 300, 8, 2, back);
    for (i = 0; i < 16; ++i) ok &= back[i] == 0x061F;
    check("GPUREAD after a fill", ok);
    gpu_upload_io(896, 310, 8, 2, pattern);
    gpu_read(896, 310, 8, 2, back);
    for (ok = 1, i = 0; i < 16; ++i) ok &= back[i] == pattern[i];
    check("GPUREAD after an upload", ok);
    gpu_copy(896, 310, 920, 320, 8, 2);
    gpu_read(920, 320, 8, 2, back);
    for (ok = 1, i = 0; i < 16; ++i) ok &= back[i] == pattern[i];
    check("GPUREAD after a VRAM copy", ok);
}
