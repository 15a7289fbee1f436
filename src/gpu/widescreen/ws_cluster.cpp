// Clustering of the frame's interface pieces into groups that share a horizontal anchor.
#include <algorithm>

#include "gpu/widescreen/ot_prescan.h"

namespace {

// The callers pass f as six times the centre, so 2w and 4w stand for one and two thirds of the
// width without division. With w = 320, an item at x 20, width 40 gives f = 240, below 640, so it
// anchors at 0; a centre of 160 gives 960 and anchors at 160.
int32_t thirds(int32_t f, int32_t w) {
  if (f < 2 * w) return 0;
  if (f <= 4 * w) return w / 2;
  return w;
}

// Distance between two half-open spans; 0 when they overlap or merely touch.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  if (b0 >= a1) return b0 - a1;
  if (a0 >= b1) return a0 - b1;
  return 0;
}

uint32_t find(uint32_t* parent, uint32_t i) {
  uint32_t r = i;
  while (parent[r] != r) r = parent[r];
  // Second pass points each node on the path straight at the root, which keeps later lookups
  // short.
  while (parent[i] != r) {
    const uint32_t next = parent[i];
    parent[i] = r;
    i = next;
  }
  return r;
}

}  // namespace

void ws_cluster_ui_rects(UiRect* items, uint32_t count, int32_t w, bool all_centre, bool in_place) {
  if (count == 0 || !items || w <= 0) return;
  if (all_centre) {
    for (uint32_t i = 0; i < count; ++i) {
      items[i].anchor = w >> 1;
      items[i].cluster = static_cast<int32_t>(i);
    }
    return;
  }
  uint32_t parent[OT_MAX_ITEMS];
  if (count > OT_MAX_ITEMS) {
    // More items than the prescan ever keeps: each its own cluster.
    for (uint32_t i = 0; i < count; ++i) {
      UiRect& it = items[i];
      it.anchor = in_place ? it.x + it.width / 2 : thirds(6 * it.x + 3 * it.width, w);
      it.cluster = static_cast<int32_t>(i);
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i) parent[i] = i;
  for (uint32_t j = 0; j < count; ++j) {
    for (uint32_t l = j + 1; l < count; ++l) {
      const UiRect& a = items[j];
      const UiRect& b = items[l];
      const int32_t hg = gap(a.x, a.x + a.width, b.x, b.x + b.width);
      const int32_t vg = gap(a.y, a.y + a.height, b.y, b.y + b.height);
      const bool x_overlap = a.x < b.x + b.width && b.x < a.x + a.width;
      // Three ways to join: stacked pieces at most 4 lines apart, equal keys at most 24 pixels
      // apart at any height, or direct neighbours in the list that are close on both axes.
      const bool join = (x_overlap && vg <= 4) || (a.key == b.key && hg <= 24) || (l == j + 1 && hg <= 24 && vg <= 4);
      if (join) {
        const uint32_t rj = find(parent, j), rl = find(parent, l);
        if (rj != rl) parent[rl] = rj;
      }
    }
  }
  static int32_t mins[OT_MAX_ITEMS], maxs[OT_MAX_ITEMS];
  static uint8_t seen[OT_MAX_ITEMS];
  // Only seen needs clearing, because the first member of each root overwrites mins and maxs.
  std::fill(seen, seen + count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = find(parent, i);
    const int32_t x0 = items[i].x, x1 = items[i].x + items[i].width;
    if (!seen[r]) {
      mins[r] = x0, maxs[r] = x1, seen[r] = 1;
    } else {
      mins[r] = std::min(mins[r], x0), maxs[r] = std::max(maxs[r], x1);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t r = find(parent, i);
    const int32_t mn = mins[r], mx = maxs[r];
    items[i].anchor = in_place ? mn + (mx - mn) / 2 : thirds(3 * mx + 3 * mn, w);
    items[i].cluster = static_cast<int32_t>(r);
  }
}
