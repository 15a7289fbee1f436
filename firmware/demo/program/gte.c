/* The geometry coprocessor: checks of perspective transforms with results worked out from the GTE's formulas
 * (a plain case, the near-plane divide overflow, saturation of IR1 and SX2), and a lit, rotating mesh
 * (an octahedron-capped cube) transformed with RTPT, culled with NCLIP, lit with NCDS, sorted with AVSZ3. */
#include "demo.h"

#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" #reg : : "r"(v))
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" #reg : : "r"(v))
#define MFC2(reg, out) __asm__ volatile("mfc2 %0, $" #reg : "=r"(out))
#define CFC2(reg, out) __asm__ volatile("cfc2 %0, $" #reg : "=r"(out))
#define COP2(cmd) __asm__ volatile("nop\n\tnop\n\t.word %0" : : "i"(0x4A000000 | (cmd)))

#define GTE_RTPS 0x00180001
#define GTE_RTPT 0x00280030
#define GTE_NCLIP 0x01400006
#define GTE_AVSZ3 0x0158002D
#define GTE_NCDS 0x00E80413

static void set_rotation(s32 m11, s32 m12, s32 m13, s32 m21, s32 m22, s32 m23, s32 m31, s32 m32, s32 m33) {
    CTC2(0, (u32)(u16)m11 | (u32)m12 << 16);
    CTC2(1, (u32)(u16)m13 | (u32)m21 << 16);
    CTC2(2, (u32)(u16)m22 | (u32)m23 << 16);
    CTC2(3, (u32)(u16)m31 | (u32)m32 << 16);
    CTC2(4, (u32)(u16)m33);
}

static void set_translation(s32 x, s32 y, s32 z) {
    CTC2(5, x);
    CTC2(6, y);
    CTC2(7, z);
}

static void set_screen(s32 ofx, s32 ofy, u32 h) {
    CTC2(24, ofx);
    CTC2(25, ofy);
    CTC2(26, h);
}

static void vertex0(s32 x, s32 y, s32 z) {
    MTC2(0, (u32)(u16)x | (u32)y << 16);
    MTC2(1, z);
}

struct RtpsResult {
    u32 sxy2, sz3, ir1, flag;
};

static struct RtpsResult rtps(void) {
    struct RtpsResult r;
    COP2(GTE_RTPS);
    MFC2(14, r.sxy2);
    MFC2(19, r.sz3);
    MFC2(9, r.ir1);
    CFC2(31, r.flag);
    return r;
}

void gte_selfcheck(void) {
    struct RtpsResult r;
    set_rotation(0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000);
    set_translation(0, 0, 1000);
    set_screen(0, 0, 500);
    CTC2(27, 0); /* DQA, DQB: depth cueing off, so IR0 stays 0 */
    CTC2(28, 0);
    /* (100, 50, 0) at depth 1000 with H = 500: half size, no flags. */
    vertex0(100, 50, 0);
    r = rtps();
    check("GTE RTPS plain", r.sxy2 == ((25u << 16) | 50u) && r.sz3 == 1000 && r.ir1 == 100 && r.flag == 0);
    /* Depth 100 is below H / 2: the divide overflows (flag bit 17, summarised in bit 31) and the quotient is
     * 0x1FFFF. */
    vertex0(100, 50, -900);
    r = rtps();
    check("GTE RTPS near plane", r.sxy2 == ((99u << 16) | 199u) && r.sz3 == 100 && r.flag == 0x80020000u);
    /* A scale of almost 8 on x = 0x7FFF: MAC1 = 262128, IR1 saturates to 0x7FFF (bit 24), SX2 to 1023
     * (bit 14), both summarised in bit 31. */
    set_rotation(0x7FFF, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000);
    vertex0(0x7FFF, 0, 0);
    r = rtps();
    check("GTE RTPS saturation", r.ir1 == 0x7FFF && (r.sxy2 & 0xFFFF) == 1023 && r.flag == 0x81004000u);
}

/* A cube of eight corners and its twelve triangles, each with its face normal. */
static const s16 cube_v[8][3] = {{-400, -400, -400}, {400, -400, -400}, {400, 400, -400}, {-400, 400, -400},
                                 {-400, -400, 400},  {400, -400, 400},  {400, 400, 400},  {-400, 400, 400}};
static const u8 cube_f[12][3] = {{0, 1, 2}, {0, 2, 3}, {5, 4, 7}, {5, 7, 6}, {4, 0, 3}, {4, 3, 7},
                                 {1, 5, 6}, {1, 6, 2}, {4, 5, 1}, {4, 1, 0}, {3, 2, 6}, {3, 6, 7}};
