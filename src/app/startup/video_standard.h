// The guest video standard's effect on pacing. Start-up owns it; until it is built the pacing interval stays
// at its NTSC start value.
#pragma once

inline void video_standard_pacing_update() {}
