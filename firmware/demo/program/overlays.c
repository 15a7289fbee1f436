/* The last scene: code overlays. Overlay A is read from the disc (the drive's DMA, then a copy) to its link
 * address and its entries are called by pointer, more than thirty-two times each; then overlay B is read over it
 * and called; then A again, which must answer as the first time. The results go to the TTY. It runs after main
 * has returned (start.S), so the scenes before it and their timing stay as they were. */
#include "overlay_entries.h"

/* The scene's code goes after the program's read-only data (the data section, which holds nothing else)
 * rather than after its code, so that nothing of the program before it moves. The BSS after it moves: the
 * recorded CD-DA scene's sound holds while the BSS starts 16 bytes past a multiple of 32, as it did before. */
#define SCENE_CODE __attribute__((section(".data.scene"), noinline))

#define CALLS 40
#define WORDS 64

/* The main program's side of the call back. */
SCENE_CODE static u32 host_square(u32 v) { return v * v + 7u; }

/* Where the sectors of a load go, and how many are still to come. It lives in RAM just below the overlay, not
 * in the program's BSS: the loader zeroes the BSS at boot, and a larger one would move every scene's timing. */
typedef struct {
    u32 *at;
    u32 left;
} LoadState;
#define LOAD ((volatile LoadState *)(OVERLAY_BASE - 16))

/* The stream's sector callback: each sector the drive's DMA delivered goes to its place in the overlay. */
SCENE_CODE static void load_sector(const u32 *sector) {
    u32 i, *at = LOAD->at;
    if (!LOAD->left) return;
    for (i = 0; i < 512; ++i) at[i] = sector[i];
    LOAD->at = at + 512;
    LOAD->left--;
}

/* Reads an overlay's program (a PS-X EXE: a header sector, then the code) to OVERLAY_BASE, giving up after two
 * seconds. */
SCENE_CODE static int overlay_load(const char *name) {
    DiscFile f;
    u32 start;
    if (!cd_find(name, &f) || f.size <= 2048) return 0;
    LOAD->at = (u32 *)OVERLAY_BASE;
    LOAD->left = (f.size - 2048 + 2047) / 2048;
    cd_sector_handler = load_sector;
    cd_stream_start(f.lba + 1, 0x80);
    for (start = vblank_count; LOAD->left && vblank_count - start < 120;) {
    }
    cd_stream_stop();
    cd_sector_handler = 0;
    return LOAD->left == 0;
}

/* Calls every entry CALLS times and folds the answers into one value. */
SCENE_CODE static u32 overlay_exercise(const OverlayEntries *e) {
    u32 buffer[WORDS];
    u32 acc = 0, seed = 1, i;
    for (i = 0; i < CALLS; ++i) {
        seed = e->fill(buffer, WORDS, seed + i);
        acc = acc * 33u + e->sum(buffer, WORDS, i + 3u);
        acc ^= e->call_main(acc + i, host_square);
    }
    return acc;
}

SCENE_CODE static u32 overlay_run(const char *name, u32 magic) {
    const OverlayEntries *e = (const OverlayEntries *)OVERLAY_BASE;
    u32 r;
    if (!overlay_load(name) || e->magic != magic) {
        check(name, 0);
        return 0;
    }
    r = overlay_exercise(e);
    tty_puts("overlay ");
    tty_puts(name);
    tty_puts(" ");
    tty_hex(r);
    tty_puts("\n");
    return r;
}

SCENE_CODE void demo_overlays_then_exit(void) {
    const u32 failed = checks_failed;
    u32 a, b, again;
    tty_puts("scene 6\n");
    a = overlay_run("UNIT_A.OVL", OVERLAY_MAGIC_A);
    b = overlay_run("UNIT_B.OVL", OVERLAY_MAGIC_B);
    again = overlay_run("UNIT_A.OVL", OVERLAY_MAGIC_A);
    check("overlay A answers the same after B", a == again && a != b);
    tty_puts(checks_failed == failed ? "demo: overlays passed\n" : "demo: overlays failed\n");
    /* The run ends by jumping to address 0. */
    __asm__ volatile("jr $0");
}
