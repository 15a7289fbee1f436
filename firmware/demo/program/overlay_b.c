/* Overlay B of the default title: the same entries as overlay A with other formulas, loaded over it. */
#include "overlay_entries.h"

static u32 b_sum(const u32 *p, u32 n, u32 k) {
    u32 s = k, i;
    for (i = 0; i < n; ++i) s ^= (p[i] + s) * 0x9E3779B1u;
    return s;
}

static u32 b_fill(u32 *out, u32 n, u32 seed) {
    u32 i;
    for (i = 0; i < n; ++i) {
        seed = seed * 69069u + 1u;
        out[i] = (u32)((u16)seed) << 8;
    }
    return seed;
}

static u32 b_call_main(u32 x, u32 (*host)(u32)) { return host(x ^ 0x55u) - x; }

__attribute__((section(".text.start"))) const OverlayEntries overlay_entries = {OVERLAY_MAGIC_B, b_sum, b_fill,
                                                                                b_call_main};
