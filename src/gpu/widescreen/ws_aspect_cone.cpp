// The aspect cone's decision, its hysteresis table and its counters. Guest memory is read by side-effect-free
// peeks: a read that fails (device registers, outside RAM, misaligned) gives 0.
#include "gpu/widescreen/ws_aspect_cone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/core/gpu_state.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// Decides, at configured compare instructions, whether an object the game would cull stays in the
// widened view. ws_aspect_cone_site_eval matches the instruction and takes object and position
// from the registers. ws_aspect_cone_decide then tries the game's own keep, the visible cone, the
// full widened cone, the hysteresis band and the queue limit, in that order. The last decision per
// site and object is held in a fixed hash table in g_cone. Counters sit beside it, indexed by
// position in cone_sites, so replacing that table calls for ws_aspect_cone_reset_state.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;
constexpr int kSlots = 512;
constexpr int kProbes = 8;
constexpr uint32_t kSlotLifetime = 121;  // frames after which a slot may be taken over

// Remembers one object at one site. Object 0 marks a slot as free to take, and kept tells whether
// the latest decision was a keep.
struct ConeSlot {
  uint32_t site, object, frame;
  uint8_t kept;
};

struct ConeState {
  uint64_t site_counters[WS_SITE_CAP][WS_CONE_COUNTERS];
  uint64_t counters[WS_CONE_COUNTERS];
  uint32_t queue_max[3];
  ConeSlot slots[kSlots];
  // Set once a widened decision has touched the slots, so the 4:3 path clears the table once and
  // not on every call.
  bool dirty;
};
ConeState g_cone{};

void count(int site, int which) {
  ++g_cone.site_counters[site][which];
  ++g_cone.counters[which];
}

void clear_slots() {
  std::memset(g_cone.slots, 0, sizeof(g_cone.slots));
  g_cone.dirty = false;
}

int find_site(uint32_t pc) {
  const std::vector<WsAspectConeSite>& sites = ws_handover().cone_sites;
  // Site addresses are stored without the three segment bits, so 0x80012340 has to be looked up as
  // 0x00012340.
  const uint32_t p = pc & kPhysical;
  for (size_t i = 0; i < sites.size(); ++i) {
    if (sites[i].address == p) return static_cast<int>(i);
  }
  return -1;
}

ConeSlot& find_slot(uint32_t site, uint32_t object, uint32_t frame) {
  const uint32_t h = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
  ConeSlot* take = nullptr;
  ConeSlot* oldest = nullptr;
  for (uint32_t k = 0; k < kProbes; ++k) {
    ConeSlot& s = g_cone.slots[(h + k) & (kSlots - 1)];
    if (s.site == site && s.object == object) {
      s.frame = frame;
      return s;
    }
    // Noted but not taken yet: the pair may still sit further along the probe, and taking a slot
    // now would lose its kept flag. The unsigned difference survives a wrap of the frame number; a
    // slot last used in frame 100 can be taken from frame 221.
    if (take == nullptr && (s.object == 0 || frame - s.frame >= kSlotLifetime)) take = &s;
    if (oldest == nullptr || s.frame < oldest->frame) oldest = &s;
  }
  // When no probed slot is free or stale, the least recently used one gives up its history. A
  // newcomer starts as not kept.
  ConeSlot& s = take != nullptr ? *take : *oldest;
  s = ConeSlot{site, object, frame, 0};
  return s;
}

// Step 10: 1 when the object's queue is already full to its capacity less the reserve.
bool queue_full(uint32_t object) {
  const WsHandover& ws = ws_handover();
  if (object == 0) return true;
  const uint32_t t = ws_peek8(object + ws.cone_object_type_offset);
  // A shift by 32 or more is undefined, so higher types count as belonging to no queue.
  if (t > 31) return false;
  for (int q = 0; q < 3; ++q) {
    if ((static_cast<uint32_t>(ws.cone_queue_type_masks[q]) & (1u << t)) == 0) continue;
    const int64_t capacity = ws.cone_queue_capacities[q];
    const uint32_t address = static_cast<uint32_t>(ws.cone_queue_count_addrs[q]);
    if (capacity == 0 || address == 0) return false;
    // The first queue whose mask holds the type decides. Capacity 40 with reserve 8 is full from a
    // count of 32; a reserve above the capacity gives limit 0, which any count reaches.
    const int64_t limit = std::max<int64_t>(capacity - static_cast<int64_t>(ws.cone_queue_reserve), 0);
    return static_cast<int64_t>(ws_peek16(address)) >= limit;
  }
  return false;
}

}  // namespace

void ws_aspect_cone_reset_state() {
  std::memset(g_cone.site_counters, 0, sizeof(g_cone.site_counters));
  std::memset(g_cone.counters, 0, sizeof(g_cone.counters));
  std::memset(g_cone.queue_max, 0, sizeof(g_cone.queue_max));
  clear_slots();
}

