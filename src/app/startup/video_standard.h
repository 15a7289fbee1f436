// The guest's video standard and the frame pacing interval that follows it (NTSC 59.94 Hz, PAL 50 Hz).
#pragma once

constexpr double GUEST_INTERVAL_NTSC_MS = 16.683350016683352;
constexpr double GUEST_INTERVAL_PAL_MS = 20.0;

// The guest frame interval in milliseconds (the host frame's pacing value); starts at the NTSC value.
double guest_frame_interval_ms();
// Follows a change of the guest's video standard; cheap when nothing changed. Called at start-up once the
// disc region is known and by the host frame every frame.
void video_standard_pacing_update();
// Back to NTSC with no change seen (a new launch, tests).
void video_standard_pacing_reset();
