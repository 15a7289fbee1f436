// GTE capture: the RTPS and RTPT commands of one guest frame recorded with their transforms, matched with the
// previous frame's, and replayed inside a render pass with the transform interpolated to the pass's time.
#include "enhance/gte_capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fnv1a.h"
#include "core/cpu_context.h"
#include "core/render_pass_guard.h"

namespace {

// Records flow from gte_capture_hook into a list's `current`; gte_capture_record_end pairs them
// with `previous` by key, exact inputs and nearest transform, and replay looks them up again and
// overwrites the GTE's rotation and translation registers. The calls for a list go record begin,
// record end, then replay begin and end inside a render pass. The lists share one hook slot, and
// the last one to begin owns it. `used` changes meaning on the way: it marks entries of `previous`
// while matching and entries of `current` while replaying.
constexpr uint32_t kMaxCapacity = 0x40000;
constexpr double kReplayAngle = 1.2;  // radians: more than this in one frame is no smooth turn
constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;

GteCaptureList* g_lists = nullptr;       // every list
GteCaptureList* g_hook_owner = nullptr;  // the list whose hook is in the GTE's slot

// Takes the slot over from whichever list held it; that list keeps its flags but sees no more
// commands.
void install_hook(GteCaptureList* list) {
  g_hook_owner = list;
  gte_projection_hook = gte_capture_hook;
}
// A list that has lost the slot must not empty it under its new owner, hence the check.
void remove_hook_of(const GteCaptureList* list) {
  if (g_hook_owner != list) return;
  g_hook_owner = nullptr;
  gte_projection_hook = nullptr;
}

struct Inputs {
  uint32_t v[6];
};

// RTPS uses the first vertex alone, so the other words stay zero and compare equal between
// records. The Z words are cut to their 16 significant bits.
Inputs read_inputs(const CpuContext* ctx, uint32_t command) {
  const bool triple = (command & 0x3F) == kRtpt;
  Inputs in{};
  in.v[0] = ctx->gte_data[0];
  in.v[1] = ctx->gte_data[1] & 0xFFFFu;
  if (triple) {
    in.v[2] = ctx->gte_data[2];
    in.v[3] = ctx->gte_data[3] & 0xFFFFu;
    in.v[4] = ctx->gte_data[4];
    in.v[5] = ctx->gte_data[5] & 0xFFFFu;
  }
  return in;
}

GteTransform read_transform(const CpuContext* ctx) {
  GteTransform t{};
  for (int i = 0; i < 4; ++i) {
    // Control words 0 to 3 each hold two elements, the lower index in the low half: 0x0FFF1000
    // gives 4096, then 4095.
    const uint32_t word = gte_read_ctrl(ctx, static_cast<uint32_t>(i));
    t.rotation[2 * i] = static_cast<int16_t>(word & 0xFFFFu);
    t.rotation[2 * i + 1] = static_cast<int16_t>(word >> 16);
  }
  t.rotation[8] = static_cast<int16_t>(gte_read_ctrl(ctx, 4) & 0xFFFFu);
  for (int i = 0; i < 3; ++i) t.translation[i] = static_cast<int32_t>(gte_read_ctrl(ctx, 5 + static_cast<uint32_t>(i)));
  return t;
}

void write_transform(CpuContext* ctx, const GuestMatrix& m) {
  // Going through uint16_t stops a negative element from spilling into its neighbour: -1 becomes
  // 0x0000FFFF, not 0xFFFFFFFF.
  const auto r = [&](int i) { return static_cast<uint32_t>(static_cast<uint16_t>(m.m[i / 3][i % 3])); };
  for (uint32_t i = 0; i < 4; ++i) gte_write_ctrl(ctx, i, r(2 * i) | r(2 * i + 1) << 16);
  gte_write_ctrl(ctx, 4, r(8));
  for (uint32_t i = 0; i < 3; ++i) gte_write_ctrl(ctx, 5 + i, static_cast<uint32_t>(m.t[i]));
}

GuestMatrix as_matrix(const GteTransform& t) {
  GuestMatrix m{};
  for (int i = 0; i < 9; ++i) m.m[i / 3][i % 3] = t.rotation[i];
  for (int i = 0; i < 3; ++i) m.t[i] = t.translation[i];
  return m;
}

// Compares the two arrays separately, so the padding between them plays no part.
bool same_transform(const GteTransform& a, const GteTransform& b) {
  return std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 &&
         std::memcmp(a.translation, b.translation, sizeof a.translation) == 0;
}

// The key is only a hash, so the full inputs are compared before a record counts as the same
// command.
bool same_command(const GteCaptureRecord& r, uint32_t ra, uint32_t command, const Inputs& in) {
  return r.ra == ra && r.command == command && r.vxy0 == in.v[0] && r.vz0 == in.v[1] && r.vxy1 == in.v[2] &&
         r.vz1 == in.v[3] && r.vxy2 == in.v[4] && r.vz2 == in.v[5];
}
bool same_command(const GteCaptureRecord& r, const GteCaptureRecord& s) {
  const Inputs in{{s.vxy0, s.vz0, s.vxy1, s.vz1, s.vxy2, s.vz2}};
  return same_command(r, s.ra, s.command, in);
}

// A squared distance, good for ranking candidates and not for comparing with a motion limit. A
// rotation element that differs by 4 weighs as much as one translation unit (4 * 4 / 16 = 1).
double transform_distance(const GteTransform& a, const GteTransform& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i) {
    const double t = static_cast<double>(a.translation[i]) - b.translation[i];
    d += t * t;
  }
  for (int i = 0; i < 9; ++i) {
    const double r = static_cast<double>(a.rotation[i]) - b.rotation[i];
    d += r * r / 16.0;
  }
  return d;
}

