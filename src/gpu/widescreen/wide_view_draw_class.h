// How the widescreen engine classes the primitive being drawn: 0 normal, 1 stretched backdrop, 2 textured edge.
// No primitive is tagged until the tag tables exist: every primitive is normal.
#pragma once

inline int ws_draw_class() { return 0; }