int ws_aspect_cone_test(int32_t x, int32_t z, int32_t y, int32_t f0, int32_t f1, int32_t f2, int32_t cosine,
                        int32_t margin) {
  // Cosine 0 would divide by zero below, and 1024 would give a cone without width.
  if (cosine <= 0 || cosine >= 1024 || margin < 0) return 0;
  const double fx = f0, fz = f1, fy = f2, px = x, pz = z, py = y;
  const double o = std::hypot(fx, fz);
  // With a forward vector that is almost vertical there is no sideways direction to measure along.
  if (o < 1.0) return 0;
  const double d = (px * fx + pz * fz + py * fy) / 4096.0;
  if (d <= 0.0) return 0;
  const double c = cosine / 1024.0;
  // The cone's radius at depth d, which is d times the tangent of the half angle.
  const double r = d * std::sqrt((1.0 - c * c) / (c * c));
  const double v = std::fabs((fy * (fx * px + fz * pz) - o * o * py) / (4096.0 * o));
  if (v > r) return 0;
  const double s = std::fabs((px * fz - pz * fx) / o);
  // Height is held to the plain radius above; only the sideways limit grows. With forward (0,
  // 4096, 0), cosine 512 and z 1000 the radius is 1732, so x 2000 fails at margin 0 but passes at
  // margin 53, where the limit is 2305.
  return s <= r * (static_cast<double>(margin) + 160.0) / 160.0 ? 1 : 0;
}

int32_t ws_aspect_cone_decide(uint32_t pc, int32_t status, uint32_t object, int32_t x, int32_t z, int32_t y) {
  const int site = find_site(pc);
  if (site < 0) return status;
  const WsHandover& ws = ws_handover();
  const WsAspectConeSite& rec = ws.cone_sites[static_cast<size_t>(site)];
  count(site, WS_CONE_CALLS);
  const int32_t e = ws_extra_per_side();
  if (e <= 0) {
    count(site, WS_CONE_IDENTITY_43);
    // Flags from a widened period must not hold objects when widening starts again.
    if (g_cone.dirty) clear_slots();
    return status;
  }
  g_cone.dirty = true;
  for (int q = 0; q < 3; ++q) {
    const uint32_t address = static_cast<uint32_t>(ws.cone_queue_count_addrs[q]);
    if (address != 0) g_cone.queue_max[q] = std::max(g_cone.queue_max[q], ws_peek16(address));
  }
  // Looked up before the game's own result is examined, so that a vanilla keep also refreshes the
  // slot and earns hysteresis later.
  ConeSlot& slot = find_slot(rec.address, object, gpu_frame_number());
  if (status == 0) {
    slot.kept = 1;
    count(site, WS_CONE_VANILLA_KEEP);
    return 0;
  }
  const uint32_t fa = ws.cone_forward_addr;
  const int32_t f0 = static_cast<int16_t>(ws_peek16(fa)), f1 = static_cast<int16_t>(ws_peek16(fa + 2)),
                f2 = static_cast<int16_t>(ws_peek16(fa + 4));
  const int32_t visible = std::max(e - ws.guard_pixels, 0);
  // A keep here skips the queue guard below, which applies to the outer band and to hysteresis
  // keeps.
  if (ws_aspect_cone_test(x, z, y, f0, f1, f2, rec.cosine, visible)) {
    slot.kept = 1;
    count(site, WS_CONE_VISIBLE_KEEP);
    return 0;
  }
  const bool wide = ws_aspect_cone_test(x, z, y, f0, f1, f2, rec.cosine, e) != 0;
  if (!wide) {
    // Added in 64 bits and capped, so a large setting cannot overflow. With 53 extra, guard 8 and
    // hysteresis 16, the three margins tried are 45, 53 and 69, the last for objects kept before.
    const int64_t held = static_cast<int64_t>(e) + ws.cone_hysteresis_pixels;
    const int32_t hm = static_cast<int32_t>(std::min<int64_t>(held, INT32_MAX));
    if (!slot.kept || !ws_aspect_cone_test(x, z, y, f0, f1, f2, rec.cosine, hm)) {
      slot.kept = 0;
      count(site, WS_CONE_OUTSIDE_REJECT);
      return 1;
    }
  }
  if (rec.queue_guard && queue_full(object)) {
    slot.kept = 0;
    count(site, WS_CONE_QUEUE_REJECT);
    return 1;
  }
  slot.kept = 1;
  count(site, wide ? WS_CONE_GUARD_KEEP : WS_CONE_HYSTERESIS_KEEP);
  return 0;
}

int ws_aspect_cone_site_eval(const uint32_t* regs, uint32_t pc, uint32_t insn, int32_t status, int32_t* out) {
  const std::vector<WsAspectConeSite>& sites = ws_handover().cone_sites;
  const uint32_t p = pc & kPhysical;
  for (const WsAspectConeSite& s : sites) {
    if (s.address != p || (insn != 0 && s.expected != insn)) continue;
    // A null out asks whether pc is a site, without running the decision or touching its counters.
    if (out != nullptr) {
      *out = ws_aspect_cone_decide(pc, status, regs[s.object_reg], static_cast<int16_t>(regs[s.x_reg]),
                                   static_cast<int16_t>(regs[s.z_reg]), static_cast<int16_t>(regs[s.y_reg]));
    }
    return 1;
  }
  return 0;
}

int ws_aspect_cone_site_stats(uint32_t address, uint32_t* out) {
  const int site = find_site(address);
  if (site < 0 || out == nullptr) return 0;
  out[0] = ws_handover().cone_sites[static_cast<size_t>(site)].address | 0x80000000u;
  out[1] = 0;
  for (int i = 0; i < WS_CONE_COUNTERS; ++i) {
    const uint64_t v = g_cone.site_counters[site][i];
    out[2 + 2 * i] = static_cast<uint32_t>(v);
    out[3 + 2 * i] = static_cast<uint32_t>(v >> 32);
  }
  return 1;
}

void ws_aspect_cone_totals(uint64_t counters[WS_CONE_COUNTERS], uint32_t queue_max[3]) {
  for (int i = 0; i < WS_CONE_COUNTERS; ++i) counters[i] = g_cone.counters[i];
  for (int i = 0; i < 3; ++i) queue_max[i] = g_cone.queue_max[i];
}
