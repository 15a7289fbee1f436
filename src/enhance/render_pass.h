// Render passes re-run a piece of the guest's frame code from a checkpoint of the whole machine so that the GPU
// draws an image the game never asked for (an extra frame between two guest frames, one eye of a stereo pair, a
// local view), then roll everything back. While a pass runs the bus routes its stores through the store sandbox
// and its device reads through the guard below (core/render_pass_guard.h holds the flag and the slots that
// enhance_install_faces points here). Nothing in this build starts a pass: live are the start-up reset, the guard
// and the local-view flag the mod hooks read.
#pragma once

#include <cstdint>

#include "core/render_pass_guard.h"
#include "enhance/gl_pass_ops.h"

struct CpuContext;
struct GteCameraOverride;

// What a caller asks of one pass (16 bytes, caller-owned).
struct RenderPassRequest {
  uint32_t struct_size;  // at least 16
  // Extra frame: its instant inside the guest frame as a Q16 fraction (1..65535); stereo pair: the game frame in
  // vertical blanks (1..8); local view: 0.
  uint32_t alpha_q16;
  uint16_t x, y, w, h;  // the VRAM rectangle (1x pixels) the pass draws into
};
static_assert(sizeof(RenderPassRequest) == 16);

// Runs the guest frame code; nonzero: the pass produced its image. `alpha` is the request's alpha_q16, or the eye
// index for a stereo eye.
using RenderPassBody = int (*)(CpuContext* context, void* user, uint32_t alpha);

// The last refused or failed attempt (160 bytes; the renderer's side under "gl").
struct RenderPassFailure {
  const char* reason;  // null: none recorded
  uint64_t attempt, plan, guest_cycle;
  int32_t status;
  uint32_t alpha_q16, struct_size;
  uint16_t x, y, w, h;
  PassGlDiag gl;
};
static_assert(sizeof(RenderPassFailure) == 160);

constexpr uint32_t RENDER_PASS_DETAIL_CHARS = 192;

// The runner's statistics (648 bytes); the names are the keys of the debug port's "render_pass_stats".
struct RenderPassStats {
  uint64_t plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
      checkpoint_refused;
  RenderPassFailure last_failure;
  uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[RENDER_PASS_DETAIL_CHARS];
  uint64_t verify_checks, verify_mismatch, spans, span_failures;
  uint64_t dropped[6];  // stores the sandbox refused: SPU, CD-ROM, timers, DMA, GPU, other
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
  int32_t watchdog_fired;
};
static_assert(sizeof(RenderPassStats) == 648);

// Stereo pairs (176 bytes); the keys of "stereo_stats".
struct StereoStats {
  uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[2];  // guest cycle at the start of each eye
  uint64_t eye_hashes[2];  // state hash before each eye (0 without verification)
  int32_t eye_view[2][3];  // GTE camera translation after each eye
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;          // the eye being run, -1 none
  const char* last_failure;  // reason of the current pair
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye;
  const char* last_failed_reason;
};
static_assert(sizeof(StereoStats) == 176);

// Availability codes.
enum : int32_t {
  PASS_AVAILABLE = 0,
  PASS_RENDERER_CANNOT = 1,
  PASS_RENDERER_REFUSES = 2,
  PASS_DISABLED = 3,
  PASS_NOT_IN_STATE = 4,
  PASS_BUSY = 5,
  PASS_NOT_NOW = 6,
};
// Kinds of availability.
enum : int32_t { PASS_KIND_EXTRA = 0, PASS_KIND_STEREO = 1, PASS_KIND_LOCAL_VIEW = 2 };
// Modes of render_pass_run besides the stereo eyes 0 and 1.
constexpr int32_t PASS_MODE_EXTRA = -1;
constexpr int32_t PASS_MODE_LOCAL_VIEW = -2;

