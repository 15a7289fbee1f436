// The pure pieces around a render pass: when inside a guest frame extra frames are worth drawing, what one pass
// costs, which pass images a present shows, where each store made inside a pass may go, and the backups of VRAM
// written outside the pass's own rectangle. Plain functions over records their callers own; no locks, no GL.
#pragma once

#include <cstdint>

#include "core/render_pass_guard.h"

// One plan's inputs, all times in one unit (the GL side uses host clock ticks).
struct PassPlanInput {
  double refresh_time;      // one host refresh instant, normally the last one
  double refresh_interval;  // between host refreshes; > 0
  double frame_start;       // start of the guest frame being planned
  double frame_length;      // its length; > 0
  double pass_cost;         // estimated cost of one pass; 0: no estimate yet
  double budget;            // time the passes may use; negative: no budget applies
  uint32_t max_passes;      // the caller's limit
};

constexpr uint32_t kPassPlanMaxTimes = 16;
constexpr uint32_t kPassPlanMaxRefreshes = 64;

// Writes up to 16 ascending Q16 positions (1..65535 of one guest frame) and returns how many; found (may be null)
// receives how many host refreshes fell inside the frame, 0 when the plan gave up before counting.
uint32_t pass_plan_times(const PassPlanInput* input, uint32_t* times, uint32_t* found);

// Which two pass images a present at `phase` guest frames shows, and the weight of the later one. times holds
// count ascending Q16 instants, index 0 the real frame at 0. 1: answered, 0: refused.
int pass_blend_pair_unbounded(const uint32_t* times, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                              float* weight);
int pass_blend_pair_bounded(const uint32_t* times, uint32_t count, double phase, uint32_t* lower, uint32_t* upper,
                            float* weight);
// As the bounded member; a set force flag shows the earlier image alone.
int pass_find_blend_pair(const uint32_t* times, uint32_t count, double phase, bool force, uint32_t* lower,
                         uint32_t* upper, float* weight);

// The smallest stamp among the slots whose bit is set in mask (first min(count, 32)); ties keep the lower index;
// -1 when none.
int pass_pick_oldest(uint32_t mask, const uint64_t* stamps, uint32_t count);
// The first slot neither excluded nor in use; when all are taken the oldest one but the excluded; -1 for count 0.
int pass_pick_slot(uint32_t exclude, uint32_t in_use, const uint64_t* stamps, uint32_t count);
// Same shape, and the position test: equal positions, or with flip_shown unequal ones (the display flipped).
bool pass_image_key_match(int32_t flip_shown, int32_t image_x, int32_t image_y, int32_t image_wide,
                          int32_t image_width, int32_t image_height, int32_t x, int32_t y, int32_t wide,
                          int32_t width, int32_t height);

// The average both passes and blending keep of their costs; a sample that is negative or not finite is ignored.
double pass_cost_ema(double old, double sample);

// The cost of one pass: the median of three samples, then the average, re-measured after a run of plans without
// a measured pass.
struct PassCostEstimator {
  double estimate;
  double samples[3];
  uint32_t sample_count;  // 3: warm
  uint32_t skipped;       // flagged samples discarded in a row (0..8)
  uint32_t plans_since;   // plans since the last accepted sample
  uint32_t rewarm_period; // plans between re-measurements; 0: 30
  double estimate_before_rewarm;
};

// A flagged sample (a pass that had to create textures) is discarded up to eight times in a row.
void pass_cost_add_sample(PassCostEstimator* estimator, double sample, bool flagged);
double pass_cost_estimate(const PassCostEstimator* estimator);
// Counts one plan; true when the estimator went cold to be measured again.
bool pass_cost_rewarm_due(PassCostEstimator* estimator);

double pass_time_budget(double spare, double prior_pass, double frame_length, double share);

// Whether a frame stamped at `stamp` (guest cycles) is at most 24 vertical blanks old.
bool pass_frame_is_recent(uint64_t stamp, uint64_t now, uint32_t vblank_cycles);

// Store classes of refused stores (the bus counts one of six per class); kPassStoreHandled: written, forwarded
// or absorbed.
enum PassStoreClass : int32_t {
  kPassStoreHandled = -1,
  kPassStoreSpu = 0,
  kPassStoreCdrom = 1,
  kPassStoreTimer = 2,
  kPassStoreDma = 3,
  kPassStoreGpu = 4,
  kPassStoreOther = 5,
};
constexpr int32_t kPassStoreClasses = 6;

// The sandbox of one store made inside a pass (the body behind core's pass store slot): RAM and scratchpad are
// written in place (the checkpoint holds their copies), the GPU's and interrupt/DMA registers a frame needs are
// forwarded, everything else is refused with its class.
int32_t pass_runner_store(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width);
// The device-address rules of the same sandbox alone: -1 forwarded, else the class.
int32_t pass_store_class(uint32_t address, uint32_t value, uint32_t width);

// Backups of VRAM rectangles written outside the pass's own rectangle, put back at rollback.
constexpr int32_t kVramJournalEntries = 64;
struct VramJournal {
  int32_t count;
  int32_t x[kVramJournalEntries], y[kVramJournalEntries], w[kVramJournalEntries], h[kVramJournalEntries];
  uint16_t* buffers[kVramJournalEntries];
  uint64_t capacity[kVramJournalEntries];  // pixels
};

enum PassJournalNeed : int32_t { kJournalNothing = 0, kJournalBackUp = 1, kJournalRefuse = 2 };
// Clips the rectangle (in/out) and says whether it needs a backup; the 64th entry is widened to all of VRAM.
int32_t pass_journal_clip_rect(const VramJournal* journal, int32_t own_x, int32_t own_y, int32_t own_w,
                               int32_t own_h, int32_t vram_width, int32_t vram_height, bool journaling, int32_t* x,
                               int32_t* y, int32_t* w, int32_t* h);
// The new entry's index, or -1 (empty rectangle, full journal, failed growth).
int32_t pass_journal_save_rect(VramJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                               int32_t w, int32_t h);
// Writes every entry back, newest first; the buffers stay for the next pass.
void pass_journal_restore(VramJournal* journal, uint16_t* vram, int32_t stride);
void pass_journal_free(VramJournal* journal);
