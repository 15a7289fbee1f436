/* The default title's code overlays: two programs on the disc, linked at one address, each beginning with its
 * table of entries. The last scene loads one over the other and calls the entries by pointer. */
#ifndef OVERLAY_ENTRIES_H
#define OVERLAY_ENTRIES_H

#include "demo.h"

#define OVERLAY_BASE 0x80100000u
#define OVERLAY_MAGIC_A 0x41564F43u /* "COVA" */
#define OVERLAY_MAGIC_B 0x42564F43u /* "COVB" */

typedef struct {
    u32 magic;
    /* A weighted sum over n words, each multiplied by k. */
    u32 (*sum)(const u32 *p, u32 n, u32 k);
    /* Fills n words from a generator seeded with seed; returns the generator's next state. */
    u32 (*fill)(u32 *out, u32 n, u32 seed);
    /* Calls back into the main program with x + 1 and mixes the answer with x. */
    u32 (*call_main)(u32 x, u32 (*host)(u32));
} OverlayEntries;

#endif
