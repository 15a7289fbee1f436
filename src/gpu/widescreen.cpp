#include "gpu/widescreen.h"

// The widescreen engine is not running yet: nothing is counted and no frame is widened.
void ws_count_gte_projections(uint32_t n) { (void)n; }
int ws_frame_is_2d() { return 0; }
int ws_precise_nclip_active() { return 0; }
