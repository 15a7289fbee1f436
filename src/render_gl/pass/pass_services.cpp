/*
 * Answers whether a render pass, a stereo capture or a local view can run now, and handles the
 * small state changes and diagnostics around them. The availability checks are pure decisions over
 * the shared renderer, pass, blend and stereo state: 0 means yes, and another value gives the
 * class of refusal. The stereo functions work on a two-stage flip, where the published index names
 * the stage to read and its XOR with 1 the stage being filled.
 */
#include "render_gl/pass/pass_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "enhance/render_pass.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/present/temporal_blend.h"

namespace {

GlRenderer& R = gl_renderer;
GlPassState& P = gl_pass;
GlStereoState& S = gl_stereo;

// The environment is read once, while the state is still -1; any value whose first character is
// not 0 refuses. Later calls only return the stored answer.
bool refused() {
  if (P.refuse < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
    P.refuse = v != nullptr && v[0] != '0' ? 1 : 0;
    if (P.refuse != 0) {
      std::fprintf(stderr, "corvaline: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
  }
  return P.refuse != 0;
}

// VRAM kept at 1x with a separate high-resolution window for the display: a pass could not put both back.
bool split_window() { return R.internal_scale == 1 && R.hires_window != 0; }

bool has_context() { return R.context != nullptr && R.ready != 0; }

// A directory of at most 399 characters is kept; a longer one would be cut and write elsewhere, so it disarms.
int32_t arm_dump(char (&dir)[400], const char* directory, int32_t count) {
  if (directory == nullptr || directory[0] == '\0' || count <= 0 || std::strlen(directory) >= sizeof dir) {
    dir[0] = '\0';
    return 0;
  }
  std::memcpy(dir, directory, std::strlen(directory) + 1);
  return count;
}

}  // namespace

int32_t pass_unavailable() {
  const TemporalBlendState& B = gl_blend;
  // Writing the rate test as a negated comparison also turns away a NaN, which a plain `<= 0.0`
  // would let through.
  if (!has_context() || B.enabled == 0 || B.suspended != 0 || B.source != 1 || !(B.guest_hz > 0.0)) return 1;
  if (R.hd_texture_mode != 0 || (R.cpu_auth_dual != 0 && pass_dual_allowed() == 0) || refused() || split_window()) {
    return 2;
  }
  if (B.history == 0) return 6;
  return 0;
}

bool pass_ready() { return pass_unavailable() == 0; }

int32_t stereo_unavailable() {
  if (!has_context() || R.vram_fbo == 0 || R.mode24 != 0) return 1;
  // Stereo needs the CPU-authority dual raster off while a local view needs it on, so at most one
  // of the two can be available at a time.
  if (R.wide_width > 0 || refused() || R.hd_texture_mode != 0 || R.cpu_auth_dual != 0 || split_window()) return 2;
  return 0;
}

int32_t local_view_unavailable() {
  if (!has_context() || R.vram_fbo == 0 || R.mode24 != 0) return 1;
  // A local view replaces part of the CPU-authority dual raster's picture: without that raster it has nothing to
  // stand in for.
  if (refused() || R.cpu_auth_dual == 0 || split_window()) return 2;
  return 0;
}

int32_t pass_force_refuse(int32_t on) {
  // Called for its side effect: the environment is read and reported before the override replaces
  // the -1, after which it is not consulted again.
  refused();
  P.refuse = on != 0 ? 1 : 0;
  return P.refuse;
}

void stereo_stage_reset() { S.stage[S.published ^ 1].staged_mask = 0; }

void stereo_reset() {
  // Clearing this flag is enough to hide the old pair from the window and the VR copy, since both
  // test it first; the images and the published index stay.
  S.pair_valid = 0;
  S.stage[0].staged_mask = 0;
  S.mode = 0;
  S.dump_count = 0;
  S.record_count = 0;
  S.presents = 0;
}

bool stereo_set_presentation(uint32_t mode) {
  if (mode > 1) return false;
  S.mode = static_cast<int32_t>(mode);
  return true;
}

void stereo_diag(StereoDiag* out) {
  const StereoStage& pub = S.stage[S.published];
  *out = StereoDiag{};
  out->pair_id = pub.pair_id;
  out->guest_cycle = pub.guest_cycle;
  out->presents = S.presents;
  out->valid = S.pair_valid;
  out->staged_mask = S.stage[S.published ^ 1].staged_mask;
  out->mode = S.mode;
  out->width = pub.eye[0].width;
  out->height = pub.eye[0].height;
}

void stereo_dump_arm(const char* directory, int32_t count) {
  // The cap keeps one armed dump within the record array, whose index restarts at 0 below.
  S.dump_count = arm_dump(S.dump_dir, directory, count < kStereoDumpLimit ? count : kStereoDumpLimit);
  S.record_count = 0;
}

int32_t stereo_capture_records(StereoCaptureRecord* out, int32_t max) {
  const int32_t n = max < S.record_count ? max : S.record_count;
  if (out == nullptr || n <= 0) return 0;
  std::memcpy(out, S.records, sizeof(StereoCaptureRecord) * static_cast<size_t>(n));
  return n;
}

void pass_begin_diag(PassGlDiag* out) { *out = P.diag; }
uint64_t pass_leaks() { return P.leaks; }

int32_t pass_set_flip_shown(int32_t on) {
  P.flip_shown = on != 0 ? 1 : 0;
  return P.flip_shown;
}

int32_t pass_dump_arm(const char* directory, int32_t count) {
  P.dump_count = arm_dump(P.dump_dir, directory, count);
  return P.dump_count;
}