void index_keys(std::unordered_map<uint64_t, std::vector<uint32_t>>& map, const std::vector<GteCaptureRecord>& v) {
  map.clear();
  for (uint32_t i = 0; i < v.size(); ++i) map[v[i].key].push_back(i);
}

void record(GteCaptureList* list, const CpuContext* ctx, uint32_t command) {
  // Once full, further commands are only counted; a nonzero count makes gte_capture_record_end
  // leave the whole frame unmatched.
  if (list->current.size() >= list->capacity) {
    ++list->counters.overflow;
    return;
  }
  const Inputs in = read_inputs(ctx, command);
  GteCaptureRecord r{};
  // Drops the segment bits, so 0x80012340 and 0x00012340 name the same call site.
  r.ra = ctx->gpr[31] & 0x1FFFFFFFu;
  r.command = command;
  r.key = gte_capture_key(r.ra, command, in.v);
  r.vxy0 = in.v[0];
  r.vz0 = in.v[1];
  r.vxy1 = in.v[2];
  r.vz1 = in.v[3];
  r.vxy2 = in.v[4];
  r.vz2 = in.v[5];
  r.current = read_transform(ctx);
  list->current.push_back(r);
}

// Identical commands share a key, so each call takes the first record not yet used, in recording
// order. The registers must also hold exactly the recorded transform, otherwise the command runs
// unchanged.
int replay(GteCaptureList* list, CpuContext* ctx, uint32_t command) {
  const Inputs in = read_inputs(ctx, command);
  const uint32_t ra = ctx->gpr[31] & 0x1FFFFFFFu;
  const auto it = list->by_key.find(gte_capture_key(ra, command, in.v));
  if (it == list->by_key.end()) return 0;
  const GteTransform now = read_transform(ctx);
  for (uint32_t i : it->second) {
    GteCaptureRecord& r = list->current[i];
    if (list->used[i] || !same_command(r, ra, command, in) || !same_transform(r.current, now)) continue;
    // Marked before the test below, so a record that needs no replacement is still consumed and
    // the next identical command moves on to the next record.
    list->used[i] = 1;
    if (!r.interpolable || same_transform(r.previous, r.current)) return 0;
    GuestMatrix out{};
    // The result needs no check: gte_capture_record_end accepted this pair with the same angle
    // limit, and acceptance does not depend on alpha.
    matrix_interpolate(as_matrix(r.previous), as_matrix(r.current), list->alpha, kReplayAngle, &out);
    write_transform(ctx, out);
    ++list->counters.replaced;
    return 1;
  }
  return 0;
}

}  // namespace

uint64_t gte_capture_key(uint32_t ra, uint32_t command, const uint32_t inputs[6]) {
  uint64_t h = FNV1A64_STATE_BASIS;
  h = fnv1a64_absorb(h, ra);
  h = fnv1a64_absorb(h, command);
  const int n = (command & 0x3F) == kRtpt ? 6 : 2;
  for (int i = 0; i < n; ++i) h = fnv1a64_absorb(h, inputs[i]);
  return h;
}

GteCaptureList* gte_capture_create(uint32_t capacity) {
  if (capacity < 1 || capacity > kMaxCapacity) return nullptr;
  auto* list = new (std::nothrow) GteCaptureList{};
  if (list == nullptr) return nullptr;
  list->capacity = capacity;
  // Both vectors get their full size here, so recording never reallocates; at the largest capacity
  // that is 28 MiB each (262144 records of 112 bytes).
  list->current.reserve(capacity);
  list->previous.reserve(capacity);
  list->by_key.max_load_factor(1.0f);
  list->next = g_lists;
  g_lists = list;
  return list;
}

void gte_capture_destroy(GteCaptureList* list) {
  if (list == nullptr) return;
  // Gives up the hook slot first, so it cannot lead to the freed list.
  gte_capture_reset(list);
  for (GteCaptureList** at = &g_lists; *at != nullptr; at = &(*at)->next) {
    if (*at == list) {
      *at = list->next;
      break;
    }
  }
  delete list;
}

void gte_capture_reset(GteCaptureList* list) {
  if (list == nullptr) return;
  list->current.clear();
  list->previous.clear();
  list->by_key.clear();
  list->used.clear();
  list->counters = GteCaptureStats{};
  list->recording = list->replaying = list->has_data = 0;
  list->alpha = 1.0;
  remove_hook_of(list);
}

