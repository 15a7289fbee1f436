// The renderer's render-pass and stereo services behind the enhancements' record (enhance/gl_pass_ops.h):
// availability, opening and closing passes over a VRAM rectangle, the generation slots that temporal blending
// presents, the stereo stage and its published pair, and their diagnostics. Emulation thread; every public
// operation takes the GL context from the render thread first, under its own name.
#pragma once

#include <cstdint>

#include "enhance/gl_pass_ops.h"

// One stage of a stereo pair: the eye images, the pass rectangle, which eyes are staged and the pair's keys.
struct StereoStage {
  uint32_t eye_texture[2] = {}, eye_fbo[2] = {};
  int32_t eye_width[2] = {}, eye_height[2] = {};
  int32_t rect[4] = {};
  int32_t staged_mask = 0;  // bit 0 left eye, bit 1 right eye
  uint64_t pair_id = 0, guest_cycle = 0;
  int32_t eye_view[2][3] = {};
};

constexpr int32_t kStereoDumpLimit = 100;

struct GlStereoState {
  StereoStage stage[2];
  int32_t published = 0;  // index of the published stage; the other one is being filled
  uint8_t pair_valid = 0;
  int32_t mode = 0;  // 1: presentation shows a recent valid pair
  uint64_t presents = 0;
  char dump_dir[400] = {};
  int32_t dump_count = 0;
  int32_t record_count = 0;
  StereoCaptureRecord records[kStereoDumpLimit] = {};
};

inline GlStereoState gl_stereo;

struct GlPassState {
  int32_t refuse = -1;  // -1 until PSX_RENDER_PASS_REFUSE was read
  int32_t flip_shown = 0;
  char dump_dir[400] = {};
  int32_t dump_count = 0;
  uint64_t leaks = 0;  // VRAM writes refused outside the open pass's rectangle
  PassGlDiag diag{};
};

inline GlPassState gl_pass;

int32_t pass_unavailable();
bool pass_ready();
int32_t stereo_unavailable();
int32_t local_view_unavailable();
int32_t pass_force_refuse(int32_t on);

void stereo_stage_reset();
void stereo_reset();
bool stereo_set_presentation(uint32_t mode);
void stereo_diag(StereoDiag* out);
void stereo_dump_arm(const char* directory, int32_t count);
int32_t stereo_capture_records(StereoCaptureRecord* out, int32_t max);

void pass_begin_diag(PassGlDiag* out);
uint64_t pass_leaks();
int32_t pass_set_flip_shown(int32_t on);
int32_t pass_dump_arm(const char* directory, int32_t count);

// Fills the enhancements' record of the renderer's pass, stereo and VR operations (renderer start-up).
void gl_pass_ops_install();
