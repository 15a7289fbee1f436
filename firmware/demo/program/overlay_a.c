/* Overlay A of the default title: loops, loads, stores, multiplications and a call back into the main program,
 * touching no device. */
#include "overlay_entries.h"

static u32 a_sum(const u32 *p, u32 n, u32 k) {
    u32 s = 0, i;
    for (i = 0; i < n; ++i) s = s * 31u + p[i] * k;
    return s;
}

static u32 a_fill(u32 *out, u32 n, u32 seed) {
    u32 i;
    for (i = 0; i < n; ++i) {
        out[i] = seed ^ (seed >> 7);
        seed = seed * 1103515245u + 12345u;
    }
    return seed;
}

static u32 a_call_main(u32 x, u32 (*host)(u32)) { return host(x + 1) * 3u + x; }

__attribute__((section(".text.start"))) const OverlayEntries overlay_entries = {OVERLAY_MAGIC_A, a_sum, a_fill,
                                                                                a_call_main};