void gte_capture_reset_all() {
  for (GteCaptureList* list = g_lists; list != nullptr; list = list->next) gte_capture_reset(list);
  g_hook_owner = nullptr;
  gte_projection_hook = nullptr;
}

void gte_capture_record_begin(GteCaptureList* list) {
  if (list == nullptr || render_pass_active) return;
  // Last frame's records become `previous` without a copy. `by_key` still describes them until
  // gte_capture_record_end rebuilds it, so a replay must wait for that call.
  std::swap(list->current, list->previous);
  list->current.clear();
  list->counters = GteCaptureStats{};
  list->recording = 1;
  list->replaying = 0;
  install_hook(list);
}

// `frames` is the guest frame distance to the previous recording, 1 to 8, and scales the motion
// limit: 50 per frame over 2 frames allows 100 on each axis. Outside that range, or without a
// usable previous frame, every record stays uninterpolable.
void gte_capture_record_end(GteCaptureList* list, uint32_t frames, double max_motion) {
  if (list == nullptr) return;
  list->recording = 0;
  remove_hook_of(list);
  GteCaptureStats& c = list->counters;
  c.records = static_cast<uint32_t>(list->current.size());
  const bool kept = list->has_data != 0 && !list->previous.empty();
  if (frames < 1 || frames > 8 || !kept || c.overflow != 0) {
    c.unmatched = c.records;
  } else {
    std::unordered_map<uint64_t, std::vector<uint32_t>> previous_keys;
    index_keys(previous_keys, list->previous);
    list->used.assign(list->previous.size(), 0);
    const double motion = max_motion * frames;
    for (GteCaptureRecord& r : list->current) {
      r.interpolable = 0;
      const auto it = previous_keys.find(r.key);
      int64_t best = -1;
      double best_distance = 0;
      if (it != previous_keys.end()) {
        for (uint32_t i : it->second) {
          const GteCaptureRecord& p = list->previous[i];
          if (list->used[i] || !same_command(p, r)) continue;
          const double d = transform_distance(p.current, r.current);
          // The strict comparison keeps the earlier candidate on a tie.
          if (best < 0 || d < best_distance) {
            best = i;
            best_distance = d;
          }
        }
      }
      if (best < 0) {
        ++c.unmatched;
        continue;
      }
      // A previous record serves one partner at most; records choose in recording order, so an
      // earlier one may take the nearest candidate.
      list->used[static_cast<size_t>(best)] = 1;
      r.previous = list->previous[static_cast<size_t>(best)].current;
      bool moved_too_far = false;
      for (int i = 0; i < 3; ++i) {
        const double d = std::abs(static_cast<double>(r.current.translation[i]) - r.previous.translation[i]);
        moved_too_far |= d > motion;
      }
      GuestMatrix out{};
      // A trial at the midpoint: only acceptance matters, and `out` is discarded.
      if (!moved_too_far && matrix_interpolate(as_matrix(r.previous), as_matrix(r.current), 0.5, kReplayAngle, &out)) {
        r.interpolable = 1;
        ++c.interpolable;
        if (!same_transform(r.previous, r.current)) ++c.moving;
      } else {
        ++c.rejected;
      }
    }
  }
  // An overflowed or empty frame cannot serve as the next frame's partner.
  list->has_data = c.overflow == 0 && c.records > 0 ? 1 : 0;
  index_keys(list->by_key, list->current);
}

void gte_capture_replay_begin(GteCaptureList* list, uint32_t alpha_q16) {
  if (list == nullptr || !render_pass_active) return;
  list->replaying = 1;
  list->recording = 0;
  // Frees every record again, so each pass can replay the whole frame.
  list->used.assign(list->current.size(), 0);
  // Q16 to a fraction: 32768 gives 0.5, and anything above 65536 is held at 1.0.
  list->alpha = std::min<uint32_t>(alpha_q16, 65536u) / 65536.0;
  list->counters.replaced = 0;
  install_hook(list);
}

void gte_capture_replay_end(GteCaptureList* list) {
  if (list == nullptr) return;
  list->replaying = 0;
  remove_hook_of(list);
}

void gte_capture_stats(const GteCaptureList* list, GteCaptureStats* out) {
  if (out == nullptr) return;
  *out = list != nullptr ? list->counters : GteCaptureStats{};
}

int gte_capture_hook(CpuContext* ctx, uint32_t command) {
  GteCaptureList* list = g_hook_owner;
  const uint32_t code = command & 0x3F;
  if (list == nullptr || (code != kRtps && code != kRtpt)) return 0;
  const bool pass = render_pass_active;
  // A replay left running after its pass ended is stopped here, so normal guest drawing never gets
  // an interpolated transform.
  if (list->replaying && !pass) {
    remove_hook_of(list);
    list->replaying = 0;
    return 0;
  }
  if (list->recording && !pass) {
    record(list, ctx, command);
    return 0;
  }
  if (list->replaying) return replay(list, ctx, command);
  return 0;
}