// What the runner asks of the host's own state (start-up fills it; unfilled, none of it holds).
inline bool render_pass_host_no() { return false; }
inline void render_pass_host_nothing() {}
inline bool render_pass_host_no_option(const char*, const char*, const char*, char* out, uint32_t size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  return false;
}
inline int render_pass_host_refuse(uint32_t) { return 0; }
struct RenderPassHost {
  bool (*fast_forward_active)() = render_pass_host_no;
  bool (*netplay_pass_blocked)() = render_pass_host_no;
  bool (*rollback_check_busy)() = render_pass_host_no;  // a rollback self-check window is open
  bool (*rewind_open)() = render_pass_host_no;
  void (*netplay_note_render_pass)() = render_pass_host_nothing;
  // The pass service's reach into temporal blending: its source (1: guest frame flips), blend mode and rate (0: the
  // display refresh); each 1 accepted, 0 refused.
  int (*set_interpolation_source)(uint32_t source) = render_pass_host_refuse;
  int (*set_interpolation_blend)(uint32_t blend) = render_pass_host_refuse;
  int (*set_interpolation_rate)(uint32_t rate) = render_pass_host_refuse;
};
inline RenderPassHost render_pass_host{};

// What the pass service reads of the mod runtime (mods_install_faces fills it): a feature option's value text as
// the resolved plan fixes it; unfilled, no option has a value.
struct PassModSlots {
  bool (*feature_option_text)(const char* package, const char* feature, const char* key, char* out,
                              uint32_t size) = render_pass_host_no_option;
};
inline PassModSlots pass_mod_slots{};

// Runs.
int render_pass_run(CpuContext* context, const RenderPassRequest* request, RenderPassBody body, void* user,
                    int32_t mode);
int render_pass_run_extra(CpuContext* context, const RenderPassRequest* request, RenderPassBody body, void* user);
int render_pass_run_local_view(CpuContext* context, const RenderPassRequest* request, RenderPassBody body,
                               void* user);
int render_pass_run_stereo(CpuContext* context, const RenderPassRequest* request, RenderPassBody eye_body,
                           void* user);

// The pass service for mods: what runs one game frame's planned extra frames (20 bytes).
struct PassServiceRequest {
  uint32_t struct_size;  // at least 20
  uint32_t frames;       // guest vertical blanks per game frame (1..8)
  uint32_t offset;       // the frame start in vertical blanks (0..8)
  uint16_t x, y, w, h;   // the VRAM rectangle the passes draw into
};
static_assert(sizeof(PassServiceRequest) == 20);
// Sets temporal blending up for pass images from a feature option ("display" or a decimal rate) and the
// flip-shown flag; the result of the last step taken (0 at the first refusal).
int32_t pass_service_configure(const char* package, const char* feature, const char* option, uint32_t flip_shown);
// Plans the frame and runs one extra-frame pass per planned instant; how many succeeded.
uint32_t pass_service_run_planned(CpuContext* context, const PassServiceRequest* request, RenderPassBody body,
                                  void* user);

// Planning and status.
uint32_t render_pass_plan(uint32_t frames, uint32_t offset, uint32_t* times, uint32_t capacity);
int32_t render_pass_availability(int32_t kind);
uint32_t render_pass_status();
uint32_t local_view_status();
uint32_t stereo_status();
// Copies of the records (a null pointer is ignored); the refused-store counts come from the bus.
void pass_stats_snapshot(RenderPassStats* out);
void stereo_stats_snapshot(StereoStats* out);
// Start-up: no pass allowance, zeroed statistics and refused-store counts, no plan, the renderer's stereo state and
// flip-shown flag reset.
void pass_system_reset();
int32_t pass_dual_allow(int32_t flag);
int32_t pass_dual_allowed();
int32_t render_pass_set_flip_shown(uint32_t value);
int32_t render_pass_set_stereo_presentation(uint32_t mode);

// Services for a running pass body (0 outside a pass).
int32_t render_pass_set_camera(const GteCameraOverride* camera);
int32_t render_pass_set_camera_translation(int32_t x, int32_t y, int32_t z);
int32_t render_pass_run_span(CpuContext* context, uint32_t start, uint32_t end);

// The bus's guard (through core's slot): 1 lets a read inside a pass go on; a read of a device the checkpoint does
// not hold fails the pass and, while the body runs, leaves it at once.
bool pass_runner_device_read(uint32_t address, uint32_t width);
// The mod hooks skip their work while a local view runs.
bool local_view_active();

// Tests: read the environment switches again (watchdog budget, verification).
void render_pass_reread_env();
