// The renderer's render-pass and stereo services behind the enhancements' record (enhance/gl_pass_ops.h):
// availability, opening and closing passes over a VRAM rectangle, the generation slots that temporal blending
// presents, the stereo stage and its published pair, and their diagnostics. Emulation thread; every public
// operation takes the GL context from the render thread first, under its own name.
#pragma once

#include <cstdint>
#include <vector>

#include "enhance/gl_pass_ops.h"
#include "enhance/pass_planning.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pass/pass_write_check.h"

// A colour texture (with a depth-stencil renderbuffer when asked) and its framebuffer.
struct PassTarget {
  uint32_t texture = 0, renderbuffer = 0, fbo = 0;
  int32_t width = 0, height = 0;
};

// One stage of a stereo pair: the eye images, the pass rectangle, which eyes are staged and the pair's keys.
struct StereoStage {
  PassTarget eye[2];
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

// An image generation: the real frame (times[0] = 0) and the extra frames kept at their Q16 instants, which
// temporal blending presents once it promoted the slot.
constexpr int32_t kGenerationImages = 17;
struct GenerationSlot {
  int32_t valid = 0, promoted = 0;
  uint64_t id = 0, guest_cycle = 0;
  int32_t source_x = 0, source_y = 0, capture_w = 0, capture_h = 0;  // 1x pixels
  int32_t rect[4] = {};                                              // the pass rectangle
  int32_t requested_w = 0, requested_h = 0;                          // surface pixels
  int32_t wide = 0;
  uint32_t image_count = 0;
  uint32_t times[kGenerationImages] = {};
  int32_t frames = 1, flip_shown = 0;
  double base_time = 0.0, duration = 0.0;  // host ticks, set at promotion
  uint32_t textures[kGenerationImages] = {};
  int32_t texture_count = 0, texture_w = 0, texture_h = 0;
};
constexpr int32_t kGenerationSlots = 3;

// What a pass may overwrite, taken at its open and put back at its close.
struct PassBackups {
  PassTarget hr, raw, wide;
  uint32_t wide_fbo = 0;  // the wide surface the wide copy belongs to (0: none taken)
  uint16_t* cpu = nullptr;
  uint64_t cpu_capacity = 0;  // pixels
  int32_t rect[4] = {}, scale = 0;
  bool valid = false;
  // Coherence and presentation state at the open.
  int32_t gpu_dirty = 0;
  GlRect gpu_dirty_rect, stale16;
  GlRect pending[16];
  int32_t pending_count = 0;
  uint64_t present_tiles[32] = {};
  int32_t redraw_countdown = 0, last_present_kind = -1, last_image_kind = 0;
  int32_t last_present_rect[4] = {};
};

struct GlPassState {
  int32_t refuse = -1;  // -1 until PSX_RENDER_PASS_REFUSE was read
  int32_t verify = -1;  // -1 until PSX_RENDER_PASS_VERIFY was read
  int32_t budget_share = -1;
  int32_t flip_shown = 0;
  char dump_dir[400] = {};
  int32_t dump_count = 0;
  PassGlDiag diag{};

  int32_t pass_state = 0;  // 1: a pass is open
  uint8_t local_view = 0;
  int32_t kind = 0;  // of the open pass: 0 extra frame, 1 stereo eye, 2 local view
  int32_t rect[4] = {};
  uint64_t local_views_kept = 0;
  GenerationSlot slots[kGenerationSlots];
  uint64_t next_id = 0;
  int32_t open_slot = -1;  // chosen by the last open
  uint64_t textures_created = 0, textures_at_open = 0;
  uint32_t scratch_fbo = 0;  // copies into and reads of generation textures
  PassBackups backup;
  VramJournal journal{};
  PassTarget journal_hr[kVramJournalEntries], journal_raw[kVramJournalEntries];
  uint64_t leaks = 0;  // VRAM writes refused outside the open pass's rectangle
  uint64_t journaled = 0, backups_reused = 0;
  // Verification: the rectangle's pictures and the CPU-side VRAM's hash at the open, and the last result.
  std::vector<uint8_t> verify_rgba;
  std::vector<uint16_t> verify_raw;
  uint64_t verify_hash = 0;
  bool verify_ok = true;

  // Admission: the time accumulated since the last plan and the cost of one pass.
  uint64_t idle_ticks = 0, prior_pass_ticks = 0, present_ticks = 0;
  uint32_t presents_since_plan = 0;
  PassCostEstimator estimator{};
  int32_t estimator_w = 0, estimator_h = 0;
  PassCostStats cost{};
  PassPresentStats present{};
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

// The share of the frame's spare time passes may take (PSX_RENDER_PASS_BUDGET): a whole 5..100, else 80.
int32_t pass_budget_share(const char* text);
uint32_t pass_plan(uint32_t frames, uint32_t offset, uint32_t* times, uint32_t capacity, uint32_t* found);
void pass_note_cost(uint64_t ticks);
void pass_cost_stats(PassCostStats* out);

bool pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, bool open_gen, uint32_t frames, bool reuse);
bool local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h);
bool stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, bool reuse);
void pass_end(uint32_t alpha_q16, bool keep);
bool local_view_end(bool keep);
bool stereo_end(int32_t eye, bool keep);
bool stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);

void pass_service_presents();
bool pass_present_frame(uint64_t time);

void pass_begin_diag(PassGlDiag* out);
void pass_diag(PassPresentStats* out);
bool pass_verify_vram();
uint64_t pass_journaled();
uint64_t pass_backups_reused();
uint32_t pass_image_textures(uint64_t* bytes);
uint64_t pass_leaks();
int32_t pass_set_flip_shown(int32_t on);
int32_t pass_dump_arm(const char* directory, int32_t count);

// Presentation's side of stereo: a recent published pair made for this display area shown side by side in the
// window (true when presented); an eye of the published pair copied into a VR swapchain texture.
bool present_stereo_pair(int32_t w, int32_t h);
int32_t stereo_eye_blit(uint32_t eye, uint32_t target_texture, int32_t width, int32_t height);

// Shared with temporal blending and the VRAM-write check.
// The images a generation of requested_w x requested_h surface pixels may hold (three slots in 256 MiB).
int32_t generation_image_limit(int32_t requested_w, int32_t requested_h);
bool generation_reserve_textures(int32_t slot, int32_t count, int32_t width, int32_t height);
// Copies the slot's source picture (at the internal scale) into the texture.
void generation_capture_image(uint32_t texture, const GenerationSlot& source);
// Makes (or keeps, when it has that size) the target; `depth_stencil` attaches a 24/8 renderbuffer.
bool pass_target_create(PassTarget* target, bool depth_stencil, int32_t width, int32_t height,
                        uint32_t internal_format, uint32_t format, uint32_t type);
void pass_target_delete(PassTarget* target);
// Temporal blending's side: a new guest frame picks the oldest matching slot for promotion (or drops the shown
// one), the presenter promotes it at the frame's start and dumps its images when armed.
void generation_pick_for_capture(int32_t display_x, int32_t display_y, int32_t oversize, int32_t capture_w,
                                 int32_t capture_h);
void generation_promote_pending();
void generation_slots_invalidate();
// Presentation's side of the admission: a blended present took `ticks`.
void pass_note_present(uint64_t ticks);
// Frees every GL object and buffer of the services (renderer shutdown, context lost).
void pass_services_release();

// Fills the enhancements' record of the renderer's pass, stereo and VR operations (renderer start-up).
void gl_pass_ops_install();
