/* The last scene: code overlays. Overlay A is read from the disc by DMA to its link address and its entries are
 * called by pointer, more than thirty-two times each; then overlay B is read over it and called; then A again,
 * which must answer as the first time. The results go to the TTY. */
#include "overlay_entries.h"

#define CALLS 40
#define WORDS 64

static u32 buffer[WORDS];

/* The main program's side of the call back. */
static u32 host_square(u32 v) { return v * v + 7u; }

/* Reads an overlay's program (a PS-X EXE: a header sector, then the code) to OVERLAY_BASE. */
static int overlay_load(const char *name) {
    DiscFile f;
    u32 sectors;
    if (!cd_find(name, &f) || f.size <= 2048) return 0;
    sectors = (f.size - 2048 + 2047) / 2048;
    if (!cd_read_into(f.lba + 1, sectors, (u32 *)OVERLAY_BASE)) return 0;
    bios_flush_cache();
    return 1;
}

/* Calls every entry CALLS times and folds the answers into one value. */
static u32 overlay_exercise(const OverlayEntries *e) {
    u32 acc = 0, seed = 1, i;
    for (i = 0; i < CALLS; ++i) {
        seed = e->fill(buffer, WORDS, seed + i);
        acc = acc * 33u + e->sum(buffer, WORDS, i + 3u);
        acc ^= e->call_main(acc + i, host_square);
    }
    return acc;
}

static u32 overlay_run(const char *name, u32 magic) {
    const OverlayEntries *e = (const OverlayEntries *)OVERLAY_BASE;
    u32 r;
    check(name, overlay_load(name) && e->magic == magic);
    if (e->magic != magic) return 0;
    r = overlay_exercise(e);
    tty_puts("overlay ");
    tty_puts(name);
    tty_puts(" ");
    tty_hex(r);
    tty_puts("\n");
    return r;
}

void scene_overlays(void) {
    u32 a, b, again;
    tty_puts("scene 6\n");
    a = overlay_run("OVL_A.EXE", OVERLAY_MAGIC_A);
    b = overlay_run("OVL_B.EXE", OVERLAY_MAGIC_B);
    again = overlay_run("OVL_A.EXE", OVERLAY_MAGIC_A);
    check("overlay A answers the same after B", a == again && a != b);
}