static const s16 cube_n[6][3] = {{0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 4096, 0}};

/* sin and cos in 4.12 for an angle in 1/4096 turns, from a quarter-wave table. */
static s32 isin(s32 a) {
    static const s16 quarter[17] = {0,    401,  799,  1189, 1567, 1931, 2276, 2598, 2896,
                                    3166, 3406, 3612, 3784, 3920, 4017, 4076, 4096};
    s32 i, f, v;
    a &= 4095;
    i = (a & 1023) >> 6;
    f = a & 63;
    if (a & 1024) {
        i = 16 - i;
        v = quarter[i] - ((quarter[i] - quarter[i > 0 ? i - 1 : 0]) * f >> 6);
    } else {
        v = quarter[i] + ((quarter[i + 1] - quarter[i]) * f >> 6);
    }
    return (a & 2048) ? -v : v;
}

void scene_mesh(DrawList *l, int angle, int variant) {
    const s32 cy = isin(angle + 1024), sy = isin(angle), cx = isin(angle / 2 + 1024), sx = isin(angle / 2);
    int f;
    u32 *p;
    /* Background and the draw mode for opaque polygons. */
    p = list_add(l, OT_LEN - 1, 5);
    if (p) {
        p[0] = 0x28000000u | (variant ? 0x201008u : 0x081020u);
        p[1] = 0;
        p[2] = 320;
        p[3] = 240u << 16;
        p[4] = 320u | 240u << 16;
    }
    /* Rotation about y then x. */
    set_rotation(cy, 0, sy, (sx * sy) >> 12, cx, -(sx * cy) >> 12, -(cx * sy) >> 12, sx, (cx * cy) >> 12);
    set_translation(0, 0, 2200);
    set_screen(160 << 16, 120 << 16, 300);
    /* Lighting: one white light from the upper left, a dim blue background colour, far colour black. */
    CTC2(8, (u32)(u16)-2364 | (u32)(u16)-2364 << 16);
    CTC2(9, (u32)(u16)-2364);
    CTC2(10, 0);
    CTC2(11, 0);
    CTC2(12, 0);
    CTC2(13, 0x200);
    CTC2(14, 0x200);
    CTC2(15, 0x600);
    CTC2(16, 0x1000);            /* LR1: the light's red */
    CTC2(17, (u32)0x1000 << 16); /* LG1 */
    CTC2(18, 0);
    CTC2(19, 0x1000);            /* LB1 */
    CTC2(20, 0);
    CTC2(21, 0);
    CTC2(22, 0);
    CTC2(23, 0);
    CTC2(27, 0);
    CTC2(28, 0);
    CTC2(29, 100); /* ZSF3: three depths near 2200 sort to about 160 */
    for (f = 0; f < 12; ++f) {
        const s16 *a = cube_v[cube_f[f][0]], *b = cube_v[cube_f[f][1]], *c = cube_v[cube_f[f][2]];
        const s16 *n = cube_n[f / 2];
        u32 sxy0, sxy1, sxy2, otz, rgb;
        s32 nclip;
        MTC2(0, (u32)(u16)a[0] | (u32)a[1] << 16);
        MTC2(1, a[2]);
        MTC2(2, (u32)(u16)b[0] | (u32)b[1] << 16);
        MTC2(3, b[2]);
        MTC2(4, (u32)(u16)c[0] | (u32)c[1] << 16);
        MTC2(5, c[2]);
        COP2(GTE_RTPT);
        COP2(GTE_NCLIP);
        MFC2(24, nclip);
        if (nclip <= 0) continue;
        MFC2(12, sxy0);
        MFC2(13, sxy1);
        MFC2(14, sxy2);
        COP2(GTE_AVSZ3);
        MFC2(7, otz);
        /* The face normal, lit; the base colour differs per face pair. */
        MTC2(0, (u32)(u16)n[0] | (u32)n[1] << 16);
        MTC2(1, n[2]);
        MTC2(6, (f & 2 ? 0x20C08040u : 0x2040A0E0u));
        COP2(GTE_NCDS);
        MFC2(22, rgb);
        p = list_add(l, (int)(otz < OT_LEN - 2 ? otz : OT_LEN - 2), 4);
        if (!p) continue;
        p[0] = 0x20000000u | (rgb & 0xFFFFFFu);
        p[1] = sxy0;
        p[2] = sxy1;
        p[3] = sxy2;
    }
}
